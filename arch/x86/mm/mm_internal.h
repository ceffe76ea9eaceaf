/*
 * What the direct-map builder shares between its halves: the range
 * splitting and page-size policy (init.cpp) and the table builder and
 * start-up paging (init_64.cpp).
 */
#ifndef _ARCH_X86_MM_MM_INTERNAL_H
#define _ARCH_X86_MM_MM_INTERNAL_H

#include <asm/pgtable.h>
#include <vatok/types.h>

/* A piece of a range to map, with the large page sizes it may use. */
struct map_range {
	unsigned long start;
	unsigned long end;
	unsigned page_size_mask;
};

/* A split yields at most this many pieces. */
#define NR_RANGE_MR 5

/* Large page sizes the direct map may use: 1 << PG_LEVEL_2M, 1 << PG_LEVEL_1G. */
extern unsigned int page_size_mask;
extern int direct_gbpages;
extern int after_bootmem;
extern unsigned long min_pfn_mapped, max_pfn_mapped, max_low_pfn_mapped;
extern unsigned long pgt_buf_start, pgt_buf_end, pgt_buf_top;
extern bool can_use_brk_pgt;

/* Copies the kernel's top-level entries of [start, end] into every other top-level table. */
void sync_global_pgds(unsigned long start, unsigned long end);

/*
 * Splits [start, end) into 4 KiB head, 2 MiB, 1 GiB, 2 MiB and 4 KiB tail
 * pieces (empty ones dropped) allowed by mask; returns their number.
 */
int split_mem_range(struct map_range *mr, int nr_range, unsigned long start, unsigned long end, unsigned int mask);
/*
 * Before the page allocator runs: gives a piece the 2 MiB (1 GiB) size when
 * the whole aligned region around it is RAM. Then merges touching pieces
 * of equal sizes; returns the new count.
 */
void adjust_range_page_size_mask(struct map_range *mr, int nr_range);
int merge_map_ranges(struct map_range *mr, int nr_range);

void *alloc_low_pages(unsigned int num);
static inline void *alloc_low_page(void)
{
	return alloc_low_pages(1);
}

unsigned long kernel_physical_mapping_init(unsigned long start, unsigned long end, unsigned long page_size_mask,
					   pgprot_t prot);
unsigned long kernel_physical_mapping_change(unsigned long start, unsigned long end, unsigned long page_size_mask);

/* Records [start_pfn, end_pfn) as mapped in the direct map. */
void add_pfn_range_mapped(unsigned long start_pfn, unsigned long end_pfn);

extern pteval_t __default_kernel_pte_mask;

#endif
