/*
 * The page allocator over the machine's real memory: every frame the boot
 * allocator left free goes to the buddy lists, then blocks of every order
 * are taken until none is left and given back through the per-CPU lists
 * the boot made, and the free lists, reserves and watermarks must come
 * back exactly as they were.
 */
#include <asm/page_types.h>
#include <asm/setup.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/list.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>

#include "internal.h"
#include "page_alloc_ktest.h"

static unsigned long pages_handed_over;
static unsigned long nr_free_snapshot[MAX_NR_ZONES][NR_PAGE_ORDERS];

static void snapshot_free_lists(void)
{
	for (int z = 0; z < MAX_NR_ZONES; z++)
		for (int o = 0; o < NR_PAGE_ORDERS; o++)
			nr_free_snapshot[z][o] = NODE_DATA(0)->node_zones[z].free_area[o].nr_free;
}

static bool free_lists_match_snapshot(void)
{
	for (int z = 0; z < MAX_NR_ZONES; z++)
		for (int o = 0; o < NR_PAGE_ORDERS; o++)
			if (nr_free_snapshot[z][o] != NODE_DATA(0)->node_zones[z].free_area[o].nr_free)
				return false;
	return true;
}

static void hands_over_free_memory(struct ktest *test)
{
	pages_handed_over = page_alloc_ktest_setup();
	KTEST_EXPECT_EQ(test, (unsigned long)atomic_long_read(&_totalram_pages), pages_handed_over);
	KTEST_ASSERT_GT(test, pages_handed_over, 0UL);
	/*
	 * Nearly all of it free: the object allocator's slabs and what other
	 * suites of this boot still hold are a small share.
	 */
	KTEST_EXPECT_LE(test, global_zone_page_state(NR_FREE_PAGES), pages_handed_over);
	KTEST_EXPECT_GT(test, global_zone_page_state(NR_FREE_PAGES) + max(64UL, pages_handed_over / 16),
			pages_handed_over);
	/* At most the memory the firmware reported. */
	KTEST_EXPECT_LE(test, pages_handed_over, NODE_DATA(0)->node_present_pages);
	struct zone *dma32 = &NODE_DATA(0)->node_zones[ZONE_DMA32];
	KTEST_EXPECT_GT(test, dma32->_watermark[WMARK_MIN], 0UL);
	KTEST_EXPECT_LT(test, dma32->_watermark[WMARK_MIN], dma32->_watermark[WMARK_LOW]);
	snapshot_free_lists();
}

struct zone_marks {
	unsigned long wmark[NR_WMARK];
	unsigned long boost, highatomic, managed;
};

static void read_marks(struct zone_marks *m)
{
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &NODE_DATA(0)->node_zones[z];

		for (int w = 0; w < NR_WMARK; w++)
			m[z].wmark[w] = zone->_watermark[w];
		m[z].boost = zone->watermark_boost;
		m[z].highatomic = zone->nr_reserved_highatomic;
		m[z].managed = zone_managed_pages(zone);
	}
}

/*
 * Takes blocks of every order, largest first, until nothing is left, with
 * atomic requests among them (they may reserve high-atomic pageblocks and
 * fall back across migrate types); returns the pages taken. Afterwards
 * every counter, reserve and watermark is back at its value before.
 */
static unsigned long exhaust_and_return(struct ktest *test)
{
	LIST_HEAD(taken);
	unsigned long pages = 0;
	bool pattern_ok = true;
	struct zone_marks before[MAX_NR_ZONES], after[MAX_NR_ZONES];

	drain_all_pages(nullptr);
	unsigned long free_before = global_zone_page_state(NR_FREE_PAGES);
	read_marks(before);

	for (int order = MAX_ORDER; order >= 0; order--) {
		struct page *page;
		/* Unmovable atomic requests first: they steal, boost and reserve. */
		gfp_t gfp = order % 2 ? GFP_ATOMIC : GFP_KERNEL | __GFP_MEMALLOC;

		while ((page = alloc_pages(gfp | __GFP_NOWARN, (unsigned int)order)) ||
		       (page = alloc_pages(GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOWARN, (unsigned int)order))) {
			unsigned long *first = (unsigned long *)page_address(page);
			unsigned long *last = (unsigned long *)((char *)first + (PAGE_SIZE << order)) - 1;

			*first = page_to_pfn(page);
			*last = ~page_to_pfn(page);
			page->private_ = (unsigned long)order;
			list_add(&page->lru, &taken);
			pages += 1UL << order;
		}
	}
	KTEST_EXPECT_EQ(test, global_zone_page_state(NR_FREE_PAGES), 0UL);

	while (!list_empty(&taken)) {
		struct page *page = list_first_entry(&taken, struct page, lru);
		unsigned int order = (unsigned int)page->private_;
		unsigned long *first = (unsigned long *)page_address(page);
		unsigned long *last = (unsigned long *)((char *)first + (PAGE_SIZE << order)) - 1;

		if (*first != page_to_pfn(page) || *last != ~page_to_pfn(page))
			pattern_ok = false;
		list_del(&page->lru);
		page->lru.next = nullptr;
		page->lru.prev = nullptr;
		page->private_ = 0;
		__free_pages(page, order);
	}
	KTEST_EXPECT_TRUE(test, pattern_ok);
	drain_all_pages(nullptr);
	KTEST_EXPECT_EQ(test, global_zone_page_state(NR_FREE_PAGES), free_before);
	KTEST_EXPECT_EQ(test, pages, free_before);

	/*
	 * Nothing stays out of reach: ordinary requests get every free page
	 * again, the high-atomic reserve given back on the way.
	 */
	unsigned long again = 0;
	struct page *page;

	while ((page = alloc_pages(GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOWARN, 0))) {
		list_add(&page->lru, &taken);
		again++;
	}
	KTEST_EXPECT_EQ(test, again, free_before);
	while (!list_empty(&taken)) {
		page = list_first_entry(&taken, struct page, lru);
		list_del(&page->lru);
		page->lru.next = nullptr;
		page->lru.prev = nullptr;
		__free_pages(page, 0);
	}
	drain_all_pages(nullptr);
	KTEST_EXPECT_EQ(test, global_zone_page_state(NR_FREE_PAGES), free_before);
	read_marks(after);
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		for (int w = 0; w < NR_WMARK; w++)
			KTEST_EXPECT_EQ(test, after[z].wmark[w], before[z].wmark[w]);
		KTEST_EXPECT_EQ(test, after[z].boost, 0UL);
		KTEST_EXPECT_LE(test, after[z].highatomic, before[z].highatomic);
		KTEST_EXPECT_EQ(test, after[z].managed, before[z].managed);
	}
	return pages;
}

static void every_order_until_exhaustion(struct ktest *test)
{
	KTEST_ASSERT_GT(test, pages_handed_over, 0UL);
	KTEST_EXPECT_GT(test, exhaust_and_return(test), 0UL);
	KTEST_EXPECT_TRUE(test, free_lists_match_snapshot());
}

/* The boot made the lists, and a bulk request is served from them in one call. */
static void per_cpu_lists_from_the_boot(struct ktest *test)
{
	static struct page *array[300];

	KTEST_ASSERT_GT(test, pages_handed_over, 0UL);
	KTEST_EXPECT_TRUE(test, page_alloc_ktest_boot_pcps());
	for (auto &p : array)
		p = nullptr;
	unsigned long got = __alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 300, nullptr, array);

	KTEST_EXPECT_EQ(test, got, 300UL);
	for (unsigned long i = 0; i < got; i++)
		__free_pages(array[i], 0);
}

static void linear_addresses(struct ktest *test)
{
	extern char _text[];
	unsigned long first_free = 0;
	struct zone *dma32 = &NODE_DATA(0)->node_zones[ZONE_DMA32];

	KTEST_ASSERT_GT(test, pages_handed_over, 0UL);
	KTEST_EXPECT_TRUE(test, virt_addr_valid(_text));
	KTEST_EXPECT_FALSE(test, virt_addr_valid(__START_KERNEL_map + (1UL << 30)));
	KTEST_EXPECT_FALSE(test, virt_addr_valid(page_offset_base - 1));
	/* Descriptors reach to the end of the last memory section, and no further. */
	KTEST_EXPECT_FALSE(test, virt_addr_valid(page_offset_base + (ALIGN(max_pfn, PAGES_PER_SECTION) << PAGE_SHIFT)));
	for (unsigned int o = 0; o <= MAX_ORDER && !first_free; o++) {
		for (int mt = 0; mt < MIGRATE_TYPES && !first_free; mt++) {
			struct page *p = list_first_entry_or_null(&dma32->free_area[o].free_list[mt], struct page,
								  buddy_list);
			if (p)
				first_free = (unsigned long)page_address(p);
		}
	}
	KTEST_ASSERT_NE(test, first_free, 0UL);
	KTEST_EXPECT_TRUE(test, virt_addr_valid(first_free));
}

static struct ktest_case page_alloc_cases[] = {
	KTEST_CASE(hands_over_free_memory),
	KTEST_CASE(every_order_until_exhaustion),
	KTEST_CASE(per_cpu_lists_from_the_boot),
	KTEST_CASE(linear_addresses),
	{},
};

KTEST_SUITE(page_alloc, page_alloc_cases);
