/*
 * The initial RAM disk as start-up sees it: where the loader (or the
 * "initrd"/"initrdmem" options) put it, and the range in the direct map
 * that the initramfs code unpacks.
 */
#ifndef _VATOK_INITRD_H
#define _VATOK_INITRD_H

#include <vatok/types.h>

/* The initrd in the direct map; 0 when there is none or it was dropped. */
extern unsigned long initrd_start, initrd_end;
/* Set by architectures whose initrd may lie below the first usable frame. */
extern int initrd_below_start_ok;

/* Physical place given with "initrd"/"initrdmem", used when the loader gave none. */
extern phys_addr_t phys_initrd_start;
extern unsigned long phys_initrd_size;

/* Strip a boot-configuration trailer from the end of the initrd. */
void setup_boot_config(void);

#endif
