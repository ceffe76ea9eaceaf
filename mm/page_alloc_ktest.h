/*
 * Set-up shared by the page allocator's in-kernel suites: each suite is
 * its own boot and builds the allocator over the machine's memory first.
 */
#ifndef _MM_PAGE_ALLOC_KTEST_H
#define _MM_PAGE_ALLOC_KTEST_H

#include <asm/setup.h>
#include <vatok/gfp.h>
#include <vatok/memblock.h>
#include <vatok/mmzone.h>

#include "internal.h"

/*
 * Zones from the boot memory map, free memory handed over; the pages handed
 * over, or 0. Suites of one boot share the allocator: a later one finds it
 * built and gets the per-CPU lists drained.
 */
static inline unsigned long page_alloc_ktest_setup(void)
{
	if (NODE_DATA(0)) {
		drain_all_pages(nullptr);
		return (unsigned long)atomic_long_read(&_totalram_pages);
	}

	unsigned long max_zone_pfn[MAX_NR_ZONES] = { min(max_pfn, 1UL << (32 - PAGE_SHIFT)), max_pfn, max_pfn,
						     max_pfn };

	if (!mem_section)
		sparse_init();
	if (free_area_init(max_zone_pfn))
		return 0;
	unsigned long pages = page_alloc_init_from_memblock();

	mem_init_print_info();
	return pages;
}

/*
 * Whether the boot gave every populated zone its per-CPU lists, with every
 * CPU's record holding the zone's high and batch.
 */
static inline bool page_alloc_ktest_boot_pcps(void)
{
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &NODE_DATA(0)->node_zones[z];

		if (!populated_zone(zone))
			continue;
		if (!zone->per_cpu_pageset || zone->pageset_high < 4 * zone->pageset_batch)
			return false;
		for (unsigned int cpu = 0; cpu < pcp_possible_cpus(); cpu++)
			if (READ_ONCE(zone->per_cpu_pageset[cpu].high) != zone->pageset_high ||
			    READ_ONCE(zone->per_cpu_pageset[cpu].batch) != zone->pageset_batch)
				return false;
	}
	return true;
}

#endif
