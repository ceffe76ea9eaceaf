/*
 * The kernel page-table entries behind vmalloc ranges: mapping an array
 * of pages (4 KiB or 2 MiB at a time), a physical range (ioremap, with
 * leaves as large as alignment allows), raw frames without page
 * descriptors, and clearing a range again. Missing tables are created on
 * the way; tables are never freed. Nothing here flushes the TLB except
 * vunmap_range: stale entries of unmapped ranges go with the lazy purge.
 */
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/mm_types.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/vmalloc.h>

#include "vmalloc_internal.h"

/* Largest leaf ioremap may use; "nohugeiomap" keeps it to 4 KiB entries. */
unsigned int ioremap_max_page_shift __ro_after_init = 63;
/* Whether vmalloc may back large requests with 2 MiB pages ("nohugevmalloc" clears it). */
bool vmap_allow_huge __ro_after_init = true;

static int __init set_nohugeiomap(char *str)
{
	ioremap_max_page_shift = PAGE_SHIFT;
	return 0;
}
early_param("nohugeiomap", set_nohugeiomap);

static int __init set_nohugevmalloc(char *str)
{
	vmap_allow_huge = false;
	return 0;
}
early_param("nohugevmalloc", set_nohugevmalloc);

/* An entry a walk must not go below: reported and cleared. */
static void vmap_pud_clear_bad(pud_t *pud)
{
	pr_err("vmalloc: bad pud %016llx\n", (unsigned long long)pud_val(*pud));
	pud_clear(pud);
}

static void vmap_pmd_clear_bad(pmd_t *pmd)
{
	pr_err("vmalloc: bad pmd %016llx\n", (unsigned long long)pmd_val(*pmd));
	pmd_clear(pmd);
}

/* A table entry that is neither empty nor a present table nor a leaf. */
static inline bool vmap_pud_bad(pud_t pud)
{
	return !pud_none(pud) && !pud_leaf(pud) && !(pud_val(pud) & _PAGE_PRESENT);
}

static inline bool vmap_pmd_bad(pmd_t pmd)
{
	return !pmd_none(pmd) && !(pmd_val(pmd) & _PAGE_PSE) && !(pmd_val(pmd) & _PAGE_PRESENT);
}

/*
 * What a mapping walk puts into the entries: a physical range (advanced
 * as the walk goes, leaves up to max_page_shift where alignment allows),
 * or the next pages of an array, 4 KiB each.
 */
struct vmap_source {
	phys_addr_t phys_addr;
	struct page **pages;
	unsigned long nr;	/* pages of the array used so far */
	unsigned int max_page_shift;
	pgprot_t prot;
};

static int vmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct vmap_source *src)
{
	pte_t *pte = pte_alloc_kernel(pmd, addr);

	if (!pte)
		return -ENOMEM;
	do {
		unsigned long pfn;

		if (src->pages) {
			/* Caller pages: a bad array or a taken entry is reported, not fatal. */
			struct page *page = src->pages[src->nr];

			if (WARN_ON(!pte_none(*pte)) || WARN_ON(!page) || WARN_ON(!pfn_valid(page_to_pfn(page))))
				return -ENOMEM;
			pfn = page_to_pfn(page);
			src->nr++;
		} else {
			BUG_ON(!pte_none(*pte));
			pfn = (unsigned long)(src->phys_addr >> PAGE_SHIFT);
			src->phys_addr += PAGE_SIZE;
		}
		set_pte(pte, pfn_pte(pfn, src->prot));
	} while (pte++, addr += PAGE_SIZE, addr != end);
	return 0;
}

static int vmap_try_huge_pmd(pmd_t *pmd, unsigned long addr, unsigned long end, const struct vmap_source *src)
{
	if (src->pages || src->max_page_shift < PMD_SHIFT)
		return 0;
	if (end - addr != PMD_SIZE)
		return 0;
	if (!IS_ALIGNED(src->phys_addr, PMD_SIZE))
		return 0;
	if ((pmd_val(*pmd) & (_PAGE_PRESENT | _PAGE_GLOBAL | _PAGE_PSE)) && !pmd_free_pte_page(pmd, addr))
		return 0;
	return pmd_set_huge(pmd, src->phys_addr, src->prot);
}

static int vmap_try_huge_pud(pud_t *pud, unsigned long addr, unsigned long end, const struct vmap_source *src)
{
	if (src->pages || src->max_page_shift < PUD_SHIFT)
		return 0;
	if (!boot_cpu_has(X86_FEATURE_PDPE1GB))
		return 0;
	if (end - addr != PUD_SIZE)
		return 0;
	if (!IS_ALIGNED(src->phys_addr, PUD_SIZE))
		return 0;
	if (pud_present(*pud) && !pud_free_pmd_page(pud, addr))
		return 0;
	return pud_set_huge(pud, src->phys_addr, src->prot);
}

/* Maps [addr, end) from src, creating the tables on the way; 0 or -ENOMEM, partial mappings left to the caller. */
static int vmap_walk(unsigned long addr, unsigned long end, struct vmap_source *src)
{
	int err;

	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	do {
		unsigned long pgd_next = pgd_addr_end(addr, end);
		pud_t *pud = pud_alloc(&init_mm, pgd, addr);

		if (!pud)
			return -ENOMEM;
		do {
			unsigned long pud_next = pud_addr_end(addr, pgd_next);

			if (vmap_try_huge_pud(pud, addr, pud_next, src)) {
				src->phys_addr += pud_next - addr;
				addr = pud_next;
				continue;
			}
			pmd_t *pmd = pmd_alloc(&init_mm, pud, addr);
			if (!pmd)
				return -ENOMEM;
			do {
				unsigned long pmd_next = pmd_addr_end(addr, pud_next);

				if (vmap_try_huge_pmd(pmd, addr, pmd_next, src)) {
					src->phys_addr += PMD_SIZE;
				} else {
					err = vmap_pte_range(pmd, addr, pmd_next, src);
					if (err)
						return err;
				}
				addr = pmd_next;
			} while (pmd++, addr != pud_next);
		} while (pud++, addr != pgd_next);
	} while (pgd++, addr != end);
	return 0;
}

int vmap_range_noflush(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
		       unsigned int max_page_shift)
{
	struct vmap_source src = { .phys_addr = phys_addr, .pages = nullptr, .nr = 0,
				   .max_page_shift = max_page_shift, .prot = prot };

	return vmap_walk(addr, end, &src);
}

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	return vmap_range_noflush(addr, end, phys_addr, __pgprot(pgprot_val(prot) | _PAGE_NX), ioremap_max_page_shift);
}

/*
 * With a huge page_shift, only the first page of each 2^page_shift run is
 * looked at: the array holds physically contiguous runs (high-order pages
 * split into their small pages in order).
 */
int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			       unsigned int page_shift)
{
	unsigned long nr = (end - addr) >> PAGE_SHIFT;

	WARN_ON(page_shift < PAGE_SHIFT);
	if (page_shift <= PAGE_SHIFT) {
		struct vmap_source src = { .phys_addr = 0, .pages = pages, .nr = 0, .max_page_shift = PAGE_SHIFT,
					   .prot = prot };

		return vmap_walk(addr, end, &src);
	}

	for (unsigned long i = 0; i < nr; i += 1UL << (page_shift - PAGE_SHIFT)) {
		int err = vmap_range_noflush(addr, addr + (1UL << page_shift),
					     (phys_addr_t)page_to_pfn(pages[i]) << PAGE_SHIFT, prot, page_shift);

		if (err)
			return err;
		addr += 1UL << page_shift;
	}
	return 0;
}

int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			     unsigned int page_shift)
{
	return __vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
}

/* The processor's caches are coherent with new mappings: no flush after mapping. */
int vmap_pages_range(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
		     unsigned int page_shift)
{
	return vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
}

static void vunmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end)
{
	pte_t *pte = pte_offset_kernel(pmd, addr);

	do {
		pte_t old = __pte(__atomic_exchange_n(&pte->pte, 0, __ATOMIC_RELAXED));

		WARN_ON(!pte_none(old) && !(pte_val(old) & (_PAGE_PRESENT | _PAGE_GLOBAL)));
	} while (pte++, addr += PAGE_SIZE, addr != end);
}

void __vunmap_range_noflush(unsigned long start, unsigned long end)
{
	unsigned long addr = start;

	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	do {
		unsigned long pgd_next = pgd_addr_end(addr, end);

		if (pgd_none(*pgd) || !pgd_present(*pgd)) {
			addr = pgd_next;
			continue;
		}
		pud_t *pud = pud_offset(pgd, addr);
		do {
			unsigned long pud_next = pud_addr_end(addr, pgd_next);

			if (pud_clear_huge(pud) || pud_none(*pud)) {
				addr = pud_next;
				continue;
			}
			if (vmap_pud_bad(*pud)) {
				vmap_pud_clear_bad(pud);
				addr = pud_next;
				continue;
			}
			pmd_t *pmd = pmd_offset(pud, addr);
			do {
				unsigned long pmd_next = pmd_addr_end(addr, pud_next);

				if (pmd_clear_huge(pmd) || pmd_none(*pmd)) {
					addr = pmd_next;
					continue;
				}
				if (vmap_pmd_bad(*pmd)) {
					vmap_pmd_clear_bad(pmd);
					addr = pmd_next;
					continue;
				}
				vunmap_pte_range(pmd, addr, pmd_next);
				addr = pmd_next;
				cond_resched();
			} while (pmd++, addr != pud_next);
		} while (pud++, addr != pgd_next);
	} while (pgd++, addr != end);
}

void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	__vunmap_range_noflush(start, end);
}

void vunmap_range(unsigned long addr, unsigned long end)
{
	vunmap_range_noflush(addr, end);
	flush_tlb_kernel_range(addr, end);
}

void free_unmap_vmap_area(struct vmap_area *va)
{
	vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	pgd_t *pgd = pgd_offset_k(addr);

	if (pgd_none(*pgd))
		return nullptr;
	if (WARN_ON_ONCE(!pgd_present(*pgd)))
		return nullptr;
	pud_t *pud = pud_offset(pgd, addr);
	if (pud_none(*pud))
		return nullptr;
	if (pud_leaf(*pud))
		return pfn_to_page(pud_pfn(*pud) + ((addr & ~PUD_MASK) >> PAGE_SHIFT));
	if (WARN_ON_ONCE(vmap_pud_bad(*pud)))
		return nullptr;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	if (pmd_leaf(*pmd))
		return pfn_to_page(pmd_pfn(*pmd) + ((addr & ~PMD_MASK) >> PAGE_SHIFT));
	if (WARN_ON_ONCE(vmap_pmd_bad(*pmd)))
		return nullptr;
	pte_t pte = *pte_offset_kernel(pmd, addr);
	if (pte_present(pte))
		return pfn_to_page(pte_pfn(pte));
	return nullptr;
}

unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}

/* The cursor of vmap_pfn over its frame array. */
struct vmap_pfn_data {
	unsigned long *pfns;
	pgprot_t prot;
	unsigned int idx;
};

/* Frames with a page descriptor are memory, which vmap() maps; these are device frames only. */
static int vmap_pfn_apply(pte_t *pte, unsigned long addr, void *private_)
{
	struct vmap_pfn_data *data = (struct vmap_pfn_data *)private_;
	unsigned long pfn = data->pfns[data->idx];

	if (WARN_ON_ONCE(pfn_valid(pfn)))
		return -EINVAL;
	set_pte(pte, __pte(pte_val(pfn_pte(pfn, data->prot)) | _PAGE_SPECIAL));
	data->idx++;
	return 0;
}

void *vmap_pfn(unsigned long *pfns, unsigned int count, pgprot_t prot)
{
	struct vmap_pfn_data data = { .pfns = pfns, .prot = __pgprot(pgprot_val(prot) | _PAGE_NX), .idx = 0 };
	struct vm_struct *area;

	area = get_vm_area_caller((unsigned long)count * PAGE_SIZE, AREA_IOREMAP, __builtin_return_address(0));
	if (!area)
		return nullptr;
	if (apply_to_page_range(&init_mm, (unsigned long)area->addr, (unsigned long)count * PAGE_SIZE,
				vmap_pfn_apply, &data)) {
		free_vm_area(area);
		return nullptr;
	}
	return area->addr;
}
