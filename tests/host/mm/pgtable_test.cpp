/* Kinds of page-table entries and the clearing of kernel leaves. */
#include <gtest/gtest.h>

#include <asm/pgtable.h>

TEST(Pgtable, EntryKinds)
{
	struct {
		u64 v;
		bool huge;
	} cases[] = {
		{ 0, false },
		{ 0x1000 | _PAGE_PRESENT | _PAGE_RW, false }, /* a table */
		{ 0x200000 | _PAGE_PRESENT | _PAGE_PSE, true },
		{ 0x200000 | _PAGE_PSE, true },		/* not present */
		{ 0x1000, true },			/* swapped-out style */
	};
	for (auto &c : cases) {
		EXPECT_EQ(pmd_huge(pmd_t{ c.v }), c.huge) << std::hex << c.v;
		EXPECT_EQ(pud_huge(pud_t{ c.v }), c.huge) << std::hex << c.v;
	}
}

TEST(Pgtable, ClearingLeaves)
{
	pmd_t table{ 0x1000 | _PAGE_PRESENT };
	pmd_t leaf{ 0x200000 | _PAGE_PRESENT | _PAGE_PSE };
	EXPECT_EQ(pmd_clear_huge(&table), 0);
	EXPECT_EQ(pmd_val(table), 0x1000 | _PAGE_PRESENT);
	EXPECT_EQ(pmd_clear_huge(&leaf), 1);
	EXPECT_TRUE(pmd_none(leaf));

	pud_t absent{ 0x40000000 | _PAGE_PSE };
	pud_t big{ 0x40000000 | _PAGE_PSE | _PAGE_PRESENT };
	EXPECT_EQ(pud_clear_huge(&absent), 0);
	EXPECT_EQ(pud_clear_huge(&big), 1);
	EXPECT_TRUE(pud_none(big));

	pte_t pte{ 0x5000 | _PAGE_PRESENT | _PAGE_ACCESSED };
	EXPECT_TRUE(ptep_test_and_clear_young(&pte));
	EXPECT_EQ(pte_val(pte), 0x5000 | _PAGE_PRESENT);
	EXPECT_FALSE(ptep_test_and_clear_young(&pte));
}
