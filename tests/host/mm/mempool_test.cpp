// Memory pools over a scripted element allocator: the reserve, the order
// of the allocator's masks, refilling on free, resizing and the wait of a
// caller that may sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/mempool.h>

namespace {

// Elements are heap ints; `fail` makes the allocator return NULL.
struct Source {
	std::atomic<bool> fail{ false };
	int fail_after = -1; // succeed this many times, then fail
	std::atomic<int> live{ 0 };
	std::vector<gfp_t> masks;
	std::vector<void *> freed;
	std::mutex m;
};

void *source_alloc(gfp_t gfp, void *data)
{
	Source *s = (Source *)data;
	std::lock_guard<std::mutex> g(s->m);
	s->masks.push_back(gfp);
	if (s->fail)
		return nullptr;
	if (s->fail_after == 0)
		return nullptr;
	if (s->fail_after > 0)
		s->fail_after--;
	s->live++;
	return new int(0);
}

void source_free(void *element, void *data)
{
	Source *s = (Source *)data;
	std::lock_guard<std::mutex> g(s->m);
	s->freed.push_back(element);
	s->live--;
	delete (int *)element;
}

TEST(mempool, reserve_serves_non_sleeping_callers_then_runs_dry)
{
	Source src;
	mempool_t *pool = mempool_create(3, source_alloc, source_free, &src);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pool->curr_nr, 3);
	EXPECT_EQ(src.live, 3);

	src.fail = true;
	void *got[3];
	for (void *&p : got) {
		p = mempool_alloc(pool, GFP_ATOMIC);
		ASSERT_NE(p, nullptr);
	}
	EXPECT_EQ(pool->curr_nr, 0);
	EXPECT_EQ(mempool_alloc(pool, GFP_ATOMIC), nullptr);

	// A freed element refills the reserve, and the next allocation gets it.
	mempool_free(got[0], pool);
	EXPECT_EQ(pool->curr_nr, 1);
	EXPECT_EQ(mempool_alloc(pool, GFP_NOWAIT), got[0]);

	mempool_free(got[0], pool);
	mempool_free(got[1], pool);
	mempool_free(got[2], pool);
	EXPECT_TRUE(src.freed.empty()) << "frees went to the reserve while it had room";
	mempool_destroy(pool);
	EXPECT_EQ(src.live, 0);
}

TEST(mempool, allocator_first_and_full_reserve_frees_to_allocator)
{
	Source src;
	mempool_t *pool = mempool_create(1, source_alloc, source_free, &src);
	ASSERT_NE(pool, nullptr);

	void *p = mempool_alloc(pool, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(pool->curr_nr, 1) << "the reserve is touched only when the allocator fails";

	mempool_free(p, pool);
	ASSERT_EQ(src.freed.size(), 1u);
	EXPECT_EQ(src.freed[0], p);
	mempool_free(nullptr, pool);
	mempool_destroy(pool);
	mempool_destroy(nullptr);
	EXPECT_EQ(src.live, 0);
}

TEST(mempool, masks_first_without_reclaim_then_the_callers)
{
	Source src;
	mempool_t *pool = mempool_create(0, source_alloc, source_free, &src);
	ASSERT_NE(pool, nullptr);

	struct {
		gfp_t gfp;
		std::vector<gfp_t> expect;
	} cases[] = {
		// Reclaim or I/O allowed: a first try without them, then the whole mask.
		{ GFP_NOFS & ~__GFP_DIRECT_RECLAIM,
		  { (GFP_NOFS & ~(__GFP_DIRECT_RECLAIM | __GFP_IO)) | __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN,
		    (GFP_NOFS & ~__GFP_DIRECT_RECLAIM) | __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN } },
		// Neither: a single try.
		{ GFP_ATOMIC, { GFP_ATOMIC | __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN } },
	};
	src.fail = true;
	for (auto &c : cases) {
		src.masks.clear();
		EXPECT_EQ(mempool_alloc(pool, c.gfp), nullptr);
		EXPECT_EQ(src.masks, c.expect) << std::hex << c.gfp;
	}
	mempool_destroy(pool);
}

TEST(mempool, failed_creation_leaves_nothing)
{
	struct {
		int min_nr;
		int succeed;
	} cases[] = { { 4, 2 }, { 1, 0 }, { -1, 10 }, { 0x7fffffff, 10 } };
	for (auto &c : cases) {
		Source src;
		src.fail_after = c.succeed;
		EXPECT_EQ(mempool_create(c.min_nr, source_alloc, source_free, &src), nullptr) << c.min_nr;
		EXPECT_EQ(src.live, 0) << c.min_nr;
	}

	Source src;
	mempool_t pool = {};
	src.fail_after = 1;
	EXPECT_EQ(mempool_init(&pool, 2, source_alloc, source_free, &src), -ENOMEM);
	EXPECT_EQ(pool.elements, nullptr);
	EXPECT_EQ(src.live, 0);
}

TEST(mempool, resize_shrinks_at_once_and_grows_despite_failures)
{
	Source src;
	mempool_t *pool = mempool_create(4, source_alloc, source_free, &src);
	ASSERT_NE(pool, nullptr);

	EXPECT_EQ(mempool_resize(pool, 2), 0);
	EXPECT_EQ(pool->min_nr, 2);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(src.live, 2);

	// Growing: one more element can be made, then the allocator fails.
	src.fail_after = 1;
	EXPECT_EQ(mempool_resize(pool, 5), 0);
	EXPECT_EQ(pool->min_nr, 5);
	EXPECT_EQ(pool->curr_nr, 3);

	// Later frees fill the shortfall.
	src.fail_after = -1;
	void *extra = source_alloc(GFP_KERNEL, &src);
	mempool_free(extra, pool);
	EXPECT_EQ(pool->curr_nr, 4);
	mempool_destroy(pool);
	EXPECT_EQ(src.live, 0);
}

TEST(mempool, sleeping_caller_waits_for_a_free)
{
	Source src;
	mempool_t *pool = mempool_create(1, source_alloc, source_free, &src);
	ASSERT_NE(pool, nullptr);
	src.fail = true;

	void *held = mempool_alloc(pool, GFP_KERNEL);
	ASSERT_NE(held, nullptr);

	std::atomic<void *> got{ nullptr };
	auto start = std::chrono::steady_clock::now();
	std::thread waiter([&] { got = mempool_alloc(pool, GFP_KERNEL); });
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(got.load(), nullptr) << "a caller that may sleep waits rather than failing";
	mempool_free(held, pool);
	waiter.join();
	EXPECT_EQ(got.load(), held);
	// Woken by the free, well before the five-second retry.
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

	mempool_free(got.load(), pool);
	mempool_destroy(pool);
	EXPECT_EQ(src.live, 0);
}

} // namespace
