/*
 * Where the initial RAM disk lies. Architecture set-up fills the range;
 * the initramfs and RAM-disk code consume it.
 */
#include <vatok/initrd.h>

unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;

phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;
