/*
 * The trampoline's own page table: of the low memory it maps one-to-one,
 * only its code page may be executed.
 */
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/realmode.h>
#include <vatok/ktest.h>

static void only_the_code_page_is_executable(struct ktest *test)
{
	KTEST_ASSERT_NOT_NULL(test, real_mode_header);
	if (!(__supported_pte_mask & _PAGE_NX))
		KTEST_SKIP(test, "no NX");

	pgd_t *pgd = (pgd_t *)__va(real_mode_header->trampoline_pgd);
	pud_t *pud = (pud_t *)__va(pgd_val(pgd[0]) & PTE_PFN_MASK);
	pmd_t *pmd = (pmd_t *)__va(pud_val(pud[0]) & PTE_PFN_MASK);
	pte_t *pte = (pte_t *)__va(pmd_val(pmd[0]) & PTE_PFN_MASK);
	unsigned long text = real_mode_header->text_start >> PAGE_SHIFT;
	unsigned int executable = 0;

	for (unsigned long i = 0; i < PTRS_PER_PTE; i++) {
		bool x = !(pte_val(pte[i]) & _PAGE_NX);

		executable += x;
		KTEST_EXPECT_EQ(test, pte_pfn(pte[i]), i);
		if (i == text)
			KTEST_EXPECT_TRUE(test, x);
	}
	KTEST_EXPECT_EQ(test, executable, 1U);
}

static struct ktest_case trampoline_cases[] = {
	KTEST_CASE(only_the_code_page_is_executable),
	{},
};

KTEST_SUITE(trampoline, trampoline_cases);
