/*
 * How much memory there is: the count of pages given to the page
 * allocator, kept in step with the zones' managed counts, the estimate of
 * memory available without reclaim, and the boot summary line.
 */
#include <asm/sections.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/printk.h>
#include <vatok/cpumask.h>
#include <vatok/gfp.h>
#include <vatok/sched.h>
#include <vatok/sched/debug.h>
#include <vatok/smp.h>
#include <vatok/spinlock.h>

#include "internal.h"

unsigned long totalcma_pages;

/*
 * Pages that could be allocated without swapping. There is no page cache
 * or reclaimable slab yet, so their shares (each less up to the low
 * watermarks) are 0 and only free pages above the reserves count.
 */
long si_mem_available(void)
{
	long available = (long)global_zone_page_state(NR_FREE_PAGES) - (long)totalreserve_pages;

	return available < 0 ? 0 : available;
}

static unsigned long kib(unsigned long bytes)
{
	return bytes >> 10;
}

void mem_init_print_info(void)
{
	unsigned long physpages = 0;
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat)
		physpages += pgdat->node_present_pages;

	unsigned long codesize = (unsigned long)(_etext - _stext);
	unsigned long datasize = (unsigned long)(_edata - _sdata);
	unsigned long rosize = (unsigned long)(__end_rodata - __start_rodata);
	unsigned long bss_size = (unsigned long)(__bss_stop - __bss_start);
	unsigned long init_data_size = (unsigned long)(__init_end - __init_begin);

	/*
	 * Read-only data lies inside the data or code range in some layouts.
	 * Compare addresses, not the section arrays: the compiler may fold a
	 * comparison of two distinct arrays to a constant.
	 */
	unsigned long text = (unsigned long)_stext, etext = (unsigned long)_etext;
	unsigned long data = (unsigned long)_sdata, edata = (unsigned long)_edata;
	unsigned long ro = (unsigned long)__start_rodata, ero = (unsigned long)__end_rodata;
	unsigned long init = (unsigned long)__init_begin, einit = (unsigned long)__init_end;

	if (ro >= data && ero <= edata && datasize > rosize)
		datasize -= rosize;
	else if (ro >= text && ero <= etext && codesize > rosize)
		codesize -= rosize;
	if (init >= data && einit <= edata && datasize > init_data_size)
		datasize -= init_data_size;

	unsigned long totalram = (unsigned long)atomic_long_read(&_totalram_pages);

	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, %luK bss, "
		"%luK reserved, %luK cma-reserved)\n",
		global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10),
		kib(codesize), kib(datasize), kib(rosize), kib(init_data_size), kib(bss_size),
		(physpages - totalram - totalcma_pages) << (PAGE_SHIFT - 10), totalcma_pages << (PAGE_SHIFT - 10));
}

const char *alloc_report_comm(void)
{
	return current_comm();
}

/* Pages on the per-CPU lists of one zone (every included zone when null), over the online CPUs. */
static unsigned long free_pcp_pages(const struct zone *zone)
{
	unsigned long sum = 0;
	unsigned int cpu;

	if (!zone->per_cpu_pageset)
		return 0;
	for_each_online_cpu(cpu)
		sum += (unsigned long)READ_ONCE(zone->per_cpu_pageset[cpu].count);
	return sum;
}

static unsigned long k(unsigned long pages)
{
	return pages << (PAGE_SHIFT - 10);
}

/*
 * The free-memory report: totals, then per zone up to max_zone_idx its
 * counters, marks and reserves, and its free blocks per order with the
 * migrate types that hold them. One node: the filter leaves it in.
 */
void __show_free_areas(unsigned int filter, const struct nodemask *nodemask, int max_zone_idx)
{
	static const char types[MIGRATE_TYPES] = { 'U', 'M', 'E', 'H', 'I' };
	unsigned long free_pcp = 0;
	struct zone *zone;

	for_each_populated_zone(zone) {
		if (zone_idx(zone) <= max_zone_idx)
			free_pcp += free_pcp_pages(zone);
	}
	printk("active_anon:%lu inactive_anon:%lu isolated_anon:%lu\n"
	       " active_file:%lu inactive_file:%lu isolated_file:%lu\n"
	       " unevictable:%lu dirty:%lu writeback:%lu\n"
	       " slab_reclaimable:%lu slab_unreclaimable:%lu\n"
	       " mapped:%lu shmem:%lu pagetables:%lu\n"
	       " sec_pagetables:%lu bounce:%lu\n"
	       " kernel_misc_reclaimable:%lu\n"
	       " free:%lu free_pcp:%lu free_cma:%lu\n",
	       global_zone_page_state(NR_ZONE_ACTIVE_ANON), global_zone_page_state(NR_ZONE_INACTIVE_ANON), 0UL,
	       global_zone_page_state(NR_ZONE_ACTIVE_FILE), global_zone_page_state(NR_ZONE_INACTIVE_FILE), 0UL,
	       global_zone_page_state(NR_ZONE_UNEVICTABLE), 0UL, 0UL, 0UL, 0UL, 0UL, 0UL,
	       global_zone_page_state(NR_PAGETABLE), 0UL, global_zone_page_state(NR_BOUNCE), 0UL,
	       global_zone_page_state(NR_FREE_PAGES), free_pcp, global_zone_page_state(NR_FREE_CMA_PAGES));

	for_each_populated_zone(zone) {
		if (zone_idx(zone) > max_zone_idx)
			continue;
		unsigned long boost = zone->watermark_boost;
		unsigned int local_pcp = 0;

		if (zone->per_cpu_pageset)
			local_pcp = (unsigned int)READ_ONCE(zone->per_cpu_pageset[raw_smp_processor_id()].count);
		printk("Node %d %s free:%lukB boost:%lukB min:%lukB low:%lukB high:%lukB reserved_highatomic:%luKB "
		       "active_anon:%lukB inactive_anon:%lukB active_file:%lukB inactive_file:%lukB "
		       "unevictable:%lukB writepending:%lukB present:%lukB managed:%lukB mlocked:%lukB "
		       "bounce:%lukB free_pcp:%lukB local_pcp:%ukB free_cma:%lukB\n",
		       zone_to_nid(zone), zone->name, k(zone_page_state(zone, NR_FREE_PAGES)), k(boost),
		       k(min_wmark_pages(zone)), k(low_wmark_pages(zone)), k(high_wmark_pages(zone)),
		       k(zone->nr_reserved_highatomic), k(zone_page_state(zone, NR_ZONE_ACTIVE_ANON)),
		       k(zone_page_state(zone, NR_ZONE_INACTIVE_ANON)), k(zone_page_state(zone, NR_ZONE_ACTIVE_FILE)),
		       k(zone_page_state(zone, NR_ZONE_INACTIVE_FILE)), k(zone_page_state(zone, NR_ZONE_UNEVICTABLE)),
		       k(zone_page_state(zone, NR_ZONE_WRITE_PENDING)), k(zone->present_pages),
		       k(zone_managed_pages(zone)), k(zone_page_state(zone, NR_MLOCK)),
		       k(zone_page_state(zone, NR_BOUNCE)), k(free_pcp_pages(zone)), local_pcp << (PAGE_SHIFT - 10),
		       k(zone_page_state(zone, NR_FREE_CMA_PAGES)));
		printk("lowmem_reserve[]:");
		for (int i = 0; i < MAX_NR_ZONES; i++)
			pr_cont(" %ld", zone->lowmem_reserve[i]);
		pr_cont("\n");
	}

	for_each_populated_zone(zone) {
		unsigned long nr[NR_PAGE_ORDERS];
		unsigned char types_mask[NR_PAGE_ORDERS];
		unsigned long total = 0;

		if (zone_idx(zone) > max_zone_idx)
			continue;
		{
			spin_guard_irqsave g(&zone->lock);

			for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
				struct free_area *area = &zone->free_area[order];

				nr[order] = area->nr_free;
				types_mask[order] = 0;
				for (int t = 0; t < MIGRATE_TYPES; t++)
					if (!list_empty(&area->free_list[t]))
						types_mask[order] |= (unsigned char)(1 << t);
				total += nr[order] << order;
			}
		}
		printk("Node %d %s: ", zone_to_nid(zone), zone->name);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			pr_cont("%lu*%lukB ", nr[order], k(1UL << order));
			if (!nr[order])
				continue;
			char letters[MIGRATE_TYPES + 1];
			int n = 0;

			for (int t = 0; t < MIGRATE_TYPES; t++)
				if (types_mask[order] & (1 << t))
					letters[n++] = types[t];
			letters[n] = '\0';
			pr_cont("(%s) ", letters);
		}
		pr_cont("= %lukB\n", k(total));
	}
	printk("%ld total pagecache pages\n", 0L);
}

void __show_mem(unsigned int filter, const struct nodemask *nodemask, int max_zone_idx)
{
	printk("Mem-Info:\n");
	__show_free_areas(filter, nodemask, max_zone_idx);
	printk("%lu pages RAM\n", (unsigned long)atomic_long_read(&_totalram_pages));
	printk("%lu pages reserved\n", totalreserve_pages);
}

void alloc_report_stack_and_memory(gfp_t gfp_mask, const struct nodemask *nodemask)
{
	dump_stack();
	__show_mem(0, nodemask, gfp_zone(gfp_mask));
}

unsigned long nr_free_buffer_pages(void)
{
	return nr_free_zone_pages_lowmem();
}
