/* XArray: entry encoding, tree shape, stores, ranges, marks, searches, allocation, split. */
#include <vatok/xarray.h>
#include <vatok_host/shim.h>

#include "containers_fixture.h"

namespace {

void *P(unsigned long v)
{
	return xa_mk_value(v);
}

class XArrayTest : public ContainersTest {
protected:
	void TearDown() override
	{
		xa_destroy(&xa);
		ContainersTest::TearDown();
	}
	struct xarray xa = XARRAY_INIT(xa, 0);
};

TEST_F(XArrayTest, EntryEncoding)
{
	EXPECT_EQ((unsigned long)xa_mk_value(5), 11UL);
	EXPECT_EQ(xa_to_value(xa_mk_value(LONG_MAX)), (unsigned long)LONG_MAX);
	EXPECT_EQ((unsigned long)XA_RETRY_ENTRY, 0x402UL);
	EXPECT_EQ((unsigned long)XA_ZERO_ENTRY, 0x406UL);
	EXPECT_EQ(xa_err(xa_mk_internal(-ENOMEM)), -ENOMEM);
	EXPECT_EQ(xa_err(XA_ZERO_ENTRY), 0);
	EXPECT_TRUE(xa_is_sibling(xa_mk_sibling(62)));
	EXPECT_FALSE(xa_is_sibling(xa_mk_sibling(63)));
	EXPECT_TRUE(xa_is_advanced(XA_RETRY_ENTRY));
	EXPECT_FALSE(xa_is_advanced(XA_ZERO_ENTRY));
	EXPECT_TRUE(xas_frozen(XAS_RESTART));
	EXPECT_FALSE(xas_frozen(XAS_BOUNDS));
	XA_STATE_ORDER(xas, &xa, 0, 64);
	EXPECT_EQ(xas.xa_shift, 60);
	EXPECT_EQ(xas.xa_sibs, 15);
}

TEST_F(XArrayTest, HeadAndNodeLifecycle)
{
	EXPECT_EQ(xa_store(&xa, 0, P(0), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.xa_head, P(0)); /* no node for index 0 alone */

	EXPECT_EQ(xa_store(&xa, 1, P(1), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	struct xa_node *leaf = xa_to_node(xa.xa_head);
	EXPECT_EQ(leaf->shift, 0);
	EXPECT_EQ(leaf->count, 2);
	EXPECT_EQ(leaf->nr_values, 2);
	EXPECT_EQ(leaf->slots[0], P(0));

	/* Erasing everything above 0 shrinks back to a head entry; the old leaf keeps a retry entry. */
	EXPECT_EQ(xa_erase(&xa, 1), P(1));
	EXPECT_EQ(xa.xa_head, P(0));
	EXPECT_EQ(xa_load(&xa, 0), P(0));
	EXPECT_EQ(xa_erase(&xa, 0), P(0));
	EXPECT_TRUE(xa_empty(&xa));

	EXPECT_EQ(xa_store(&xa, 64, P(64), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	struct xa_node *top = xa_to_node(xa.xa_head);
	EXPECT_EQ(top->shift, 6);
	EXPECT_EQ(top->count, 1);
	EXPECT_EQ(xa_load(&xa, 64), P(64));
	EXPECT_EQ(xa_load(&xa, 63), nullptr);
	EXPECT_EQ(xa_load(&xa, 1UL << 40), nullptr);
	EXPECT_EQ(xa_erase(&xa, 64), P(64));
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArrayTest, ShrinkLeavesRetryForReadersInsideRemovedNode)
{
	ASSERT_EQ(xa_store(&xa, 0, P(0), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 5, P(5), GFP_KERNEL), nullptr);
	XA_STATE(xas, &xa, 0);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&xas), P(0));
	struct xa_node *old = xas.xa_node;
	ASSERT_NE(old, nullptr);
	EXPECT_EQ(xa_erase(&xa, 5), P(5));
	/* The reader still holds the removed node: it sees the retry entry and restarts. */
	void *entry = xas_reload(&xas);
	EXPECT_EQ(entry, XA_RETRY_ENTRY);
	EXPECT_TRUE(xas_retry(&xas, entry));
	EXPECT_EQ(xas_load(&xas), P(0));
	EXPECT_EQ(xas.xa_node, nullptr);
	rcu_read_unlock();
}

TEST_F(XArrayTest, StoreReturnsOldAndRejectsAdvanced)
{
	EXPECT_EQ(xa_store(&xa, 7, P(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_store(&xa, 7, P(2), GFP_KERNEL), P(1));
	EXPECT_EQ(xa_store(&xa, 7, nullptr, GFP_KERNEL), P(2)); /* NULL erases */
	EXPECT_TRUE(xa_empty(&xa));

	int before = vatok_host::warning_count();
	void *r = xa_store(&xa, 3, XA_RETRY_ENTRY, GFP_KERNEL);
	EXPECT_EQ(xa_err(r), -EINVAL);
	EXPECT_EQ(xa_insert(&xa, 3, xa_mk_sibling(2), GFP_KERNEL), -EINVAL);
	EXPECT_GE(vatok_host::warning_count(), before + 1);
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArrayTest, InsertAndCmpxchg)
{
	EXPECT_EQ(xa_insert(&xa, 10, P(1), GFP_KERNEL), 0);
	EXPECT_EQ(xa_insert(&xa, 10, P(2), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_cmpxchg(&xa, 10, P(9), P(3), GFP_KERNEL), P(1)); /* no match: unchanged */
	EXPECT_EQ(xa_load(&xa, 10), P(1));
	EXPECT_EQ(xa_cmpxchg(&xa, 10, P(1), P(3), GFP_KERNEL), P(1));
	EXPECT_EQ(xa_load(&xa, 10), P(3));
	/* A reserved index reads as NULL but is occupied. */
	EXPECT_EQ(xa_reserve(&xa, 11, GFP_KERNEL), 0);
	EXPECT_EQ(xa_load(&xa, 11), nullptr);
	EXPECT_EQ(xa_insert(&xa, 11, P(4), GFP_KERNEL), -EBUSY);
	xa_release(&xa, 11);
	EXPECT_EQ(xa_insert(&xa, 11, P(4), GFP_KERNEL), 0);
}

TEST_F(XArrayTest, TrackFreeZeroEntries)
{
	struct xarray a;
	xa_init_flags(&a, XA_FLAGS_ALLOC);
	EXPECT_EQ(a.xa_flags, 0x8000004u);
	EXPECT_EQ(xa_store(&a, 3, nullptr, GFP_KERNEL), nullptr);
	EXPECT_FALSE(xa_empty(&a)); /* the index stays allocated as a zero entry */
	EXPECT_EQ(xa_load(&a, 3), nullptr);
	EXPECT_EQ(xa_insert(&a, 3, P(1), GFP_KERNEL), -EBUSY);
	EXPECT_FALSE(xa_get_mark(&a, 3, XA_FREE_MARK));
	ASSERT_EQ(xa_store(&a, 9, P(9), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_erase(&a, 3), nullptr);
	EXPECT_TRUE(xa_get_mark(&a, 3, XA_FREE_MARK));
	EXPECT_EQ(xa_insert(&a, 3, P(1), GFP_KERNEL), 0);
	xa_destroy(&a);
	EXPECT_TRUE(xa_marked(&a, XA_FREE_MARK));
}

TEST_F(XArrayTest, StoreRangeBlocks)
{
	EXPECT_EQ(xa_err(xa_store_range(&xa, 10, 5, P(1), GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_store_range(&xa, 5, 131, P(1), GFP_KERNEL), nullptr);
	for (unsigned long i = 0; i < 200; i++)
		EXPECT_EQ(xa_load(&xa, i), (i >= 5 && i <= 131) ? P(1) : nullptr) << i;
	EXPECT_EQ(xa_get_order(&xa, 70), 6);
	EXPECT_EQ(xa_get_order(&xa, 129), 2);
	EXPECT_EQ(xa_get_order(&xa, 140), 0);

	/* Erasing any index of a block erases the whole block, and only it. */
	EXPECT_EQ(xa_erase(&xa, 100), P(1));
	for (unsigned long i = 64; i < 128; i++)
		EXPECT_EQ(xa_load(&xa, i), nullptr) << i;
	EXPECT_EQ(xa_load(&xa, 63), P(1));
	EXPECT_EQ(xa_load(&xa, 128), P(1));

	/* Every index is visited once by iteration: canonical indices only. */
	unsigned long index;
	void *entry;
	std::vector<unsigned long> seen;
	xa_for_each(&xa, index, entry)
		seen.push_back(index);
	EXPECT_EQ(seen.size(), 2u);
}

TEST_F(XArrayTest, StoreRangeWholeIndexSpace)
{
	EXPECT_EQ(xa_store_range(&xa, 0, ULONG_MAX, P(7), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	struct xa_node *top = xa_to_node(xa.xa_head);
	EXPECT_EQ(top->shift, 60);
	EXPECT_EQ(top->count, 16);
	for (unsigned long i : {0UL, 1UL, 12345UL, 1UL << 63, ULONG_MAX})
		EXPECT_EQ(xa_load(&xa, i), P(7)) << i;
	EXPECT_EQ(xa_get_order(&xa, 99), 64);
	EXPECT_EQ(xa_erase(&xa, 1UL << 62), P(7));
	EXPECT_TRUE(xa_empty(&xa));

	/* A range that ends at the largest index must not wrap around to index 0. */
	EXPECT_EQ(xa_store_range(&xa, ULONG_MAX - 70, ULONG_MAX, P(8), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	EXPECT_EQ(xa_load(&xa, ULONG_MAX - 70), P(8));
	EXPECT_EQ(xa_load(&xa, ULONG_MAX - 71), nullptr);
	EXPECT_EQ(xa_load(&xa, ULONG_MAX), P(8));
}

TEST_F(XArrayTest, AllocationFailureLeavesOldEntry)
{
	ASSERT_EQ(xa_store(&xa, 1, P(1), GFP_KERNEL), nullptr);
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(xa_err(xa_store(&xa, 1000, P(2), GFP_NOWAIT)), -ENOMEM);
	EXPECT_EQ(xa_err(xa_store(&xa, 1000, P(2), GFP_KERNEL)), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(xa_load(&xa, 1), P(1));
	EXPECT_EQ(xa_load(&xa, 1000), nullptr);
	/* The non-sleeping in-lock attempt fails once; the retry allocates and succeeds. */
	vatok_host::fail_allocations_after(0);
	XA_STATE(xas, &xa, 5000);
	xas_lock(&xas);
	xas_store(&xas, P(3));
	xas_unlock(&xas);
	EXPECT_EQ(xas_error(&xas), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_TRUE(xas_nomem(&xas, GFP_KERNEL));
	do {
		xas_lock(&xas);
		xas_store(&xas, P(3));
		xas_unlock(&xas);
	} while (xas_nomem(&xas, GFP_KERNEL));
	EXPECT_EQ(xas_error(&xas), 0);
	EXPECT_EQ(xa_load(&xa, 5000), P(3));
}

TEST_F(XArrayTest, MarksPropagateAndClear)
{
	for (unsigned long i : {1UL, 70UL, 5000UL})
		ASSERT_EQ(xa_store(&xa, i, P(i), GFP_KERNEL), nullptr);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_1));
	xa_set_mark(&xa, 70, XA_MARK_1);
	xa_set_mark(&xa, 5000, XA_MARK_1);
	xa_set_mark(&xa, 71, XA_MARK_1); /* empty index: no mark */
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_1));
	EXPECT_TRUE(xa_get_mark(&xa, 70, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 71, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 70, XA_MARK_2));

	unsigned long index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_MARK_1), P(70));
	EXPECT_EQ(index, 70u);
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_MARK_1), P(5000));
	EXPECT_EQ(index, 5000u);
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_MARK_1), nullptr);
	index = 0;
	EXPECT_EQ(xa_find(&xa, &index, 4999, XA_MARK_1), P(70));
	index = 71;
	EXPECT_EQ(xa_find(&xa, &index, 4999, XA_MARK_1), nullptr);
	EXPECT_EQ(index, 71u);

	xa_clear_mark(&xa, 70, XA_MARK_1);
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_1));
	EXPECT_EQ(xa_erase(&xa, 5000), P(5000)); /* erasing clears the marks first */
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_1));
	index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_MARK_1), nullptr);

	/* A new top node inherits the root's marks on slot 0. */
	struct xarray b = XARRAY_INIT(b, 0);
	ASSERT_EQ(xa_store(&b, 0, P(0), GFP_KERNEL), nullptr);
	xa_set_mark(&b, 0, XA_MARK_2);
	ASSERT_EQ(xa_store(&b, 1 << 20, P(1), GFP_KERNEL), nullptr);
	EXPECT_TRUE(xa_get_mark(&b, 0, XA_MARK_2));
	EXPECT_FALSE(xa_get_mark(&b, 1 << 20, XA_MARK_2));
	xa_destroy(&b);
}

TEST_F(XArrayTest, FindAndFindAfter)
{
	unsigned long index = ULONG_MAX;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), nullptr);
	ASSERT_EQ(xa_store(&xa, ULONG_MAX, P(1), GFP_KERNEL), nullptr);
	index = ULONG_MAX;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), nullptr);
	index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_PRESENT), P(1));
	EXPECT_EQ(index, ULONG_MAX);

	/* Starting inside a multi-index entry: find returns it, find_after skips it. */
	XA_STATE_ORDER(xas, &xa, 128, 6);
	xas_lock(&xas);
	xas_store(&xas, P(2));
	xas_unlock(&xas);
	ASSERT_EQ(xas_error(&xas), 0);
	index = 150;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_PRESENT), P(2));
	EXPECT_EQ(index, 150u);
	index = 130;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), P(1));
	EXPECT_EQ(index, ULONG_MAX);

	void *dst[4];
	EXPECT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 0, XA_PRESENT), 0u);
	EXPECT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 4, XA_PRESENT), 2u);
	EXPECT_EQ(dst[0], P(2));
	EXPECT_EQ(dst[1], P(1));
}

TEST_F(XArrayTest, PauseSkipsMultiIndexAndWraps)
{
	XA_STATE_ORDER(big, &xa, 64, 6);
	xas_lock(&big);
	xas_store(&big, P(1));
	xas_unlock(&big);
	ASSERT_EQ(xa_store(&xa, 200, P(2), GFP_KERNEL), nullptr);

	XA_STATE(xas, &xa, 0);
	rcu_read_lock();
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), P(1));
	EXPECT_EQ(xas.xa_index, 64u);
	xas_pause(&xas);
	EXPECT_EQ(xas.xa_index, 128u);
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), P(2));
	rcu_read_unlock();

	ASSERT_EQ(xa_store_range(&xa, ULONG_MAX - 63, ULONG_MAX, P(3), GFP_KERNEL), nullptr);
	XA_STATE(end, &xa, ULONG_MAX - 63);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&end), P(3));
	xas_pause(&end);
	EXPECT_EQ(end.xa_index, 0u);
	EXPECT_EQ(end.xa_node, XAS_BOUNDS);
	rcu_read_unlock();
}

TEST_F(XArrayTest, StepNextPrev)
{
	for (unsigned long i : {62UL, 63UL, 64UL, 65UL})
		ASSERT_EQ(xa_store(&xa, i, P(i), GFP_KERNEL), nullptr);
	XA_STATE(xas, &xa, 62);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&xas), P(62));
	EXPECT_EQ(xas_next(&xas), P(63));
	EXPECT_EQ(xas_next(&xas), P(64)); /* crosses into the next leaf */
	EXPECT_EQ(xas_next(&xas), P(65));
	EXPECT_EQ(xas_next(&xas), nullptr);
	EXPECT_EQ(xas.xa_index, 66u);
	EXPECT_EQ(xas_prev(&xas), P(65));
	EXPECT_EQ(xas_prev(&xas), P(64));
	EXPECT_EQ(xas_prev(&xas), P(63));
	xas_set(&xas, 0);
	EXPECT_EQ(xas_load(&xas), nullptr);
	EXPECT_EQ(xas_prev(&xas), nullptr); /* below index 0 */
	EXPECT_EQ(xas.xa_node, XAS_BOUNDS);
	rcu_read_unlock();
}

TEST_F(XArrayTest, FindConflictAndCreateRange)
{
	ASSERT_EQ(xa_store(&xa, 70, P(70), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 100, P(100), GFP_KERNEL), nullptr);
	XA_STATE_ORDER(xas, &xa, 64, 6);
	std::vector<void *> found;
	void *entry;
	xas_lock(&xas);
	xas_for_each_conflict(&xas, entry)
		found.push_back(entry);
	xas_unlock(&xas);
	EXPECT_EQ(found, (std::vector<void *>{P(70), P(100)}));

	XA_STATE_ORDER(none, &xa, 192, 6);
	xas_lock(&none);
	EXPECT_EQ(xas_find_conflict(&none), nullptr);
	xas_unlock(&none);

	/* After creating the range, stores inside it need no allocation. */
	XA_STATE_ORDER(range, &xa, 4096, 9);
	do {
		xas_lock(&range);
		xas_create_range(&range);
		xas_unlock(&range);
	} while (xas_nomem(&range, GFP_KERNEL));
	ASSERT_EQ(xas_error(&range), 0);
	vatok_host::fail_allocations_after(0);
	for (unsigned long i = 4096; i < 4096 + 512; i += 37)
		EXPECT_EQ(xa_store(&xa, i, P(i), GFP_NOWAIT), nullptr) << i;
	vatok_host::reset_allocation_failures();
}

TEST_F(XArrayTest, AllocRanges)
{
	struct xarray a;
	u32 id = 99;
	xa_init_flags(&a, XA_FLAGS_ALLOC);
	EXPECT_EQ(xa_alloc(&a, &id, P(1), XA_LIMIT(5, 10), GFP_KERNEL), 0);
	EXPECT_EQ(id, 5u); /* an empty array hands out min */
	EXPECT_EQ(xa_alloc(&a, &id, P(2), XA_LIMIT(5, 5), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_alloc(&a, &id, nullptr, xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0u);
	EXPECT_EQ(xa_load(&a, 0), nullptr); /* reserved */
	EXPECT_EQ(xa_alloc(&a, &id, P(3), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	xa_destroy(&a);

	/* Zero-busy arrays never hand out 0. */
	struct xarray b;
	xa_init_flags(&b, XA_FLAGS_ALLOC1);
	EXPECT_EQ(xa_alloc(&b, &id, P(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	EXPECT_EQ(xa_alloc(&b, &id, P(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 2u);
	xa_destroy(&b);

	struct xarray c = XARRAY_INIT(c, 0);
	EXPECT_EQ(xa_alloc(&c, &id, P(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
}

TEST_F(XArrayTest, AllocCyclicWraps)
{
	struct xarray a;
	u32 id, next = 0;
	xa_init_flags(&a, XA_FLAGS_ALLOC);
	EXPECT_EQ(xa_alloc_cyclic(&a, &id, P(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	next = 10; /* beyond the last ID: wraps to min */
	EXPECT_EQ(xa_alloc_cyclic(&a, &id, P(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 2u);
	EXPECT_EQ(next, 3u);

	next = 0xffffffffu;
	EXPECT_EQ(xa_alloc_cyclic(&a, &id, P(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xffffffffu);
	EXPECT_EQ(next, 0u);
	EXPECT_TRUE(a.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&a, &id, P(1), xa_limit_32b, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0u);
	EXPECT_FALSE(a.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	xa_destroy(&a);
}

TEST_F(XArrayTest, SplitKeepsMarks)
{
	XA_STATE_ORDER(big, &xa, 512, 9);
	xas_lock(&big);
	xas_store(&big, P(9));
	xas_set_mark(&big, XA_MARK_1);
	xas_unlock(&big);
	ASSERT_EQ(xas_error(&big), 0);
	EXPECT_EQ(xa_get_order(&xa, 700), 9);

	XA_STATE(xas, &xa, 512);
	xas_split_alloc(&xas, P(9), 9, GFP_KERNEL);
	ASSERT_EQ(xas_error(&xas), 0);
	int nodes = 0;
	for (struct xa_node *n = xas.xa_alloc; n; n = n->parent)
		nodes++;
	EXPECT_EQ(nodes, 8);
	xas_lock(&xas);
	xas_split(&xas, P(9), 9);
	xas_unlock(&xas);
	EXPECT_EQ(xas.xa_alloc, nullptr);
	for (unsigned long i = 512; i < 1024; i += 61) {
		EXPECT_EQ(xa_load(&xa, i), P(9)) << i;
		EXPECT_EQ(xa_get_order(&xa, i), 0);
		EXPECT_TRUE(xa_get_mark(&xa, i, XA_MARK_1)) << i;
	}
	EXPECT_EQ(xa_erase(&xa, 600), P(9));
	EXPECT_EQ(xa_load(&xa, 601), P(9));

	int warnings = vatok_host::warning_count();
	XA_STATE(too_far, &xa, 0);
	xas_split_alloc(&too_far, P(1), 18, GFP_KERNEL);
	EXPECT_EQ(xas_error(&too_far), -ENOMEM);
	EXPECT_EQ(vatok_host::warning_count(), warnings + 1);
}

TEST_F(XArrayTest, DestroyAndReuse)
{
	for (unsigned long i = 0; i < 3000; i += 7)
		ASSERT_EQ(xa_store(&xa, i, P(i), GFP_KERNEL), nullptr);
	xa_set_mark(&xa, 14, XA_MARK_0);
	xa_destroy(&xa);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_0));
	EXPECT_EQ(xa_store(&xa, 5, P(5), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 5), P(5));
}

/* A long random run against a plain ordered map, checking loads, searches and marks. */
TEST_F(XArrayTest, RandomAgainstReferenceMap)
{
	std::mt19937_64 rng(12345);
	std::map<unsigned long, unsigned long> ref;
	std::set<unsigned long> marked;
	auto rand_index = [&]() -> unsigned long {
		switch (rng() % 4) {
		case 0: return rng() % 64;
		case 1: return rng() % 5000;
		case 2: return rng() % (1UL << 20);
		default: return rng() >> (rng() % 64);
		}
	};

	for (int op = 0; op < 6000; op++) {
		unsigned long index = rand_index();
		switch (rng() % 6) {
		case 0:
		case 1: {
			unsigned long v = rng() >> 2;
			void *old = xa_store(&xa, index, P(v), GFP_KERNEL);
			auto it = ref.find(index);
			ASSERT_EQ(old, it == ref.end() ? nullptr : P(it->second));
			ref[index] = v;
			break;
		}
		case 2: {
			void *old = xa_erase(&xa, index);
			auto it = ref.find(index);
			ASSERT_EQ(old, it == ref.end() ? nullptr : P(it->second));
			if (it != ref.end())
				ref.erase(it);
			marked.erase(index);
			break;
		}
		case 3: {
			if (ref.empty())
				break;
			auto it = ref.lower_bound(index);
			if (it == ref.end())
				it = ref.begin();
			xa_set_mark(&xa, it->first, XA_MARK_2);
			marked.insert(it->first);
			break;
		}
		case 4: {
			unsigned long i = index;
			void *e = xa_find(&xa, &i, ULONG_MAX, XA_PRESENT);
			auto it = ref.lower_bound(index);
			if (it == ref.end()) {
				ASSERT_EQ(e, nullptr);
			} else {
				ASSERT_EQ(i, it->first);
				ASSERT_EQ(e, P(it->second));
			}
			i = index;
			e = xa_find(&xa, &i, ULONG_MAX, XA_MARK_2);
			auto mt = marked.lower_bound(index);
			if (mt == marked.end()) {
				ASSERT_EQ(e, nullptr);
			} else {
				ASSERT_EQ(i, *mt);
				ASSERT_EQ(e, P(ref[*mt]));
			}
			break;
		}
		default:
			ASSERT_EQ(xa_load(&xa, index), ref.count(index) ? P(ref[index]) : nullptr);
			ASSERT_EQ(xa_get_mark(&xa, index, XA_MARK_2), marked.count(index) != 0);
			break;
		}
	}

	/* A full ordered walk matches the map. */
	unsigned long index;
	void *entry;
	auto it = ref.begin();
	xa_for_each(&xa, index, entry) {
		ASSERT_NE(it, ref.end());
		ASSERT_EQ(index, it->first);
		ASSERT_EQ(entry, P(it->second));
		++it;
	}
	EXPECT_EQ(it, ref.end());
	EXPECT_EQ(xa_marked(&xa, XA_MARK_2), !marked.empty());
	for (auto &kv : ref)
		xa_erase(&xa, kv.first);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
}

/* Random ID allocation against a set of taken IDs, including range limits. */
TEST_F(XArrayTest, RandomAllocAgainstReference)
{
	struct xarray a;
	xa_init_flags(&a, XA_FLAGS_ALLOC);
	std::mt19937 rng(7);
	std::set<u32> taken;
	for (int op = 0; op < 4000; op++) {
		u32 lo = rng() % 300, hi = lo + rng() % 200;
		if (rng() % 3) {
			u32 id;
			int err = xa_alloc(&a, &id, P(1), XA_LIMIT(lo, hi), GFP_KERNEL);
			u32 expect = lo;
			while (expect <= hi && taken.count(expect))
				expect++;
			if (expect > hi) {
				ASSERT_EQ(err, -EBUSY);
			} else {
				ASSERT_EQ(err, 0);
				ASSERT_EQ(id, expect);
				taken.insert(id);
			}
		} else if (!taken.empty()) {
			auto it = taken.lower_bound(lo);
			if (it == taken.end())
				it = taken.begin();
			ASSERT_EQ(xa_erase(&a, *it), P(1));
			taken.erase(it);
		}
	}
	xa_destroy(&a);
}

} // namespace
