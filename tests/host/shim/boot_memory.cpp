/*
 * Host stand-ins for the boot memory code: the direct map's offset, which
 * tests point at an arena of their own so that a physical address p is the
 * arena byte p - base.
 */
#include <asm/page_types.h>

unsigned long page_offset_base;
