/*
 * In-kernel checks of the XArray and the IDR on the real allocator, locks
 * and RCU: tree growth and shrinking, multi-index ranges, marks, ID
 * allocation, and a bulk run whose nodes must all come back.
 */
#include <vatok/idr.h>
#include <vatok/ktest.h>
#include <vatok/xarray.h>

namespace {

void *V(unsigned long v)
{
	return xa_mk_value(v);
}

void xarray_store_load_erase(struct ktest *test)
{
	DEFINE_XARRAY(xa);

	KTEST_EXPECT_NULL(test, xa_store(&xa, 0, V(0), GFP_KERNEL));
	KTEST_EXPECT_EQ(test, xa.xa_head, V(0));
	KTEST_EXPECT_NULL(test, xa_store(&xa, 1UL << 30, V(1), GFP_KERNEL));
	KTEST_EXPECT_TRUE(test, xa_is_node(xa.xa_head));
	KTEST_EXPECT_EQ(test, xa_load(&xa, 1UL << 30), V(1));
	KTEST_EXPECT_NULL(test, xa_load(&xa, 12345));
	KTEST_EXPECT_EQ(test, xa_erase(&xa, 1UL << 30), V(1));
	KTEST_EXPECT_EQ(test, xa.xa_head, V(0));
	KTEST_EXPECT_EQ(test, xa_erase(&xa, 0), V(0));
	KTEST_EXPECT_TRUE(test, xa_empty(&xa));
	KTEST_EXPECT_EQ(test, xa_err(xa_store(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL)), -EINVAL);
}

void xarray_ranges_and_marks(struct ktest *test)
{
	DEFINE_XARRAY(xa);
	unsigned long index = 0;

	KTEST_ASSERT_NULL(test, xa_store_range(&xa, 5, 131, V(7), GFP_KERNEL));
	KTEST_EXPECT_EQ(test, xa_load(&xa, 100), V(7));
	KTEST_EXPECT_EQ(test, xa_get_order(&xa, 100), 6);
	xa_set_mark(&xa, 100, XA_MARK_1);
	KTEST_EXPECT_TRUE(test, xa_get_mark(&xa, 64, XA_MARK_1));
	KTEST_EXPECT_EQ(test, xa_find(&xa, &index, ULONG_MAX, XA_MARK_1), V(7));
	KTEST_EXPECT_EQ(test, index, 64UL);
	KTEST_EXPECT_EQ(test, xa_erase(&xa, 127), V(7));
	KTEST_EXPECT_FALSE(test, xa_marked(&xa, XA_MARK_1));
	KTEST_EXPECT_EQ(test, xa_load(&xa, 128), V(7));
	xa_destroy(&xa);
	KTEST_EXPECT_TRUE(test, xa_empty(&xa));
}

void xarray_alloc(struct ktest *test)
{
	DEFINE_XARRAY_ALLOC1(xa);
	u32 id, next = 0;

	KTEST_EXPECT_EQ(test, xa_alloc(&xa, &id, V(1), xa_limit_32b, GFP_KERNEL), 0);
	KTEST_EXPECT_EQ(test, id, 1U);
	KTEST_EXPECT_EQ(test, xa_alloc(&xa, &id, V(2), XA_LIMIT(1, 1), GFP_KERNEL), -EBUSY);
	next = 0xffffffffu;
	KTEST_EXPECT_EQ(test, xa_alloc_cyclic(&xa, &id, V(3), xa_limit_32b, &next, GFP_KERNEL), 0);
	KTEST_EXPECT_EQ(test, next, 0U);
	KTEST_EXPECT_EQ(test, xa_alloc_cyclic(&xa, &id, V(4), xa_limit_32b, &next, GFP_KERNEL), 1);
	KTEST_EXPECT_EQ(test, id, 2U);
	xa_destroy(&xa);
}

void xarray_bulk(struct ktest *test)
{
	DEFINE_XARRAY(xa);
	unsigned long index;
	void *entry;
	unsigned long n = 0;

	for (unsigned long i = 0; i < 20000; i += 3)
		KTEST_ASSERT_NULL(test, xa_store(&xa, i * 37, V(i), GFP_KERNEL));
	xa_for_each(&xa, index, entry) {
		if (entry != V(index / 37))
			KTEST_FAIL(test, "index %lu holds the wrong entry", index);
		n++;
	}
	KTEST_EXPECT_EQ(test, n, 6667UL);
	for (unsigned long i = 0; i < 20000; i += 3)
		KTEST_ASSERT_EQ(test, xa_erase(&xa, i * 37), V(i));
	KTEST_EXPECT_TRUE(test, xa_empty(&xa));
	rcu_barrier();
}

void idr_basic(struct ktest *test)
{
	DEFINE_IDR(idr);
	static int objs[4];

	KTEST_EXPECT_EQ(test, idr_alloc(&idr, &objs[0], 0, 0, GFP_KERNEL), 0);
	KTEST_EXPECT_EQ(test, idr_alloc(&idr, &objs[1], 0, 0, GFP_KERNEL), 1);
	KTEST_EXPECT_EQ(test, idr_alloc(&idr, &objs[2], 1000, 1001, GFP_KERNEL), 1000);
	KTEST_EXPECT_EQ(test, idr_alloc(&idr, &objs[3], 1000, 1001, GFP_KERNEL), -ENOSPC);
	KTEST_EXPECT_EQ(test, idr_find(&idr, 1000), (void *)&objs[2]);
	KTEST_EXPECT_EQ(test, idr_remove(&idr, 1), (void *)&objs[1]);
	KTEST_EXPECT_EQ(test, idr_alloc(&idr, &objs[3], 0, 0, GFP_KERNEL), 1);
	KTEST_EXPECT_EQ(test, idr_alloc_cyclic(&idr, &objs[3], 0, 3, GFP_KERNEL), 2);
	KTEST_EXPECT_EQ(test, idr_alloc_cyclic(&idr, &objs[3], 0, 3, GFP_KERNEL), -ENOSPC);
	idr_destroy(&idr);
	KTEST_EXPECT_TRUE(test, idr_is_empty(&idr));
}

void ida_basic(struct ktest *test)
{
	DEFINE_IDA(ida);

	for (int i = 0; i < 100; i++)
		KTEST_ASSERT_EQ(test, ida_alloc(&ida, GFP_KERNEL), i);
	ida_free(&ida, 40);
	KTEST_EXPECT_EQ(test, ida_alloc(&ida, GFP_KERNEL), 40);
	KTEST_EXPECT_EQ(test, ida_alloc_range(&ida, 5, 99, GFP_KERNEL), -ENOSPC);
	ida_destroy(&ida);
	KTEST_EXPECT_TRUE(test, ida_is_empty(&ida));
}

const struct ktest_case xarray_cases[] = {
	KTEST_CASE(xarray_store_load_erase),
	KTEST_CASE(xarray_ranges_and_marks),
	KTEST_CASE(xarray_alloc),
	KTEST_CASE(xarray_bulk),
	KTEST_CASE(idr_basic),
	KTEST_CASE(ida_basic),
	{},
};

} // namespace

KTEST_SUITE(xarray, xarray_cases);
