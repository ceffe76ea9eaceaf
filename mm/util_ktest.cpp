/*
 * The small memory services: const strings that are never copied,
 * kvmalloc staying with kmalloc up to a page and refusing absurd sizes,
 * overflow-checked vmalloc arrays, random pages inside their range, and
 * the description of a vmalloc pointer in reports.
 */
#include <asm/page_types.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/limits.h>
#include <vatok/mm.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/vmalloc.h>

static void const_strings_are_shared(struct ktest *test)
{
	static const char literal[] = "read-only";
	char stack_copy[] = "on the stack";

	const char *same = kstrdup_const(literal, GFP_KERNEL);
	KTEST_EXPECT_EQ(test, same, literal);
	kfree_const(same);

	const char *copy = kstrdup_const(stack_copy, GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, copy);
	KTEST_EXPECT_NE(test, copy, (const char *)stack_copy);
	KTEST_EXPECT_STREQ(test, copy, "on the stack");
	kfree_const(copy);

	char *cut = kstrndup("abcdef", 3, GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, cut);
	KTEST_EXPECT_STREQ(test, cut, "abc");
	kfree(cut);
}

static void kvmalloc_sizes(struct ktest *test)
{
	void *small = kvmalloc(PAGE_SIZE, GFP_KERNEL);

	KTEST_ASSERT_NOT_NULL(test, small);
	KTEST_EXPECT_FALSE(test, is_vmalloc_addr(small));
	/* Shrinking keeps the buffer; growing moves the contents. */
	KTEST_EXPECT_EQ(test, kvrealloc(small, PAGE_SIZE, 16, GFP_KERNEL), small);
	memset(small, 0x5a, PAGE_SIZE);
	unsigned char *big = (unsigned char *)kvrealloc(small, PAGE_SIZE, 8 * PAGE_SIZE, GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, big);
	KTEST_EXPECT_EQ(test, big[PAGE_SIZE - 1], 0x5a);
	kvfree(big);

	KTEST_EXPECT_NULL(test, kvmalloc(1UL << 31, GFP_KERNEL | __GFP_NOWARN));

	/* Arrays: n * size must not wrap. */
	KTEST_EXPECT_NULL(test, vmalloc_array(ULONG_MAX / 2 + 1, 2));
	unsigned long *zeroed = (unsigned long *)vcalloc(3 * PAGE_SIZE / sizeof(unsigned long), sizeof(unsigned long));
	KTEST_ASSERT_NOT_NULL(test, zeroed);
	KTEST_EXPECT_EQ(test, zeroed[3 * PAGE_SIZE / sizeof(unsigned long) - 1], 0UL);
	vfree(zeroed);
}

static void random_pages_stay_in_range(struct ktest *test)
{
	KTEST_EXPECT_EQ(test, randomize_page(0x10000, PAGE_SIZE - 1), 0x10000UL);
	for (int i = 0; i < 64; i++) {
		unsigned long p = randomize_page(0x1001, 0x3000);

		KTEST_EXPECT_GE(test, p, 0x2000UL);
		KTEST_EXPECT_LT(test, p, 0x4000UL);
		KTEST_EXPECT_EQ(test, p & ~PAGE_MASK, 0UL);
	}
	/* A range that would wrap ends at the top of the address space. */
	unsigned long top = randomize_page(ULONG_MAX & PAGE_MASK, ULONG_MAX);
	KTEST_EXPECT_EQ(test, top, ULONG_MAX & PAGE_MASK);
}

static void vmalloc_pointers_are_described(struct ktest *test)
{
	char *p = (char *)vmalloc(3 * PAGE_SIZE);

	KTEST_ASSERT_NOT_NULL(test, p);
	/* Into the middle of the last page: rounded up, that is the guard page, still the area. */
	KTEST_EXPECT_TRUE(test, vmalloc_dump_obj(p + 2 * PAGE_SIZE + 100));
	KTEST_EXPECT_TRUE(test, vmalloc_dump_obj(p));
	vfree(p);

	struct page *page = alloc_page(GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, page);
	KTEST_EXPECT_FALSE(test, vmalloc_dump_obj(page_address(page)));
	__free_page(page);
}

static struct ktest_case util_cases[] = {
	KTEST_CASE(const_strings_are_shared),
	KTEST_CASE(kvmalloc_sizes),
	KTEST_CASE(random_pages_stay_in_range),
	KTEST_CASE(vmalloc_pointers_are_described),
	{},
};

KTEST_SUITE(mm_util, util_cases);
