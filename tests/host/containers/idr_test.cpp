/* IDR and IDA: ranges, cyclic allocation, replace, iteration, compact and bitmap chunks. */
#include <vatok/err.h>
#include <vatok/idr.h>

#include "containers_fixture.h"

namespace {

int item[16];

class IdrTest : public ContainersTest {
protected:
	void TearDown() override
	{
		idr_destroy(&idr);
		ContainersTest::TearDown();
	}
	DEFINE_IDR(idr);
};

TEST_F(IdrTest, AllocFindRemoveReplace)
{
	EXPECT_EQ(idr.idr_rt.xa_flags, 0x8000004u);
	EXPECT_EQ(idr_alloc(&idr, &item[0], 0, 0, GFP_KERNEL), 0);
	/* An IDR whose only ID is 0 keeps its leaf: the ID is not moved into the head. */
	EXPECT_TRUE(radix_tree_is_internal_node(idr.idr_rt.xa_head));
	EXPECT_EQ(idr_alloc(&idr, &item[1], 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc(&idr, &item[2], 10, 12, GFP_KERNEL), 10);
	EXPECT_EQ(idr_alloc(&idr, &item[3], 10, 12, GFP_KERNEL), 11);
	EXPECT_EQ(idr_alloc(&idr, &item[4], 10, 12, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_alloc(&idr, nullptr, 5, 6, GFP_KERNEL), 5); /* allocated, NULL pointer */
	EXPECT_EQ(idr_alloc(&idr, &item[4], 5, 6, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_find(&idr, 10), &item[2]);
	EXPECT_EQ(idr_find(&idr, 7), nullptr);

	EXPECT_EQ(idr_replace(&idr, &item[5], 10), &item[2]);
	EXPECT_EQ(idr_find(&idr, 10), &item[5]);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, &item[5], 7)), -ENOENT);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, &item[5], 1UL << 40)), -ENOENT);

	EXPECT_EQ(idr_remove(&idr, 5), nullptr); /* the NULL-pointer ID is freed */
	EXPECT_EQ(idr_alloc(&idr, &item[6], 5, 6, GFP_KERNEL), 5);
	EXPECT_EQ(idr_remove(&idr, 7), nullptr);
	EXPECT_EQ(idr_remove(&idr, 10), &item[5]);
	EXPECT_EQ(idr_alloc(&idr, &item[7], 2, 0, GFP_KERNEL), 2);

	int warnings = vatok_host::warning_count();
	EXPECT_EQ(idr_alloc(&idr, &item[0], -1, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(vatok_host::warning_count(), warnings + 1);
	EXPECT_EQ(idr_alloc(&idr, &item[0], INT_MAX, 0, GFP_KERNEL), INT_MAX); /* end 0: up to INT_MAX */
	EXPECT_EQ(idr_alloc(&idr, &item[0], INT_MAX, 0, GFP_KERNEL), -ENOSPC);
}

TEST_F(IdrTest, CyclicWrapsToStart)
{
	EXPECT_EQ(idr_alloc_cyclic(&idr, &item[0], 1, 4, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc_cyclic(&idr, &item[0], 1, 4, GFP_KERNEL), 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr, &item[0], 1, 4, GFP_KERNEL), 3);
	idr_remove(&idr, 1);
	EXPECT_EQ(idr_alloc_cyclic(&idr, &item[0], 1, 4, GFP_KERNEL), 1); /* wrapped */
	EXPECT_EQ(idr_alloc_cyclic(&idr, &item[0], 1, 4, GFP_KERNEL), -ENOSPC);
}

TEST_F(IdrTest, BaseAndIteration)
{
	struct idr based;
	idr_init_base(&based, 100);
	EXPECT_EQ(idr_alloc(&based, &item[0], 0, 0, GFP_KERNEL), 100);
	EXPECT_EQ(idr_alloc(&based, &item[1], 0, 0, GFP_KERNEL), 101);
	EXPECT_EQ(idr_find(&based, 100), &item[0]);
	EXPECT_EQ(idr_find(&based, 5), nullptr); /* below the base: a huge index */
	u32 nextid = 0;
	EXPECT_EQ(idr_alloc_u32(&based, &item[2], &nextid, 50, GFP_KERNEL), -ENOSPC);
	int id;

	int ids[3];
	int n = 0;
	void *entry;
	idr_for_each_entry(&based, entry, id) {
		ASSERT_LT(n, 3);
		ids[n++] = id;
	}
	EXPECT_EQ(n, 2);
	EXPECT_EQ(ids[1], 101);
	auto count = [](int id, void *p, void *data) -> int {
		(*(int *)data)++;
		return id == 101 ? 7 : 0;
	};
	int calls = 0;
	EXPECT_EQ(idr_for_each(&based, count, &calls), 7);
	EXPECT_EQ(calls, 2);
	idr_destroy(&based);
	EXPECT_TRUE(idr_is_empty(&based));
}

TEST_F(IdrTest, RandomAgainstReference)
{
	std::mt19937 rng(77);
	std::set<int> taken;
	for (int op = 0; op < 4000; op++) {
		int start = rng() % 500, end = start + 1 + rng() % 300;
		if (rng() % 3) {
			int id = idr_alloc(&idr, &item[start % 16], start, end, GFP_KERNEL);
			int expect = start;
			while (expect < end && taken.count(expect))
				expect++;
			if (expect == end) {
				ASSERT_EQ(id, -ENOSPC);
			} else {
				ASSERT_EQ(id, expect);
				taken.insert(id);
			}
		} else if (!taken.empty()) {
			auto it = taken.lower_bound(start);
			if (it == taken.end())
				it = taken.begin();
			ASSERT_NE(idr_remove(&idr, *it), nullptr);
			taken.erase(it);
		}
	}
	int next = 0;
	for (int want : taken) {
		ASSERT_NE(idr_get_next(&idr, &next), nullptr);
		ASSERT_EQ(next, want);
		next++;
	}
	EXPECT_EQ(idr_get_next(&idr, &next), nullptr);
}

class IdaTest : public ContainersTest {
protected:
	void TearDown() override
	{
		ida_destroy(&ida);
		EXPECT_TRUE(ida_is_empty(&ida));
		ContainersTest::TearDown();
	}
	DEFINE_IDA(ida);
};

TEST_F(IdaTest, CompactChunkAndConversion)
{
	EXPECT_EQ(ida.xa.xa_flags, 0x8000005u);
	EXPECT_EQ(ida_alloc_range(&ida, 0, 0, GFP_KERNEL), 0);
	EXPECT_TRUE(xa_is_value(ida.xa.xa_head));
	EXPECT_EQ(xa_to_value(ida.xa.xa_head), 1UL);
	EXPECT_EQ(ida_alloc_range(&ida, 0, 0, GFP_KERNEL), -ENOSPC);

	for (int i = 1; i < 63; i++)
		ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), i);
	EXPECT_TRUE(xa_is_value(xa_load(&ida.xa, 0)));
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 63); /* bit 63 needs the bitmap */
	void *chunk = xa_load(&ida.xa, 0);
	ASSERT_FALSE(xa_is_value(chunk));
	ida_free(&ida, 63);
	EXPECT_EQ(xa_load(&ida.xa, 0), chunk); /* a bitmap is freed only when empty */
	EXPECT_EQ(ida_alloc_min(&ida, 2000, GFP_KERNEL), 2000);
	EXPECT_EQ(ida_alloc_range(&ida, 5, 70, GFP_KERNEL), 63);
	EXPECT_EQ(ida_alloc_max(&ida, 62, GFP_KERNEL), -ENOSPC);
}

TEST_F(IdaTest, FreeErrors)
{
	EXPECT_EQ(ida_alloc_range(&ida, 0x80000000u, ~0u, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 0);
	vatok_host::take_log();
	int warnings = vatok_host::warning_count();
	ida_free(&ida, 5);
	EXPECT_EQ(vatok_host::warning_count(), warnings + 1);
	EXPECT_NE(vatok_host::take_log().find("ida_free called for id=5 which is not allocated."), std::string::npos);
	ida_free(&ida, 0x80000000u); /* ignored, no warning */
	ida_free(&ida, 5000);
	EXPECT_EQ(vatok_host::warning_count(), warnings + 2);
	EXPECT_EQ(xa_to_value(ida.xa.xa_head), 1UL); /* unchanged */
}

TEST_F(IdaTest, RandomAgainstReference)
{
	std::mt19937 rng(5);
	std::set<unsigned int> taken;
	for (int op = 0; op < 6000; op++) {
		unsigned int min = rng() % 3000, max = min + rng() % 1500;
		if (rng() % 3) {
			int id = ida_alloc_range(&ida, min, max, GFP_KERNEL);
			unsigned int expect = min;
			while (expect <= max && taken.count(expect))
				expect++;
			if (expect > max) {
				ASSERT_EQ(id, -ENOSPC);
			} else {
				ASSERT_EQ(id, (int)expect);
				taken.insert(id);
			}
		} else if (!taken.empty()) {
			auto it = taken.lower_bound(min);
			if (it == taken.end())
				it = taken.begin();
			ida_free(&ida, *it);
			taken.erase(it);
		}
	}
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

} // namespace
