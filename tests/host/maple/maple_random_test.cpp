/*
 * Randomised maple-tree sessions against the reference model, with the
 * full structural check every few steps, in every tree mode.
 */
#include "maple_check.h"
#include <vatok_host/shim.h>

using namespace maple_test;

namespace {

class MapleRandom : public ::testing::TestWithParam<unsigned int> {
protected:
	void SetUp() override
	{
		ensure_init();
		mt_init_flags(&mt, GetParam());
		base_allocs = vatok_host::live_allocations();
	}
	void TearDown() override
	{
		mtree_destroy(&mt);
		vatok_host::rcu_drain();
		EXPECT_EQ(vatok_host::live_allocations(), base_allocs);
	}
	struct maple_tree mt;
	model ref;
	long base_allocs;
};

/* Lowest free [start, start + size - 1] with start in [min, max] and the range inside [min, max]. */
static bool model_empty_area(const model &m, unsigned long min, unsigned long max, unsigned long size,
			     unsigned long *start)
{
	unsigned long pos = min;
	for (;;) {
		range r = m.find(pos);
		if (r.entry) {
			if (r.last >= max)
				return false;
			pos = r.last + 1;
			continue;
		}
		unsigned long hi = std::min(r.last, max);
		if (hi - pos + 1 >= size && hi - pos + 1 != 0) {
			*start = pos;
			return true;
		}
		if (r.last >= max || r.last == ULONG_MAX)
			return false;
		pos = r.last + 1;
	}
}

static bool model_empty_area_rev(const model &m, unsigned long min, unsigned long max, unsigned long size,
				 unsigned long *start)
{
	unsigned long pos = max;
	for (;;) {
		range r = m.find(pos);
		if (r.entry) {
			if (r.first <= min)
				return false;
			pos = r.first - 1;
			continue;
		}
		unsigned long lo = std::max(r.first, min);
		if (pos - lo + 1 >= size) {
			*start = pos - size + 1;
			return true;
		}
		if (r.first <= min || r.first == 0)
			return false;
		pos = r.first - 1;
	}
}

TEST_P(MapleRandom, AgainstModel)
{
	std::mt19937_64 rng(1234 + GetParam());
	const unsigned long space = 1UL << 20;
	const int steps = 12000;
	unsigned long next_val = 1;

	for (int step = 0; step < steps; step++) {
		/* Half the run in a crowded space, where wide writes merge and pull in neighbours. */
		unsigned long cur = step < steps / 2 ? space : space / 32;
		unsigned int op = rng() % 100;
		unsigned long first = rng() % cur;
		unsigned long len = (rng() % 8 == 0) ? rng() % (cur / 50) : rng() % 40;
		unsigned long last = std::min(first + len, cur + 100);

		if (op < 45) {
			void *entry = (rng() % 5 == 0) ? nullptr : val(next_val++);
			ASSERT_EQ(mtree_store_range(&mt, first, last, entry, GFP_KERNEL), 0);
			ref.store(first, last, entry);
		} else if (op < 65) {
			void *old = mtree_erase(&mt, first);
			range r = ref.find(first);
			ASSERT_EQ(old, r.entry) << "erase at " << first;
			if (r.entry)
				ref.store(r.first, r.last, nullptr);
		} else if (op < 75) {
			void *entry = val(next_val++);
			int ret = mtree_insert_range(&mt, first, last, entry, GFP_KERNEL);
			bool free_range = true;
			for (range r = ref.find(first);; r = ref.find(r.last + 1)) {
				if (r.entry) {
					free_range = false;
					break;
				}
				if (r.last >= last)
					break;
			}
			ASSERT_EQ(ret, free_range ? 0 : -EEXIST);
			if (!ret)
				ref.store(first, last, entry);
		} else if (op < 90) {
			ASSERT_EQ(mtree_load(&mt, first), ref.load(first)) << "load " << first;
			MA_STATE(mas, &mt, first, first);
			rcu_read_lock();
			void *e = mas_walk(&mas);
			rcu_read_unlock();
			range r = ref.find(first);
			ASSERT_EQ(e, r.entry);
			if (!ref.empty() || mt.ma_root) {
				ASSERT_EQ(mas.index, r.first) << "walk " << first;
				ASSERT_EQ(mas.last, r.last) << "walk " << first;
			}
		} else if (op < 95) {
			/* Forward and backward neighbours. */
			MA_STATE(mas, &mt, first, first);
			rcu_read_lock();
			void *e = mas_find(&mas, ULONG_MAX);
			auto it = ref.map_.upper_bound(first);
			range expect = ref.find(first);
			if (!expect.entry) {
				if (it == ref.map_.end())
					expect = { 0, 0, nullptr };
				else
					expect = { it->first, it->second.first, it->second.second };
			}
			ASSERT_EQ(e, expect.entry) << "find from " << first;
			if (e) {
				ASSERT_EQ(mas.index, expect.first);
				ASSERT_EQ(mas.last, expect.last);
			}
			mas_set(&mas, first);
			e = mas_find_rev(&mas, 0);
			expect = ref.find(first);
			if (!expect.entry) {
				auto lb = ref.map_.lower_bound(first);
				if (lb == ref.map_.begin())
					expect = { 0, 0, nullptr };
				else {
					--lb;
					expect = { lb->first, lb->second.first, lb->second.second };
				}
			}
			ASSERT_EQ(e, expect.entry) << "find_rev from " << first;
			rcu_read_unlock();
		} else if (mt_is_alloc(&mt)) {
			unsigned long size = 1 + rng() % 3000, min = rng() % space, max = min + rng() % (space / 4) + 1;
			unsigned long want;
			MA_STATE(mas, &mt, 0, 0);
			mtree_lock(&mt);
			int ret = mas_empty_area(&mas, min, max, size);
			mtree_unlock(&mt);
			bool ok = model_empty_area(ref, min, max, size, &want);
			ASSERT_EQ(ret, ok ? 0 : -EBUSY) << "empty_area " << min << " " << max << " " << size;
			if (ok) {
				ASSERT_EQ(mas.index, want);
				ASSERT_EQ(mas.last, want + size - 1);
			}
			mas_reset(&mas);
			mtree_lock(&mt);
			ret = mas_empty_area_rev(&mas, min, max, size);
			mtree_unlock(&mt);
			ok = model_empty_area_rev(ref, min, max, size, &want);
			ASSERT_EQ(ret, ok ? 0 : -EBUSY) << "empty_area_rev " << min << " " << max << " " << size;
			if (ok) {
				ASSERT_EQ(mas.index, want);
				ASSERT_EQ(mas.last, want + size - 1);
			}
		}

		if (step % 4 == 0) {
			std::vector<range> got;
			std::string err = check_tree(&mt, &got);
			ASSERT_EQ(err, "") << "step " << step;
			ASSERT_EQ(got, ref.ranges()) << "step " << step;
		}
	}
}

/* Wide NULL writes at the right edge, where merges can only pull in a left neighbour. */
TEST_P(MapleRandom, RightEdgeMerges)
{
	std::mt19937_64 rng(5 + GetParam());

	for (int round = 0; round < 3; round++) {
		for (unsigned long i = 0; i < 4000; i++) {
			ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 4, val(i + 1), GFP_KERNEL), 0);
			ref.store(i * 10, i * 10 + 4, val(i + 1));
		}
		for (int step = 0; step < 400; step++) {
			unsigned long first = 40000 - rng() % 8000, len = 50 + rng() % 2000;
			void *entry = rng() % 4 ? nullptr : val(100000 + step);
			ASSERT_EQ(mtree_store_range(&mt, first, first + len, entry, GFP_KERNEL), 0);
			ref.store(first, first + len, entry);
			std::vector<range> got;
			ASSERT_EQ(check_tree(&mt, &got), "") << round << " " << step;
			ASSERT_EQ(got, ref.ranges());
		}
	}
}

/*
 * 300 fixed ten-index ranges with random stores between them: some inside
 * one gap, some spanning several gaps (the fixed ranges they cover are put
 * back at once), some erasing. Spanning stores then keep ending exactly on
 * a node's last index, a shape the other sessions reach only by chance.
 */
TEST_P(MapleRandom, FixedRangesWithStoresBetween)
{
	std::mt19937_64 rng(77 + GetParam());
	const unsigned long stride = 40, fixed = 300;
	auto fixed_entry = [](unsigned long i) { return val(1000000 + i); };

	for (unsigned long i = 0; i < fixed; i++) {
		ASSERT_EQ(mtree_store_range(&mt, i * stride, i * stride + 9, fixed_entry(i), GFP_KERNEL), 0);
		ref.store(i * stride, i * stride + 9, fixed_entry(i));
	}
	unsigned long next_val = 1;
	for (int step = 0; step < 6000; step++) {
		unsigned long gap = rng() % fixed;
		unsigned long lo = gap * stride + 10, hi = gap * stride + stride - 1;
		unsigned long first = lo + rng() % (hi - lo + 1);
		unsigned long last;
		unsigned int kind = rng() % 10;

		if (kind < 3 && gap + 1 < fixed) {
			/* Spanning: end in a later gap, or on a gap's last index. */
			unsigned long to = std::min(fixed - 1, gap + 1 + rng() % 4);
			last = rng() % 2 ? to * stride + stride - 1 : to * stride + 10 + rng() % (stride - 10);
		} else {
			last = first + rng() % (hi - first + 1);
		}
		void *entry = kind == 9 || kind == 4 ? nullptr : val(next_val++);
		ASSERT_EQ(mtree_store_range(&mt, first, last, entry, GFP_KERNEL), 0);
		ref.store(first, last, entry);
		for (unsigned long i = gap + 1; i * stride <= last && i < fixed; i++) {
			ASSERT_EQ(mtree_store_range(&mt, i * stride, i * stride + 9, fixed_entry(i), GFP_KERNEL), 0);
			ref.store(i * stride, i * stride + 9, fixed_entry(i));
		}
		if (step % 8 == 0 || kind < 3) {
			std::vector<range> got;
			ASSERT_EQ(check_tree(&mt, &got), "") << "step " << step;
			ASSERT_EQ(got, ref.ranges()) << "step " << step;
		}
		unsigned long probe = (rng() % fixed) * stride + rng() % 10;
		ASSERT_EQ(mtree_load(&mt, probe), ref.load(probe)) << "step " << step << " load " << probe;
	}
}

/* Allocation of free ranges fills the space lowest first and highest first. */
TEST_P(MapleRandom, AllocRanges)
{
	if (!mt_is_alloc(&mt)) {
		unsigned long start;
		EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 10, 0, 1000, GFP_KERNEL), -EINVAL);
		return;
	}
	unsigned long start;
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 0, 0, 1000, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 100, 0, 50, GFP_KERNEL), -EINVAL);
	for (unsigned long i = 0; i < 500; i++) {
		ASSERT_EQ(mtree_alloc_range(&mt, &start, val(i + 1), 7, 4096, 1UL << 30, GFP_KERNEL), 0);
		ASSERT_EQ(start, 4096 + i * 7);
		ref.store(start, start + 6, val(i + 1));
	}
	for (unsigned long i = 0; i < 500; i++) {
		ASSERT_EQ(mtree_alloc_rrange(&mt, &start, val(i + 1000), 5, 0, 1UL << 30, GFP_KERNEL), 0);
		ASSERT_EQ(start, (1UL << 30) - 4 - i * 5);
		ref.store(start, start + 4, val(i + 1000));
	}
	/* Free a hole and find it again from both sides. */
	for (unsigned long i = 100; i < 110; i++) {
		EXPECT_NE(mtree_erase(&mt, 4096 + i * 7), nullptr);
		ref.store(4096 + i * 7, 4096 + i * 7 + 6, nullptr);
	}
	ASSERT_EQ(mtree_alloc_range(&mt, &start, val(7777), 70, 4096, 1UL << 30, GFP_KERNEL), 0);
	EXPECT_EQ(start, 4096 + 100 * 7UL);
	ref.store(start, start + 69, val(7777));
	std::vector<range> got;
	ASSERT_EQ(check_tree(&mt, &got), "");
	ASSERT_EQ(got, ref.ranges());
	EXPECT_EQ(mtree_alloc_range(&mt, &start, val(1), 1UL << 31, 0, 1UL << 30, GFP_KERNEL), -EINVAL);
}

/* An in-order bulk load announced ahead, with the last-leaf fix at the end. */
TEST_P(MapleRandom, BulkLoad)
{
	/* Bulk loads fill a tree nobody reads yet; in RCU mode replaced nodes never return to the stock. */
	if (mt_in_rcu(&mt))
		GTEST_SKIP();
	for (unsigned long n : { 100UL, 1000UL, 3001UL }) {
		MA_STATE(mas, &mt, 0, 0);
		mtree_lock(&mt);
		ASSERT_EQ(mas_expected_entries(&mas, n), 0);
		for (unsigned long i = 0; i < n; i++) {
			mas_set_range(&mas, i * 10, i * 10 + 5);
			mas_store(&mas, val(i + 1));
			ASSERT_FALSE(mas_is_err(&mas));
			ref.store(i * 10, i * 10 + 5, val(i + 1));
		}
		mas_destroy(&mas);
		mtree_unlock(&mt);
		std::vector<range> got;
		ASSERT_EQ(check_tree(&mt, &got), "") << n;
		ASSERT_EQ(got, ref.ranges());
		mtree_destroy(&mt);
		mt_init_flags(&mt, GetParam());
		ref = model();
	}
}

std::string flag_name(const ::testing::TestParamInfo<unsigned int> &info)
{
	static const char *const names[] = { "Plain", "Gaps", "Rcu", "GapsRcu" };
	return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Flags, MapleRandom,
			 ::testing::Values(0u, (unsigned int)MT_FLAG_GAPS, (unsigned int)MT_FLAG_RCU,
					   (unsigned int)(MT_FLAG_GAPS | MT_FLAG_RCU)),
			 flag_name);

} // namespace
