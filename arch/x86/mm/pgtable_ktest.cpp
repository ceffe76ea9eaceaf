/*
 * Page-table pages and entry operations over the real page allocator:
 * top-level tables carry the kernel half and sit on the list of all
 * tables exactly while they live; access-flag updates write only what
 * they must; kernel leaves are refused over tables; removing the tables
 * below a kernel entry gives every page back.
 */
#include <asm/fixmap.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>

#include "../../../mm/page_alloc_ktest.h"

static bool on_pgd_list(pgd_t *pgd)
{
	struct page *page;

	list_for_each_entry(page, &pgd_list, lru)
		if (page_address(page) == (void *)pgd)
			return true;
	return false;
}

static void top_level_tables(struct ktest *test)
{
	KTEST_ASSERT_GT(test, page_alloc_ktest_setup(), 0UL);
	struct mm_struct mm = {};
	unsigned long free_before = global_zone_page_state(NR_FREE_PAGES);

	pgd_t *pgd = pgd_alloc(&mm);
	KTEST_ASSERT_NOT_NULL(test, pgd);
	KTEST_EXPECT_EQ(test, mm.pgd, pgd);
	KTEST_EXPECT_TRUE(test, on_pgd_list(pgd));
	KTEST_EXPECT_EQ(test, pgd_page_get_mm(virt_to_page(pgd)), &mm);

	bool user_half_empty = true, kernel_half_copied = true;
	for (unsigned long i = 0; i < KERNEL_PGD_BOUNDARY; i++)
		user_half_empty &= pgd_val(pgd[i]) == 0;
	for (unsigned long i = KERNEL_PGD_BOUNDARY; i < PTRS_PER_PGD; i++)
		kernel_half_copied &= pgd_val(pgd[i]) == pgd_val(init_top_pgt[i]);
	KTEST_EXPECT_TRUE(test, user_half_empty);
	KTEST_EXPECT_TRUE(test, kernel_half_copied);
	/* The image's slot is in the kernel half and never empty. */
	KTEST_EXPECT_NE(test, pgd_val(pgd[PTRS_PER_PGD - 1]), 0ULL);

	pgd_free(&mm, pgd);
	KTEST_EXPECT_FALSE(test, on_pgd_list(pgd));
	drain_local_pages(nullptr);
	KTEST_EXPECT_EQ(test, global_zone_page_state(NR_FREE_PAGES), free_before);
}

static void user_page_tables_are_counted(struct ktest *test)
{
	KTEST_ASSERT_GT(test, page_alloc_ktest_setup(), 0UL);
	unsigned long tables = global_zone_page_state(NR_PAGETABLE);
	struct page *page = pte_alloc_one(nullptr);

	KTEST_ASSERT_NOT_NULL(test, page);
	KTEST_EXPECT_TRUE(test, PageTable(page));
	KTEST_EXPECT_EQ(test, global_zone_page_state(NR_PAGETABLE), tables + 1);
	bool zeroed = true;
	for (int i = 0; i < PTRS_PER_PTE; i++)
		zeroed &= pte_val(((pte_t *)page_address(page))[i]) == 0;
	KTEST_EXPECT_TRUE(test, zeroed);

	pagetable_pte_dtor(page);
	KTEST_EXPECT_FALSE(test, PageTable(page));
	KTEST_EXPECT_EQ(test, global_zone_page_state(NR_PAGETABLE), tables);
	__free_page(page);
}

static void access_flags_write_only_a_dirtying_change(struct ktest *test)
{
	const pteval_t old = 0x5000 | _PAGE_PRESENT;
	struct {
		const char *what;
		pteval_t entry;
		int dirty;
		int changed;
		pteval_t stored;
	} cases[] = {
		{ "identical", old, 1, 0, old },
		{ "different, not dirty", old | _PAGE_ACCESSED, 0, 1, old },
		{ "different, dirty", old | _PAGE_ACCESSED | _PAGE_DIRTY, 1, 1, old | _PAGE_ACCESSED | _PAGE_DIRTY },
	};
	for (auto &c : cases) {
		pte_t pte = __pte(old);
		pmd_t pmd = __pmd(old | _PAGE_PSE);
		pud_t pud = __pud(old | _PAGE_PSE);

		KTEST_EXPECT_EQ(test, ptep_set_access_flags(nullptr, 0, &pte, __pte(c.entry), c.dirty), c.changed);
		KTEST_EXPECT_EQ(test, pte_val(pte), c.stored);
		KTEST_EXPECT_EQ(test, pmdp_set_access_flags(nullptr, 0, &pmd, __pmd(c.entry | _PAGE_PSE), c.dirty),
				c.changed);
		KTEST_EXPECT_EQ(test, pmd_val(pmd), c.stored | _PAGE_PSE);
		KTEST_EXPECT_EQ(test, pudp_set_access_flags(nullptr, 0, &pud, __pud(c.entry | _PAGE_PSE), c.dirty),
				c.changed);
		KTEST_EXPECT_EQ(test, pud_val(pud), c.stored | _PAGE_PSE);
	}

	pmd_t young = __pmd(0x200000 | _PAGE_PRESENT | _PAGE_PSE | _PAGE_ACCESSED);
	KTEST_EXPECT_EQ(test, pmdp_test_and_clear_young(nullptr, 0, &young), 1);
	KTEST_EXPECT_EQ(test, pmdp_test_and_clear_young(nullptr, 0, &young), 0);
	KTEST_EXPECT_EQ(test, pmd_val(young), 0x200000 | _PAGE_PRESENT | _PAGE_PSE);
}

static void invalidating_a_leaf_inverts_its_frame(struct ktest *test)
{
	const pmdval_t v = 0x40200000 | _PAGE_PRESENT | _PAGE_RW | _PAGE_PSE | _PAGE_GLOBAL | _PAGE_DIRTY;
	pmd_t pmd = __pmd(v);
	pmd_t old = pmdp_invalidate_ad(nullptr, 0, &pmd);

	KTEST_EXPECT_EQ(test, pmd_val(old), v);
	KTEST_EXPECT_FALSE(test, pmd_val(pmd) & (_PAGE_PRESENT | _PAGE_GLOBAL));
	KTEST_EXPECT_TRUE(test, pmd_val(pmd) & _PAGE_PSE);
	/* The frame bits are inverted, the frame read back is the same. */
	KTEST_EXPECT_NE(test, pmd_val(pmd) & PTE_PFN_MASK, v & PTE_PFN_MASK);
	KTEST_EXPECT_EQ(test, pmd_pfn(pmd), 0x40200UL);
}

static void kernel_leaves(struct ktest *test)
{
	pgprot_t prot = __pgprot(_PAGE_PRESENT | _PAGE_RW | _PAGE_PAT);
	pmd_t table = __pmd(0x7000 | _PAGE_PRESENT | _PAGE_RW);
	pmd_t empty = __pmd(0);
	pud_t pud_table = __pud(0x7000 | _PAGE_PRESENT | _PAGE_RW);
	pud_t pud_empty = __pud(0);

	KTEST_EXPECT_EQ(test, pmd_set_huge(&table, 0x400000, prot), 0);
	KTEST_EXPECT_EQ(test, pmd_val(table), 0x7000 | _PAGE_PRESENT | _PAGE_RW);
	KTEST_EXPECT_EQ(test, pud_set_huge(&pud_table, 0x40000000, prot), 0);

	KTEST_EXPECT_EQ(test, pmd_set_huge(&empty, 0x400000, prot), 1);
	/* The memory-type bit moves from bit 7 to bit 12; bit 7 is the page size then. */
	KTEST_EXPECT_EQ(test, pmd_val(empty), 0x400000 | _PAGE_PRESENT | _PAGE_RW | _PAGE_PAT_LARGE | _PAGE_PSE);
	KTEST_EXPECT_EQ(test, pud_set_huge(&pud_empty, 0x40000000, prot), 1);
	KTEST_EXPECT_TRUE(test, pud_leaf(pud_empty));
	/* A leaf may be replaced by a leaf. */
	KTEST_EXPECT_EQ(test, pmd_set_huge(&empty, 0x600000, prot), 1);
	KTEST_EXPECT_EQ(test, pmd_pfn(empty), 0x600UL);
}

static void removing_tables_below_kernel_entries(struct ktest *test)
{
	KTEST_ASSERT_GT(test, page_alloc_ktest_setup(), 0UL);
	drain_local_pages(nullptr);
	unsigned long free_before = global_zone_page_state(NR_FREE_PAGES);

	/* A detached second-level table with two 4 KiB tables below it. */
	pmd_t *pmd = (pmd_t *)get_zeroed_page(GFP_KERNEL);
	pte_t *pte_a = (pte_t *)get_zeroed_page(GFP_KERNEL);
	pte_t *pte_b = (pte_t *)get_zeroed_page(GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, pmd);
	KTEST_ASSERT_NOT_NULL(test, pte_a);
	KTEST_ASSERT_NOT_NULL(test, pte_b);
	pmd_populate_kernel(&init_mm, &pmd[3], pte_a);
	pmd_populate_kernel(&init_mm, &pmd[500], pte_b);
	pud_t pud;
	pud_populate(&init_mm, &pud, pmd);

	KTEST_EXPECT_EQ(test, pud_free_pmd_page(&pud, 0xffffc90000000000UL), 1);
	KTEST_EXPECT_TRUE(test, pud_none(pud));

	pte_t *pte_c = (pte_t *)get_zeroed_page(GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, pte_c);
	pmd_t entry;
	pmd_populate_kernel(&init_mm, &entry, pte_c);
	KTEST_EXPECT_EQ(test, pmd_free_pte_page(&entry, 0xffffc90000200000UL), 1);
	KTEST_EXPECT_TRUE(test, pmd_none(entry));

	drain_local_pages(nullptr);
	KTEST_EXPECT_EQ(test, global_zone_page_state(NR_FREE_PAGES), free_before);
}

static void fixed_slots_count_down_from_the_top(struct ktest *test)
{
	KTEST_EXPECT_EQ(test, __fix_to_virt(0), 0xffffffffff7ff000UL);
	KTEST_EXPECT_EQ(test, __fix_to_virt(2), 0xffffffffff7fd000UL);
	KTEST_EXPECT_EQ(test, __virt_to_fix(__fix_to_virt(FIXMAP_LAST_INDEX) + 123), (unsigned)FIXMAP_LAST_INDEX);
}

static struct ktest_case pgtable_cases[] = {
	KTEST_CASE(top_level_tables),
	KTEST_CASE(user_page_tables_are_counted),
	KTEST_CASE(access_flags_write_only_a_dirtying_change),
	KTEST_CASE(invalidating_a_leaf_inverts_its_frame),
	KTEST_CASE(kernel_leaves),
	KTEST_CASE(removing_tables_below_kernel_entries),
	KTEST_CASE(fixed_slots_count_down_from_the_top),
	{},
};

KTEST_SUITE(pgtable, pgtable_cases);
