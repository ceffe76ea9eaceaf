/*
 * Kernel mappings of physical memory for code that wants memory, not
 * registers: memremap reuses the direct map where the range is RAM and
 * otherwise maps it with the requested caching type.
 */
#ifndef _VATOK_IO_H
#define _VATOK_IO_H

#include <asm/io.h>
#include <vatok/types.h>

enum {
	MEMREMAP_WB = 1 << 0,
	MEMREMAP_WT = 1 << 1,
	MEMREMAP_WC = 1 << 2,
	MEMREMAP_ENC = 1 << 3,
	MEMREMAP_DEC = 1 << 4,
};

/*
 * [offset, offset + size) as ordinary memory of the first type in flags
 * that works (WB, then WT, then WC), or null. RAM comes back through the
 * direct map and only write-back; a range half RAM is refused.
 */
void *memremap(resource_size_t offset, size_t size, unsigned long flags);
/* Undoes memremap; direct-map addresses need nothing. */
void memunmap(void *addr);

/* Whether RAM may be used through the kernel's own direct map for these flags. */
bool arch_memremap_can_ram_remap(resource_size_t offset, unsigned long size, unsigned long flags);

#endif /* _VATOK_IO_H */
