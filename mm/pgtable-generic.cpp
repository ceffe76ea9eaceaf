/*
 * Generic page-table helpers: reporting and clearing corrupt upper
 * entries, clearing an entry together with its TLB entries, and the
 * deposit list of PTE tables reserved for huge PMDs.
 */
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/mm.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>

void pgd_clear_bad(pgd_t *pgd)
{
	pr_err("%s:%d: bad pgd %p(%016lx)\n", "mm/pgtable-generic", 24, (void *)pgd, (unsigned long)pgd_val(*pgd));
	pgd_clear(pgd);
}

void pud_clear_bad(pud_t *pud)
{
	pr_err("%s:%d: bad pud %p(%016lx)\n", "mm/pgtable-generic", 39, (void *)pud, (unsigned long)pud_val(*pud));
	pud_clear(pud);
}

void pmd_clear_bad(pmd_t *pmd)
{
	pr_err("%s:%d: bad pmd %p(%016lx)\n", "mm/pgtable-generic", 51, (void *)pmd, (unsigned long)pmd_val(*pmd));
	pmd_clear(pmd);
}

/* A protnone entry may still be cached while a flush for the address space is pending. */
static bool pte_accessible(struct mm_struct *mm, pte_t a)
{
	if (pte_val(a) & _PAGE_PRESENT)
		return true;
	return (pte_val(a) & _PAGE_PROTNONE) && atomic_read(&mm->tlb_flush_pending);
}

pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	struct mm_struct *mm = vma->vm_mm;
	pte_t pte = ptep_get_and_clear(mm, address, ptep);

	if (pte_accessible(mm, pte))
		flush_tlb_mm_range(mm, address, address + PAGE_SIZE, PAGE_SHIFT, false);
	return pte;
}

static void assert_pmd_locked(struct mm_struct *mm, pmd_t *pmdp)
{
	BUG_ON(!spin_is_locked(pmd_lockptr(mm, pmdp)));
}

/* Last in, first out, through the table pages' list nodes. */
void pgtable_trans_huge_deposit(struct mm_struct *mm, pmd_t *pmdp, struct page *pgtable)
{
	struct page *head = pmd_pgtable_page(pmdp);

	assert_pmd_locked(mm, pmdp);
	if (!head->pmd_huge_pte)
		INIT_LIST_HEAD(&pgtable->lru);
	else
		list_add_tail(&pgtable->lru, &head->pmd_huge_pte->lru);
	head->pmd_huge_pte = pgtable;
}

struct page *pgtable_trans_huge_withdraw(struct mm_struct *mm, pmd_t *pmdp)
{
	struct page *head = pmd_pgtable_page(pmdp);
	struct page *pgtable;

	assert_pmd_locked(mm, pmdp);
	pgtable = head->pmd_huge_pte;
	if (!pgtable)
		return nullptr;
	if (list_empty(&pgtable->lru)) {
		head->pmd_huge_pte = nullptr;
	} else {
		head->pmd_huge_pte = list_first_entry(&pgtable->lru, struct page, lru);
		list_del(&pgtable->lru);
	}
	pgtable->lru.next = nullptr;
	pgtable->lru.prev = nullptr;
	return pgtable;
}

/* Huge entries: cleared or made non-present in one exchange, then flushed over their whole size. */
static unsigned int huge_stride(struct vm_area_struct *vma, unsigned int shift)
{
	return (vma->vm_flags & VM_HUGETLB) ? shift : PAGE_SHIFT;
}

pmd_t pmdp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	pmd_t pmd = pmdp_huge_get_and_clear(vma->vm_mm, address, pmdp);

	flush_tlb_mm_range(vma->vm_mm, address, address + PMD_SIZE, huge_stride(vma, PMD_SHIFT), false);
	return pmd;
}

pud_t pudp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pud_t *pudp)
{
	pud_t pud = pudp_huge_get_and_clear(vma->vm_mm, address, pudp);

	flush_tlb_mm_range(vma->vm_mm, address, address + PUD_SIZE, huge_stride(vma, PUD_SHIFT), false);
	return pud;
}

pmd_t pmdp_collapse_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	pmd_t pmd = pmdp_huge_get_and_clear(vma->vm_mm, address, pmdp);

	flush_tlb_mm_range(vma->vm_mm, address, address + PMD_SIZE, PAGE_SHIFT, false);
	return pmd;
}

pmd_t pmdp_invalidate(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	pmd_t old = pmdp_invalidate_ad(vma, address, pmdp);

	flush_tlb_mm_range(vma->vm_mm, address, address + PMD_SIZE, huge_stride(vma, PMD_SHIFT), false);
	return old;
}
