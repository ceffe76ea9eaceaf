/*
 * The architecture's side of page-table management: top-level tables of
 * address spaces (on the list of all of them, so kernel mappings can be
 * copied into each), 4 KiB tables for user mappings, access and dirty
 * updates that need no TLB flush, kernel 2 MiB and 1 GiB leaves for huge
 * vmalloc and ioremap mappings, and the permanent fixed-address slots.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/pti.h>
#include <asm/fixmap.h>
#include <asm/mtrr.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/init.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>

DEFINE_SPINLOCK(pgd_lock);
LIST_HEAD(pgd_list);

gfp_t __userpte_alloc_gfp = GFP_PGTABLE_USER;

int fixmaps_set;

/* "userpte=nohigh": user tables never come from high memory, which this kernel has none of. */
static int __init setup_userpte(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (strcmp(arg, "nohigh"))
		return -EINVAL;
	__userpte_alloc_gfp &= ~__GFP_HIGHMEM;
	return 0;
}
early_param("userpte", setup_userpte);

void pagetable_pte_ctor(struct page *page)
{
	spin_lock_init(&page->ptl);
	page->pmd_huge_pte = nullptr;
	__SetPageTable(page);
	mod_zone_page_state(page_zone(page), NR_PAGETABLE, 1);
}

/* Tables built at start-up were never marked; they are not counted back. */
void pagetable_pte_dtor(struct page *page)
{
	if (!PageTable(page))
		return;
	__ClearPageTable(page);
	mod_zone_page_state(page_zone(page), NR_PAGETABLE, -1);
}

/* ---- top-level tables ---- */

static void pgd_ctor(struct mm_struct *mm, pgd_t *pgd)
{
	/* The kernel half: the direct map, vmalloc, the memory map and the image. */
	memcpy(pgd + KERNEL_PGD_BOUNDARY, init_top_pgt + KERNEL_PGD_BOUNDARY, KERNEL_PGD_PTRS * sizeof(pgd_t));
	/* Under page-table isolation the user table gets the entry parts the same way. */
	if (boot_cpu_has(X86_FEATURE_PTI))
		memcpy(kernel_to_user_pgdp(pgd) + KERNEL_PGD_BOUNDARY, kernel_to_user_pgdp(init_top_pgt) + KERNEL_PGD_BOUNDARY,
		       KERNEL_PGD_PTRS * sizeof(pgd_t));
	virt_to_page(pgd)->pt_mm = mm;
	list_add(&virt_to_page(pgd)->lru, &pgd_list);
}

/*
 * A new address space's top-level table: two pages, the second for the
 * user copy under page-table isolation. May sleep; null without memory.
 */
pgd_t *pgd_alloc(struct mm_struct *mm)
{
	pgd_t *pgd = (pgd_t *)__get_free_pages(GFP_PGTABLE_USER, 1);

	if (!pgd)
		return nullptr;
	mm->pgd = pgd;

	spin_guard_irqsave g(&pgd_lock);
	pgd_ctor(mm, pgd);
	return pgd;
}

void pgd_free(struct mm_struct *mm, pgd_t *pgd)
{
	{
		spin_guard_irqsave g(&pgd_lock);
		struct page *page = virt_to_page(pgd);

		list_del(&page->lru);
		page->pt_mm = nullptr;
		/* The descriptor goes back with a clean mapping field. */
		page->lru.next = nullptr;
		page->lru.prev = nullptr;
	}
	free_pages((unsigned long)pgd, 1);
}

struct mm_struct *pgd_page_get_mm(struct page *page)
{
	return page->pt_mm;
}

struct page *pte_alloc_one(struct mm_struct *mm)
{
	struct page *page = alloc_pages(__userpte_alloc_gfp, 0);

	if (!page)
		return nullptr;
	pagetable_pte_ctor(page);
	return page;
}

/* ---- access and dirty state ---- */

/*
 * Stores the new entry only when it differs and the caller dirtied it; no
 * TLB flush is made: a stale entry is only less permissive, and the fault
 * it may cause is spurious and cheap. Returns whether it differed.
 */
int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry, int dirty)
{
	int changed = pte_val(*ptep) != pte_val(entry);

	if (changed && dirty)
		set_pte(ptep, entry);
	return changed;
}

int pmdp_set_access_flags(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp, pmd_t entry, int dirty)
{
	int changed = pmd_val(*pmdp) != pmd_val(entry);

	if (changed && dirty)
		set_pmd(pmdp, entry);
	return changed;
}

int pudp_set_access_flags(struct vm_area_struct *vma, unsigned long address, pud_t *pudp, pud_t entry, int dirty)
{
	int changed = pud_val(*pudp) != pud_val(entry);

	if (changed && dirty)
		set_pud(pudp, entry);
	return changed;
}

int ptep_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	return __test_and_clear_young(&ptep->pte);
}

int pmdp_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmdp)
{
	return __test_and_clear_young(&pmdp->pmd);
}

int pudp_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pud_t *pudp)
{
	return __test_and_clear_young(&pudp->pud);
}

/*
 * No flush: a stale accessed bit in a TLB only delays the next time the
 * page is seen as young, and flushing here would cost far more.
 */
int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	return ptep_test_and_clear_young(vma, address, ptep);
}

int pmdp_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	int young = pmdp_test_and_clear_young(vma, address, pmdp);

	if (young) {
		unsigned int stride = (vma->vm_flags & VM_HUGETLB) ? PMD_SHIFT : PAGE_SHIFT;

		flush_tlb_mm_range(vma->vm_mm, address, address + PMD_SIZE, stride, false);
	}
	return young;
}

/*
 * Makes a 2 MiB entry not present (P and the protection-none bit off, its
 * frame inverted as in every non-present entry) in one exchange, so no
 * accessed or dirty update by the hardware is lost; returns the old entry.
 */
pmd_t pmdp_invalidate_ad(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	pmdval_t old = READ_ONCE(pmdp->pmd);
	pmdval_t val;

	do {
		val = old & ~(_PAGE_PRESENT | _PAGE_GLOBAL);
		val = flip_protnone_guard(old, val, PTE_PFN_MASK);
	} while (!__atomic_compare_exchange_n(&pmdp->pmd, &old, val, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return __pmd(old);
}

/* ---- kernel leaves ---- */

/*
 * Whether the range registers allow one large mapping of [addr, end): not
 * when several registers (or one that is not write-back) split it.
 */
static bool mtrr_allows_huge(u64 addr, u64 end)
{
	u8 uniform = 1;
	u8 type = mtrr_type_lookup(addr, end, &uniform);

	return type == MTRR_TYPE_INVALID || uniform || type == MTRR_TYPE_WRBACK;
}

/* Installs a 1 GiB kernel leaf; 0 when the range registers or a table below forbid it. */
int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot)
{
	if (!mtrr_allows_huge(addr, addr + PUD_SIZE))
		return 0;
	/* A populated table must be removed first. */
	if (pud_present(*pud) && !pud_leaf(*pud))
		return 0;
	set_pud(pud, pfn_pud(addr >> PAGE_SHIFT, __pgprot(pgprot_val(pgprot_4k_2_large(prot)) | _PAGE_PSE)));
	return 1;
}

/* Installs a 2 MiB kernel leaf; 0 when the range registers or a table below forbid it. */
int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot)
{
	if (!mtrr_allows_huge(addr, addr + PMD_SIZE)) {
		pr_warn_once("%s: Cannot satisfy [mem %#010llx-%#010llx] with a huge-page mapping due to MTRR override.\n",
			     __func__, (unsigned long long)addr, (unsigned long long)(addr + PMD_SIZE));
		return 0;
	}
	if (pmd_present(*pmd) && !pmd_leaf(*pmd))
		return 0;
	set_pmd(pmd, pfn_pmd(addr >> PAGE_SHIFT, __pgprot(pgprot_val(pgprot_4k_2_large(prot)) | _PAGE_PSE)));
	return 1;
}

/*
 * Removes the second-level table (and the 4 KiB tables under it) below a
 * kernel third-level entry, so a 1 GiB leaf can take its place. The
 * entries are saved and cleared, and the translations and paging-structure
 * caches flushed, before any table page is freed. 0 when no scratch page
 * can be had; nothing has changed then.
 */
int pud_free_pmd_page(pud_t *pud, unsigned long addr)
{
	pmd_t *pmd_sv = (pmd_t *)__get_free_page(GFP_KERNEL);
	pmd_t *pmd;

	if (!pmd_sv)
		return 0;

	pmd = (pmd_t *)pud_page_vaddr(*pud);
	for (int i = 0; i < PTRS_PER_PMD; i++) {
		pmd_sv[i] = pmd[i];
		if (!pmd_none(pmd[i]))
			pmd_clear(&pmd[i]);
	}
	pud_clear(pud);

	flush_tlb_kernel_range(addr, addr + PAGE_SIZE - 1);

	for (int i = 0; i < PTRS_PER_PMD; i++) {
		if (pmd_none(pmd_sv[i]))
			continue;
		/* Entries below a table being replaced are tables, never leaves. */
		VM_WARN_ON_ONCE(pmd_leaf(pmd_sv[i]));
		free_page(pmd_page_vaddr(pmd_sv[i]));
	}
	free_page((unsigned long)pmd_sv);

	pagetable_pmd_dtor(virt_to_page(pmd));
	free_page((unsigned long)pmd);
	return 1;
}

/* Removes the 4 KiB table below a kernel second-level entry, so a 2 MiB leaf can take its place. */
int pmd_free_pte_page(pmd_t *pmd, unsigned long addr)
{
	unsigned long pte = pmd_page_vaddr(*pmd);

	pmd_clear(pmd);
	flush_tlb_kernel_range(addr, addr + PAGE_SIZE - 1);
	free_page(pte);
	return 1;
}

/* ---- fixed-address slots ---- */

void __native_set_fixmap(unsigned int idx, pte_t pte)
{
	BUG_ON(idx > FIXMAP_LAST_INDEX);
	set_pte_vaddr(__fix_to_virt(idx), pte);
	fixmaps_set++;
}

void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	flags = __pgprot(pgprot_val(flags) & __default_kernel_pte_mask);
	__native_set_fixmap(idx, pfn_pte(phys >> PAGE_SHIFT, flags));
}
