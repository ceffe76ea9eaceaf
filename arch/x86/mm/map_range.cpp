/*
 * Cutting a physical range into pieces by page size: a 4 KiB head up to
 * the first 2 MiB boundary, 2 MiB pages up to the first 1 GiB boundary,
 * whole gigabytes, then 2 MiB and 4 KiB tails. Before the page allocator
 * runs a piece is widened to a large page when the whole large page
 * around it is RAM, and touching pieces of equal sizes are merged.
 */
#include <asm/page_types.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
#include <vatok/panic.h>
#include <vatok/pfn.h>

#include "mm_internal.h"

unsigned int page_size_mask;

static int save_mr(struct map_range *mr, int nr_range, unsigned long start_pfn, unsigned long end_pfn,
		   unsigned int mask)
{
	if (start_pfn < end_pfn) {
		if (nr_range >= NR_RANGE_MR)
			panic("run out of range for init_memory_mapping\n");
		mr[nr_range].start = start_pfn << PAGE_SHIFT;
		mr[nr_range].end = end_pfn << PAGE_SHIFT;
		mr[nr_range].page_size_mask = mask;
		nr_range++;
	}
	return nr_range;
}

#define PFN_2M (PMD_SIZE >> PAGE_SHIFT)
#define PFN_1G (PUD_SIZE >> PAGE_SHIFT)

int split_mem_range(struct map_range *mr, int nr_range, unsigned long start, unsigned long end, unsigned int mask)
{
	unsigned long start_pfn, end_pfn, limit_pfn = PFN_DOWN(end);
	unsigned long pfn = PFN_DOWN(start);

	/* Head up to the first 2 MiB boundary: 4 KiB pages. */
	start_pfn = pfn;
	end_pfn = min(round_up(pfn, PFN_2M), limit_pfn);
	nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, 0);
	pfn = max(pfn, end_pfn);

	/* Up to the first 1 GiB boundary: 2 MiB pages. */
	start_pfn = round_up(pfn, PFN_2M);
	end_pfn = min(round_up(pfn, PFN_1G), round_down(limit_pfn, PFN_2M));
	nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, mask & (1U << PG_LEVEL_2M));
	pfn = max(pfn, end_pfn);

	/* Whole gigabytes. */
	start_pfn = round_up(pfn, PFN_1G);
	end_pfn = round_down(limit_pfn, PFN_1G);
	nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, mask & ((1U << PG_LEVEL_2M) | (1U << PG_LEVEL_1G)));
	pfn = max(pfn, end_pfn);

	/* The 2 MiB tail. */
	start_pfn = round_up(pfn, PFN_2M);
	end_pfn = round_down(limit_pfn, PFN_2M);
	nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, mask & (1U << PG_LEVEL_2M));
	pfn = max(pfn, end_pfn);

	/* The 4 KiB tail. */
	start_pfn = pfn;
	end_pfn = limit_pfn;
	nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, 0);
	return nr_range;
}

void adjust_range_page_size_mask(struct map_range *mr, int nr_range)
{
	for (int i = 0; i < nr_range; i++) {
		if ((page_size_mask & (1U << PG_LEVEL_2M)) && !(mr[i].page_size_mask & (1U << PG_LEVEL_2M))) {
			unsigned long start = round_down(mr[i].start, PMD_SIZE);
			unsigned long end = round_up(mr[i].end, PMD_SIZE);

			if (memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= 1U << PG_LEVEL_2M;
		}
		if ((page_size_mask & (1U << PG_LEVEL_1G)) && !(mr[i].page_size_mask & (1U << PG_LEVEL_1G))) {
			unsigned long start = round_down(mr[i].start, PUD_SIZE);
			unsigned long end = round_up(mr[i].end, PUD_SIZE);

			if (memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= 1U << PG_LEVEL_1G;
		}
	}
}

int merge_map_ranges(struct map_range *mr, int nr_range)
{
	for (int i = 0; nr_range > 1 && i < nr_range - 1; i++) {
		if (mr[i].end != mr[i + 1].start || mr[i].page_size_mask != mr[i + 1].page_size_mask)
			continue;
		mr[i].end = mr[i + 1].end;
		for (int j = i + 1; j < nr_range - 1; j++)
			mr[j] = mr[j + 1];
		mr[nr_range - 1] = {};
		nr_range--;
		i--;
	}
	return nr_range;
}
