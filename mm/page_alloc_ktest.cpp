/*
 * The page allocator over the machine's real memory: every frame the boot
 * allocator left free goes to the buddy lists, then blocks of every order
 * are taken until none is left and given back, with and without per-CPU
 * lists, and the free lists must come back exactly as they were.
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

/* Takes blocks of every order, largest first, until nothing is left; returns the pages taken. */
static unsigned long exhaust_and_return(struct ktest *test)
{
	LIST_HEAD(taken);
	unsigned long pages = 0;
	bool pattern_ok = true;

	drain_local_pages(nullptr);
	unsigned long free_before = global_zone_page_state(NR_FREE_PAGES);

	for (int order = MAX_ORDER; order >= 0; order--) {
		struct page *page;

		while ((page = alloc_pages(GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOWARN, (unsigned int)order))) {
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
	drain_local_pages(nullptr);
	KTEST_EXPECT_EQ(test, global_zone_page_state(NR_FREE_PAGES), free_before);
	KTEST_EXPECT_EQ(test, pages, free_before);
	return pages;
}

static void every_order_until_exhaustion(struct ktest *test)
{
	KTEST_ASSERT_GT(test, pages_handed_over, 0UL);
	KTEST_EXPECT_GT(test, exhaust_and_return(test), 0UL);
	KTEST_EXPECT_TRUE(test, free_lists_match_snapshot());
}

static void every_order_through_per_cpu_lists(struct ktest *test)
{
	KTEST_ASSERT_GT(test, pages_handed_over, 0UL);
	KTEST_ASSERT_TRUE(test, page_alloc_ktest_pcp_setup());
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &NODE_DATA(0)->node_zones[z];

		if (populated_zone(zone))
			KTEST_EXPECT_GE(test, zone->pageset_high, 4 * zone->pageset_batch);
	}
	drain_local_pages(nullptr);
	snapshot_free_lists();
	KTEST_EXPECT_GT(test, exhaust_and_return(test), 0UL);
	KTEST_EXPECT_TRUE(test, free_lists_match_snapshot());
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
	KTEST_CASE(every_order_through_per_cpu_lists),
	KTEST_CASE(linear_addresses),
	{},
};

KTEST_SUITE(page_alloc, page_alloc_cases);
