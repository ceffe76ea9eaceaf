/* General-purpose memory pools: granules and exhaustion, placement algorithms, lookups, races, misuse. */
#include <vatok/device.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/genalloc.h>
#include <vatok/string.h>
#include <vatok_host/device.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

struct GenPool : ::testing::Test {
	struct gen_pool *pool = nullptr;
	std::vector<std::pair<unsigned long, size_t>> held;
	void make(int order) { ASSERT_NE(pool = gen_pool_create(order, -1), nullptr); }
	/* Allocate and remember, so that the pool is empty again at the end. */
	unsigned long take(size_t size, genpool_algo_t algo, void *data)
	{
		unsigned long a = gen_pool_alloc_algo(pool, size, algo, data);
		if (a)
			held.emplace_back(a, size);
		return a;
	}
	void TearDown() override
	{
		if (!pool)
			return;
		for (auto &h : held)
			gen_pool_free(pool, h.first, h.second);
		gen_pool_destroy(pool);
	}
};

int algo_calls;
unsigned long counting_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *data, struct gen_pool *pool, unsigned long start_addr)
{
	algo_calls++;
	return gen_pool_first_fit(map, size, start, nr, data, pool, start_addr);
}

} // namespace

TEST_F(GenPool, GranulesAndExhaustion)
{
	const unsigned long base = 0x10000;
	make(5);
	ASSERT_EQ(gen_pool_add(pool, base, 1024, -1), 0);
	EXPECT_EQ(gen_pool_size(pool), 1024u);

	std::set<unsigned long> got;
	for (int i = 0; i < 32; i++) {
		unsigned long a = gen_pool_alloc(pool, 1);
		ASSERT_NE(a, 0ul);
		EXPECT_EQ((a - base) % 32, 0u);
		EXPECT_TRUE(got.insert(a).second);
	}
	EXPECT_EQ(gen_pool_avail(pool), 0u) << "1 byte takes a whole granule";
	EXPECT_EQ(gen_pool_alloc(pool, 1), 0ul) << "the 33rd 1-byte allocation";
	EXPECT_EQ(gen_pool_alloc(pool, 0), 0ul);

	for (unsigned long a : got)
		gen_pool_free(pool, a, 1);
	EXPECT_EQ(gen_pool_avail(pool), 1024u);

	/* The whole chunk, once; then a full chunk is skipped without searching. */
	gen_pool_set_algo(pool, counting_first_fit, nullptr);
	algo_calls = 0;
	EXPECT_EQ(gen_pool_alloc(pool, 1024), base);
	EXPECT_EQ(algo_calls, 1);
	EXPECT_EQ(gen_pool_alloc(pool, 32), 0ul);
	EXPECT_EQ(algo_calls, 1);
	EXPECT_EQ(gen_pool_alloc(pool, 2048), 0ul) << "larger than any chunk";
	gen_pool_free(pool, base, 1024);

	gen_pool_set_algo(pool, nullptr, nullptr);
	EXPECT_EQ(pool->algo, gen_pool_first_fit);
}

TEST_F(GenPool, ChunksOwnersAndAddresses)
{
	int owner_a, owner_b;
	void *owner = &owner;
	make(4);
	ASSERT_EQ(gen_pool_add_owner(pool, 0x1000, 0x80001000, 256, -1, &owner_a), 0);
	ASSERT_EQ(gen_pool_add_owner(pool, 0x9000, 0x90009000, 64, -1, &owner_b), 0);
	EXPECT_EQ(gen_pool_size(pool), 320u);

	/* Newest chunk first. */
	EXPECT_EQ(gen_pool_alloc_owner(pool, 48, &owner), 0x9000ul);
	EXPECT_EQ(owner, &owner_b);
	EXPECT_EQ(gen_pool_alloc_owner(pool, 48, &owner), 0x1000ul) << "the newest chunk has only 16 left";
	EXPECT_EQ(owner, &owner_a);
	EXPECT_EQ(gen_pool_alloc_owner(pool, 1000, &owner), 0ul);
	EXPECT_EQ(owner, nullptr);

	EXPECT_EQ(gen_pool_virt_to_phys(pool, 0x1010), 0x80001010ull);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, 0x903f), 0x9000903full);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, 0x9040), (phys_addr_t)-1);

	struct {
		unsigned long start;
		size_t size;
		bool want;
	} has[] = {
		{0x1000, 256, true}, {0x10ff, 1, true}, {0x10f0, 32, false}, {0x0fff, 2, false}, {0x9000, 64, true},
		{0x5000, 1, false},
	};
	for (auto &h : has)
		EXPECT_EQ(gen_pool_has_addr(pool, h.start, h.size), h.want) << std::hex << h.start;

	owner = nullptr;
	gen_pool_free_owner(pool, 0x9000, 48, &owner);
	EXPECT_EQ(owner, &owner_b);
	gen_pool_free(pool, 0x1000, 48);

	int chunks = 0;
	gen_pool_for_each_chunk(
		pool, [](struct gen_pool *, struct gen_pool_chunk *, void *data) { ++*(int *)data; }, &chunks);
	EXPECT_EQ(chunks, 2);

	/* A failed chunk allocation adds nothing. */
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(gen_pool_add(pool, 0x20000, 64, -1), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(gen_pool_size(pool), 320u);
}

TEST_F(GenPool, PlacementAlgorithms)
{
	make(5);
	/* A chunk starting 2048 bytes past a 4096 boundary. */
	ASSERT_EQ(gen_pool_add(pool, 0x100800, 32768, -1), 0);

	struct genpool_data_align align = {.align = 4096};
	for (int i = 0; i < 4; i++) {
		unsigned long a = take(100, gen_pool_first_fit_align, &align);
		ASSERT_NE(a, 0ul);
		EXPECT_EQ(a % 4096, 0u) << std::hex << a;
	}

	/* Runs of 3 granules start at bit indexes that are multiples of 4. */
	for (int i = 0; i < 4; i++) {
		unsigned long a = take(96, gen_pool_first_fit_order_align, nullptr);
		ASSERT_NE(a, 0ul);
		EXPECT_EQ(((a - 0x100800) >> 5) % 4, 0u);
	}

	/* Fixed placement: free offset succeeds, inside a taken run fails, unaligned warns. */
	struct genpool_data_fixed fixed = {.offset = 0x2000};
	EXPECT_EQ(take(64, gen_pool_fixed_alloc, &fixed), 0x102800ul);
	fixed.offset = 0x2020;
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fixed), 0ul);
	int warns = vatok_host::warning_count();
	fixed.offset = 0x3010;
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fixed), 0ul);
	EXPECT_EQ(vatok_host::warning_count(), warns + 1);
}

TEST_F(GenPool, BestFitPicksTheSmallestRun)
{
	unsigned long map[1] = {~0UL};
	/* Free runs: 5 at bit 2, 2 at bit 10, 3 at bit 20; everything else taken. */
	for (int b : {2, 3, 4, 5, 6, 10, 11, 20, 21, 22})
		map[0] &= ~(1UL << b);
	EXPECT_EQ(gen_pool_best_fit(map, 64, 0, 2, nullptr, nullptr, 0), 10u);
	EXPECT_EQ(gen_pool_best_fit(map, 64, 0, 3, nullptr, nullptr, 0), 20u);
	EXPECT_EQ(gen_pool_best_fit(map, 64, 0, 4, nullptr, nullptr, 0), 2u);
	EXPECT_EQ(gen_pool_best_fit(map, 64, 0, 6, nullptr, nullptr, 0), 64u);
	map[0] = 0;
	EXPECT_EQ(gen_pool_best_fit(map, 64, 0, 4, nullptr, nullptr, 0), 0u);
}

TEST_F(GenPool, DmaAllocations)
{
	alignas(4096) static unsigned char mem[8192];
	dma_addr_t dma = 0;

	EXPECT_EQ(gen_pool_dma_alloc(nullptr, 16, &dma), nullptr);
	make(6);
	ASSERT_EQ(gen_pool_add_virt(pool, (unsigned long)mem + 64, 0x40000040, sizeof(mem) - 64, -1), 0);

	memset(mem, 0xaa, sizeof(mem));
	void *p = gen_pool_dma_zalloc_align(pool, 100, &dma, 4096);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((unsigned char *)p, mem + 4096);
	EXPECT_EQ(dma, 0x40001000ull);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(((unsigned char *)p)[i], 0);
	EXPECT_EQ(((unsigned char *)p)[100], 0xaa) << "only size bytes are zeroed";

	p = gen_pool_dma_alloc(pool, 64, nullptr);
	EXPECT_EQ((unsigned char *)p, mem + 64);
	EXPECT_EQ(gen_pool_dma_alloc(pool, 8192, &dma), nullptr);
	gen_pool_free(pool, (unsigned long)mem + 64, 64);
	gen_pool_free(pool, (unsigned long)mem + 4096, 100);
}

TEST_F(GenPool, MisuseIsFatal)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	make(5);
	ASSERT_EQ(gen_pool_add(pool, 0x10000, 1024, -1), 0);
	unsigned long a = gen_pool_alloc(pool, 64);
	ASSERT_EQ(a, 0x10000ul);

	EXPECT_DEATH(gen_pool_free(pool, 0x20000, 32), "kernel BUG") << "outside every chunk";
	EXPECT_DEATH(gen_pool_free(pool, 0x10000 + 1024 - 32, 64), "kernel BUG") << "runs past the end";
	EXPECT_DEATH(gen_pool_free(pool, 0x10000, ~0UL), "kernel BUG") << "size wrapping the address space";
	EXPECT_DEATH(gen_pool_free(pool, 0x10040, 32), "kernel BUG") << "already free";
	EXPECT_DEATH(gen_pool_destroy(pool), "kernel BUG") << "memory still handed out";
	gen_pool_free(pool, a, 64);
}

TEST(GenPoolDevm, OnePoolPerNameAndReleaseWithDevice)
{
	long live = vatok_host::live_allocations();
	struct device *dev = vatok_host::new_device(), *other = vatok_host::new_device();
	char name[] = "sram";

	struct gen_pool *named = devm_gen_pool_create(dev, 5, -1, name);
	ASSERT_FALSE(IS_ERR_OR_NULL(named));
	name[0] = 'x';
	EXPECT_STREQ(named->name, "sram") << "the name is copied";

	struct gen_pool *again = devm_gen_pool_create(dev, 5, -1, "sram");
	EXPECT_EQ(PTR_ERR(again), -EINVAL);

	struct gen_pool *unnamed = devm_gen_pool_create(dev, 6, -1, nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(unnamed));
	EXPECT_EQ(PTR_ERR(devm_gen_pool_create(dev, 6, -1, nullptr)), -EINVAL);
	EXPECT_FALSE(IS_ERR_OR_NULL(devm_gen_pool_create(other, 5, -1, "sram"))) << "names are per device";

	EXPECT_EQ(gen_pool_get(dev, "sram"), named);
	EXPECT_EQ(gen_pool_get(dev, nullptr), unnamed);
	EXPECT_EQ(gen_pool_get(dev, "dram"), nullptr);

	for (long n = 0; n < 3; n++) {
		vatok_host::fail_allocations_after(n);
		EXPECT_EQ(PTR_ERR(devm_gen_pool_create(dev, 5, -1, "late")), -ENOMEM) << n;
		vatok_host::reset_allocation_failures();
	}
	EXPECT_EQ(gen_pool_get(dev, "late"), nullptr);

	ASSERT_EQ(gen_pool_add(named, 0x1000, 256, -1), 0);
	vatok_host::release_device(dev);
	vatok_host::release_device(other);
	EXPECT_EQ(vatok_host::live_allocations(), live) << "pools, names and chunks all freed";
}
