/*
 * What the page allocator's files share and nothing else needs: the
 * per-request allocation context, the allocation-mode bits passed between
 * its steps and the free-operation flags.
 */
#ifndef _MM_INTERNAL_H
#define _MM_INTERNAL_H

#include <vatok/gfp.h>
#include <vatok/mmzone.h>

#include <vatok/cpumask.h>

/*
 * Processors that get per-CPU page lists and slab state (every possible
 * one, numbered from 0 up), and those that share a zone's high mark.
 */
static inline unsigned int pcp_possible_cpus(void) { return nr_cpu_ids; }
static inline unsigned int pcp_online_cpus(void) { return num_online_cpus(); }

/* Allocation-mode bits; the low two select the watermark. */
#define AF_MARK_MASK 3u
#define AF_IGNORE_MARKS 0x4u
#define AF_OOM_VICTIM 0x8u
#define AF_TRY_HARDER 0x10u
#define AF_HIGH_PRIO 0x20u
#define AF_CHECK_CPUSET 0x40u
#define AF_NO_FRAGMENT 0x100u
#define AF_WAKE_KSWAPD 0x800u
static_assert(AF_HIGH_PRIO == __GFP_HIGH, "the high-priority bit is copied from the request");
static_assert(AF_WAKE_KSWAPD == __GFP_KSWAPD_RECLAIM, "the kswapd bit is copied from the request");

/* Flags of one free operation. */
typedef unsigned int fpi_t;
#define FREE_SKIP_REPORT 0x1u
#define FREE_TO_TAIL 0x2u

struct alloc_context {
	struct zonelist *zonelist;
	const struct nodemask *nodemask;
	struct zoneref *preferred_zoneref;
	int migratetype;
	enum zone_type highest_zoneidx;
	bool spread_dirty_pages;
};

extern int watermark_boost_factor;

bool is_free_buddy_page(struct page *page);
void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order, int migratetype,
		     fpi_t fpi_flags);
void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, int migratetype,
		   fpi_t fpi_flags);
int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
			   bool *can_steal);
int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable);
int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list,
		 int migratetype, unsigned int alloc_flags);
void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, int pindex);
void free_unref_page_commit(struct zone *zone, struct per_cpu_pages *pcp, struct page *page, int migratetype,
			    unsigned int order);
void free_unref_page(struct page *page, unsigned int order);
void free_unref_page_list(struct list_head *list);
void drain_pages_zone(unsigned int cpu, struct zone *zone);
void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp);
void drain_local_pages(struct zone *zone);
void __drain_all_pages(struct zone *zone, bool force);
void drain_all_pages(struct zone *zone);
bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force);
void wakeup_kswapd(struct zone *zone, gfp_t gfp_flags, int order, int highest_zoneidx);
/* The failure report's task name, and its stack and free-memory report. */
const char *alloc_report_comm(void);
void alloc_report_stack_and_memory(gfp_t gfp_mask, const struct nodemask *nodemask);
bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags);
struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac);
unsigned int gfp_to_alloc_flags(gfp_t gfp_mask);
void prep_compound_page(struct page *page, unsigned int order);
void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags);
void __free_pages_core(struct page *page, unsigned int order);

/* Node and zone set-up, watermarks and per-CPU list sizing. */
extern int min_free_kbytes;
extern int user_min_free_kbytes;
extern int watermark_scale_factor;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern int percpu_pagelist_high_fraction;
extern unsigned long totalreserve_pages;

void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn);
void zone_init_internals(struct zone *zone, enum zone_type idx, int nid, unsigned long start_pfn,
			 unsigned long spanned, unsigned long present);
void build_zonelists(pg_data_t *pgdat);
void per_cpu_pages_init(struct per_cpu_pages *pcp);
void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online);
void setup_zone_pageset(struct zone *zone, struct per_cpu_pages *pcps);
void setup_per_cpu_pageset(void);
void page_alloc_init(void);
void zone_pcp_disable(struct zone *zone);
void zone_pcp_enable(struct zone *zone);
void pcp_batch_high_lock_acquire(void);
void pcp_batch_high_lock_release(void);
void calculate_totalreserve_pages(void);
void setup_per_zone_lowmem_reserve(void);
void setup_per_zone_wmarks(void);
unsigned long nr_free_zone_pages_lowmem(void);
void calculate_min_free_kbytes(void);
int init_per_zone_wmark_min(void);

int free_area_init(const unsigned long *max_zone_pfn);
unsigned long page_alloc_init_from_memblock(void);

/* Boot memory for memory maps: size bytes aligned to align at or above min_addr, on nid (only there when exact_nid). */
void *memmap_alloc(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, int nid, bool exact_nid);
/* The node of a frame from the boot memory map; the first node for frames in no range. */
int early_pfn_to_nid(unsigned long pfn);

/* Memory totals. */
extern atomic_long_t _totalram_pages;
void adjust_managed_page_count(struct page *page, long count);
long si_mem_available(void);
void mem_init_print_info(void);
void __show_free_areas(unsigned int filter, const struct nodemask *nodemask, int max_zone_idx);
void __show_mem(unsigned int filter, const struct nodemask *nodemask, int max_zone_idx);

#endif /* _MM_INTERNAL_H */
