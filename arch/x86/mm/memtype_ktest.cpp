/*
 * The memory-type registry on the running machine: the untracked ISA hole,
 * device ranges with overlaps, conflicts and tail frees, RAM pages typed
 * through their flags, and ranges that mix RAM with the first megabyte.
 */
#include <asm/memtype.h>
#include <asm/page_types.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>

/* In the PCI hole below 4 GiB: never RAM on the test machine. */
#define DEV 0xfd000000ULL

static void isa_hole_is_untracked_write_back(struct ktest *test)
{
	enum page_cache_mode got = _PAGE_CACHE_MODE_UC;

	KTEST_ASSERT_TRUE(test, pat_enabled());
	KTEST_EXPECT_EQ(test, memtype_reserve(0xa0000, 0x100000, _PAGE_CACHE_MODE_UC, &got), 0);
	KTEST_EXPECT_EQ(test, (int)got, (int)_PAGE_CACHE_MODE_WB);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(0xa0000), (int)_PAGE_CACHE_MODE_WB);
	KTEST_EXPECT_EQ(test, memtype_free(0xa0000, 0x100000), 0);
}

static void device_ranges_agree_or_conflict(struct ktest *test)
{
	enum page_cache_mode got;

	KTEST_ASSERT_EQ(test, memtype_reserve(DEV, DEV + 0x2000, _PAGE_CACHE_MODE_WC, nullptr), 0);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(DEV + 0x1000), (int)_PAGE_CACHE_MODE_WC);

	/* Another type over it: refused, unless the caller takes the recorded one. */
	KTEST_EXPECT_EQ(test, memtype_reserve(DEV + 0x1000, DEV + 0x3000, _PAGE_CACHE_MODE_UC_MINUS, nullptr), -EBUSY);
	KTEST_EXPECT_EQ(test, memtype_reserve(DEV + 0x1000, DEV + 0x3000, _PAGE_CACHE_MODE_UC_MINUS, &got), 0);
	KTEST_EXPECT_EQ(test, (int)got, (int)_PAGE_CACHE_MODE_WC);
	KTEST_EXPECT_EQ(test, memtype_free(DEV + 0x1000, DEV + 0x3000), 0);

	/* Freeing the tail keeps the head recorded. */
	KTEST_EXPECT_EQ(test, memtype_free(DEV + 0x1000, DEV + 0x2000), 0);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(DEV), (int)_PAGE_CACHE_MODE_WC);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(DEV + 0x1000), (int)_PAGE_CACHE_MODE_UC_MINUS);
	KTEST_EXPECT_EQ(test, memtype_free(DEV, DEV + 0x1000), 0);
	KTEST_EXPECT_EQ(test, memtype_free(DEV, DEV + 0x1000), -EINVAL);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(DEV), (int)_PAGE_CACHE_MODE_UC_MINUS);
}

static void ram_pages_carry_their_type(struct ktest *test)
{
	/*
	 * A page above the first megabyte, which never counts as RAM here: the
	 * low frames sit in an unmovable pageblock and are handed out first.
	 * A whole pageblock cannot come from there.
	 */
	struct page *page = alloc_pages(GFP_KERNEL, pageblock_order);
	enum page_cache_mode got;

	KTEST_ASSERT_NOT_NULL(test, page);
	u64 pa = (u64)page_to_pfn(page) << PAGE_SHIFT;

	KTEST_EXPECT_EQ(test, memtype_reserve(pa, pa + PAGE_SIZE, _PAGE_CACHE_MODE_WC, &got), 0);
	KTEST_EXPECT_EQ(test, (int)got, (int)_PAGE_CACHE_MODE_WC);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(pa), (int)_PAGE_CACHE_MODE_WC);
	/* RAM reservations do not stack. */
	KTEST_EXPECT_EQ(test, memtype_reserve(pa, pa + PAGE_SIZE, _PAGE_CACHE_MODE_WC, nullptr), -EBUSY);
	KTEST_EXPECT_EQ(test, memtype_free(pa, pa + PAGE_SIZE), 0);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(pa), (int)_PAGE_CACHE_MODE_WB);
	KTEST_EXPECT_EQ(test, memtype_reserve(pa, pa + PAGE_SIZE, _PAGE_CACHE_MODE_WP, &got), -EINVAL);
	KTEST_EXPECT_EQ(test, (int)got, (int)_PAGE_CACHE_MODE_UC_MINUS);
	__free_pages(page, pageblock_order);

	/* From inside the first megabyte into RAM is mixed; from 1 MiB on it is RAM. */
	KTEST_EXPECT_EQ(test, memtype_reserve(0xff000, 0x101000, _PAGE_CACHE_MODE_UC_MINUS, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(test, memtype_reserve(0x100000, 0x101000, _PAGE_CACHE_MODE_UC_MINUS, nullptr), 0);
	KTEST_EXPECT_EQ(test, memtype_free(0x100000, 0x101000), 0);
}

static void write_back_follows_the_range_registers(struct ktest *test)
{
	enum page_cache_mode got = _PAGE_CACHE_MODE_WB;

	/* The range registers leave the PCI hole uncached: write-back is recorded UC-. */
	KTEST_ASSERT_EQ(test, memtype_reserve(DEV, DEV + 0x1000, _PAGE_CACHE_MODE_WB, &got), 0);
	KTEST_EXPECT_EQ(test, (int)got, (int)_PAGE_CACHE_MODE_UC_MINUS);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(DEV), (int)_PAGE_CACHE_MODE_UC_MINUS);
	KTEST_EXPECT_EQ(test, memtype_free(DEV, DEV + 0x1000), 0);
}

static void io_reservations_refuse_a_weaker_grant(struct ktest *test)
{
	enum page_cache_mode type = _PAGE_CACHE_MODE_UC_MINUS;

	KTEST_ASSERT_EQ(test, arch_io_reserve_memtype_wc(DEV, 0x2000), 0);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(DEV + 0x1000), (int)_PAGE_CACHE_MODE_WC);
	/* UC- asked over WC: the WC grant will do. */
	KTEST_EXPECT_EQ(test, memtype_reserve_io(DEV, DEV + 0x1000, &type), 0);
	KTEST_EXPECT_EQ(test, (int)type, (int)_PAGE_CACHE_MODE_WC);
	memtype_free_io(DEV, DEV + 0x1000);
	/* WT asked over WC is refused, and leaves nothing behind. */
	type = _PAGE_CACHE_MODE_WT;
	KTEST_EXPECT_EQ(test, memtype_reserve_io(DEV, DEV + 0x1000, &type), -EBUSY);
	arch_io_free_memtype_wc(DEV, 0x2000);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(DEV), (int)_PAGE_CACHE_MODE_UC_MINUS);
	KTEST_EXPECT_EQ(test, memtype_free(DEV, DEV + 0x1000), -EINVAL);
}

static struct ktest_case memtype_cases[] = {
	KTEST_CASE(write_back_follows_the_range_registers),
	KTEST_CASE(io_reservations_refuse_a_weaker_grant),
	KTEST_CASE(isa_hole_is_untracked_write_back),
	KTEST_CASE(device_ranges_agree_or_conflict),
	KTEST_CASE(ram_pages_carry_their_type),
	{},
};

KTEST_SUITE(memtype, memtype_cases);
