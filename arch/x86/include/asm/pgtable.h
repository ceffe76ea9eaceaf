/*
 * Page-table entry operations the memory-management code shares: reading
 * the kind of an entry and clearing kernel leaf entries.
 */
#ifndef _ASM_X86_PGTABLE_H
#define _ASM_X86_PGTABLE_H

#include <asm/pgtable_types.h>

static inline pmdval_t pmd_val(pmd_t pmd) { return pmd.pmd; }
static inline pudval_t pud_val(pud_t pud) { return pud.pud; }
static inline pteval_t pte_val(pte_t pte) { return pte.pte; }
static inline bool pmd_none(pmd_t pmd) { return pmd_val(pmd) == 0; }
static inline bool pud_none(pud_t pud) { return pud_val(pud) == 0; }

/* Not empty and not a present table: a leaf, or a non-present entry. */
static inline bool pmd_huge(pmd_t pmd)
{
	return !pmd_none(pmd) && (pmd_val(pmd) & (_PAGE_PRESENT | _PAGE_PSE)) != _PAGE_PRESENT;
}

static inline bool pud_huge(pud_t pud)
{
	return !pud_none(pud) && (pud_val(pud) & (_PAGE_PRESENT | _PAGE_PSE)) != _PAGE_PRESENT;
}

/* Clears a 2 MiB leaf (PS set); 1 when one was cleared. */
static inline int pmd_clear_huge(pmd_t *pmd)
{
	if (pmd_val(*pmd) & _PAGE_PSE) {
		pmd->pmd = 0;
		return 1;
	}
	return 0;
}

/* Clears a present 1 GiB leaf; 1 when one was cleared. */
static inline int pud_clear_huge(pud_t *pud)
{
	if ((pud_val(*pud) & (_PAGE_PSE | _PAGE_PRESENT)) == (_PAGE_PSE | _PAGE_PRESENT)) {
		pud->pud = 0;
		return 1;
	}
	return 0;
}

/* Clears the accessed bit when it is set; the hardware may set it at any time. */
static inline bool ptep_test_and_clear_young(pte_t *ptep)
{
	if (!(__atomic_load_n(&ptep->pte, __ATOMIC_RELAXED) & _PAGE_ACCESSED))
		return false;
	return __atomic_fetch_and(&ptep->pte, ~_PAGE_ACCESSED, __ATOMIC_SEQ_CST) & _PAGE_ACCESSED;
}

#endif /* _ASM_X86_PGTABLE_H */
