/*
 * Cycle counts of the page allocator's paths, each beside an empty loop of
 * the same count in the same boot, so figures from different machines can
 * be compared as ratios: an order-0 allocate-and-free pair on the per-CPU
 * lists, an order-3 pair through the buddy lists, and a bulk allocation of
 * 1,024 pages. `make bench` prints them.
 */
#include <asm/tsc.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/ktest_bench.h>
#include <vatok/mm.h>
#include <vatok/printk.h>

#include "internal.h"
#include "page_alloc_ktest.h"

#define PAIRS 20000
#define BULK_ROUNDS 50
#define BULK_PAGES 1024

static u64 pairs(unsigned int order, unsigned long n, bool *ok)
{
	u64 t0 = rdtsc();

	for (unsigned long i = 0; i < n; i++) {
		struct page *page = alloc_pages(GFP_KERNEL, order);

		if (!page) {
			*ok = false;
			break;
		}
		__free_pages(page, order);
	}
	return *ok ? rdtsc() - t0 : 0;
}

static void allocator_paths(struct ktest *test)
{
	static struct page *array[BULK_PAGES];
	bool ok = true;

	KTEST_ASSERT_GT(test, page_alloc_ktest_setup(), 0UL);
	KTEST_ASSERT_TRUE(test, page_alloc_ktest_boot_pcps());

	pairs(0, 1000, &ok); /* warm the lists */
	KTEST_EXPECT_TRUE(test, ktest_bench_figure("page-alloc-bench", "order-0 per-CPU pair", PAIRS, 1,
						   [&](unsigned long n) { return pairs(0, n, &ok); }));

	/*
	 * Order 3 is kept per CPU too: turn the lists of the zone the pairs
	 * come from off, so that they use the buddy lists.
	 */
	struct zone *zone = &NODE_DATA(0)->node_zones[ZONE_NORMAL];

	if (!populated_zone(zone))
		zone = &NODE_DATA(0)->node_zones[ZONE_DMA32];
	zone_pcp_disable(zone);
	KTEST_EXPECT_TRUE(test, ktest_bench_figure("page-alloc-bench", "order-3 buddy pair", PAIRS, 1,
						   [&](unsigned long n) { return pairs(3, n, &ok); }));
	zone_pcp_enable(zone);

	KTEST_EXPECT_TRUE(test, ktest_bench_figure("page-alloc-bench", "bulk 1024 pages", BULK_ROUNDS, BULK_PAGES,
						   [&](unsigned long n) {
							   u64 ticks = 0;

							   for (unsigned long r = 0; r < n && ok; r++) {
								   for (auto &p : array)
									   p = nullptr;
								   u64 t0 = rdtsc();
								   unsigned long got = __alloc_pages_bulk(
									   GFP_KERNEL, 0, nullptr, BULK_PAGES, nullptr, array);
								   ticks += rdtsc() - t0;
								   if (got != BULK_PAGES)
									   ok = false;
								   for (unsigned long i = 0; i < got; i++)
									   __free_pages(array[i], 0);
							   }
							   return ok ? ticks : 0;
						   }));
	KTEST_EXPECT_TRUE(test, ok);
}

static struct ktest_case page_alloc_bench_cases[] = {
	KTEST_CASE(allocator_paths),
	{},
};

KTEST_SUITE(page_alloc_bench, page_alloc_bench_cases);
