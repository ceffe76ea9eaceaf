/* A general-purpose memory pool shared by allocators on several processors. */
#include <vatok/genalloc.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

struct GenPoolRace : ::testing::Test {
	struct gen_pool *pool = nullptr;
	void make(int order) { ASSERT_NE(pool = gen_pool_create(order, -1), nullptr); }
	void TearDown() override
	{
		if (pool)
			gen_pool_destroy(pool);
	}
};

} // namespace

TEST_F(GenPoolRace, ConcurrentAllocFreeNeverOverlap)
{
	constexpr unsigned long base = 0x400000, granules = 512;
	make(3);
	ASSERT_EQ(gen_pool_add(pool, base, granules * 8, -1), 0);

	std::atomic<int> owner[granules];
	for (auto &o : owner)
		o = -1;
	std::atomic<int> overlaps{0};

	vatok_host::run_on_cpus({0, 1, 2, 3}, [&](unsigned int cpu) {
		std::mt19937 rng(cpu);
		for (int i = 0; i < 2000; i++) {
			size_t size = 1 + rng() % 70;
			unsigned long a = gen_pool_alloc(pool, size);
			if (!a)
				continue;
			unsigned long first = (a - base) / 8, n = (size + 7) / 8;
			for (unsigned long g = first; g < first + n; g++) {
				int expect = -1;
				if (!owner[g].compare_exchange_strong(expect, (int)cpu))
					overlaps++;
			}
			for (unsigned long g = first; g < first + n; g++)
				owner[g] = -1;
			gen_pool_free(pool, a, size);
		}
	});
	EXPECT_EQ(overlaps.load(), 0);
	EXPECT_EQ(gen_pool_avail(pool), granules * 8);
}
