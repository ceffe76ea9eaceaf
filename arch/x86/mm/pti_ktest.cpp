/*
 * The user table under page-table isolation, as start-up left it: the
 * entry text is there, kernel text beyond its 2 MiB block and the direct
 * map are not, and the processor's TSS page is. Without isolation the
 * suite checks only that nothing turned it on.
 */
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/pti.h>
#include <asm/sections.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/percpu.h>

extern "C" char __entry_text_start[], srso_alias_safe_ret[];
extern pgd_t init_top_pgt_user[];

namespace {

/* Whether the table rooted at pgd maps address (any page size). */
bool mapped(pgd_t *pgd, unsigned long address)
{
	pgd_t *e = pgd + pgd_index(address);

	if (!(e->pgd & _PAGE_PRESENT))
		return false;
	pud_t *pud = pud_offset(e, address);
	if (!(pud_val(*pud) & _PAGE_PRESENT))
		return false;
	if (pud_val(*pud) & _PAGE_PSE)
		return true;
	pmd_t *pmd = pmd_offset(pud, address);
	if (!(pmd_val(*pmd) & _PAGE_PRESENT))
		return false;
	if (pmd_val(*pmd) & _PAGE_PSE)
		return true;
	return pte_val(*pte_offset_kernel(pmd, address)) & _PAGE_PRESENT;
}

void user_table_holds_only_the_entry_parts(struct ktest *test)
{
	unsigned long entry = (unsigned long)__entry_text_start;
	unsigned long late = (unsigned long)srso_alias_safe_ret;
	unsigned long tss = (unsigned long)this_cpu_ptr(&cpu_tss_rw);

	if (!boot_cpu_has(X86_FEATURE_PTI)) {
		for (int i = 0; i < 512; i++)
			KTEST_EXPECT_EQ(test, init_top_pgt_user[i].pgd, 0ull);
		return;
	}
	KTEST_EXPECT_TRUE(test, mapped(init_top_pgt_user, entry));
	KTEST_EXPECT_TRUE(test, mapped(init_top_pgt_user, tss));
	/* Kernel text outside the entry text's block, and the direct map, stay out. */
	if ((late & PMD_MASK) != (entry & PMD_MASK) && boot_cpu_has(X86_FEATURE_PCID))
		KTEST_EXPECT_FALSE(test, mapped(init_top_pgt_user, late));
	KTEST_EXPECT_FALSE(test, mapped(init_top_pgt_user, page_offset_base));
	KTEST_EXPECT_TRUE(test, mapped(init_top_pgt, late));
}

const struct ktest_case pti_cases[] = {
	KTEST_CASE(user_table_holds_only_the_entry_parts),
	{},
};

} // namespace

KTEST_SUITE(pti, pti_cases);
