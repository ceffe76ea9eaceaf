/*
 * Nodes, zones, free areas and per-CPU page lists: the records the page
 * allocator keeps for physical memory, and the iterators over them.
 */
#ifndef _VATOK_MMZONE_H
#define _VATOK_MMZONE_H

#include <asm/page_types.h>
#include <vatok/atomic.h>
#include <vatok/list.h>
#include <vatok/mm_types.h>
#include <vatok/spinlock.h>
#include <vatok/types.h>

/* Orders 0 to MAX_ORDER: the largest block is 1024 pages. */
#define MAX_ORDER 10
#define NR_PAGE_ORDERS (MAX_ORDER + 1)
#define pageblock_order 9
#define pageblock_nr_pages (1UL << pageblock_order)
#define PAGE_ALLOC_COSTLY_ORDER 3

#define MAX_NUMNODES 1024
#define NUMA_NO_NODE (-1)

enum zone_type {
	ZONE_DMA32,
	ZONE_NORMAL,
	ZONE_MOVABLE,
	ZONE_DEVICE,
	__MAX_NR_ZONES
};
#define MAX_NR_ZONES __MAX_NR_ZONES

enum migratetype {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES,
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_ISOLATE,
	MIGRATE_TYPES
};

enum zone_watermarks {
	WMARK_MIN,
	WMARK_LOW,
	WMARK_HIGH,
	WMARK_PROMO,
	NR_WMARK
};

enum pageblock_bits {
	PB_migrate,
	PB_migrate_end = PB_migrate + 3 - 1,
	PB_migrate_skip,
	NR_PAGEBLOCK_BITS
};
#define MIGRATETYPE_MASK 7UL

enum zone_stat_item {
	NR_FREE_PAGES,
	NR_ZONE_INACTIVE_ANON,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_BOUNCE,
	NR_FREE_CMA_PAGES,
	NR_PAGETABLE,		/* pages holding page tables */
	NR_VM_ZONE_STAT_ITEMS
};

/* Zone flag bits. */
enum zone_flags {
	ZONE_BOOSTED_WATERMARK,
	ZONE_RECLAIM_ACTIVE,
};

extern const char *const zone_names[MAX_NR_ZONES];
extern const char *const migratetype_names[MIGRATE_TYPES];
extern int page_group_by_mobility_disabled;

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

/* Orders 0-3 for each per-CPU type, then the pageblock order. */
#define NR_PCP_LISTS (MIGRATE_PCPTYPES * (PAGE_ALLOC_COSTLY_ORDER + 1) + 1)

struct per_cpu_pages {
	spinlock_t lock;
	int count;
	int high;
	int batch;
	short free_factor;
	short expire;
	struct list_head lists[NR_PCP_LISTS];
};

struct pglist_data;

struct zone {
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long nr_reserved_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	int node;
	struct pglist_data *zone_pgdat;
	/* One record per possible CPU, indexed by CPU number. */
	struct per_cpu_pages *per_cpu_pageset;
	int pageset_high;
	int pageset_batch;
	unsigned long zone_start_pfn;
	atomic_long_t managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	unsigned long present_early_pages;
	const char *name;
	unsigned long nr_isolate_pageblock;
	bool initialized;

	alignas(64) struct free_area free_area[NR_PAGE_ORDERS];
	unsigned long flags;
	spinlock_t lock;

	alignas(64) unsigned long percpu_drift_mark;

	alignas(64) atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
};

struct zoneref {
	struct zone *zone;
	int zone_idx;
};

#define MAX_ZONES_PER_ZONELIST (MAX_NUMNODES * MAX_NR_ZONES)

struct zonelist {
	struct zoneref _zonerefs[MAX_ZONES_PER_ZONELIST + 1];
};

enum {
	ZONELIST_FALLBACK,
	ZONELIST_NOFALLBACK,
	MAX_ZONELISTS
};

typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[MAX_ZONELISTS];
	int nr_zones;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	unsigned long totalreserve_pages;
} pg_data_t;

extern struct pglist_data *node_data[MAX_NUMNODES];
#define NODE_DATA(nid) (node_data[(nid)])

static inline unsigned long zone_managed_pages(const struct zone *zone)
{
	return (unsigned long)atomic_long_read(&zone->managed_pages);
}

static inline bool populated_zone(const struct zone *zone)
{
	return zone->present_pages != 0;
}

static inline bool managed_zone(const struct zone *zone)
{
	return zone_managed_pages(zone) != 0;
}

static inline int zone_idx(const struct zone *zone)
{
	return (int)(zone - zone->zone_pgdat->node_zones);
}

static inline int zone_to_nid(const struct zone *zone)
{
	return zone->node;
}

static inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return zone->zone_start_pfn <= pfn && pfn < zone->zone_start_pfn + zone->spanned_pages;
}

static inline unsigned long zone_end_pfn(const struct zone *zone)
{
	return zone->zone_start_pfn + zone->spanned_pages;
}

/* The effective watermarks: the configured mark plus any temporary boost. */
static inline unsigned long wmark_pages(const struct zone *z, enum zone_watermarks i)
{
	return z->_watermark[i] + z->watermark_boost;
}
static inline unsigned long min_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_MIN); }
static inline unsigned long low_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_LOW); }
static inline unsigned long high_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_HIGH); }

static inline struct zone *zonelist_zone(struct zoneref *z)
{
	return z->zone;
}

static inline int zonelist_zone_idx(const struct zoneref *z)
{
	return z->zone_idx;
}

struct nodemask;
struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
				      const struct nodemask *nodes);

static inline struct zoneref *next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
						  const struct nodemask *nodes)
{
	if (!nodes && zonelist_zone_idx(z) <= (int)highest_zoneidx)
		return z;
	return __next_zones_zonelist(z, highest_zoneidx, nodes);
}

static inline struct zoneref *first_zones_zonelist(struct zonelist *zonelist, enum zone_type highest_zoneidx,
						   const struct nodemask *nodes)
{
	return next_zones_zonelist(zonelist->_zonerefs, highest_zoneidx, nodes);
}

#define for_next_zone_zonelist_nodemask(zone, z, highidx, nodemask)                    \
	for (zone = (z)->zone; zone; z = next_zones_zonelist(++z, highidx, nodemask), \
	     zone = zonelist_zone(z))

struct pglist_data *first_online_pgdat(void);
struct pglist_data *next_online_pgdat(struct pglist_data *pgdat);
struct zone *next_zone(struct zone *zone);

#define for_each_online_pgdat(pgdat) \
	for (pgdat = first_online_pgdat(); pgdat; pgdat = next_online_pgdat(pgdat))
#define for_each_zone(zone) \
	for (zone = (first_online_pgdat())->node_zones; zone; zone = next_zone(zone))
#define for_each_populated_zone(zone) \
	for_each_zone(zone) if (!populated_zone(zone)) ; else

/*
 * Memory sections: physical memory in 128 MiB pieces (32768 frames), each
 * with a word saying whether memory exists there, whether its part of the
 * memory map is built and whether it is online, and a pointer to its usage
 * data (the 2 MiB subsections that have a memory map, and the pageblock
 * flags). Sections live in pages of 128 (roots) under one array of 4096
 * root pointers, so a frame's section is two array lookups away.
 */
#define SECTION_SIZE_BITS 27
#define PFN_SECTION_SHIFT (SECTION_SIZE_BITS - PAGE_SHIFT)
#define PAGES_PER_SECTION (1UL << PFN_SECTION_SHIFT)
#define PAGE_SECTION_MASK (~(PAGES_PER_SECTION - 1))
#define SECTIONS_SHIFT (MAX_PHYSMEM_BITS - SECTION_SIZE_BITS)
#define NR_MEM_SECTIONS (1UL << SECTIONS_SHIFT)
/* The first frame past the highest physical address sections can describe. */
#define SPARSE_MAX_PFN (1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT))

#define PFN_SUBSECTION_SHIFT 9
#define PAGES_PER_SUBSECTION (1UL << PFN_SUBSECTION_SHIFT)
#define PAGE_SUBSECTION_MASK (~(PAGES_PER_SUBSECTION - 1))
#define SUBSECTIONS_PER_SECTION (1UL << (PFN_SECTION_SHIFT - PFN_SUBSECTION_SHIFT))

/* Four pageblock bits for each of a section's 64 pageblocks: four words. */
#define SECTION_BLOCKFLAGS_BITS ((1UL << (PFN_SECTION_SHIFT - pageblock_order)) * NR_PAGEBLOCK_BITS)
#define SECTION_BLOCKFLAGS_LONGS (SECTION_BLOCKFLAGS_BITS / 64)

struct mem_section_usage {
	struct callback_head rcu;
	/* Bit i: subsection i has a memory map. */
	unsigned long subsection_map[1];
	unsigned long pageblock_flags[];
};
static_assert(sizeof(struct mem_section_usage) == 24, "usage header: callback and subsection word");

struct mem_section {
	/*
	 * Flag bits 0-4, and above them the memory map encoded as the address
	 * of the section's first page descriptor minus 64 times its first
	 * frame; before the map is built, the node shifted left by 5 instead.
	 */
	unsigned long section_mem_map;
	struct mem_section_usage *usage;
	void *page_ext;
	unsigned long pad;
};
static_assert(sizeof(struct mem_section) == 32, "128 sections to a 4096-byte root");

#define SECTIONS_PER_ROOT (4096 / sizeof(struct mem_section))
#define NR_SECTION_ROOTS (NR_MEM_SECTIONS / SECTIONS_PER_ROOT)
#define SECTION_ROOT_MASK (SECTIONS_PER_ROOT - 1)
#define SECTION_NR_TO_ROOT(sec) ((sec) / SECTIONS_PER_ROOT)

enum {
	SECTION_MARKED_PRESENT_BIT,
	SECTION_HAS_MEM_MAP_BIT,
	SECTION_IS_ONLINE_BIT,
	SECTION_IS_EARLY_BIT,
	SECTION_TAINT_ZONE_DEVICE_BIT,
	SECTION_MAP_LAST_BIT,
};
#define SECTION_MARKED_PRESENT (1UL << SECTION_MARKED_PRESENT_BIT)
#define SECTION_HAS_MEM_MAP (1UL << SECTION_HAS_MEM_MAP_BIT)
#define SECTION_IS_ONLINE (1UL << SECTION_IS_ONLINE_BIT)
#define SECTION_IS_EARLY (1UL << SECTION_IS_EARLY_BIT)
#define SECTION_TAINT_ZONE_DEVICE (1UL << SECTION_TAINT_ZONE_DEVICE_BIT)
#define SECTION_MAP_MASK (~((1UL << SECTION_MAP_LAST_BIT) - 1))
#define SECTION_NID_SHIFT SECTION_MAP_LAST_BIT

/* Root pointers (null until memory is first registered) and the highest present section. */
extern struct mem_section **mem_section;
extern unsigned long __highest_present_section_nr;

static inline unsigned long pfn_to_section_nr(unsigned long pfn)
{
	return pfn >> PFN_SECTION_SHIFT;
}

static inline unsigned long section_nr_to_pfn(unsigned long sec)
{
	return sec << PFN_SECTION_SHIFT;
}

static inline struct mem_section *__nr_to_section(unsigned long nr)
{
	unsigned long root = SECTION_NR_TO_ROOT(nr);

	if (nr >= NR_MEM_SECTIONS || !mem_section || !mem_section[root])
		return nullptr;
	return &mem_section[root][nr & SECTION_ROOT_MASK];
}

static inline struct mem_section *__pfn_to_section(unsigned long pfn)
{
	return __nr_to_section(pfn_to_section_nr(pfn));
}

static inline unsigned long *section_to_usemap(struct mem_section *ms)
{
	return ms->usage->pageblock_flags;
}

static inline bool present_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_MARKED_PRESENT);
}

static inline bool present_section_nr(unsigned long nr)
{
	return present_section(__nr_to_section(nr));
}

/* A section whose memory map is built. */
static inline bool valid_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_HAS_MEM_MAP);
}

static inline bool valid_section_nr(unsigned long nr)
{
	return valid_section(__nr_to_section(nr));
}

static inline bool early_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_IS_EARLY);
}

static inline bool online_section(const struct mem_section *ms)
{
	return ms && (ms->section_mem_map & SECTION_IS_ONLINE);
}

static inline bool online_section_nr(unsigned long nr)
{
	return online_section(__nr_to_section(nr));
}

static inline int subsection_map_index(unsigned long pfn)
{
	return (int)((pfn & ~PAGE_SECTION_MASK) / PAGES_PER_SUBSECTION);
}

/* Whether a frame of a valid section has its memory map: early sections have it whole. */
static inline bool pfn_section_valid(struct mem_section *ms, unsigned long pfn)
{
	int idx = subsection_map_index(pfn);

	return (__atomic_load_n(&ms->usage->subsection_map[0], __ATOMIC_RELAXED) >> idx) & 1;
}

/* The section number of the next present section at or above section_nr, or -1. */
unsigned long next_present_section_nr(unsigned long section_nr);
#define for_each_present_section_nr(start, section_nr)                                 \
	for (section_nr = next_present_section_nr(start); section_nr != (unsigned long)-1; \
	     section_nr = next_present_section_nr(section_nr + 1))

struct page *sparse_decode_mem_map(unsigned long coded_mem_map, unsigned long pnum);
size_t mem_section_usage_size(void);
[[nodiscard]] int sparse_index_init(unsigned long section_nr, int nid);
void sparse_init(void);
void subsection_map_init(unsigned long pfn, unsigned long nr_pages);
void subsection_mask_set(unsigned long *map, unsigned long pfn, unsigned long nr_pages);
void online_mem_sections(unsigned long start_pfn, unsigned long end_pfn);
void offline_mem_sections(unsigned long start_pfn, unsigned long end_pfn);
void *sparse_buffer_alloc(unsigned long size);

/* Pageblock flag words: four bits per 512-page block. */
unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask);
void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask);
void set_pageblock_migratetype(struct page *page, int migratetype);

static inline int get_pfnblock_migratetype(const struct page *page, unsigned long pfn)
{
	return (int)get_pfnblock_flags_mask(page, pfn, MIGRATETYPE_MASK);
}

static inline bool is_migrate_isolate(int mt)
{
	return mt == MIGRATE_ISOLATE;
}

static inline bool is_migrate_highatomic(int mt)
{
	return mt == MIGRATE_HIGHATOMIC;
}

/* Zone counters: no per-CPU deltas yet, every update reaches the totals. */
extern atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];

static inline unsigned long zone_page_state(const struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);

	return x < 0 ? 0 : (unsigned long)x;
}

static inline unsigned long global_zone_page_state(enum zone_stat_item item)
{
	long x = atomic_long_read(&vm_zone_stat[item]);

	return x < 0 ? 0 : (unsigned long)x;
}

static inline void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	atomic_long_add(delta, &zone->vm_stat[item]);
	atomic_long_add(delta, &vm_zone_stat[item]);
}

static inline void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	__mod_zone_page_state(zone, item, delta);
}

#endif /* _VATOK_MMZONE_H */
