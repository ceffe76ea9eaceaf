/*
 * The buddy allocator over a simulated physical memory: one node with a
 * DMA32 zone of frames [0, 2048) and a Normal zone of [2048, 4096), a
 * host array as the memory map and a host buffer as the direct map.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include <vatok/cpumask.h>
#include <vatok/gfp.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

#include "../../../mm/internal.h"

extern unsigned long vatok_host_direct_base;

namespace {

constexpr unsigned long kPages = 4096;
constexpr unsigned long kNormalStart = 2048;

class PageAlloc : public ::testing::Test {
protected:
	struct page *map = nullptr;
	void *memory = nullptr;
	pg_data_t *pgdat = nullptr;
	/* One section, the simulated memory's: its usage data holds the pageblock bits. */
	std::vector<struct mem_section *> roots;
	std::vector<struct mem_section> sections;
	std::vector<unsigned long> usage;
	std::vector<per_cpu_pages> pcps[MAX_NR_ZONES];

	void SetUp() override
	{
		map = (struct page *)std::aligned_alloc(64, kPages * sizeof(struct page));
		memory = std::aligned_alloc(4096, kPages * 4096);
		pgdat = (pg_data_t *)std::calloc(1, sizeof(*pgdat));
		vmemmap_base = (unsigned long)map;
		roots.assign(NR_SECTION_ROOTS, nullptr);
		sections.assign(SECTIONS_PER_ROOT, (struct mem_section){});
		usage.assign(mem_section_usage_size() / sizeof(unsigned long), 0);
		roots[0] = sections.data();
		sections[0].usage = (mem_section_usage *)usage.data();
		sections[0].usage->subsection_map[0] = (1UL << (kPages / PAGES_PER_SUBSECTION)) - 1;
		sections[0].section_mem_map = (unsigned long)map | SECTION_MARKED_PRESENT | SECTION_HAS_MEM_MAP;
		mem_section = roots.data();
		vatok_host_direct_base = (unsigned long)memory;
		node_data[0] = pgdat;
		for (auto &c : vm_zone_stat)
			atomic_long_set(&c, 0);
		atomic_long_set(&_totalram_pages, 0);
		page_group_by_mobility_disabled = 0;
		min_free_kbytes = 1024;
		vatok_host::reset_warnings();

		zone_init_internals(&pgdat->node_zones[ZONE_DMA32], ZONE_DMA32, 0, 0, kNormalStart, kNormalStart);
		zone_init_internals(&pgdat->node_zones[ZONE_NORMAL], ZONE_NORMAL, 0, kNormalStart, kPages - kNormalStart,
				    kPages - kNormalStart);
		zone_init_internals(&pgdat->node_zones[ZONE_MOVABLE], ZONE_MOVABLE, 0, kPages, 0, 0);
		zone_init_internals(&pgdat->node_zones[ZONE_DEVICE], ZONE_DEVICE, 0, kPages, 0, 0);
		memmap_init_range(kNormalStart, 0, ZONE_DMA32, 0);
		memmap_init_range(kPages - kNormalStart, 0, ZONE_NORMAL, kNormalStart);
		for (unsigned long pfn = 0; pfn < kPages; pfn += 1UL << MAX_ORDER)
			__free_pages_core(pfn_to_page(pfn), MAX_ORDER);
		build_zonelists(pgdat);
	}

	void TearDown() override
	{
		node_data[0] = nullptr;
		vmemmap_base = 0;
		vatok_host_direct_base = 0;
		mem_section = nullptr;
		std::free(pgdat);
		std::free(memory);
		std::free(map);
	}

	struct zone *zone(int idx) { return &pgdat->node_zones[idx]; }

	void enable_pcp(int high, int batch)
	{
		for (int z : {ZONE_DMA32, ZONE_NORMAL}) {
			pcps[z].resize(nr_cpu_ids);
			setup_zone_pageset(zone(z), pcps[z].data());
			for (auto &p : pcps[z]) {
				p.high = high;
				p.batch = batch;
			}
		}
	}

	void drain()
	{
		for (int z : {ZONE_DMA32, ZONE_NORMAL})
			if (zone(z)->per_cpu_pageset)
				for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
					drain_pages_zone(cpu, zone(z));
	}

	/* Free lists agree with nr_free, heads are aligned buddies inside their zone. */
	unsigned long check_free_lists(struct zone *z)
	{
		unsigned long pages = 0;

		for (unsigned int order = 0; order <= MAX_ORDER; order++) {
			unsigned long blocks = 0;

			for (int mt = 0; mt < MIGRATE_TYPES; mt++) {
				struct page *p;

				list_for_each_entry(p, &z->free_area[order].free_list[mt], buddy_list) {
					unsigned long pfn = page_to_pfn(p);

					EXPECT_TRUE(PageBuddy(p));
					EXPECT_EQ(buddy_order(p), order);
					EXPECT_EQ(pfn & ((1UL << order) - 1), 0u);
					EXPECT_TRUE(zone_spans_pfn(z, pfn));
					EXPECT_EQ(page_ref_count(p), 0);
					blocks++;
				}
			}
			EXPECT_EQ(blocks, z->free_area[order].nr_free) << "order " << order;
			pages += blocks << order;
		}
		EXPECT_EQ(pages, zone_page_state(z, NR_FREE_PAGES));
		return pages;
	}
};

TEST_F(PageAlloc, HandsOverAllMemoryAsLargestBlocks)
{
	for (int z : {ZONE_DMA32, ZONE_NORMAL}) {
		EXPECT_EQ(zone(z)->free_area[MAX_ORDER].nr_free, 2u);
		EXPECT_EQ(check_free_lists(zone(z)), 2048u);
		EXPECT_EQ(zone_managed_pages(zone(z)), 2048u);
	}
	EXPECT_EQ(global_zone_page_state(NR_FREE_PAGES), kPages);
}

TEST_F(PageAlloc, SplitsLowestFirstAndMergesBack)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);

	ASSERT_NE(page, nullptr);
	EXPECT_EQ(page_to_pfn(page), kNormalStart);
	EXPECT_EQ(page_ref_count(page), 1);
	drain_local_pages(nullptr); /* no per-CPU lists yet: nothing to do */
	for (unsigned int order = 0; order < MAX_ORDER; order++)
		EXPECT_EQ(zone(ZONE_NORMAL)->free_area[order].nr_free, 1u) << order;
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2047u);
	EXPECT_FALSE(is_free_buddy_page(page));
	EXPECT_TRUE(is_free_buddy_page(page + 1));
	EXPECT_TRUE(is_free_buddy_page(page + 700)); /* inside the free order-9 upper half */
	__free_pages(page, 0);
	EXPECT_TRUE(is_free_buddy_page(page));
	EXPECT_EQ(zone(ZONE_NORMAL)->free_area[MAX_ORDER].nr_free, 2u);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
}

TEST_F(PageAlloc, ZoneChoiceFollowsTheRequest)
{
	struct {
		gfp_t gfp;
		int zone;
	} cases[] = {
		{ GFP_KERNEL, ZONE_NORMAL },
		{ GFP_KERNEL | GFP_DMA, ZONE_NORMAL },
		{ GFP_KERNEL | GFP_DMA32, ZONE_DMA32 },
		{ GFP_HIGHUSER_MOVABLE, ZONE_NORMAL }, /* no Movable zone here: falls back */
	};
	for (auto &c : cases) {
		struct page *page = alloc_pages(c.gfp, 0);

		ASSERT_NE(page, nullptr);
		EXPECT_EQ(page_zonenum(page), c.zone) << std::hex << c.gfp;
		__free_pages(page, 0);
	}
	/* DMA32 requests never go above DMA32, even when it is used up. */
	std::vector<struct page *> taken;
	while (struct page *p = alloc_pages(GFP_KERNEL | GFP_DMA32 | __GFP_NOWARN, 0)) {
		EXPECT_EQ(page_zonenum(p), ZONE_DMA32);
		taken.push_back(p);
	}
	EXPECT_EQ(taken.size(), 2048u);
	for (auto *p : taken)
		__free_pages(p, 0);
	EXPECT_EQ(check_free_lists(zone(ZONE_DMA32)), 2048u);
}

TEST_F(PageAlloc, RejectsOrdersAboveTheLargest)
{
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER + 1), nullptr);
	EXPECT_EQ(vatok_host::warning_count(), 0);
	EXPECT_EQ(alloc_pages(GFP_KERNEL, MAX_ORDER + 1), nullptr);
	EXPECT_EQ(alloc_pages(GFP_KERNEL, MAX_ORDER + 1), nullptr);
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

TEST_F(PageAlloc, UnmovableRequestStealsAWholeBlockAndMovableStaysApart)
{
	struct page *unmovable = alloc_pages(GFP_KERNEL, 0);

	ASSERT_NE(unmovable, nullptr);
	/* The order-10 block it came from now belongs to unmovable requests. */
	unsigned long pfn = page_to_pfn(unmovable);
	EXPECT_EQ(get_pfnblock_migratetype(unmovable, pfn), MIGRATE_UNMOVABLE);
	EXPECT_EQ(get_pfnblock_migratetype(unmovable, pfn + 512), MIGRATE_UNMOVABLE);

	struct page *movable = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	ASSERT_NE(movable, nullptr);
	EXPECT_GE(page_to_pfn(movable), pfn + 1024) << "movable page placed in the unmovable block";
	EXPECT_EQ(get_pfnblock_migratetype(movable, page_to_pfn(movable)), MIGRATE_MOVABLE);
	__free_pages(movable, 0);
	__free_pages(unmovable, 0);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
}

TEST_F(PageAlloc, IsolatedPageblockBuddiesDoNotMerge)
{
	struct zone *z = zone(ZONE_DMA32);
	struct page *a = alloc_pages(GFP_KERNEL | GFP_DMA32, MAX_ORDER);

	ASSERT_NE(a, nullptr);
	set_pageblock_migratetype(a + 512, MIGRATE_ISOLATE);
	__free_pages(a, 9);
	/* Second half of the block is freed as isolated: not counted, not merged. */
	set_page_count(a + 512, 1);
	free_one_page(z, a + 512, page_to_pfn(a + 512), 9, MIGRATE_ISOLATE, 0);
	EXPECT_EQ(z->free_area[9].nr_free, 2u);
	EXPECT_EQ(zone_page_state(z, NR_FREE_PAGES), 2048u - 512u);
}

/* The watermark test in exact arithmetic. */
TEST_F(PageAlloc, WatermarkArithmetic)
{
	struct zone *z = zone(ZONE_NORMAL);
	struct {
		unsigned int order;
		unsigned long mark;
		unsigned int flags;
		long reserve, highatomic, free;
		bool ok;
	} cases[] = {
		{ 0, 100, 0, 0, 0, 101, true },
		{ 0, 100, 0, 0, 0, 100, false }, /* strictly above */
		{ 0, 100, 0, 10, 0, 110, false },
		{ 0, 100, 0, 10, 0, 111, true },
		{ 0, 100, AF_HIGH_PRIO, 0, 0, 51, true },
		{ 0, 100, AF_HIGH_PRIO, 0, 0, 50, false },
		{ 0, 100, AF_TRY_HARDER, 0, 0, 76, true },
		{ 0, 100, AF_TRY_HARDER, 0, 0, 75, false },
		{ 0, 100, AF_HIGH_PRIO | AF_TRY_HARDER, 0, 0, 39, true }, /* 50 - 12 */
		{ 0, 100, AF_HIGH_PRIO | AF_TRY_HARDER, 0, 0, 38, false },
		{ 0, 100, AF_OOM_VICTIM, 0, 0, 51, true },
		{ 0, 100, AF_HIGH_PRIO | AF_OOM_VICTIM, 0, 0, 26, true }, /* a quarter */
		{ 0, 100, AF_HIGH_PRIO | AF_OOM_VICTIM, 0, 0, 25, false },
		{ 0, 100, 0, 0, 20, 121, true }, /* the high-atomic reserve is not usable */
		{ 0, 100, 0, 0, 20, 120, false },
		{ 0, 100, AF_TRY_HARDER, 0, 20, 76, true },
		{ 3, 100, 0, 0, 0, 108, true }, /* order 3 needs 7 pages more */
		{ 3, 100, 0, 0, 0, 107, false },
	};
	for (auto &c : cases) {
		z->lowmem_reserve[ZONE_NORMAL] = c.reserve;
		z->nr_reserved_highatomic = (unsigned long)c.highatomic;
		EXPECT_EQ(__zone_watermark_ok(z, c.order, c.mark, ZONE_NORMAL, c.flags, c.free), c.ok)
			<< "order " << c.order << " flags " << c.flags << " free " << c.free;
	}
	z->lowmem_reserve[ZONE_NORMAL] = 0;
	z->nr_reserved_highatomic = 0;
}

TEST_F(PageAlloc, HigherOrderTestNeedsABlockOnAnOrdinaryList)
{
	struct zone *z = zone(ZONE_NORMAL);

	/* Move both order-10 blocks to the high-atomic lists. */
	for (int i = 0; i < 2; i++) {
		struct page *p = list_first_entry(&z->free_area[MAX_ORDER].free_list[MIGRATE_MOVABLE], struct page,
						  buddy_list);
		list_move_tail(&p->buddy_list, &z->free_area[MAX_ORDER].free_list[MIGRATE_HIGHATOMIC]);
	}
	EXPECT_FALSE(__zone_watermark_ok(z, 3, 10, ZONE_NORMAL, 0, 2048));
	EXPECT_TRUE(__zone_watermark_ok(z, 3, 10, ZONE_NORMAL, AF_TRY_HARDER, 2048));
	EXPECT_TRUE(__zone_watermark_ok(z, 3, 10, ZONE_NORMAL, AF_OOM_VICTIM, 2048));
	EXPECT_TRUE(__zone_watermark_ok(z, 0, 10, ZONE_NORMAL, 0, 2048));
}

TEST_F(PageAlloc, WatermarksAndPerCpuSizes)
{
	setup_per_zone_wmarks();
	/* 1024 KiB is 256 pages, shared evenly; the scale factor gives 2, a quarter of the share wins. */
	for (int z : {ZONE_DMA32, ZONE_NORMAL}) {
		EXPECT_EQ(zone(z)->_watermark[WMARK_MIN], 128u);
		EXPECT_EQ(zone(z)->_watermark[WMARK_LOW], 160u);
		EXPECT_EQ(zone(z)->_watermark[WMARK_HIGH], 192u);
		EXPECT_EQ(zone(z)->_watermark[WMARK_PROMO], 224u);
		EXPECT_EQ(zone(z)->pageset_batch, 1);
		EXPECT_EQ(zone(z)->pageset_high, (int)(160 / num_online_cpus()));
	}
	setup_per_zone_lowmem_reserve();
	EXPECT_EQ(zone(ZONE_DMA32)->lowmem_reserve[ZONE_NORMAL], 2048 / 256);
	EXPECT_EQ(zone(ZONE_DMA32)->lowmem_reserve[ZONE_MOVABLE], 2048 / 256);
	EXPECT_EQ(zone(ZONE_NORMAL)->lowmem_reserve[ZONE_MOVABLE], 0);
	EXPECT_EQ(totalreserve_pages, 192u + 8u + 192u);

	struct {
		long managed;
		int batch;
	} batches[] = { { 1000, 1 }, { 4095, 1 }, { 100000, 31 }, { 176127, 31 }, { 176128, 63 }, { 1L << 30, 63 } };
	struct zone *z = zone(ZONE_NORMAL);
	for (auto &b : batches) {
		atomic_long_set(&z->managed_pages, b.managed);
		zone_set_pageset_high_and_batch(z, 0);
		EXPECT_EQ(z->pageset_batch, b.batch) << b.managed;
		EXPECT_GE(z->pageset_high, 4 * b.batch);
	}
	atomic_long_set(&z->managed_pages, 2048);
}

TEST_F(PageAlloc, MinFreeKbytesFromLowMemory)
{
	setup_per_zone_wmarks();
	calculate_min_free_kbytes();
	/* sqrt(free KiB above the high marks x 16), at least 128. */
	unsigned long kb = (2 * (2048 - 192)) * 4;
	int expect = 1;
	while ((unsigned long)(expect + 1) * (expect + 1) <= kb * 16)
		expect++;
	EXPECT_EQ(min_free_kbytes, std::max(expect, 128));

	user_min_free_kbytes = 100000;
	calculate_min_free_kbytes();
	EXPECT_EQ(min_free_kbytes, std::max(expect, 128)) << "the administrator's value is kept";
	user_min_free_kbytes = -1;
}

TEST_F(PageAlloc, PerCpuRefillTakesABatch)
{
	enable_pcp(64, 8);
	struct per_cpu_pages *pcp = &zone(ZONE_NORMAL)->per_cpu_pageset[raw_smp_processor_id()];
	struct page *page = alloc_pages(GFP_KERNEL, 0);

	ASSERT_NE(page, nullptr);
	EXPECT_EQ(pcp->count, 7);
	EXPECT_EQ(zone_page_state(zone(ZONE_NORMAL), NR_FREE_PAGES), 2048u - 8u);
	/* Order 2 refills max(8 >> 2, 2) blocks. */
	struct page *o2 = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(o2, nullptr);
	EXPECT_EQ(pcp->count, 7 + 4);
	__free_pages(o2, 2);
	__free_pages(page, 0);
	drain();
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
}

TEST_F(PageAlloc, BootRecordDrainsEveryFree)
{
	enable_pcp(0, 1);
	struct per_cpu_pages *pcp = &zone(ZONE_NORMAL)->per_cpu_pageset[raw_smp_processor_id()];
	struct page *page = alloc_pages(GFP_KERNEL, 0);

	ASSERT_NE(page, nullptr);
	__free_pages(page, 0);
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
}

TEST_F(PageAlloc, FreeingWithoutAllocatingDrainsGrowingBatches)
{
	enable_pcp(0, 1);
	std::vector<struct page *> pages;
	for (int i = 0; i < 200; i++)
		pages.push_back(alloc_pages(GFP_KERNEL, 0));
	struct per_cpu_pages *pcp = &zone(ZONE_NORMAL)->per_cpu_pageset[raw_smp_processor_id()];
	pcp->high = 40;
	pcp->batch = 4;
	pcp->free_factor = 0;
	std::vector<int> drained;
	for (auto *p : pages) {
		int before = pcp->count;
		__free_pages(p, 0);
		if (pcp->count < before + 1)
			drained.push_back(before + 1 - pcp->count);
		EXPECT_LT(pcp->count, 40);
	}
	ASSERT_GE(drained.size(), 4u);
	EXPECT_EQ(drained[0], 4);
	EXPECT_EQ(drained[1], 8);
	EXPECT_EQ(drained[2], 16);
	for (int d : drained)
		EXPECT_LE(d, 40 - 4);
	drain();
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
}

TEST_F(PageAlloc, ZeroedAndCompoundPages)
{
	struct page *page = alloc_pages(GFP_KERNEL, 2);

	ASSERT_NE(page, nullptr);
	memset(page_address(page), 0x5a, 4 * 4096);
	__free_pages(page, 2);
	page = alloc_pages(GFP_KERNEL | __GFP_ZERO | __GFP_COMP, 2);
	ASSERT_NE(page, nullptr);
	const unsigned char *bytes = (const unsigned char *)page_address(page);
	for (unsigned long i = 0; i < 4 * 4096; i++)
		ASSERT_EQ(bytes[i], 0) << i;
	EXPECT_TRUE(PageHead(page));
	EXPECT_EQ(compound_order(page), 2u);
	EXPECT_EQ(compound_head(page + 3), page);
	EXPECT_EQ(page[1].compound_nr, 4u);
	__free_pages(page, 2);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
}

TEST_F(PageAlloc, SharedFirstPageFreesTheRestOfThePlainBlock)
{
	struct page *page = alloc_pages(GFP_KERNEL, 2);

	ASSERT_NE(page, nullptr);
	get_page(page);
	__free_pages(page, 2);
	EXPECT_EQ(page_ref_count(page), 1);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2047u);
	__free_pages(page, 0);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
}

TEST_F(PageAlloc, BadPageOnFreeIsNeverReused)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);

	ASSERT_NE(page, nullptr);
	page->flags |= 1UL << PG_lru;
	__free_pages(page, 0);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2047u);
}

TEST_F(PageAlloc, RandomAllocFreeSessionMatchesAModel)
{
	std::mt19937 rng(17);
	std::map<unsigned long, unsigned int> held; /* pfn -> order */
	unsigned long held_pages = 0;

	for (int pass = 0; pass < 2; pass++) {
		if (pass)
			enable_pcp(24, 4);
		for (int step = 0; step < 3000; step++) {
			bool alloc = held.empty() || rng() % 3 != 0;
			if (alloc) {
				unsigned int order = rng() % 4 == 0 ? rng() % (MAX_ORDER + 1) : rng() % 3;
				gfp_t gfp = (rng() & 1 ? GFP_KERNEL : GFP_HIGHUSER_MOVABLE) | __GFP_NOWARN;
				if (rng() % 4 == 0)
					gfp |= GFP_DMA32;
				struct page *page = alloc_pages(gfp, order);
				if (!page)
					continue;
				unsigned long pfn = page_to_pfn(page);
				ASSERT_EQ(pfn & ((1UL << order) - 1), 0u);
				auto next = held.lower_bound(pfn);
				if (next != held.end())
					ASSERT_GE(next->first, pfn + (1UL << order)) << "overlapping blocks";
				if (next != held.begin()) {
					auto prev = std::prev(next);
					ASSERT_LE(prev->first + (1UL << prev->second), pfn) << "overlapping blocks";
				}
				held[pfn] = order;
				held_pages += 1UL << order;
			} else {
				auto it = held.begin();
				std::advance(it, rng() % held.size());
				__free_pages(pfn_to_page(it->first), it->second);
				held_pages -= 1UL << it->second;
				held.erase(it);
			}
			if (step % 100 == 0) {
				unsigned long pcp_pages = 0;
				for (int z : {ZONE_DMA32, ZONE_NORMAL})
					if (zone(z)->per_cpu_pageset)
						for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
							pcp_pages += zone(z)->per_cpu_pageset[cpu].count;
				ASSERT_EQ(check_free_lists(zone(ZONE_DMA32)) + check_free_lists(zone(ZONE_NORMAL)) +
						  pcp_pages + held_pages,
					  kPages);
			}
		}
		for (auto &[pfn, order] : held)
			__free_pages(pfn_to_page(pfn), order);
		held.clear();
		held_pages = 0;
		drain();
		EXPECT_EQ(check_free_lists(zone(ZONE_DMA32)), 2048u);
		EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
		EXPECT_EQ(zone(ZONE_DMA32)->free_area[MAX_ORDER].nr_free + zone(ZONE_NORMAL)->free_area[MAX_ORDER].nr_free,
			  4u)
			<< "everything merges back";
	}
}

TEST_F(PageAlloc, ExactAllocationReturnsTheUnusedTail)
{
	void *buf = alloc_pages_exact(5 * 4096 + 1, GFP_KERNEL);

	ASSERT_NE(buf, nullptr);
	struct page *page = virt_to_page(buf);
	/* An order-3 block, pages 6 and 7 given back at once. */
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u - 6u);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(page_ref_count(page + i), 1) << i;
	free_pages_exact(buf, 5 * 4096 + 1);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);

	EXPECT_EQ(vatok_host::warning_count(), 0);
	buf = alloc_pages_exact(4096, GFP_KERNEL | __GFP_COMP);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_FALSE(PageHead(virt_to_page(buf)));
	free_pages_exact(buf, 4096);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
}

TEST_F(PageAlloc, BulkFillsOnlyEmptySlots)
{
	for (bool pcp : {false, true}) {
		if (pcp)
			enable_pcp(64, 16);
		struct page *keep = alloc_pages(GFP_KERNEL, 0);
		struct page *array[40] = {};
		array[0] = array[1] = array[7] = keep;

		/* Without per-CPU lists each call adds one page; callers call again. */
		unsigned long n = 0, calls = 0;
		while (n < 40 && calls++ < 40) {
			unsigned long got = __alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 40, nullptr, array);
			ASSERT_GT(got, n);
			n = got;
		}
		EXPECT_EQ(n, 40u);
		if (pcp)
			EXPECT_EQ(calls, 1u);
		EXPECT_EQ(array[0], keep);
		EXPECT_EQ(array[1], keep);
		EXPECT_EQ(array[7], keep);
		for (int i = 0; i < 40; i++) {
			ASSERT_NE(array[i], nullptr);
			if (array[i] != keep)
				__free_pages(array[i], 0);
		}
		/* Exactly one slot missing: one single allocation. */
		struct page *one[2] = { keep, nullptr };
		EXPECT_EQ(__alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 2, nullptr, one), 2u);
		__free_pages(one[1], 0);
		__free_pages(keep, 0);

		LIST_HEAD(list);
		EXPECT_EQ(__alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 10, &list, nullptr), pcp ? 10u : 1u);
		while (!list_empty(&list)) {
			struct page *p = list_first_entry(&list, struct page, lru);
			list_del(&p->lru);
			__free_pages(p, 0);
		}
		drain();
		EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)), 2048u);
	}
}

/* The high-atomic reserve is given back a pageblock at a time, the last one only when forced; kswapd ends a boost. */
TEST_F(PageAlloc, HighAtomicReserveAndBoostComeBack)
{
	setup_per_zone_wmarks();
	struct alloc_context ac = {};
	ac.zonelist = &pgdat->node_zonelists[ZONELIST_FALLBACK];
	ac.highest_zoneidx = ZONE_NORMAL;
	ac.preferred_zoneref = first_zones_zonelist(ac.zonelist, ZONE_NORMAL, nullptr);
	ac.migratetype = MIGRATE_UNMOVABLE;

	/* A higher-order atomic request of the slow path reserves its pageblock. */
	struct page *p = get_page_from_freelist(GFP_ATOMIC, 1, WMARK_MIN | AF_TRY_HARDER, &ac);
	ASSERT_NE(p, nullptr);
	struct zone *z = page_zone(p);
	unsigned long pfn = page_to_pfn(p);
	EXPECT_EQ(z->nr_reserved_highatomic, pageblock_nr_pages);
	EXPECT_EQ(get_pfnblock_migratetype(p, pfn), MIGRATE_HIGHATOMIC);
	ac.migratetype = MIGRATE_MOVABLE;
	EXPECT_FALSE(unreserve_highatomic_pageblock(&ac, false));
	EXPECT_EQ(z->nr_reserved_highatomic, pageblock_nr_pages);
	EXPECT_TRUE(unreserve_highatomic_pageblock(&ac, true));
	EXPECT_EQ(z->nr_reserved_highatomic, 0u);
	EXPECT_EQ(get_pfnblock_migratetype(p, pfn), MIGRATE_MOVABLE);
	EXPECT_FALSE(unreserve_highatomic_pageblock(&ac, true));
	__free_pages(p, 1);

	zone(ZONE_DMA32)->watermark_boost = 512;
	zone(ZONE_NORMAL)->watermark_boost = 700;
	wakeup_kswapd(zone(ZONE_NORMAL), GFP_KERNEL, 0, ZONE_NORMAL);
	EXPECT_EQ(zone(ZONE_DMA32)->watermark_boost, 0u);
	EXPECT_EQ(zone(ZONE_NORMAL)->watermark_boost, 0u);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)) + check_free_lists(zone(ZONE_DMA32)), kPages);
}

TEST_F(PageAlloc, ReservesOpenByPriority)
{
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
	std::vector<std::pair<struct page *, unsigned int>> held;
	auto take_all = [&](gfp_t gfp) {
		unsigned long n = 0;
		while (struct page *p = alloc_pages(gfp | __GFP_NOWARN, 0)) {
			held.push_back({ p, 0 });
			n++;
		}
		return n;
	};
	unsigned long plain = take_all(GFP_KERNEL);
	unsigned long free_after_plain = global_zone_page_state(NR_FREE_PAGES);
	/* Normal stops above its min mark, DMA32 above min plus the reserve kept from Normal requests. */
	EXPECT_EQ(free_after_plain, 128u + (128u + 8u));
	EXPECT_GT(plain, 0u);
	EXPECT_GT(take_all(GFP_ATOMIC), 0u);
	unsigned long free_after_atomic = global_zone_page_state(NR_FREE_PAGES);
	EXPECT_LT(free_after_atomic, free_after_plain);
	EXPECT_GT(free_after_atomic, 0u);
	EXPECT_EQ(take_all(GFP_KERNEL | __GFP_MEMALLOC), free_after_atomic);
	EXPECT_EQ(global_zone_page_state(NR_FREE_PAGES), 0u);
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOWARN, 0), nullptr);
	for (auto &[p, o] : held)
		__free_pages(p, o);
	EXPECT_EQ(check_free_lists(zone(ZONE_NORMAL)) + check_free_lists(zone(ZONE_DMA32)), kPages);
}

} // namespace
