/* Maple tree: lookups, store paths, splits and merges, iteration, free-range search. */
#include "maple_check.h"
#include <vatok_host/shim.h>

using namespace maple_test;

namespace {

class MapleTree : public ::testing::TestWithParam<unsigned int> {
protected:
	void SetUp() override
	{
		ensure_init();
		vatok_host::reset_warnings();
		mt_init_flags(&mt, GetParam());
		base_allocs = vatok_host::live_allocations();
	}
	void TearDown() override
	{
		mtree_destroy(&mt);
		vatok_host::rcu_drain();
		EXPECT_EQ(vatok_host::live_allocations(), base_allocs) << "nodes leaked or freed twice";
	}
	void expect_sound()
	{
		std::vector<range> got;
		std::string err = check_tree(&mt, &got);
		ASSERT_EQ(err, "");
		ASSERT_EQ(got, ref.ranges());
	}
	void store(unsigned long first, unsigned long last, void *entry)
	{
		ASSERT_EQ(mtree_store_range(&mt, first, last, entry, GFP_KERNEL), 0);
		ref.store(first, last, entry);
	}
	struct maple_tree mt;
	model ref;
	long base_allocs;
};

TEST_P(MapleTree, EmptyAndRootEntry)
{
	MA_STATE(mas, &mt, 7, 7);

	EXPECT_EQ(mtree_load(&mt, 0), nullptr);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 0UL);
	EXPECT_EQ(mas.last, ULONG_MAX);
	EXPECT_TRUE(mas_is_none(&mas));

	/* [0, 0] of an empty tree goes straight into the root. */
	store(0, 0, val(1));
	EXPECT_EQ(mt.ma_root, val(1));
	EXPECT_EQ(mtree_load(&mt, 0), val(1));
	EXPECT_EQ(mtree_load(&mt, 1), nullptr);
	mas_set(&mas, 5);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 1UL);
	EXPECT_EQ(mas.last, ULONG_MAX);

	/* A second range expands the root entry into a leaf. */
	store(3, 5, val(2));
	EXPECT_TRUE(xa_is_node(mt.ma_root));
	EXPECT_EQ(mt_height(&mt), 1u);
	expect_sound();
}

TEST_P(MapleTree, FirstStoresShapeTheLeaf)
{
	/* [0, 5] on an empty tree: slot 0 the entry, slot 1 a NULL range to ULONG_MAX. */
	store(0, 5, val(1));
	struct maple_node *leaf = mte_to_node(mte_safe_root(mt.ma_root));
	EXPECT_EQ(leaf->mr64.pivot[0], 5UL);
	EXPECT_EQ(leaf->mr64.slot[1], nullptr);
	EXPECT_EQ(leaf->mr64.pivot[1], ULONG_MAX);
	expect_sound();

	/* An internal-looking entry at [0, 0] still gets a leaf. */
	mtree_destroy(&mt);
	mt_init_flags(&mt, GetParam());
	ref = model();
	void *internal = xa_mk_internal(5000);
	ASSERT_EQ(mtree_store_range(&mt, 0, 0, internal, GFP_KERNEL), 0);
	EXPECT_TRUE(xa_is_node(mt.ma_root));
	EXPECT_EQ(mtree_load(&mt, 0), internal);
}

TEST_P(MapleTree, WholeRangeWrites)
{
	for (unsigned long i = 0; i < 200; i++)
		store(i * 10, i * 10 + 5, val(i + 1));
	EXPECT_GT(mt_height(&mt), 1u);
	store(0, ULONG_MAX, val(9));
	EXPECT_EQ(mt_height(&mt), 1u);
	EXPECT_EQ(mtree_load(&mt, 12345), val(9));
	expect_sound();
	store(0, ULONG_MAX, nullptr);
	EXPECT_EQ(mt.ma_root, nullptr);
	EXPECT_EQ(mt_height(&mt), 0u);
}

TEST_P(MapleTree, ZeroEntryReadsAsNull)
{
	void *zero = xa_mk_internal(257);
	MA_STATE(mas, &mt, 10, 20);

	mtree_lock(&mt);
	EXPECT_EQ(mas_store_gfp(&mas, zero, GFP_KERNEL), 0);
	mtree_unlock(&mt);
	EXPECT_EQ(mtree_load(&mt, 15), nullptr);
	mas_set(&mas, 15);
	rcu_read_lock();
	EXPECT_EQ(mas_walk(&mas), zero);
	rcu_read_unlock();
	EXPECT_EQ(mas.index, 10UL);
	EXPECT_EQ(mas.last, 20UL);
}

TEST_P(MapleTree, InsertAndArgumentErrors)
{
	ASSERT_EQ(mtree_insert_range(&mt, 10, 20, val(1), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert(&mt, 15, val(2), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert_range(&mt, 5, 10, val(2), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert_range(&mt, 30, 20, val(2), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_store_range(&mt, 30, 20, val(2), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_insert_range(&mt, 21, 25, val(3), GFP_KERNEL), 0);
	/* Advanced entries are refused with one warning. */
	EXPECT_EQ(mtree_store(&mt, 50, xa_mk_internal(256), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_insert(&mt, 50, xa_mk_internal(1), GFP_KERNEL), -EINVAL);
	EXPECT_GE(vatok_host::warning_count(), 1);
	EXPECT_EQ(mtree_load(&mt, 50), nullptr);
}

TEST_P(MapleTree, NullWritesMergeGaps)
{
	store(10, 19, val(1));
	store(20, 29, val(2));
	store(30, 39, val(3));
	/* Erasing the middle entry between two gaps... */
	store(20, 29, nullptr);
	store(10, 19, nullptr);
	MA_STATE(mas, &mt, 15, 15);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 0UL);
	EXPECT_EQ(mas.last, 29UL);
	expect_sound();
	/* Erase reports the old entry and merges with both neighbours. */
	EXPECT_EQ(mtree_erase(&mt, 35), val(3));
	ref.store(30, 39, nullptr);
	EXPECT_EQ(mtree_erase(&mt, 35), nullptr);
	expect_sound();
}

TEST_P(MapleTree, SplitsGrowTheRootAndMergesShrinkIt)
{
	/* Enough separated ranges to split the root leaf several times. */
	for (unsigned long i = 0; i < 2000; i++) {
		store(i * 4, i * 4 + 1, val(i + 1));
		if (i == 20) {
			EXPECT_EQ(mt_height(&mt), 2u);
			struct maple_node *root = mte_to_node(mte_safe_root(mt.ma_root));
			EXPECT_EQ(mte_node_type(mte_safe_root(mt.ma_root)),
				  mt_is_alloc(&mt) ? maple_arange_64 : maple_range_64);
			(void)root;
		}
	}
	expect_sound();
	EXPECT_GE(mt_height(&mt), 3u);
	for (unsigned long i = 0; i < 2000; i++) {
		EXPECT_EQ(mtree_erase(&mt, i * 4 + 1), val(i + 1));
		ref.store(i * 4, i * 4 + 1, nullptr);
		if (i % 97 == 0)
			expect_sound();
	}
	EXPECT_EQ(mt.ma_root, nullptr);
}

TEST_P(MapleTree, SpanningStoreDropsWholeLeaves)
{
	for (unsigned long i = 0; i < 1000; i++)
		store(i * 10, i * 10 + 4, val(i + 1));
	store(95, 7777, val(5000));
	expect_sound();
	/* NULL over everything but index 0 leaves a single leaf. */
	store(1, ULONG_MAX, nullptr);
	expect_sound();
	EXPECT_EQ(mt_height(&mt), 1u);
}

/*
 * Writes that span leaves and end exactly on a leaf's maximum, for every
 * leaf in turn: where that leaf is the last under its parent, the first
 * index after the write lies outside the node where the write walk stops.
 */
TEST_P(MapleTree, SpanningStoreEndingOnANodeMaximum)
{
	for (unsigned long i = 0; i < 3000; i++)
		store(i * 10, i * 10 + 4, val(i + 1));
	ASSERT_GE(mt_height(&mt), 3u);
	unsigned long next = 100000;
	for (unsigned long at = 200; at < 29000;) {
		MA_STATE(mas, &mt, at, at);
		rcu_read_lock();
		mas_walk(&mas);
		unsigned long leaf_max = mas.max;
		rcu_read_unlock();
		store(leaf_max > 150 ? leaf_max - 150 : 0, leaf_max, val(next++));
		ASSERT_NO_FATAL_FAILURE(expect_sound()) << "write ending at " << leaf_max;
		at = leaf_max + 37;
	}
	for (unsigned long i = 0; i < 3000; i += 7)
		ASSERT_EQ(mtree_load(&mt, i * 10 + 2), ref.load(i * 10 + 2));
}

/* The checker sees a leaf that repeats its last pivot with an extra slot. */
TEST_P(MapleTree, CheckerCatchesARepeatedPivot)
{
	for (unsigned long i = 0; i < 200; i++)
		store(i * 10, i * 10 + 4, val(i + 1));
	/* Erasing merges NULL ranges and leaves room in the first leaves. */
	for (unsigned long i : { 3UL, 5UL, 20UL, 22UL }) {
		EXPECT_EQ(mtree_erase(&mt, i * 10), val(i + 1));
		ref.store(i * 10, i * 10 + 4, nullptr);
	}
	/* A leaf, not the rightmost, with room for one more pivot. */
	MA_STATE(mas, &mt, 0, 0);
	unsigned char end = 0;
	for (unsigned long at = 0; at < 1900; at = mas.max + 1) {
		mas_set(&mas, at);
		mas_walk(&mas);
		end = mas_data_end(&mas);
		if (end + 1 < mt_pivots[maple_leaf_64])
			break;
	}
	ASSERT_LT(end + 1, mt_pivots[maple_leaf_64]);
	ASSERT_LT(mas.max, 1900u);
	struct maple_node *leaf = mte_to_node(mas.node);
	unsigned long *pivots = ma_pivots(leaf, maple_leaf_64);
	void __rcu **slots = ma_slots(leaf, maple_leaf_64);
	const unsigned long saved_pivot = pivots[end], saved_next = pivots[end + 1];
	void *saved_slot = slots[end + 1];

	pivots[end] = mas.max;
	pivots[end + 1] = mas.max;
	slots[end + 1] = slots[end];
	EXPECT_NE(check_tree(&mt), "");
	pivots[end] = saved_pivot;
	pivots[end + 1] = saved_next;
	slots[end + 1] = saved_slot;
	expect_sound();
}

TEST_P(MapleTree, IterationBothWays)
{
	for (unsigned long i = 1; i <= 500; i++)
		store(i * 8, i * 8 + 2, val(i));
	MA_STATE(mas, &mt, 0, 0);
	void *entry;
	unsigned long n = 0;

	rcu_read_lock();
	while ((entry = mas_find(&mas, ULONG_MAX)) != nullptr) {
		n++;
		EXPECT_EQ(entry, val(n));
		EXPECT_EQ(mas.index, n * 8);
		EXPECT_EQ(mas.last, n * 8 + 2);
	}
	EXPECT_EQ(n, 500UL);
	/* Backwards from the end. */
	mas_set(&mas, ULONG_MAX);
	while ((entry = mas_find_rev(&mas, 0)) != nullptr) {
		EXPECT_EQ(entry, val(n));
		n--;
	}
	EXPECT_EQ(n, 0UL);
	/* mas_next past the last entry stops at max. */
	mas_set(&mas, 4000);
	EXPECT_EQ(mas_walk(&mas), val(500));
	EXPECT_EQ(mas_next(&mas, 5000), nullptr);
	EXPECT_EQ(mas.index, 5000UL);
	EXPECT_EQ(mas.last, 5000UL);
	/* mas_prev at index 0 is the end. */
	mas_set(&mas, 0);
	EXPECT_EQ(mas_prev(&mas, 0), nullptr);
	EXPECT_TRUE(mas_is_none(&mas));
	/* mas_find with index > max does not walk. */
	mas_set(&mas, 100);
	EXPECT_EQ(mas_find(&mas, 50), nullptr);
	EXPECT_TRUE(mas_is_start(&mas));
	rcu_read_unlock();

	/* Pausing keeps the place across a lock drop. */
	mas_set(&mas, 0);
	n = 0;
	rcu_read_lock();
	while ((entry = mas_find(&mas, ULONG_MAX)) != nullptr) {
		n++;
		mas_pause(&mas);
		rcu_read_unlock();
		rcu_read_lock();
	}
	rcu_read_unlock();
	EXPECT_EQ(n, 500UL);

	EXPECT_EQ(mt_next(&mt, 9, ULONG_MAX), val(2));
	EXPECT_EQ(mt_prev(&mt, 16, 0), val(1));
}

TEST_P(MapleTree, MtFindToTheEnd)
{
	store(100, ULONG_MAX, val(1));
	unsigned long index = 5;
	EXPECT_EQ(mt_find(&mt, &index, ULONG_MAX), val(1));
	EXPECT_EQ(index, 0UL);
	EXPECT_EQ(mt_find_after(&mt, &index, ULONG_MAX), nullptr);
	index = 10;
	EXPECT_EQ(mt_find(&mt, &index, 50), nullptr);
}

TEST_P(MapleTree, PreallocatedStoreCannotFail)
{
	for (unsigned long i = 0; i < 300; i++)
		store(i * 3, i * 3 + 1, val(i + 1));
	MA_STATE(mas, &mt, 1000, 1100);

	mtree_lock(&mt);
	ASSERT_EQ(mas_preallocate(&mas, val(7), GFP_KERNEL), 0);
	EXPECT_EQ(mas_allocated(&mas), 1 + 3UL * mt_height(&mt));
	vatok_host::fail_allocations_after(0);
	mas_store_prealloc(&mas, val(7));
	vatok_host::reset_allocation_failures();
	mtree_unlock(&mt);
	ref.store(1000, 1100, val(7));
	expect_sound();
}

TEST_P(MapleTree, AllocationFailureLeavesTreeUntouched)
{
	for (unsigned long i = 0; i < 300; i++)
		store(i * 3, i * 3 + 1, val(i + 1));
	std::vector<range> before;
	ASSERT_EQ(check_tree(&mt, &before), "");
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(mtree_store_range(&mt, 5, 700, val(1), GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(mtree_insert(&mt, 2000, val(1), GFP_KERNEL), -ENOMEM);
	vatok_host::reset_allocation_failures();
	std::vector<range> after;
	ASSERT_EQ(check_tree(&mt, &after), "");
	EXPECT_EQ(before, after);
}

std::string flag_name(const ::testing::TestParamInfo<unsigned int> &info)
{
	static const char *const names[] = { "Plain", "Gaps", "Rcu", "GapsRcu" };
	return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Flags, MapleTree,
			 ::testing::Values(0u, (unsigned int)MT_FLAG_GAPS, (unsigned int)MT_FLAG_RCU,
					   (unsigned int)(MT_FLAG_GAPS | MT_FLAG_RCU)),
			 flag_name);

} // namespace
