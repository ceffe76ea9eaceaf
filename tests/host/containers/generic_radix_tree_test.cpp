/* Generic radix tree: growth, lookups past the depth, racing allocation, sparse iteration. */
#include <vatok/generic-radix-tree.h>

#include "containers_fixture.h"

namespace {

class GenradixTest : public ContainersTest {
protected:
	void TearDown() override
	{
		__genradix_free(&radix);
		EXPECT_EQ(radix.root, nullptr);
		ContainersTest::TearDown();
	}

	unsigned long depth() const { return (unsigned long)radix.root & 7; }
	struct genradix_node *top() const { return (struct genradix_node *)((unsigned long)radix.root & ~7UL); }

	struct __genradix radix = { nullptr };
};

TEST_F(GenradixTest, GrowsFromOneLeaf)
{
	long base = vatok_host::live_allocations();
	u8 *p0 = (u8 *)__genradix_ptr_alloc(&radix, 0, GFP_KERNEL);
	ASSERT_NE(p0, nullptr);
	EXPECT_EQ(depth(), 0u);
	EXPECT_EQ((void *)top(), (void *)p0);
	EXPECT_EQ(vatok_host::live_allocations(), base + 1);
	EXPECT_EQ(__genradix_ptr(&radix, 4095), p0 + 4095);
	EXPECT_EQ(__genradix_ptr(&radix, 4096), nullptr); /* beyond depth 0 */

	p0[10] = 0x5a;
	u8 *p1 = (u8 *)__genradix_ptr_alloc(&radix, 4096, GFP_KERNEL);
	ASSERT_NE(p1, nullptr);
	EXPECT_EQ(depth(), 1u);
	EXPECT_EQ((void *)top()->children[0], (void *)p0); /* the old leaf is child 0 */
	EXPECT_EQ(__genradix_ptr(&radix, 10), p0 + 10);
	EXPECT_EQ(p0[10], 0x5a);
	EXPECT_EQ(*p1, 0); /* pages come zeroed */
	EXPECT_EQ(vatok_host::live_allocations(), base + 3);

	/* A gap: the leaf for 1 MiB exists, the one before it does not. */
	ASSERT_NE(__genradix_ptr_alloc(&radix, 1UL << 20, GFP_KERNEL), nullptr);
	EXPECT_EQ(__genradix_ptr(&radix, (1UL << 20) - 1), nullptr);
	EXPECT_EQ(__genradix_ptr(&radix, 2UL << 20), nullptr);

	/* Growing by several levels at once (1 GiB needs depth 3). */
	u8 *far = (u8 *)__genradix_ptr_alloc(&radix, (1UL << 30) + 7, GFP_KERNEL);
	ASSERT_NE(far, nullptr);
	EXPECT_EQ(depth(), 3u);
	EXPECT_EQ(__genradix_ptr(&radix, (1UL << 30) + 7), far);
	EXPECT_EQ(__genradix_ptr(&radix, 10), p0 + 10);
	EXPECT_EQ(__genradix_ptr(&radix, ~0UL), nullptr);
}

TEST_F(GenradixTest, AllocationFailureLeavesTreeAlone)
{
	ASSERT_NE(__genradix_ptr_alloc(&radix, 0, GFP_KERNEL), nullptr);
	struct genradix_root *before = radix.root;
	long live = vatok_host::live_allocations();
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(__genradix_ptr_alloc(&radix, 8192, GFP_KERNEL), nullptr);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(radix.root, before);
	EXPECT_EQ(vatok_host::live_allocations(), live);

	/* The top page of a growth can be published before a later page fails. */
	vatok_host::fail_allocations_after(1);
	EXPECT_EQ(__genradix_prealloc(&radix, 3 * 4096, GFP_KERNEL), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(__genradix_prealloc(&radix, 3 * 4096, GFP_KERNEL), 0);
	for (size_t off = 0; off < 3 * 4096; off += 4096)
		EXPECT_NE(__genradix_ptr(&radix, off), nullptr);
}

struct obj {
	u64 a[8]; /* 64 bytes: 64 objects per page */
};

TEST_F(GenradixTest, TypedIterationSkipsMissingPages)
{
	struct genradix<obj> *typed = (struct genradix<obj> *)&radix;
	constexpr size_t per_page = 4096 / sizeof(obj);
	const size_t far_idx = ((1UL << 20) / 4096) * per_page; /* first object at 1 MiB */

	ASSERT_NE(genradix_ptr_alloc(typed, 0, GFP_KERNEL), nullptr);
	obj *o = genradix_ptr_alloc(typed, far_idx + 1, GFP_KERNEL);
	ASSERT_NE(o, nullptr);
	o->a[0] = 42;

	std::vector<size_t> seen;
	struct genradix_iter iter = genradix_iter_init(typed, 0);
	obj *cur;
	while ((cur = genradix_iter_peek(&iter, typed))) {
		EXPECT_EQ(cur, genradix_ptr(typed, iter.pos));
		seen.push_back(iter.pos);
		genradix_iter_advance(&iter, typed);
	}
	ASSERT_EQ(seen.size(), 2 * per_page);
	EXPECT_EQ(seen[per_page - 1], per_page - 1);
	EXPECT_EQ(seen[per_page], far_idx);
	EXPECT_EQ(genradix_ptr(typed, far_idx + 1)->a[0], 42u);

	/* Starting inside the gap lands on the next page; past the end is NULL. */
	iter = genradix_iter_init(typed, 5 * per_page);
	EXPECT_NE(genradix_iter_peek(&iter, typed), nullptr);
	EXPECT_EQ(iter.pos, far_idx);
	iter = genradix_iter_init(typed, far_idx + per_page);
	EXPECT_EQ(genradix_iter_peek(&iter, typed), nullptr);
}

TEST_F(GenradixTest, EmptyTree)
{
	struct genradix_iter iter = { 0, 0 };
	EXPECT_EQ(__genradix_ptr(&radix, 0), nullptr);
	EXPECT_EQ(__genradix_iter_peek(&iter, &radix, 1), nullptr);
	long live = vatok_host::live_allocations();
	__genradix_free(&radix);
	EXPECT_EQ(radix.root, nullptr);
	EXPECT_EQ(vatok_host::live_allocations(), live);
}

} // namespace
