/*
 * Kernel page tables on demand: installing a missing upper, middle or
 * last-level table under an empty entry, and walking a kernel range entry
 * by entry with the tables created on the way. A new table is built zeroed
 * before the lock is taken; whoever installs first wins and the loser's
 * page goes back.
 */
#include <asm/pgtable.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/mm.h>
#include <vatok/mm_types.h>
#include <vatok/spinlock.h>

/* Page-table pages of the kernel's own tables: never reclaimed, zeroed. */
#define GFP_PGTABLE_KERNEL (GFP_KERNEL | __GFP_ZERO)

int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address)
{
	pud_t *new_ = (pud_t *)get_zeroed_page(GFP_PGTABLE_KERNEL);

	if (!new_)
		return -ENOMEM;
	spin_lock(&mm->page_table_lock);
	if (pgd_none(*p4d)) {
		p4d_populate(mm, p4d, new_);
		new_ = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (new_)
		free_page((unsigned long)new_);
	return 0;
}

int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	pmd_t *new_ = (pmd_t *)get_zeroed_page(GFP_PGTABLE_KERNEL);

	if (!new_)
		return -ENOMEM;
	spin_lock(&mm->page_table_lock);
	if (pud_none(*pud)) {
		pud_populate(mm, pud, new_);
		new_ = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (new_)
		free_page((unsigned long)new_);
	return 0;
}

int __pte_alloc_kernel(pmd_t *pmd)
{
	pte_t *new_ = (pte_t *)get_zeroed_page(GFP_PGTABLE_KERNEL);

	if (!new_)
		return -ENOMEM;
	spin_lock(&init_mm.page_table_lock);
	if (pmd_none(*pmd)) {
		pmd_populate_kernel(&init_mm, pmd, new_);
		new_ = nullptr;
	}
	spin_unlock(&init_mm.page_table_lock);
	if (new_)
		free_page((unsigned long)new_);
	return 0;
}

pud_t *pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address)
{
	if (unlikely(pgd_none(*p4d)) && __pud_alloc(mm, p4d, address))
		return nullptr;
	return pud_offset(p4d, address);
}

pmd_t *pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	if (unlikely(pud_none(*pud)) && __pmd_alloc(mm, pud, address))
		return nullptr;
	return pmd_offset(pud, address);
}

pte_t *pte_alloc_kernel(pmd_t *pmd, unsigned long address)
{
	if (unlikely(pmd_none(*pmd)) && __pte_alloc_kernel(pmd))
		return nullptr;
	return pte_offset_kernel(pmd, address);
}

/*
 * The kernel's tables only: a leaf met on the way (a 2 MiB or 1 GiB
 * mapping) has no last-level entries to visit and stops the walk with
 * -EINVAL.
 */
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	unsigned long end = addr + size;
	int err = 0;

	if (WARN_ON(addr >= end))
		return -EINVAL;
	pgd_t *pgd = pgd_offset_pgd(mm->pgd, addr);
	do {
		unsigned long pgd_next = pgd_addr_end(addr, end);
		pud_t *pud = pud_alloc(mm, pgd, addr);

		if (!pud)
			return -ENOMEM;
		do {
			unsigned long pud_next = pud_addr_end(addr, pgd_next);

			if (pud_leaf(*pud))
				return -EINVAL;
			pmd_t *pmd = pmd_alloc(mm, pud, addr);
			if (!pmd)
				return -ENOMEM;
			do {
				unsigned long pmd_next = pmd_addr_end(addr, pud_next);

				if (pmd_leaf(*pmd))
					return -EINVAL;
				pte_t *pte = pte_alloc_kernel(pmd, addr);
				if (!pte)
					return -ENOMEM;
				do {
					err = fn(pte, addr, data);
					if (err)
						return err;
				} while (pte++, addr += PAGE_SIZE, addr != pmd_next);
			} while (pmd++, addr != pud_next);
		} while (pud++, addr != pgd_next);
	} while (pgd++, addr != end);
	return err;
}
