/*
 * Setting up nodes and zones for the page allocator: the initial state of
 * every page descriptor, the zones' free lists and per-CPU records, the
 * zone lists, and the watermarks, lowmem reserves and per-CPU list sizes
 * the allocator steers by.
 */
#include <vatok/gfp.h>
#include <vatok/int_sqrt.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>
#include <vatok/memblock.h>
#include <vatok/pfn.h>
#include <vatok/errno.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <asm/setup.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/start_kernel.h>
#include <vatok/vmalloc.h>
#include <vatok/cpuhotplug.h>
#include <vatok/mutex.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/string.h>

#include "internal.h"

int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int watermark_scale_factor = 10;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = { 256, 32, 0, 0 };
int percpu_pagelist_high_fraction;
unsigned long totalreserve_pages;

void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid)
{
	memset(page, 0, sizeof(*page));
	set_page_links(page, (int)zone, nid);
	set_page_count(page, 1);
	page_mapcount_reset(page);
}

/* Every descriptor of the range starts reserved and in use; freeing hands it over. */
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn)
{
	for (unsigned long pfn = start_pfn; pfn < start_pfn + size; pfn++) {
		struct page *page = pfn_to_page(pfn);

		__init_single_page(page, pfn, zone, nid);
		__SetPageReserved(page);
		if ((pfn & (pageblock_nr_pages - 1)) == 0)
			set_pageblock_migratetype(page, MIGRATE_MOVABLE);
	}
}

static void zone_init_free_lists(struct zone *zone)
{
	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		for (int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&zone->free_area[order].free_list[t]);
		zone->free_area[order].nr_free = 0;
	}
}

/* The boot state: no per-CPU lists, so every order goes to the buddy lists. */
static void zone_pcp_init(struct zone *zone)
{
	zone->per_cpu_pageset = nullptr;
	zone->pageset_high = 0;
	zone->pageset_batch = 1;
}

void zone_init_internals(struct zone *zone, enum zone_type idx, int nid, unsigned long start_pfn,
			 unsigned long spanned, unsigned long present)
{
	zone->name = zone_names[idx];
	zone->node = nid;
	zone->zone_pgdat = NODE_DATA(nid);
	zone->zone_start_pfn = start_pfn;
	zone->spanned_pages = spanned;
	zone->present_pages = present;
	zone->present_early_pages = present;
	atomic_long_set(&zone->managed_pages, 0);
	spin_lock_init(&zone->lock);
	zone_init_free_lists(zone);
	zone_pcp_init(zone);
	zone->initialized = present != 0;
}

/*
 * The single-node fallback list: the node's zones from the highest down,
 * and the same list for __GFP_THISNODE. Unpopulated zones are left out.
 */
void build_zonelists(pg_data_t *pgdat)
{
	for (int list = 0; list < MAX_ZONELISTS; list++) {
		struct zoneref *zref = pgdat->node_zonelists[list]._zonerefs;

		for (int zt = MAX_NR_ZONES - 1; zt >= 0; zt--) {
			struct zone *zone = &pgdat->node_zones[zt];

			if (!managed_zone(zone) && !populated_zone(zone))
				continue;
			zref->zone = zone;
			zref->zone_idx = zt;
			zref++;
		}
		zref->zone = nullptr;
		zref->zone_idx = 0;
	}
}

void per_cpu_pages_init(struct per_cpu_pages *pcp)
{
	memset(pcp, 0, sizeof(*pcp));
	spin_lock_init(&pcp->lock);
	for (int i = 0; i < NR_PCP_LISTS; i++)
		INIT_LIST_HEAD(&pcp->lists[i]);
	pcp->high = 0;
	pcp->batch = 1;
}

static int zone_batchsize(const struct zone *zone)
{
	int batch = (int)min(zone_managed_pages(zone) >> 10, 256UL) / 4;

	if (batch < 1)
		batch = 1;
	batch = (int)rounddown_pow_of_two((unsigned long)(batch + batch / 2)) - 1;
	return max(batch, 1);
}

static int zone_highsize(const struct zone *zone, int batch, int cpu_online)
{
	unsigned long total_pages;

	if (!percpu_pagelist_high_fraction)
		total_pages = low_wmark_pages(zone);
	else
		total_pages = zone_managed_pages(zone) / (unsigned long)percpu_pagelist_high_fraction;
	/* One node: its CPUs are the online ones. */
	unsigned long nr_split_cpus = pcp_online_cpus() + (unsigned long)cpu_online;

	if (!nr_split_cpus)
		nr_split_cpus = 1;
	return max((int)(total_pages / nr_split_cpus), batch * 4);
}

/* Every possible CPU's list of the zone: batch first, each a single store. */
static void __zone_set_pageset_high_and_batch(struct zone *zone, int high, int batch)
{
	if (!zone->per_cpu_pageset)
		return;
	for (unsigned int cpu = 0; cpu < pcp_possible_cpus(); cpu++) {
		WRITE_ONCE(zone->per_cpu_pageset[cpu].batch, batch);
		WRITE_ONCE(zone->per_cpu_pageset[cpu].high, high);
	}
}

/*
 * Sizes the zone's lists for the online CPUs, cpu_online counting one that
 * is coming up but not online yet. Callers in the running system hold
 * pcp_batch_high_lock.
 */
void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online)
{
	int new_batch = zone_batchsize(zone);
	int new_high = zone_highsize(zone, new_batch, cpu_online);

	if (zone->pageset_high == new_high && zone->pageset_batch == new_batch)
		return;
	zone->pageset_high = new_high;
	zone->pageset_batch = new_batch;
	__zone_set_pageset_high_and_batch(zone, new_high, new_batch);
}

/* Gives a populated zone its own per-CPU lists, one record per possible CPU in pcps. */
void setup_zone_pageset(struct zone *zone, struct per_cpu_pages *pcps)
{
	for (unsigned int cpu = 0; cpu < pcp_possible_cpus(); cpu++)
		per_cpu_pages_init(&pcps[cpu]);
	zone->per_cpu_pageset = pcps;
	zone->pageset_high = 0;
	zone->pageset_batch = 1;
	zone_set_pageset_high_and_batch(zone, 0);
}

void calculate_totalreserve_pages(void)
{
	struct pglist_data *pgdat;
	unsigned long reserve_pages = 0;

	for_each_online_pgdat(pgdat) {
		pgdat->totalreserve_pages = 0;
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = pgdat->node_zones + i;
			long max = 0;
			unsigned long managed = zone_managed_pages(zone);

			for (int j = i; j < MAX_NR_ZONES; j++)
				if (zone->lowmem_reserve[j] > max)
					max = zone->lowmem_reserve[j];
			unsigned long reserve = (unsigned long)max + high_wmark_pages(zone);

			if (reserve > managed)
				reserve = managed;
			pgdat->totalreserve_pages += reserve;
			reserve_pages += reserve;
		}
	}
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve(void)
{
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat) {
		for (int i = 0; i < MAX_NR_ZONES - 1; i++) {
			struct zone *zone = &pgdat->node_zones[i];
			int ratio = sysctl_lowmem_reserve_ratio[i];
			bool clear = !ratio || !zone_managed_pages(zone);
			unsigned long managed_pages = 0;

			for (int j = i + 1; j < MAX_NR_ZONES; j++) {
				managed_pages += zone_managed_pages(&pgdat->node_zones[j]);
				zone->lowmem_reserve[j] = clear ? 0 : (long)(managed_pages / (unsigned long)ratio);
			}
		}
	}
	calculate_totalreserve_pages();
}

void setup_per_zone_wmarks(void)
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;

	for_each_zone(zone)
		lowmem_pages += zone_managed_pages(zone);

	for_each_zone(zone) {
		unsigned long managed = zone_managed_pages(zone);
		unsigned long share = lowmem_pages ? pages_min * managed / lowmem_pages : 0;
		unsigned long scale = (unsigned long)watermark_scale_factor;
		unsigned long tmp = max(share >> 2, managed / 10000 * scale + (managed % 10000) * scale / 10000);

		spin_guard_irqsave g(&zone->lock);
		zone->watermark_boost = 0;
		zone->_watermark[WMARK_MIN] = share;
		zone->_watermark[WMARK_LOW] = share + tmp;
		zone->_watermark[WMARK_HIGH] = share + tmp * 2;
		zone->_watermark[WMARK_PROMO] = share + tmp * 3;
	}
	calculate_totalreserve_pages();
	/* The lists' high mark follows the low watermark. */
	pcp_batch_high_lock_acquire();
	for_each_zone(zone)
		zone_set_pageset_high_and_batch(zone, 0);
	pcp_batch_high_lock_release();
}

/* Pages above the high watermark in the zones up to Normal. */
unsigned long nr_free_zone_pages_lowmem(void)
{
	unsigned long sum = 0;
	struct zone *zone;

	for_each_zone(zone) {
		if (zone_idx(zone) > ZONE_NORMAL)
			continue;
		unsigned long size = zone_managed_pages(zone);
		unsigned long high = high_wmark_pages(zone);

		if (size > high)
			sum += size - high;
	}
	return sum;
}

void calculate_min_free_kbytes(void)
{
	unsigned long lowmem_kbytes = nr_free_zone_pages_lowmem() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = (int)int_sqrt(lowmem_kbytes * 16);

	if (new_min_free_kbytes > user_min_free_kbytes)
		min_free_kbytes = clamp(new_min_free_kbytes, 128, 262144);
	else
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min_free_kbytes, user_min_free_kbytes);
}

int init_per_zone_wmark_min(void)
{
	calculate_min_free_kbytes();
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
	return 0;
}

#ifndef VATOK_HOST
/* Serialises every change of a zone's per-CPU high and batch. */
static DEFINE_MUTEX(pcp_batch_high_lock);

void pcp_batch_high_lock_acquire(void)
{
	mutex_lock(&pcp_batch_high_lock);
}

void pcp_batch_high_lock_release(void)
{
	mutex_unlock(&pcp_batch_high_lock);
}

/*
 * Every populated zone gets its own per-CPU lists, one record per possible
 * CPU, sized for the CPUs online now; the others keep the boot state (no
 * lists). Runs once the slab allocator works; a zone whose records cannot
 * be allocated keeps the boot state too, slower but correct.
 */
void __init setup_per_cpu_pageset(void)
{
	struct zone *zone;

	for_each_populated_zone(zone) {
		if (zone->per_cpu_pageset)
			continue;
		auto *pcps = (struct per_cpu_pages *)kcalloc(pcp_possible_cpus(), sizeof(struct per_cpu_pages),
							     GFP_KERNEL);

		if (!pcps) {
			pr_warn("%s: no per-CPU page lists for zone %s\n", __func__, zone->name);
			continue;
		}
		pcp_batch_high_lock_acquire();
		setup_zone_pageset(zone, pcps);
		pcp_batch_high_lock_release();
	}
}

/* A CPU about to come up: it shares the zones' high marks from now on. */
static int page_alloc_cpu_online(unsigned int cpu)
{
	struct zone *zone;

	pcp_batch_high_lock_acquire();
	for_each_populated_zone(zone)
		zone_set_pageset_high_and_batch(zone, 1);
	pcp_batch_high_lock_release();
	return 0;
}

/*
 * A CPU that is gone: its lists go back to the buddy lists (nothing runs
 * there any more, so the remote drain is safe) and the others' high marks
 * grow back.
 */
static int page_alloc_cpu_dead(unsigned int cpu)
{
	struct zone *zone;

	for_each_populated_zone(zone)
		drain_pages_zone(cpu, zone);
	pcp_batch_high_lock_acquire();
	for_each_populated_zone(zone)
		zone_set_pageset_high_and_batch(zone, 0);
	pcp_batch_high_lock_release();
	return 0;
}

/* Registers the CPU hot-plug callbacks of the per-CPU page lists. */
void __init page_alloc_init(void)
{
	int ret = cpuhp_setup_state_nocalls(CPUHP_PAGE_ALLOC, "mm/page_alloc:pcp", page_alloc_cpu_online,
					    page_alloc_cpu_dead);

	WARN_ON(ret < 0);
}

/* Before the other CPUs start, so that each one's arrival re-sizes the lists. */
static int __init page_alloc_cpuhp_init(void)
{
	page_alloc_init();
	return 0;
}
early_initcall(page_alloc_cpuhp_init);

/*
 * Turns the zone's per-CPU lists off and empties them on every CPU: until
 * zone_pcp_enable every free goes straight to the buddy lists (each drains
 * at once) and nobody may raise high again meanwhile. May sleep.
 */
void zone_pcp_disable(struct zone *zone)
{
	pcp_batch_high_lock_acquire();
	__zone_set_pageset_high_and_batch(zone, 0, 1);
	__drain_all_pages(zone, true);
}

void zone_pcp_enable(struct zone *zone)
{
	__zone_set_pageset_high_and_batch(zone, zone->pageset_high, zone->pageset_batch);
	pcp_batch_high_lock_release();
}

/*
 * The page allocator takes over from boot memory: from here on every
 * allocation comes from the zones, and once slab works every populated
 * zone gets its per-CPU lists. (Host tests build zones themselves.)
 */
void __init mm_core_init(void)
{
	mem_init();
	mem_init_print_info();
	kmem_cache_init();
	vmalloc_init();
	setup_per_cpu_pageset();
}
#else
void pcp_batch_high_lock_acquire(void) {}
void pcp_batch_high_lock_release(void) {}
#endif

static struct pglist_data contig_page_data;

/* The node of a frame from the boot memory map; the first node for frames in no range. */
int early_pfn_to_nid(unsigned long pfn)
{
	unsigned long start_pfn, end_pfn;
	int nid = memblock_search_pfn_nid(pfn, &start_pfn, &end_pfn);

	/* Ranges NUMA set-up gave no node belong to the first one too. */
	if (nid < 0 || nid >= MAX_NUMNODES)
		return 0;
	return nid;
}

void *memmap_alloc(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, int nid, bool exact_nid)
{
	if (exact_nid)
		return memblock_alloc_exact_nid_raw(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	return memblock_alloc_try_nid_raw(size, align, min_addr, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
}

/*
 * Descriptors of frames that have a memory map but no memory (holes, the
 * tail of the last section): reserved pages of the zone around them.
 * Pageblocks without a memory map are skipped whole.
 */
static void init_unavailable_range(unsigned long spfn, unsigned long epfn, int zone, int node)
{
	unsigned long long pgcnt = 0;

	for (unsigned long pfn = spfn; pfn < epfn; pfn++) {
		if (!pfn_valid(ALIGN_DOWN(pfn, pageblock_nr_pages))) {
			pfn = ALIGN(pfn + 1, pageblock_nr_pages) - 1;
			continue;
		}
		struct page *page = pfn_to_page(pfn);

		__init_single_page(page, pfn, (unsigned long)zone, node);
		__SetPageReserved(page);
		pgcnt++;
	}
	if (pgcnt)
		pr_info("On node %d, zone %s: %lld pages in unavailable ranges", node, zone_names[zone], pgcnt);
}

/* Descriptors of a memory range, section by section: a section whose map failed has none. */
static void memmap_init_valid(unsigned long start, unsigned long end, int nid, int zone)
{
	while (start < end) {
		unsigned long section_end = min(end, ALIGN(start + 1, PAGES_PER_SECTION));

		if (pfn_valid(start))
			memmap_init_range(section_end - start, nid, (unsigned long)zone, start);
		start = section_end;
	}
}

/*
 * Every descriptor of node 0's memory: the memory ranges clamped to each
 * populated zone, the holes before them as unavailable, and the rest of
 * the last range's section as unavailable too, so that every descriptor
 * a valid frame has is initialised.
 */
static void memmap_init(pg_data_t *pgdat)
{
	unsigned long start_pfn, end_pfn, hole_pfn = 0;
	int i, j, zone_id = 0, nid = pgdat->node_id;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		for (j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = pgdat->node_zones + j;

			if (!populated_zone(zone))
				continue;
			unsigned long start = clamp(start_pfn, zone->zone_start_pfn, zone_end_pfn(zone));
			unsigned long end = clamp(end_pfn, zone->zone_start_pfn, zone_end_pfn(zone));

			if (start < end) {
				memmap_init_valid(start, end, nid, j);
				if (hole_pfn < start)
					init_unavailable_range(hole_pfn, start, j, nid);
				hole_pfn = end;
			}
			zone_id = j;
		}
	}
	end_pfn = ALIGN(hole_pfn, PAGES_PER_SECTION);
	if (hole_pfn < end_pfn)
		init_unavailable_range(hole_pfn, end_pfn, zone_id, nid);
}

/*
 * Sizes node 0's zones from the boot memory map and initialises their page
 * descriptors: max_zone_pfn[i] is the frame where zone i ends. The memory
 * map itself is the sections' (sparse_init has built it). Returns 0.
 */
int free_area_init(const unsigned long *max_zone_pfn)
{
	unsigned long end_pfn = 0;

	/* Zones with no end of their own (0) are empty: memory ends at the highest limit. */
	for (int z = 0; z < MAX_NR_ZONES; z++)
		end_pfn = max(end_pfn, max_zone_pfn[z]);

	pg_data_t *pgdat = &contig_page_data;
	unsigned long zone_start = 0;

	pgdat->node_id = 0;
	node_data[0] = pgdat;
	pgdat->node_start_pfn = 0;
	pgdat->node_spanned_pages = end_pfn;
	pgdat->node_present_pages = 0;
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		unsigned long zone_end = max(zone_start, max_zone_pfn[z]);
		unsigned long present = 0;
		unsigned long start, end;
		int i;

		for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, nullptr) {
			start = clamp(start, zone_start, zone_end);
			end = clamp(end, zone_start, zone_end);
			present += end - start;
		}
		zone_init_internals(&pgdat->node_zones[z], (enum zone_type)z, 0, zone_start, zone_end - zone_start,
				    z == ZONE_DEVICE ? 0 : present);
		pgdat->node_present_pages += present;
		zone_start = zone_end;
	}
	pgdat->nr_zones = MAX_NR_ZONES;

	pr_info("Zone ranges:\n");
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &pgdat->node_zones[z];

		if (z == ZONE_MOVABLE)
			continue;
		pr_info("  %-8s ", zone->name);
		if (!zone->spanned_pages)
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n", (u64)PFN_PHYS(zone->zone_start_pfn),
				(u64)PFN_PHYS(zone_end_pfn(zone)) - 1);
	}

	pr_info("Early memory node ranges\n");
	{
		unsigned long start, end;
		int i, nid;

		for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid) {
			pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", nid < 0 || nid >= MAX_NUMNODES ? 0 : nid,
				(u64)PFN_PHYS(start), (u64)PFN_PHYS(end) - 1);
			subsection_map_init(start, end - start);
		}
	}

	memmap_init(pgdat);
	return 0;
}

/* Hands one range of free frames to the buddy allocator in aligned blocks. */
static unsigned long free_pages_range(unsigned long start, unsigned long end)
{
	unsigned long freed = 0;

	while (start < end) {
		unsigned int order = min((unsigned int)MAX_ORDER, start ? (unsigned int)__builtin_ctzl(start) : MAX_ORDER);

		while (start + (1UL << order) > end)
			order--;
		__free_pages_core(pfn_to_page(start), order);
		freed += 1UL << order;
		start += 1UL << order;
	}
	return freed;
}

/*
 * Gives every frame the boot memory allocator has not reserved to the
 * buddy allocator, then builds the zone lists and watermarks. Returns the
 * number of pages freed.
 */
unsigned long page_alloc_init_from_memblock(void)
{
	phys_addr_t start, end;
	unsigned long freed = 0;
	u64 i;

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr) {
		unsigned long spfn = PFN_UP(start);
		unsigned long epfn = PFN_DOWN(end);

		/* Only frames with a memory map: sections whose map failed stay unused. */
		while (spfn < epfn) {
			unsigned long section_end = min(epfn, ALIGN(spfn + 1, PAGES_PER_SECTION));

			if (pfn_valid(spfn))
				freed += free_pages_range(spfn, section_end);
			spfn = section_end;
		}
	}
	build_zonelists(&contig_page_data);
	init_per_zone_wmark_min();
	return freed;
}
