/*
 * The buddy page allocator: free blocks of order 0 to 10 per zone and
 * migrate type, merging on free and splitting on allocation, fallback to
 * other migrate types with pageblock stealing, the per-CPU lists of small
 * blocks, the watermark tests, the zone walk and the allocation front ends.
 *
 * Lock order: a CPU's per-CPU record lock (always a try-lock on the fast
 * paths, so an interrupt that finds it held goes to the zone lock instead),
 * then the zone lock, always taken with interrupts off.
 */
#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/list.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>
#include <vatok/mutex.h>
#include <vatok/cpumask.h>
#include <vatok/spinlock.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "internal.h"

const char *const zone_names[MAX_NR_ZONES] = { "DMA32", "Normal", "Movable", "Device" };
const char *const migratetype_names[MIGRATE_TYPES] = { "Unmovable", "Movable", "Reclaimable", "HighAtomic",
						       "Isolate" };
int page_group_by_mobility_disabled;
gfp_t gfp_allowed_mask = ~0u;
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
struct pglist_data *node_data[MAX_NUMNODES];
int watermark_boost_factor = 15000;

static const int fallbacks[MIGRATE_TYPES][MIGRATE_PCPTYPES] = {
	[MIGRATE_UNMOVABLE] = { MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE, MIGRATE_TYPES },
	[MIGRATE_MOVABLE] = { MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE, MIGRATE_TYPES },
	[MIGRATE_RECLAIMABLE] = { MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, MIGRATE_TYPES },
	[MIGRATE_HIGHATOMIC] = { MIGRATE_TYPES },
	[MIGRATE_ISOLATE] = { MIGRATE_TYPES },
};

/* ---- pageblock bits ---- */

/*
 * The word holding a frame's pageblock bits, in its section's usage data;
 * null for a frame whose section has none (no memory map).
 */
static unsigned long *pfnblock_word(unsigned long pfn, unsigned int *shift)
{
	struct mem_section *ms = __pfn_to_section(pfn);
	unsigned long bit = ((pfn & (PAGES_PER_SECTION - 1)) >> pageblock_order) * NR_PAGEBLOCK_BITS;

	if (!ms || !ms->usage)
		return nullptr;
	*shift = bit % 64;
	return &section_to_usemap(ms)[bit / 64];
}

unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask)
{
	unsigned int shift;
	unsigned long *word = pfnblock_word(pfn, &shift);

	if (!word)
		return MIGRATE_UNMOVABLE;
	return (__atomic_load_n(word, __ATOMIC_RELAXED) >> shift) & mask;
}

void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask)
{
	unsigned int shift;
	unsigned long *word = pfnblock_word(pfn, &shift);

	if (WARN_ON_ONCE(!word))
		return;
	unsigned long old = __atomic_load_n(word, __ATOMIC_RELAXED);
	unsigned long nv;

	/* Other blocks of the word may change at the same time. */
	do {
		nv = (old & ~(mask << shift)) | ((flags & mask) << shift);
	} while (!__atomic_compare_exchange_n(word, &old, nv, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
}

void set_pageblock_migratetype(struct page *page, int migratetype)
{
	if (page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES)
		migratetype = MIGRATE_UNMOVABLE;
	set_pfnblock_flags_mask(page, (unsigned long)migratetype, page_to_pfn(page), MIGRATETYPE_MASK);
}

static int get_pageblock_migratetype(const struct page *page)
{
	return get_pfnblock_migratetype(page, page_to_pfn(page));
}

/* ---- nodes and zone lists ---- */

struct pglist_data *first_online_pgdat(void)
{
	for (int nid = 0; nid < MAX_NUMNODES; nid++)
		if (node_data[nid])
			return node_data[nid];
	return nullptr;
}

struct pglist_data *next_online_pgdat(struct pglist_data *pgdat)
{
	for (int nid = pgdat->node_id + 1; nid < MAX_NUMNODES; nid++)
		if (node_data[nid])
			return node_data[nid];
	return nullptr;
}

struct zone *next_zone(struct zone *zone)
{
	struct pglist_data *pgdat = zone->zone_pgdat;

	if (zone < pgdat->node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	pgdat = next_online_pgdat(pgdat);
	return pgdat ? pgdat->node_zones : nullptr;
}

struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx,
				      const struct nodemask *nodes)
{
	/* Node masks arrive with the NUMA policy code; one node until then. */
	while (zonelist_zone_idx(z) > (int)highest_zoneidx)
		z++;
	return z;
}

/* ---- buddy lists ---- */

/* Whether the page lies in a free block; without the zone lock, so possibly stale. */
bool is_free_buddy_page(struct page *page)
{
	unsigned long pfn = page_to_pfn(page);

	for (unsigned int order = 0; order <= MAX_ORDER; order++) {
		struct page *head = page - (pfn & ((1UL << order) - 1));

		if (PageBuddy(head) && buddy_order(head) >= order)
			return true;
	}
	return false;
}

static inline void set_buddy_order(struct page *page, unsigned int order)
{
	page->private_ = order;
	__SetPageBuddy(page);
}

static inline bool page_is_buddy(const struct page *page, const struct page *buddy, unsigned int order)
{
	if (!PageBuddy(buddy) || buddy_order(buddy) != order)
		return false;
	/* Same node and zone: the top twelve bits of the flags agree. */
	return (page->flags >> ZONES_PGSHIFT) == (buddy->flags >> ZONES_PGSHIFT);
}

static inline void add_to_free_list(struct page *page, struct zone *zone, unsigned int order, int mt, bool tail)
{
	struct free_area *area = &zone->free_area[order];

	if (tail)
		list_add_tail(&page->buddy_list, &area->free_list[mt]);
	else
		list_add(&page->buddy_list, &area->free_list[mt]);
	area->nr_free++;
}

static inline void move_to_free_list(struct page *page, struct zone *zone, unsigned int order, int mt)
{
	list_move_tail(&page->buddy_list, &zone->free_area[order].free_list[mt]);
}

static inline void del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order)
{
	list_del(&page->buddy_list);
	__ClearPageBuddy(page);
	page->private_ = 0;
	zone->free_area[order].nr_free--;
}

static inline bool migratetype_is_mergeable(int mt)
{
	return mt < MIGRATE_PCPTYPES;
}

/* Whether the block containing this one one order up has a free buddy. */
static bool buddy_merge_likely(unsigned long pfn, unsigned long buddy_pfn, struct page *page, unsigned int order)
{
	if (order >= MAX_ORDER - 1)
		return false;
	unsigned long higher_page_pfn = buddy_pfn & pfn;
	unsigned long higher_buddy_pfn = higher_page_pfn ^ (1UL << (order + 1));
	struct page *higher_page = page + (higher_page_pfn - pfn);
	struct page *higher_buddy = page + (higher_buddy_pfn - pfn);

	if (!zone_spans_pfn(page_zone(page), higher_buddy_pfn))
		return false;
	return page_is_buddy(higher_page, higher_buddy, order + 1);
}

void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order, int migratetype,
		     fpi_t fpi_flags)
{
	unsigned long buddy_pfn = 0;
	struct page *buddy;
	bool to_tail;

	if (!is_migrate_isolate(migratetype))
		__mod_zone_page_state(zone, NR_FREE_PAGES, 1L << order);

	while (order < MAX_ORDER) {
		buddy_pfn = pfn ^ (1UL << order);
		if (!zone_spans_pfn(zone, buddy_pfn))
			break;
		buddy = page + (buddy_pfn - pfn);
		if (!page_is_buddy(page, buddy, order))
			break;
		if (order == pageblock_order) {
			int buddy_mt = get_pfnblock_migratetype(buddy, buddy_pfn);

			if (migratetype != buddy_mt &&
			    (!migratetype_is_mergeable(migratetype) || !migratetype_is_mergeable(buddy_mt)))
				break;
		}
		del_page_from_free_list(buddy, zone, order);
		unsigned long combined_pfn = buddy_pfn & pfn;

		page = page + (combined_pfn - pfn);
		pfn = combined_pfn;
		order++;
	}

	set_buddy_order(page, order);
	if (fpi_flags & FREE_TO_TAIL)
		to_tail = true;
	else if (order < pageblock_order)
		to_tail = buddy_merge_likely(pfn, pfn ^ (1UL << order), page, order);
	else
		to_tail = false;
	add_to_free_list(page, zone, order, migratetype, to_tail);
}

void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, int migratetype,
		   fpi_t fpi_flags)
{
	spin_guard_irqsave g(&zone->lock);

	if (zone->nr_isolate_pageblock || is_migrate_isolate(migratetype))
		migratetype = get_pfnblock_migratetype(page, pfn);
	__free_one_page(page, pfn, zone, order, migratetype, fpi_flags);
}

/* Splits a block of order high down to order low, freeing the upper halves. */
static void expand(struct zone *zone, struct page *page, unsigned int low, unsigned int high, int migratetype)
{
	unsigned long size = 1UL << high;

	while (high > low) {
		high--;
		size >>= 1;
		add_to_free_list(&page[size], zone, high, migratetype, false);
		set_buddy_order(&page[size], high);
	}
}

static struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype)
{
	for (unsigned int current_order = order; current_order <= MAX_ORDER; current_order++) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page =
			list_first_entry_or_null(&area->free_list[migratetype], struct page, buddy_list);

		if (!page)
			continue;
		del_page_from_free_list(page, zone, current_order);
		expand(zone, page, order, current_order, migratetype);
		page->index = (unsigned long)migratetype;
		return page;
	}
	return nullptr;
}

static bool free_area_empty(const struct free_area *area, int migratetype)
{
	return list_empty(&area->free_list[migratetype]);
}

/* Whether a fallback may take the whole pageblock of the block it finds. */
static bool can_steal_fallback(unsigned int order, int start_mt)
{
	return order >= 4 || start_mt == MIGRATE_RECLAIMABLE || start_mt == MIGRATE_UNMOVABLE ||
	       page_group_by_mobility_disabled;
}

int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
			   bool *can_steal)
{
	if (area->nr_free == 0)
		return -1;
	*can_steal = false;
	for (int i = 0;; i++) {
		int fallback_mt = fallbacks[migratetype][i];

		if (fallback_mt == MIGRATE_TYPES)
			break;
		if (free_area_empty(area, fallback_mt))
			continue;
		*can_steal = can_steal_fallback(order, migratetype);
		if (!only_stealable)
			return fallback_mt;
		if (*can_steal)
			return fallback_mt;
	}
	return -1;
}

int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable)
{
	unsigned long pfn = page_to_pfn(page);
	unsigned long start_pfn = pfn & ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;
	int moved = 0;

	if (!zone_spans_pfn(zone, start_pfn))
		start_pfn = pfn;
	if (!zone_spans_pfn(zone, end_pfn))
		return 0;
	if (num_movable)
		*num_movable = 0;

	for (pfn = start_pfn; pfn <= end_pfn;) {
		struct page *p = pfn_to_page(pfn);

		if (!PageBuddy(p)) {
			if (num_movable &&
			    (PageFlag(compound_head(p), PG_lru) || ((unsigned long)p->mapping & 3) == 2))
				(*num_movable)++;
			pfn++;
			continue;
		}
		unsigned int order = (unsigned int)buddy_order(p);

		move_to_free_list(p, zone, order, migratetype);
		pfn += 1UL << order;
		moved += 1 << order;
	}
	return moved;
}

/* Raises the zone's watermark for a while after a fragmenting fallback. */
static bool boost_watermark(struct zone *zone)
{
	if (!watermark_boost_factor || zone_managed_pages(zone) < pageblock_nr_pages * 4)
		return false;
	unsigned long high = zone->_watermark[WMARK_HIGH];
	unsigned long factor = (unsigned long)watermark_boost_factor;
	unsigned long max_boost = (high / 10000) * factor + (high % 10000) * factor / 10000;

	if (!max_boost)
		return false;
	max_boost = max(pageblock_nr_pages, max_boost);
	zone->watermark_boost = min(zone->watermark_boost + pageblock_nr_pages, max_boost);
	return true;
}

static void change_pageblock_range(struct page *pageblock_page, unsigned int start_order, int migratetype)
{
	int nr_pageblocks = 1 << (start_order - pageblock_order);

	while (nr_pageblocks--) {
		set_pageblock_migratetype(pageblock_page, migratetype);
		pageblock_page += pageblock_nr_pages;
	}
}

static void steal_suitable_fallback(struct zone *zone, struct page *page, unsigned int alloc_flags,
				    int start_type, bool whole_block)
{
	unsigned int current_order = (unsigned int)buddy_order(page);
	int old_block_type = get_pageblock_migratetype(page);
	int free_pages, movable_pages, alike_pages;

	if (is_migrate_highatomic(old_block_type))
		goto single_page;
	if (current_order >= pageblock_order) {
		change_pageblock_range(page, current_order, start_type);
		goto single_page;
	}
	if (boost_watermark(zone) && (alloc_flags & AF_WAKE_KSWAPD))
		__atomic_fetch_or(&zone->flags, 1UL << ZONE_BOOSTED_WATERMARK, __ATOMIC_RELAXED);
	if (!whole_block)
		goto single_page;

	free_pages = move_freepages_block(zone, page, start_type, &movable_pages);
	if (start_type == MIGRATE_MOVABLE)
		alike_pages = movable_pages;
	else if (old_block_type == MIGRATE_MOVABLE)
		alike_pages = (int)pageblock_nr_pages - (free_pages + movable_pages);
	else
		alike_pages = 0;
	if (!free_pages)
		goto single_page;
	if (free_pages + alike_pages >= (1 << (pageblock_order - 1)) || page_group_by_mobility_disabled)
		set_pageblock_migratetype(page, start_type);
	return;

single_page:
	move_to_free_list(page, zone, current_order, start_type);
}

static bool __rmqueue_fallback(struct zone *zone, int order, int start_migratetype, unsigned int alloc_flags)
{
	int min_order = order;
	int current_order, fallback_mt = -1;
	bool can_steal = false;
	struct page *page;

	if (order < (int)pageblock_order && (alloc_flags & AF_NO_FRAGMENT))
		min_order = pageblock_order;

	for (current_order = MAX_ORDER; current_order >= min_order; current_order--) {
		fallback_mt = find_suitable_fallback(&zone->free_area[current_order], current_order,
						     start_migratetype, false, &can_steal);
		if (fallback_mt == -1)
			continue;
		if (!can_steal && start_migratetype == MIGRATE_MOVABLE && current_order > order)
			goto find_smallest;
		goto do_steal;
	}
	return false;

find_smallest:
	for (current_order = order; current_order <= MAX_ORDER; current_order++) {
		fallback_mt = find_suitable_fallback(&zone->free_area[current_order], current_order,
						     start_migratetype, false, &can_steal);
		if (fallback_mt != -1)
			break;
	}
	if (current_order > MAX_ORDER)
		return false;

do_steal:
	page = list_first_entry(&zone->free_area[current_order].free_list[fallback_mt], struct page, buddy_list);
	steal_suitable_fallback(zone, page, alloc_flags, start_migratetype, can_steal);
	return true;
}

/* Takes a block for one request with the zone lock held; NR_FREE_PAGES is the caller's. */
static struct page *__rmqueue(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags)
{
	struct page *page;

	for (;;) {
		page = __rmqueue_smallest(zone, order, migratetype);
		if (page)
			return page;
		if (!__rmqueue_fallback(zone, (int)order, migratetype, alloc_flags))
			return nullptr;
	}
}

/* ---- page checks and preparation ---- */

static void bad_page(struct page *page, const char *reason)
{
	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", "swapper", page_to_pfn(page));
	pr_warn("page:%p refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", page, page_ref_count(page),
		atomic_read(&page->_mapcount) + 1, page->mapping, page->index, page_to_pfn(page));
	if (reason)
		pr_warn("page dumped because: %s\n", reason);
	page_mapcount_reset(page);
}

static const char *page_bad_reason(const struct page *page, unsigned long flags)
{
	const char *reason = nullptr;

	if (atomic_read(&page->_mapcount) != -1)
		reason = "nonzero mapcount";
	if (page->mapping)
		reason = "non-NULL mapping";
	if (page_ref_count(page) != 0)
		reason = "nonzero _refcount";
	if (page->flags & flags) {
		if (flags == PAGE_FLAGS_CHECK_AT_PREP)
			reason = "PAGE_FLAGS_CHECK_AT_PREP flag(s) set";
		else
			reason = "PAGE_FLAGS_CHECK_AT_FREE flag(s) set";
	}
	if (page->memcg_data)
		reason = "page still charged to cgroup";
	return reason;
}

static bool page_expected_state(const struct page *page, unsigned long check_flags)
{
	return atomic_read(&page->_mapcount) == -1 && !page->mapping && page_ref_count(page) == 0 &&
	       !(page->flags & check_flags) && !page->memcg_data;
}

static bool free_page_is_bad(struct page *page)
{
	if (page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE))
		return false;
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_FREE));
	return true;
}

/* True when a block about to be handed out has a bad page; such blocks are dropped. */
static bool check_new_pages(struct page *page, unsigned int order)
{
	for (unsigned long i = 0; i < (1UL << order); i++) {
		struct page *p = page + i;

		if (page_expected_state(p, PAGE_FLAGS_CHECK_AT_PREP))
			continue;
		if (PageHWPoison(p))
			page_mapcount_reset(p);
		else
			bad_page(p, page_bad_reason(p, PAGE_FLAGS_CHECK_AT_PREP));
		return true;
	}
	return false;
}

static bool free_pages_prepare(struct page *page, unsigned int order, bool check_free)
{
	int bad = 0;

	if (PageHWPoison(page) && !order)
		return false;
	if (order) {
		if (PageHead(page))
			__atomic_fetch_and(&page[1].flags, ~(1UL << PG_workingset | 1UL << PG_error),
					   __ATOMIC_RELAXED);
		for (unsigned long i = 1; i < (1UL << order); i++) {
			if (PageHead(page)) {
				page[i].mapping = nullptr;
				page[i].compound_head = 0;
			}
			if (free_page_is_bad(page + i)) {
				bad++;
				continue;
			}
			page[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}
	if ((unsigned long)page->mapping & 3)
		page->mapping = nullptr;
	if (check_free && free_page_is_bad(page))
		bad++;
	if (bad)
		return false;
	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	return true;
}

void prep_compound_page(struct page *page, unsigned int order)
{
	unsigned long nr = 1UL << order;

	__SetPageHead(page);
	for (unsigned long i = 1; i < nr; i++) {
		page[i].mapping = (struct address_space *)TAIL_MAPPING;
		page[i].compound_head = (unsigned long)page + 1;
		page[i].private_ = 0;
	}
	page[1].compound_dtor = COMPOUND_PAGE_DTOR;
	page[1].compound_order = (unsigned char)order;
	atomic_set(&page[1].compound_mapcount, -1);
	atomic_set(&page[1].compound_pincount, 0);
	page[1].compound_nr = (unsigned int)nr;
}

void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	page->private_ = 0;
	set_page_refcounted(page);
	if (gfp_flags & __GFP_ZERO)
		for (unsigned long i = 0; i < (1UL << order); i++)
			memset(page_address(page + i), 0, PAGE_SIZE);
}

static void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	post_alloc_hook(page, order, gfp_flags);
	if (order && (gfp_flags & __GFP_COMP))
		prep_compound_page(page, order);
	/* The reserve mark slab and networking read. */
	page->lru.next = (struct list_head *)(alloc_flags & AF_IGNORE_MARKS ? 2UL : 0UL);
}

/* ---- per-CPU lists ---- */

static inline bool pcp_allowed_order(unsigned int order)
{
	return order <= PAGE_ALLOC_COSTLY_ORDER || order == pageblock_order;
}

static inline unsigned int order_to_pindex(int migratetype, unsigned int order)
{
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		return NR_PCP_LISTS - 1;
	return (MIGRATE_PCPTYPES * order) + (unsigned int)migratetype;
}

static inline unsigned int pindex_to_order(unsigned int pindex)
{
	return pindex == NR_PCP_LISTS - 1 ? pageblock_order : pindex / MIGRATE_PCPTYPES;
}

static struct per_cpu_pages *this_cpu_pcp(struct zone *zone)
{
	return &zone->per_cpu_pageset[raw_smp_processor_id()];
}

int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list,
		 int migratetype, unsigned int alloc_flags)
{
	int allocated = 0;
	unsigned long i;

	spin_guard_irqsave g(&zone->lock);
	for (i = 0; i < count; ++i) {
		struct page *page = __rmqueue(zone, order, migratetype, alloc_flags);

		if (!page)
			break;
		if (check_new_pages(page, order))
			continue;
		list_add_tail(&page->pcp_list, list);
		allocated++;
	}
	__mod_zone_page_state(zone, NR_FREE_PAGES, -(long)(i << order));
	return allocated;
}

void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, int pindex)
{
	int min_pindex = 0, max_pindex = NR_PCP_LISTS - 1;

	count = min(pcp->count, count);
	spin_guard_irqsave g(&zone->lock);
	bool isolated_pageblocks = zone->nr_isolate_pageblock != 0;

	while (count > 0) {
		struct list_head *list;

		/* Round-robin over the lists, narrowing past empty ends. */
		do {
			if (++pindex > max_pindex)
				pindex = min_pindex;
			list = &pcp->lists[pindex];
			if (!list_empty(list))
				break;
			if (pindex == max_pindex)
				max_pindex--;
			if (pindex == min_pindex)
				min_pindex++;
		} while (true);

		unsigned int order = pindex_to_order((unsigned int)pindex);
		int nr_pages = 1 << order;

		do {
			struct page *page = list_last_entry(list, struct page, pcp_list);
			int mt = (int)page->index;

			list_del(&page->pcp_list);
			count -= nr_pages;
			pcp->count -= nr_pages;
			if (free_page_is_bad(page))
				continue;
			if (isolated_pageblocks)
				mt = get_pageblock_migratetype(page);
			__free_one_page(page, page_to_pfn(page), zone, order, mt, 0);
		} while (count > 0 && !list_empty(list));
	}
}

static int nr_pcp_free(struct per_cpu_pages *pcp, int high, int batch, bool free_high)
{
	if (free_high)
		return pcp->count;
	if (high < batch)
		return 1;
	int min_nr_free = batch;
	int max_nr_free = high - batch;
	int to_free = batch << pcp->free_factor;

	if (to_free < max_nr_free)
		pcp->free_factor++;
	return clamp(to_free, min_nr_free, max_nr_free);
}

static int nr_pcp_high(struct per_cpu_pages *pcp, struct zone *zone, bool free_high)
{
	int high = READ_ONCE(pcp->high);

	if (!high || free_high)
		return 0;
	if (__atomic_load_n(&zone->flags, __ATOMIC_RELAXED) & (1UL << ZONE_RECLAIM_ACTIVE))
		return min(READ_ONCE(pcp->batch) << 2, high);
	return high;
}

void free_unref_page_commit(struct zone *zone, struct per_cpu_pages *pcp, struct page *page, int migratetype,
			    unsigned int order)
{
	unsigned int pindex = order_to_pindex(migratetype, order);

	list_add(&page->pcp_list, &pcp->lists[pindex]);
	pcp->count += 1 << order;
	bool free_high = pcp->free_factor && order && order <= PAGE_ALLOC_COSTLY_ORDER;
	int high = nr_pcp_high(pcp, zone, free_high);

	if (pcp->count >= high) {
		int batch = READ_ONCE(pcp->batch);

		free_pcppages_bulk(zone, nr_pcp_free(pcp, high, batch, free_high), pcp, (int)pindex);
	}
}

void free_unref_page(struct page *page, unsigned int order)
{
	unsigned long pfn = page_to_pfn(page);

	if (!free_pages_prepare(page, order, false))
		return;
	int migratetype = get_pfnblock_migratetype(page, pfn);
	int pcpmigratetype = migratetype;

	page->index = (unsigned long)migratetype;
	if (migratetype >= MIGRATE_PCPTYPES) {
		if (is_migrate_isolate(migratetype)) {
			free_one_page(page_zone(page), page, pfn, order, migratetype, 0);
			return;
		}
		pcpmigratetype = MIGRATE_MOVABLE;
	}
	struct zone *zone = page_zone(page);
	struct per_cpu_pages *pcp = this_cpu_pcp(zone);

	if (!spin_trylock(&pcp->lock)) {
		free_one_page(zone, page, pfn, order, migratetype, 0);
		return;
	}
	free_unref_page_commit(zone, pcp, page, pcpmigratetype, order);
	spin_unlock(&pcp->lock);
}

/*
 * Frees a list of order-0 pages (linked through lru) whose counts have
 * dropped to 0, holding one CPU record at a time for at most 32 pages.
 */
void free_unref_page_list(struct list_head *list)
{
	struct page *page, *next;
	struct per_cpu_pages *pcp = nullptr;
	struct zone *locked_zone = nullptr;
	int batch_count = 0;

	list_for_each_entry_safe(page, next, list, lru) {
		unsigned long pfn = page_to_pfn(page);

		if (!free_pages_prepare(page, 0, false)) {
			list_del(&page->lru);
			continue;
		}
		int migratetype = get_pfnblock_migratetype(page, pfn);

		page->index = (unsigned long)migratetype;
		if (is_migrate_isolate(migratetype)) {
			list_del(&page->lru);
			free_one_page(page_zone(page), page, pfn, 0, migratetype, 0);
		}
	}

	list_for_each_entry_safe(page, next, list, lru) {
		struct zone *zone = page_zone(page);
		int migratetype = (int)page->index;

		list_del(&page->lru);
		if (zone != locked_zone || batch_count == 32) {
			if (pcp)
				spin_unlock(&pcp->lock);
			pcp = nullptr;
			locked_zone = zone;
			batch_count = 0;
			if (zone->per_cpu_pageset) {
				pcp = this_cpu_pcp(zone);
				if (!spin_trylock(&pcp->lock))
					pcp = nullptr;
			}
		}
		if (!pcp) {
			free_one_page(zone, page, page_to_pfn(page), 0, migratetype, 0);
			continue;
		}
		if (migratetype >= MIGRATE_PCPTYPES)
			migratetype = MIGRATE_MOVABLE;
		free_unref_page_commit(zone, pcp, page, migratetype, 0);
		batch_count++;
	}
	if (pcp)
		spin_unlock(&pcp->lock);
}

void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	/* Zones still on the boot state have no lists to drain. */
	if (!zone->per_cpu_pageset)
		return;
	struct per_cpu_pages *pcp = &zone->per_cpu_pageset[cpu];

	if (!pcp->count)
		return;
	spin_lock(&pcp->lock);
	free_pcppages_bulk(zone, pcp->count, pcp, 0);
	spin_unlock(&pcp->lock);
}

void drain_local_pages(struct zone *zone)
{
	unsigned int cpu = (unsigned int)raw_smp_processor_id();

	if (zone) {
		drain_pages_zone(cpu, zone);
		return;
	}
	for_each_populated_zone(zone)
		drain_pages_zone(cpu, zone);
}

/* Gives back part of a remote CPU's aged list of the zone: at most one batch. */
void drain_zone_pages(struct zone *zone, struct per_cpu_pages *pcp)
{
	int batch = READ_ONCE(pcp->batch);
	int to_drain = min(READ_ONCE(pcp->count), batch);

	if (to_drain > 0) {
		spin_lock(&pcp->lock);
		free_pcppages_bulk(zone, to_drain, pcp, 0);
		spin_unlock(&pcp->lock);
	}
}

#ifndef VATOK_HOST
static DEFINE_MUTEX(pcpu_drain_mutex);

/*
 * Empties every online CPU's lists of the zone (every populated zone when
 * null) into the buddy lists. Remote records are drained directly under
 * their locks: their owners only ever try-lock them. Without a zone a
 * drain already under way is enough; with one the caller waits for it and
 * drains again. force drains CPUs whose count looks 0 too. May sleep.
 */
void __drain_all_pages(struct zone *zone, bool force)
{
	static struct cpumask cpus_with_pcps;
	unsigned int cpu;

	if (!mutex_trylock(&pcpu_drain_mutex)) {
		if (!zone)
			return;
		mutex_lock(&pcpu_drain_mutex);
	}
	cpumask_clear(&cpus_with_pcps);
	for_each_online_cpu(cpu) {
		bool has_pcps = force;
		struct zone *z;

		if (zone && zone->per_cpu_pageset)
			has_pcps = has_pcps || READ_ONCE(zone->per_cpu_pageset[cpu].count);
		else if (!zone) {
			for_each_populated_zone(z) {
				if (z->per_cpu_pageset && READ_ONCE(z->per_cpu_pageset[cpu].count))
					has_pcps = true;
			}
		}
		if (has_pcps)
			cpumask_set_cpu(cpu, &cpus_with_pcps);
	}
	for_each_cpu(cpu, &cpus_with_pcps) {
		if (zone) {
			drain_pages_zone(cpu, zone);
			continue;
		}
		struct zone *z;

		for_each_populated_zone(z)
			drain_pages_zone(cpu, z);
	}
	mutex_unlock(&pcpu_drain_mutex);
}

#else
/* Host tests run on one simulated CPU at a time: every record is drained in place. */
void __drain_all_pages(struct zone *zone, bool force)
{
	for (unsigned int cpu = 0; cpu < pcp_possible_cpus(); cpu++) {
		if (zone) {
			drain_pages_zone(cpu, zone);
			continue;
		}
		struct zone *z;

		for_each_populated_zone(z)
			drain_pages_zone(cpu, z);
	}
}

const char *alloc_report_comm(void)
{
	return "swapper";
}

void alloc_report_stack_and_memory(gfp_t gfp_mask, const struct nodemask *nodemask) {}
#endif

void drain_all_pages(struct zone *zone)
{
	__drain_all_pages(zone, false);
}

static struct page *__rmqueue_pcplist(struct zone *zone, unsigned int order, int migratetype,
				      unsigned int alloc_flags, struct per_cpu_pages *pcp, struct list_head *list)
{
	struct page *page;

	do {
		if (list_empty(list)) {
			int batch = READ_ONCE(pcp->batch);

			if (batch > 1)
				batch = max(batch >> order, 2);
			int alloced = rmqueue_bulk(zone, order, (unsigned long)batch, list, migratetype, alloc_flags);

			pcp->count += alloced << order;
			if (list_empty(list))
				return nullptr;
		}
		page = list_first_entry(list, struct page, pcp_list);
		list_del(&page->pcp_list);
		pcp->count -= 1 << order;
	} while (false);
	return page;
}

static struct page *rmqueue_pcplist(struct zone *zone, unsigned int order, int migratetype,
				    unsigned int alloc_flags)
{
	struct per_cpu_pages *pcp = this_cpu_pcp(zone);

	if (!spin_trylock(&pcp->lock))
		return nullptr;
	pcp->free_factor >>= 1;
	struct page *page = __rmqueue_pcplist(zone, order, migratetype, alloc_flags, pcp,
					      &pcp->lists[order_to_pindex(migratetype, order)]);
	spin_unlock(&pcp->lock);
	return page;
}

static struct page *rmqueue_buddy(struct zone *zone, unsigned int order, unsigned int alloc_flags,
				  int migratetype)
{
	struct page *page;

	do {
		spin_guard_irqsave g(&zone->lock);

		page = nullptr;
		if (order > 0 && (alloc_flags & AF_TRY_HARDER))
			page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
		if (!page)
			page = __rmqueue(zone, order, migratetype, alloc_flags);
		if (!page)
			return nullptr;
		if (!is_migrate_isolate((int)page->index))
			__mod_zone_page_state(zone, NR_FREE_PAGES, -(1L << order));
	} while (check_new_pages(page, order));
	return page;
}

static struct page *rmqueue(struct zone *zone, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags,
			    int migratetype)
{
	struct page *page = nullptr;

	if (pcp_allowed_order(order) && zone->per_cpu_pageset)
		page = rmqueue_pcplist(zone, order, migratetype, alloc_flags);
	if (!page)
		page = rmqueue_buddy(zone, order, alloc_flags, migratetype);
	/* A boosted zone asks for kswapd once: clear the request, then wake it. */
	if ((__atomic_load_n(&zone->flags, __ATOMIC_RELAXED) & (1UL << ZONE_BOOSTED_WATERMARK)) &&
	    (__atomic_fetch_and(&zone->flags, ~(1UL << ZONE_BOOSTED_WATERMARK), __ATOMIC_RELAXED) &
	     (1UL << ZONE_BOOSTED_WATERMARK)))
		wakeup_kswapd(zone, 0, 0, zone_idx(zone));
	return page;
}

/* ---- watermarks and the zone walk ---- */

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages)
{
	long min = (long)mark;

	free_pages -= (1L << order) - 1;
	if (!(alloc_flags & (AF_OOM_VICTIM | AF_TRY_HARDER)))
		free_pages -= (long)z->nr_reserved_highatomic;
	if (alloc_flags & AF_HIGH_PRIO)
		min -= min / 2;
	if (alloc_flags & (AF_OOM_VICTIM | AF_TRY_HARDER)) {
		if (alloc_flags & AF_OOM_VICTIM)
			min -= min / 2;
		else
			min -= min / 4;
	}
	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;
	for (unsigned int o = order; o <= MAX_ORDER; o++) {
		struct free_area *area = &z->free_area[o];

		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!free_area_empty(area, mt))
				return true;
		if ((alloc_flags & (AF_OOM_VICTIM | AF_TRY_HARDER)) && !free_area_empty(area, MIGRATE_HIGHATOMIC))
			return true;
	}
	return false;
}

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags,
				   (long)zone_page_state(z, NR_FREE_PAGES));
}

static bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
				unsigned int alloc_flags, gfp_t gfp_mask)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	if (!order) {
		long reserved = alloc_flags & (AF_OOM_VICTIM | AF_TRY_HARDER) ? 0 : (long)z->nr_reserved_highatomic;
		long usable = free_pages - min(free_pages, reserved);

		if (usable > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;
	/* An atomic order-0 request failing only on a boost may ignore the boost. */
	if (!order && (gfp_mask & __GFP_ATOMIC) && z->watermark_boost &&
	    (alloc_flags & AF_MARK_MASK) == WMARK_MIN)
		return __zone_watermark_ok(z, order, z->_watermark[WMARK_MIN], highest_zoneidx, alloc_flags,
					   free_pages);
	return false;
}

static void reserve_highatomic_pageblock(struct page *page, struct zone *zone)
{
	unsigned long max_managed = zone_managed_pages(zone) / 100 + pageblock_nr_pages;

	if (zone->nr_reserved_highatomic >= max_managed)
		return;
	spin_guard_irqsave g(&zone->lock);
	if (zone->nr_reserved_highatomic >= max_managed)
		return;
	int mt = get_pageblock_migratetype(page);

	if (migratetype_is_mergeable(mt)) {
		zone->nr_reserved_highatomic += pageblock_nr_pages;
		set_pageblock_migratetype(page, MIGRATE_HIGHATOMIC);
		move_freepages_block(zone, page, MIGRATE_HIGHATOMIC, nullptr);
	}
}

/*
 * Gives a high-atomic pageblock back to the request's migrate type, the
 * first found in the zones the request may use. Without force a zone keeps
 * its last reserved pageblock. True when free pages moved.
 */
bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force)
{
	struct zoneref *z = ac->preferred_zoneref;
	struct zone *zone;

	for_next_zone_zonelist_nodemask(zone, z, ac->highest_zoneidx, ac->nodemask)
	{
		if (!force && zone->nr_reserved_highatomic <= pageblock_nr_pages)
			continue;
		spin_guard_irqsave g(&zone->lock);

		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			struct page *page = list_first_entry_or_null(
				&zone->free_area[order].free_list[MIGRATE_HIGHATOMIC], struct page, buddy_list);

			if (!page)
				continue;
			if (is_migrate_highatomic(get_pageblock_migratetype(page)))
				zone->nr_reserved_highatomic -= min(pageblock_nr_pages, zone->nr_reserved_highatomic);
			set_pageblock_migratetype(page, ac->migratetype);
			/*
			 * A pageblock the zone only partly spans (its last) cannot move
			 * whole: the block found moves alone, or it would stay out of
			 * reach on the high-atomic list for good.
			 */
			if (!move_freepages_block(zone, page, ac->migratetype, nullptr))
				move_to_free_list(page, zone, order, ac->migratetype);
			return true;
		}
	}
	return false;
}

/*
 * What waking kswapd achieves for the watermark boost until reclaim
 * exists: kswapd balances the node up to the zone, finds nothing to
 * reclaim, and gives every boost it found back, so that the raised marks
 * of one fallback do not keep memory out of reach for good.
 */
void wakeup_kswapd(struct zone *zone, gfp_t gfp_flags, int order, int highest_zoneidx)
{
	struct pglist_data *pgdat = zone->zone_pgdat;

	for (int i = 0; i <= highest_zoneidx && i < MAX_NR_ZONES; i++) {
		struct zone *z = &pgdat->node_zones[i];

		if (!READ_ONCE(z->watermark_boost))
			continue;
		spin_guard_irqsave g(&z->lock);
		z->watermark_boost = 0;
	}
}

/* Wakes kswapd once per node of the zones the request may use. */
static void wake_all_kswapds(unsigned int order, gfp_t gfp_mask, const struct alloc_context *ac)
{
	struct zoneref *z = ac->preferred_zoneref;
	struct zone *zone;
	struct pglist_data *last_pgdat = nullptr;

	for_next_zone_zonelist_nodemask(zone, z, ac->highest_zoneidx, ac->nodemask)
	{
		if (!managed_zone(zone) || zone->zone_pgdat == last_pgdat)
			continue;
		wakeup_kswapd(zone, gfp_mask, (int)order, ac->highest_zoneidx);
		last_pgdat = zone->zone_pgdat;
	}
}

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				    const struct alloc_context *ac)
{
	bool no_fallback;
	struct zoneref *z;
	struct zone *zone;

retry:
	no_fallback = alloc_flags & AF_NO_FRAGMENT;
	z = ac->preferred_zoneref;
	for_next_zone_zonelist_nodemask(zone, z, ac->highest_zoneidx, ac->nodemask)
	{
		unsigned long mark = wmark_pages(zone, (enum zone_watermarks)(alloc_flags & AF_MARK_MASK));

		if (!zone_watermark_fast(zone, order, mark, ac->highest_zoneidx, (unsigned int)alloc_flags,
					 gfp_mask)) {
			if (!(alloc_flags & AF_IGNORE_MARKS))
				continue;
		}
		struct page *page = rmqueue(zone, order, gfp_mask, (unsigned int)alloc_flags, ac->migratetype);

		if (page) {
			prep_new_page(page, order, gfp_mask, (unsigned int)alloc_flags);
			if (order && (alloc_flags & AF_TRY_HARDER))
				reserve_highatomic_pageblock(page, zone);
			return page;
		}
	}
	if (no_fallback) {
		alloc_flags &= ~AF_NO_FRAGMENT;
		goto retry;
	}
	return nullptr;
}

static bool prepare_alloc_pages(gfp_t gfp_mask, unsigned int order, int preferred_nid,
				const struct nodemask *nodemask, struct alloc_context *ac)
{
	struct pglist_data *pgdat = preferred_nid >= 0 && preferred_nid < MAX_NUMNODES ? node_data[preferred_nid]
										       : nullptr;

	if (!pgdat)
		pgdat = first_online_pgdat();
	if (!pgdat)
		return false;
	ac->highest_zoneidx = (enum zone_type)gfp_zone(gfp_mask);
	ac->zonelist = &pgdat->node_zonelists[gfp_zonelist(gfp_mask)];
	ac->nodemask = nodemask;
	ac->migratetype = gfp_migratetype(gfp_mask);
	ac->spread_dirty_pages = gfp_mask & __GFP_WRITE;
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	return true;
}

static unsigned int alloc_flags_nofragment(struct zone *zone, gfp_t gfp_mask)
{
	unsigned int alloc_flags = gfp_mask & __GFP_KSWAPD_RECLAIM;

	if (zone && zone_idx(zone) == ZONE_NORMAL)
		alloc_flags |= AF_NO_FRAGMENT;
	return alloc_flags;
}

unsigned int gfp_to_alloc_flags(gfp_t gfp_mask)
{
	unsigned int alloc_flags = WMARK_MIN | AF_CHECK_CPUSET;

	alloc_flags |= gfp_mask & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM);
	if (gfp_mask & __GFP_ATOMIC) {
		if (!(gfp_mask & __GFP_NOMEMALLOC))
			alloc_flags |= AF_TRY_HARDER;
		alloc_flags &= ~AF_CHECK_CPUSET;
	}
	return alloc_flags;
}

/* Reserve rights of a request: only __GFP_MEMALLOC until tasks carry their own. */
static unsigned int __gfp_pfmemalloc_flags(gfp_t gfp_mask)
{
	if (gfp_mask & __GFP_NOMEMALLOC)
		return 0;
	if (gfp_mask & __GFP_MEMALLOC)
		return AF_IGNORE_MARKS;
	return 0;
}

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask)
{
	return __gfp_pfmemalloc_flags(gfp_mask) != 0;
}

/*
 * The allocation-failure report: silent with __GFP_NOWARN, at most one per
 * ten seconds, and a DMA request (no zone has DMA memory here) uses up
 * its slot without printing. Then the line naming the task, its stack and
 * the free-memory report up to the request's zone.
 */
void warn_alloc(gfp_t gfp_mask, const struct nodemask *nodemask, const char *fmt, ...)
{
	static DEFINE_RATELIMIT_STATE(nopage_rs, 10 * HZ, 1);
	char reason[160];
	va_list args;

	if ((gfp_mask & __GFP_NOWARN) || !__ratelimit(&nopage_rs))
		return;
	if (gfp_mask & GFP_DMA)
		return;
	va_start(args, fmt);
	vscnprintf(reason, sizeof(reason), fmt, args);
	va_end(args);
	pr_warn("%s: %s, mode:%#x, nodemask=(null)\n", alloc_report_comm(), reason, gfp_mask);
	alloc_report_stack_and_memory(gfp_mask, nodemask);
}

/*
 * The slow path after the fast walk failed: kswapd is woken, then a walk
 * at the min watermark with the request's reserve rights. Reclaim,
 * compaction and the out-of-memory killer are not built yet; where reclaim
 * would run, the pages other CPUs hold in their lists come back, and
 * before giving up the high-atomic reserve is given back a pageblock at a
 * time (so even __GFP_NOFAIL can fail, after its last tries).
 */
static struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac)
{
	struct page *page;
	bool drained = false;

	if (WARN_ON_ONCE((gfp_mask & (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)) ==
			 (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)))
		gfp_mask &= ~__GFP_ATOMIC;
	unsigned int alloc_flags = gfp_to_alloc_flags(gfp_mask);
	const struct nodemask *nodemask = ac->nodemask;

	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	if (!ac->preferred_zoneref->zone)
		goto nopage;
	if (alloc_flags & AF_WAKE_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);
	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		return page;

retry:
	if (alloc_flags & AF_WAKE_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);
	if (unsigned int reserve_flags = __gfp_pfmemalloc_flags(gfp_mask)) {
		alloc_flags = reserve_flags;
		ac->nodemask = nullptr;
		ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, nullptr);
	}
	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		return page;

	if (gfp_mask & __GFP_DIRECT_RECLAIM) {
		/* What reclaim can do today: the other CPUs' lists, once. */
		if (!drained) {
			drained = true;
			drain_all_pages(nullptr);
			goto retry;
		}
		/* The reserve goes before the request fails. */
		if (unreserve_highatomic_pageblock(ac, true))
			goto retry;
	}
	if (gfp_mask & __GFP_NOFAIL) {
		page = get_page_from_freelist(gfp_mask, order, AF_TRY_HARDER | AF_CHECK_CPUSET, ac);
		if (!page)
			page = get_page_from_freelist(gfp_mask, order, AF_TRY_HARDER, ac);
		if (page)
			return page;
	}
nopage:
	warn_alloc(gfp_mask, nodemask, "page allocation failure: order:%u", order);
	return nullptr;
}

struct page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, const struct nodemask *nodemask)
{
	struct alloc_context ac = {};

	if (order > MAX_ORDER) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}
	gfp &= gfp_allowed_mask;
	if (!prepare_alloc_pages(gfp, order, preferred_nid, nodemask, &ac))
		return nullptr;
	unsigned int alloc_flags = WMARK_LOW | alloc_flags_nofragment(ac.preferred_zoneref->zone, gfp);
	struct page *page = get_page_from_freelist(gfp, order, (int)alloc_flags, &ac);

	if (!page) {
		ac.nodemask = nodemask;
		ac.spread_dirty_pages = false;
		page = __alloc_pages_slowpath(gfp, order, &ac);
	}
	return page;
}

struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	return __alloc_pages(gfp, order, 0, nullptr);
}

/* ---- freeing ---- */

static void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	unsigned long pfn = page_to_pfn(page);

	if (!free_pages_prepare(page, order, true))
		return;
	free_one_page(page_zone(page), page, pfn, order, get_pfnblock_migratetype(page, pfn), fpi_flags);
}

static void free_the_page(struct page *page, unsigned int order)
{
	if (pcp_allowed_order(order) && page_zone(page)->per_cpu_pageset)
		free_unref_page(page, order);
	else
		__free_pages_ok(page, order, 0);
}

void __free_pages(struct page *page, unsigned int order)
{
	bool head = PageHead(page);

	if (put_page_testzero(page)) {
		free_the_page(page, order);
		return;
	}
	/* Someone else holds the first page: free the rest of a plain block. */
	if (!head)
		while (order-- > 0)
			free_the_page(page + (1UL << order), order);
}

atomic_long_t _totalram_pages;

void adjust_managed_page_count(struct page *page, long count)
{
	atomic_long_add(count, &page_zone(page)->managed_pages);
	atomic_long_add(count, &_totalram_pages);
}

/* New memory enters the allocator here, a whole aligned block at a time. */
void __free_pages_core(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	for (unsigned long i = 0; i < nr_pages; i++) {
		__ClearPageReserved(page + i);
		set_page_count(page + i, 0);
	}
	adjust_managed_page_count(page, (long)nr_pages);
	__free_pages_ok(page, order, FREE_TO_TAIL);
}

/* ---- front ends ---- */

unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return __get_free_pages(gfp_mask | __GFP_ZERO, 0);
}

#ifndef VATOK_HOST
/* Host tests of other code use the shim's stand-ins for these two. */
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = alloc_pages(gfp_mask & ~__GFP_HIGHMEM, order);

	return page ? (unsigned long)page_address(page) : 0;
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}
#endif

void split_page(struct page *page, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_refcounted(page + i);
}

/* Keeps the pages that hold size bytes; the rest go back, to the list tails. */
static void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size)
{
	if (!addr)
		return nullptr;
	struct page *page = virt_to_page((void *)addr);
	unsigned long nr = PAGE_ALIGN(size) >> PAGE_SHIFT;

	split_page(page, order);
	for (unsigned long i = nr; i < (1UL << order); i++) {
		set_page_count(page + i, 0);
		__free_pages_ok(page + i, 0, FREE_TO_TAIL);
	}
	return (void *)addr;
}

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	if (!size)
		return nullptr;
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < size) {
		if (++order > MAX_ORDER)
			return nullptr;
	}
	if (WARN_ON_ONCE(gfp_mask & (__GFP_COMP | __GFP_HIGHMEM)))
		gfp_mask &= ~(__GFP_COMP | __GFP_HIGHMEM);
	struct page *page = alloc_pages(gfp_mask, order);

	return make_alloc_exact(page ? (unsigned long)page_address(page) : 0, order, size);
}

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = (unsigned long)virt;
	unsigned long end = addr + PAGE_ALIGN(size);

	for (; addr < end; addr += PAGE_SIZE)
		__free_pages(virt_to_page((void *)addr), 0);
}

/*
 * Fills page_array's empty slots (or adds to page_list) with order-0
 * pages, taking them from the CPU's list of one zone under one lock hold
 * where it can. Returns the number of populated entries.
 */
unsigned long __alloc_pages_bulk(gfp_t gfp, int preferred_nid, const struct nodemask *nodemask, int nr_pages,
				 struct list_head *page_list, struct page **page_array)
{
	struct alloc_context ac = {};
	int nr_populated = 0;
	struct page *page;

	while (page_array && nr_populated < nr_pages && page_array[nr_populated])
		nr_populated++;
	if (nr_pages <= 0 || (page_array && nr_populated == nr_pages))
		return (unsigned long)nr_populated;
	if (nr_pages - nr_populated == 1)
		goto failed;

	gfp &= gfp_allowed_mask;
	if (!prepare_alloc_pages(gfp, 0, preferred_nid, nodemask, &ac))
		return (unsigned long)nr_populated;
	{
		struct zoneref *z = ac.preferred_zoneref;
		struct zone *zone;
		struct zone *chosen = nullptr;

		for_next_zone_zonelist_nodemask(zone, z, ac.highest_zoneidx, ac.nodemask)
		{
			unsigned long mark = wmark_pages(zone, WMARK_LOW) + (unsigned long)nr_pages;

			if (zone_watermark_fast(zone, 0, mark, ac.preferred_zoneref->zone_idx, 0, gfp)) {
				chosen = zone;
				break;
			}
		}
		if (!chosen || !chosen->per_cpu_pageset)
			goto failed;
		struct per_cpu_pages *pcp = this_cpu_pcp(chosen);

		if (!spin_trylock(&pcp->lock))
			goto failed;
		struct list_head *pcp_list = &pcp->lists[order_to_pindex(ac.migratetype, 0)];
		int taken = 0;

		while (nr_populated < nr_pages) {
			if (page_array && page_array[nr_populated]) {
				nr_populated++;
				continue;
			}
			page = __rmqueue_pcplist(chosen, 0, ac.migratetype, 0, pcp, pcp_list);
			if (!page) {
				if (!taken) {
					spin_unlock(&pcp->lock);
					goto failed;
				}
				break;
			}
			taken++;
			prep_new_page(page, 0, gfp, 0);
			if (page_list)
				list_add(&page->lru, page_list);
			else
				page_array[nr_populated] = page;
			nr_populated++;
		}
		spin_unlock(&pcp->lock);
		return (unsigned long)nr_populated;
	}

failed:
	page = __alloc_pages(gfp, 0, preferred_nid, nodemask);
	if (page) {
		if (page_list)
			list_add(&page->lru, page_list);
		else
			page_array[nr_populated] = page;
		nr_populated++;
	}
	return (unsigned long)nr_populated;
}
