/*
 * Randomisation of the kernel memory regions (direct map, vmalloc area,
 * virtual memory map) and of the CPU-entry-area slots.
 */
#ifndef _ASM_X86_KASLR_H
#define _ASM_X86_KASLR_H

#include <vatok/types.h>

#define KASLR_AREA_START 0xffff888000000000UL
#define KASLR_AREA_END 0xfffffe0000000000UL /* the CPU entry area */
#define KASLR_PHYS_PADDING_TB 10
#define KASLR_NR_REGIONS 3
#define TB_SHIFT 40

/* Region sizes in TiB for the given end of RAM: direct map, vmalloc, memory map. */
void kaslr_region_sizes(u64 ram_end, unsigned long size_tb[KASLR_NR_REGIONS]);

/*
 * Places the three regions in order inside the randomisation area, each at
 * a 1 GiB-aligned offset drawn (draw returns 8 random bytes) from an equal
 * share of the slack still left.
 */
void kaslr_place_regions(const unsigned long size_tb[KASLR_NR_REGIONS], u64 (*draw)(void *ctx), void *ctx,
			 unsigned long base[KASLR_NR_REGIONS]);

/* Chooses the three bases when the boot loader turned randomisation on. */
void kernel_randomize_memory(void);

#endif
