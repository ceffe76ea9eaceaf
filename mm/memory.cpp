/*
 * Page tables on demand: installing a missing upper, middle or last-level
 * table under an empty entry (kernel and user address spaces), and
 * walking a kernel range entry by entry with the tables created on the
 * way. A new table is built zeroed before the lock is taken; whoever
 * installs first wins and the loser's page goes back. User tables are
 * counted in the address space's pgtables_bytes; PMD and PTE tables carry
 * their own split lock.
 */
#include <asm/pgalloc.h>
#include <asm/page_64.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <asm/extable.h>
#include <asm/unwind.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/mm.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/memblock.h>
#include <vatok/mm_types.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/rmap.h>
#include <vatok/sched.h>
#include <vatok/sched/debug.h>
#include <vatok/sched/task.h>
#include <vatok/spinlock.h>
#include <vatok/uaccess.h>

/* Page-table pages of the kernel's own tables: never reclaimed, zeroed. */
#define GFP_PGTABLE_KERNEL (GFP_KERNEL | __GFP_ZERO)

static gfp_t pgtable_gfp(struct mm_struct *mm)
{
	return mm == &init_mm ? GFP_PGTABLE_KERNEL : GFP_PGTABLE_USER;
}

int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address)
{
	pud_t *new_ = (pud_t *)get_zeroed_page(pgtable_gfp(mm));

	if (!new_)
		return -ENOMEM;
	spin_lock(&mm->page_table_lock);
	if (!pgd_present(*p4d)) {
		if (mm != &init_mm)
			mm_inc_nr_puds(mm);
		smp_wmb();
		p4d_populate(mm, p4d, new_);
		new_ = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (new_)
		free_page((unsigned long)new_);
	return 0;
}

/* User PMD tables are constructed (type, lock, deposit list); the kernel's never are. */
int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	pmd_t *new_ = (pmd_t *)get_zeroed_page(pgtable_gfp(mm));
	bool user = mm != &init_mm;

	if (!new_)
		return -ENOMEM;
	if (user)
		pagetable_pmd_ctor(virt_to_page(new_));
	spin_lock(&mm->page_table_lock);
	if (!pud_present(*pud)) {
		if (user)
			mm_inc_nr_pmds(mm);
		smp_wmb();
		pud_populate(mm, pud, new_);
		new_ = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (new_) {
		if (user)
			pagetable_pmd_dtor(virt_to_page(new_));
		free_page((unsigned long)new_);
	}
	return 0;
}

void pmd_install(struct mm_struct *mm, pmd_t *pmd, struct page **pte)
{
	spinlock_t *ptl = pmd_lock(mm, pmd);

	if (likely(pmd_none(*pmd))) {
		mm_inc_nr_ptes(mm);
		/* Everything the new table holds is visible before the entry that leads to it. */
		smp_wmb();
		set_pmd(pmd, __pmd(_PAGE_TABLE | ((u64)page_to_pfn(*pte) << PAGE_SHIFT)));
		*pte = nullptr;
	}
	spin_unlock(ptl);
}

int __pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	struct page *new_ = pte_alloc_one(mm);

	if (!new_)
		return -ENOMEM;
	pmd_install(mm, pmd, &new_);
	if (new_) {
		pagetable_pte_dtor(new_);
		__free_page(new_);
	}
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

/* ---- User page tables: freeing ------------------------------------------ */
/*
 * Page tables below unmapped ranges go back through the TLB gather, after
 * the flush and an RCU grace period; a table is freed only when nothing
 * outside [floor, ceiling) can share it.
 */

static void free_pte_range(struct mmu_gather *tlb, pmd_t *pmd, unsigned long addr)
{
	struct page *token = pmd_page(*pmd);

	pmd_clear(pmd);
	pte_free_tlb(tlb, token, addr);
	mm_dec_nr_ptes(tlb->mm);
}

static void free_pmd_range(struct mmu_gather *tlb, pud_t *pud, unsigned long addr, unsigned long end,
			   unsigned long floor, unsigned long ceiling)
{
	unsigned long next, start = addr;
	pmd_t *pmd = pmd_offset(pud, addr);

	do {
		next = pmd_addr_end(addr, end);
		if (pmd_none(*pmd))
			continue;
		if (pmd_bad(*pmd)) {
			pmd_clear_bad(pmd);
			continue;
		}
		free_pte_range(tlb, pmd, addr);
	} while (pmd++, addr = next, addr != end);

	start &= PUD_MASK;
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= PUD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;

	pmd = pmd_offset(pud, start);
	pud_clear(pud);
	pmd_free_tlb(tlb, pmd, start);
	mm_dec_nr_pmds(tlb->mm);
}

static void free_pud_range(struct mmu_gather *tlb, p4d_t *p4d, unsigned long addr, unsigned long end,
			   unsigned long floor, unsigned long ceiling)
{
	unsigned long next, start = addr;
	pud_t *pud = pud_offset(p4d, addr);

	do {
		next = pud_addr_end(addr, end);
		if (!pud_present(*pud))
			continue;
		if (pud_bad(*pud)) {
			pud_clear_bad(pud);
			continue;
		}
		free_pmd_range(tlb, pud, addr, next, floor, ceiling);
	} while (pud++, addr = next, addr != end);

	start &= (~((1UL << PGDIR_SHIFT) - 1));
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= (~((1UL << PGDIR_SHIFT) - 1));
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;

	pud = pud_offset(p4d, start);
	pgd_clear(p4d);
	pud_free_tlb(tlb, pud, start);
	mm_dec_nr_puds(tlb->mm);
}

void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	unsigned long next;

	/* Work at 2 MiB granularity: a PTE table is the smallest thing freed here. */
	addr &= PMD_MASK;
	if (addr < floor) {
		addr += PMD_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= PMD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PMD_SIZE;
	if (addr > end - 1)
		return;

	pgd_t *pgd = pgd_offset_pgd(tlb->mm->pgd, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (!pgd_present(*pgd))
			continue;
		if (pgd_bad(*pgd)) {
			pgd_clear_bad(pgd);
			continue;
		}
		free_pud_range(tlb, pgd, addr, next, floor, ceiling);
	} while (pgd++, addr = next, addr != end);
}

void free_pgtables(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling)
{
	MA_STATE(mas, mt, vma->vm_end, vma->vm_end);

	do {
		unsigned long addr = vma->vm_start;
		struct vm_area_struct *next = (struct vm_area_struct *)mas_find(&mas, ceiling - 1);

		/* Hide the mapping from reverse-map walks and truncation before its tables go. */
		unlink_anon_vmas(vma);
		unlink_file_vma(vma);

		if (vma->vm_flags & VM_HUGETLB) {
			free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		} else {
			/* Neighbours close enough to share a PTE table go in one call. */
			while (next && next->vm_start <= vma->vm_end + PMD_SIZE && !(next->vm_flags & VM_HUGETLB)) {
				vma = next;
				next = (struct vm_area_struct *)mas_find(&mas, ceiling - 1);
				unlink_anon_vmas(vma);
				unlink_file_vma(vma);
			}
			free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		}
		vma = next;
	} while (vma);
}

/* ---- Normal pages and bad entries ---------------------------------------- */

unsigned long zero_pfn;
unsigned long highest_memmap_pfn;
static unsigned long empty_zero_page[PAGE_SIZE / sizeof(unsigned long)] __attribute__((aligned(PAGE_SIZE)));

static int __init init_zero_pfn(void)
{
	zero_pfn = __pa_symbol(empty_zero_page) >> PAGE_SHIFT;
	if (!highest_memmap_pfn && max_pfn)
		highest_memmap_pfn = max_pfn - 1;
	return 0;
}
early_initcall(init_zero_pfn);

void put_page(struct page *page)
{
	__free_pages(page, 0);
}

void add_mm_counter_fast(struct mm_struct *mm, int member, int val)
{
	add_mm_counter(mm, member, val);
}

/* A burst of 60 reports, then silence until a minute after the burst began. */
void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page)
{
	static unsigned long resume;
	static unsigned long nr_shown;
	static unsigned long nr_unshown;

	if (nr_shown == 60) {
		if (time_before(jiffies, resume)) {
			nr_unshown++;
			return;
		}
		if (nr_unshown) {
			pr_alert("BUG: Bad page map: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = jiffies + 60 * HZ;

	pr_alert("BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", current->comm,
		 (unsigned long long)pte_val(pte), 0ULL);
	pr_alert("addr:%px vm_flags:%08lx anon_vma:%px mapping:%px index:%lx\n", (void *)addr, vma->vm_flags,
		 (void *)vma->anon_vma, page ? (void *)page->mapping : nullptr, linear_page_index(vma, addr));
	pr_alert("file:%p fault:%ps mmap:%ps read_folio:%ps\n", (void *)vma->vm_file,
		 vma->vm_ops ? (void *)vma->vm_ops->fault : nullptr, nullptr, nullptr);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);

	if (pte_special(pte)) {
		if (vma->vm_ops && vma->vm_ops->find_special_page)
			return vma->vm_ops->find_special_page(vma, addr);
		if (vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
			return nullptr;
		if (is_zero_pfn(pfn) || pte_devmap(pte))
			return nullptr;
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	if (pfn > highest_memmap_pfn) {
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	return pfn_to_page(pfn);
}

struct page *vm_normal_page_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t pmd)
{
	unsigned long pfn = pmd_pfn(pmd);

	if (vma->vm_flags & VM_MIXEDMAP)
		return pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
	if (vma->vm_flags & VM_PFNMAP) {
		unsigned long off = (addr - vma->vm_start) >> PAGE_SHIFT;

		if (pfn == vma->vm_pgoff + off || !is_cow_mapping(vma->vm_flags))
			return nullptr;
	}
	/* No huge zero page exists until transparent huge pages do. */
	if (pmd_devmap(pmd) || pfn > highest_memmap_pfn)
		return nullptr;
	return pfn_to_page(pfn);
}

/* ---- The fault path ------------------------------------------------------ */

static bool trylock_page(struct page *page)
{
	return !test_and_set_bit(PG_locked, &page->flags);
}

static void unlock_page(struct page *page)
{
	clear_bit(PG_locked, &page->flags);
}

/* A new private page for vma at address: zeroed when asked. */
static struct page *alloc_anon_page(bool zero)
{
	struct page *page = alloc_page(zero ? (GFP_HIGHUSER_MOVABLE | __GFP_ZERO) : GFP_HIGHUSER_MOVABLE);

	if (page)
		__SetPageUptodate(page);
	return page;
}

static vm_fault_t do_anonymous_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;
	pte_t entry;

	if (vma->vm_flags & VM_SHARED)
		return VM_FAULT_SIGBUS;
	if (pte_alloc(mm, vmf->pmd))
		return VM_FAULT_OOM;
	pmd_t pmdval = pmdp_get(vmf->pmd);
	if (pmd_trans_huge(pmdval) || pmd_devmap(pmdval) || !pmd_present(pmdval))
		return 0;
	if (pmd_bad(pmdval)) {
		pmd_clear_bad(vmf->pmd);
		return 0;
	}

	/* A read maps the shared zero page: nothing is allocated until the first write. */
	if (!(vmf->flags & FAULT_FLAG_WRITE)) {
		entry = pte_mkspecial(pfn_pte(zero_pfn, vma->vm_page_prot));
		vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
		if (!pte_none(ptep_get(vmf->pte))) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return 0;
		}
		if (test_bit(MMF_UNSTABLE, &mm->flags)) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return VM_FAULT_SIGBUS;
		}
		set_pte_at(mm, vmf->address, vmf->pte, entry);
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return 0;
	}

	if (anon_vma_prepare(vma))
		return VM_FAULT_OOM;
	page = alloc_anon_page(true);
	if (!page)
		return VM_FAULT_OOM;

	entry = mk_pte(page, vma->vm_page_prot);
	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(pte_mkdirty(entry));

	vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (!pte_none(ptep_get(vmf->pte))) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		put_page(page);
		return 0;
	}
	if (test_bit(MMF_UNSTABLE, &mm->flags)) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		put_page(page);
		return VM_FAULT_SIGBUS;
	}
	add_mm_counter_fast(mm, MM_ANONPAGES, 1);
	page_add_new_anon_rmap(page, vma, vmf->address);
	set_pte_at(mm, vmf->address, vmf->pte, entry);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return 0;
}

/* Makes the present entry writable in place; the PTE lock is held and released here. */
static void wp_page_reuse(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	pte_t entry = pte_mkyoung(pte_mkdirty(vmf->orig_pte));

	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(entry);
	ptep_set_access_flags(vma, vmf->address, vmf->pte, entry, 1);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
}

/*
 * Copies the page under the faulting entry into a new private page and
 * maps that one instead. Called without the PTE lock; consumes the
 * reference on vmf->page. The old mapping is cleared and flushed before
 * the new entry is stored, and the old page loses its mapping count only
 * after the new entry is in place.
 */
static vm_fault_t wp_page_copy(struct vm_fault *vmf)
{
	const bool unshare = vmf->flags & FAULT_FLAG_UNSHARE;
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *old_page = vmf->page;
	struct page *new_page;
	vm_fault_t ret = 0;

	if (anon_vma_prepare(vma))
		goto oom;

	if (is_zero_pfn(pte_pfn(vmf->orig_pte))) {
		new_page = alloc_anon_page(true);
		if (!new_page)
			goto oom;
	} else {
		new_page = alloc_anon_page(false);
		if (!new_page)
			goto oom;
		if (old_page) {
			copy_page(page_address(new_page), page_address(old_page));
		} else {
			/* Raw frames have no descriptor to copy from; mappings of them are not made yet. */
			WARN_ON_ONCE(1);
			clear_page(page_address(new_page));
		}
	}

	vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (likely(pte_same(ptep_get(vmf->pte), vmf->orig_pte))) {
		if (old_page) {
			if (!PageAnon(old_page)) {
				dec_mm_counter(mm, mm_counter(old_page));
				inc_mm_counter(mm, MM_ANONPAGES);
			}
		} else {
			inc_mm_counter(mm, MM_ANONPAGES);
		}
		pte_t entry = mk_pte(new_page, vma->vm_page_prot);

		entry = pte_mkyoung(entry);
		if (unshare) {
			BUG_ON(pte_write(entry));
		} else {
			entry = pte_mkdirty(entry);
			if (vma->vm_flags & VM_WRITE)
				entry = pte_mkwrite(entry);
		}
		ptep_clear_flush(vma, vmf->address, vmf->pte);
		page_add_new_anon_rmap(new_page, vma, vmf->address);
		set_pte_at(mm, vmf->address, vmf->pte, entry);
		if (old_page) {
			page_remove_rmap(old_page, vma, false);
			/* The reference the old entry held: the TLB no longer maps it. */
			put_page(old_page);
		}
		new_page = nullptr;
		ret = unshare ? 0 : VM_FAULT_WRITE;
	}
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	if (new_page)
		put_page(new_page);
	if (old_page)
		put_page(old_page);
	return ret;

oom:
	if (old_page)
		put_page(old_page);
	return VM_FAULT_OOM;
}

/*
 * Whether an anonymous page may be written in place. Decided without
 * sleeping under the PTE lock; a wrong yes would share a page between
 * processes, so every doubt ends in a copy.
 */
static bool wp_can_reuse_anon_page(struct page *page, struct vm_area_struct *vma)
{
	if (PageAnonExclusive(page))
		return true;
	if (PageKsm(page) || page_ref_count(page) > 3)
		return false;
	if (page_ref_count(page) > 1 + PageSwapCache(page))
		return false;
	if (!trylock_page(page))
		return false;
	if (PageKsm(page) || page_ref_count(page) != 1) {
		unlock_page(page);
		return false;
	}
	page_move_anon_rmap(page, vma);
	unlock_page(page);
	return true;
}

/* A write (or unshare request) hit a present entry without write access; the PTE lock is held. */
static vm_fault_t do_wp_page(struct vm_fault *vmf)
{
	const bool unshare = vmf->flags & FAULT_FLAG_UNSHARE;
	struct vm_area_struct *vma = vmf->vma;

	vmf->page = vm_normal_page(vma, vmf->address, vmf->orig_pte);

	if (!vmf->page) {
		if (unshare) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return 0;
		}
		if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED)) {
			wp_page_reuse(vmf);
			return VM_FAULT_WRITE;
		}
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return wp_page_copy(vmf);
	}

	if (PageAnon(vmf->page)) {
		if (wp_can_reuse_anon_page(vmf->page, vma)) {
			if (unshare) {
				pte_unmap_unlock(vmf->pte, vmf->ptl);
				return 0;
			}
			wp_page_reuse(vmf);
			return VM_FAULT_WRITE;
		}
	} else {
		if (unshare) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return 0;
		}
		if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED)) {
			wp_page_reuse(vmf);
			return VM_FAULT_WRITE;
		}
	}

	get_page(vmf->page);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return wp_page_copy(vmf);
}

static vm_fault_t handle_pte_fault(struct vm_fault *vmf)
{
	pte_t entry;

	if (unlikely(pmd_none(*vmf->pmd))) {
		vmf->pte = nullptr;
		vmf->flags &= ~FAULT_FLAG_ORIG_PTE_VALID;
	} else {
		pmd_t pmdval = pmdp_get(vmf->pmd);

		/* A huge entry may have appeared meanwhile: the access simply repeats. */
		if (pmd_trans_huge(pmdval) || pmd_devmap(pmdval) || !pmd_present(pmdval))
			return 0;
		if (pmd_bad(pmdval)) {
			pmd_clear_bad(vmf->pmd);
			return 0;
		}
		vmf->pte = pte_offset_map(vmf->pmd, vmf->address);
		vmf->orig_pte = ptep_get(vmf->pte);
		vmf->flags |= FAULT_FLAG_ORIG_PTE_VALID;
		if (pte_none(vmf->orig_pte)) {
			pte_unmap(vmf->pte);
			vmf->pte = nullptr;
		}
	}

	if (!vmf->pte) {
		if (vma_is_anonymous(vmf->vma))
			return do_anonymous_page(vmf);
		/* File-backed faults arrive with the page cache. */
		return VM_FAULT_SIGBUS;
	}
	/* Swap, migration and device entries cannot exist yet. */
	if (!pte_present(vmf->orig_pte))
		return VM_FAULT_SIGBUS;

	vmf->ptl = pte_lockptr(vmf->vma->vm_mm, vmf->pmd);
	spin_lock(vmf->ptl);
	entry = vmf->orig_pte;
	if (unlikely(!pte_same(ptep_get(vmf->pte), entry))) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return 0;
	}
	if (vmf->flags & (FAULT_FLAG_WRITE | FAULT_FLAG_UNSHARE)) {
		if (!pte_write(entry))
			return do_wp_page(vmf);
		if (vmf->flags & FAULT_FLAG_WRITE)
			entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	ptep_set_access_flags(vmf->vma, vmf->address, vmf->pte, entry, vmf->flags & FAULT_FLAG_WRITE);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return 0;
}

static vm_fault_t __handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	struct vm_fault vmf = {};
	struct mm_struct *mm = vma->vm_mm;

	vmf.vma = vma;
	vmf.address = address & PAGE_MASK;
	vmf.real_address = address;
	vmf.flags = flags;
	vmf.pgoff = linear_page_index(vma, address);
	vmf.gfp_mask = GFP_KERNEL;

	pgd_t *pgd = pgd_offset_pgd(mm->pgd, address);
	if (pgd_none(*pgd) && __pud_alloc(mm, pgd, address))
		return VM_FAULT_OOM;
	vmf.pud = pud_offset(pgd, address);
retry_pud:
	if (pud_none(*vmf.pud) && __pmd_alloc(mm, vmf.pud, address))
		return VM_FAULT_OOM;
	{
		pud_t pudval = __pud(READ_ONCE(vmf.pud->pud));

		if (pud_none(pudval) || pud_trans_huge(pudval) || pud_devmap(pudval))
			goto retry_pud;
		if (pud_bad(pudval)) {
			pud_clear_bad(vmf.pud);
			goto retry_pud;
		}
	}
	vmf.pmd = pmd_offset(vmf.pud, address);

	vmf.orig_pmd = pmdp_get(vmf.pmd);
	if (!pmd_none(vmf.orig_pmd)) {
		if (!(pmd_val(vmf.orig_pmd) & (_PAGE_PRESENT | _PAGE_PSE | _PAGE_PROTNONE)))
			return 0;
		/* Huge entries come with transparent huge pages; none can exist yet. */
		if (pmd_trans_huge(vmf.orig_pmd) || pmd_devmap(vmf.orig_pmd))
			return 0;
	}
	return handle_pte_fault(&vmf);
}

vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			   struct pt_regs *regs)
{
	__set_current_state(TASK_RUNNING);
	/* Huge-page mappings arrive with their subsystem; protection keys are never enabled. */
	if (vma->vm_flags & VM_HUGETLB)
		return VM_FAULT_SIGBUS;
	return __handle_mm_fault(vma, address, flags);
}

/*
 * The VMA that contains addr, with the mmap lock held for reading, or null
 * with it released. Kernel code without an exception-table entry never
 * sleeps on a contended lock.
 */
struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long addr, struct pt_regs *regs)
{
	struct vm_area_struct *vma;

	if (!down_read_trylock(&mm->mmap_lock)) {
		if (regs && !user_mode(regs) && !search_exception_tables(regs->ip))
			return nullptr;
		if (down_read_killable(&mm->mmap_lock))
			return nullptr;
	}
	vma = find_vma(mm, addr);
	if (likely(vma && vma->vm_start <= addr))
		return vma;
	/* Stacks grow with brk and stack growth; until then an address below a mapping is bad. */
	up_read(&mm->mmap_lock);
	return nullptr;
}

/* ---- Unmapping ----------------------------------------------------------- */

static void add_mm_rss_vec(struct mm_struct *mm, int *rss)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
}

static unsigned long zap_pte_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
				   unsigned long addr, unsigned long end, struct zap_details *details)
{
	struct mm_struct *mm = tlb->mm;
	bool force_flush = false;
	int rss[NR_MM_COUNTERS];
	spinlock_t *ptl;
	pte_t *start_pte, *pte;

again:
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		rss[i] = 0;
	start_pte = pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	do {
		pte_t ptent = ptep_get(pte);

		if (pte_none(ptent))
			continue;
		if (need_resched())
			break;
		if (pte_present(ptent)) {
			struct page *page = vm_normal_page(vma, addr, ptent);

			if (page && details && !details->even_cows && PageAnon(page))
				continue;
			ptent = ptep_get_and_clear_full(mm, addr, pte, tlb->fullmm);
			tlb_remove_tlb_entry(tlb, addr);
			if (!page)
				continue;
			if (!PageAnon(page) && pte_dirty(ptent))
				force_flush = true;
			rss[mm_counter(page)]--;
			page_remove_rmap(page, vma, false);
			if (unlikely(page_mapcount(page) < 0))
				print_bad_pte(vma, addr, ptent, page);
			if (unlikely(__tlb_remove_page_size(tlb, page, PAGE_SIZE))) {
				force_flush = true;
				addr += PAGE_SIZE;
				break;
			}
			continue;
		}
		/* No swap, migration or device entries exist yet: any other entry is simply dropped. */
		pte_clear(pte);
	} while (pte++, addr += PAGE_SIZE, addr != end);

	add_mm_rss_vec(mm, rss);
	if (force_flush)
		tlb_flush_mmu_tlbonly(tlb);
	pte_unmap_unlock(start_pte, ptl);
	if (force_flush) {
		force_flush = false;
		tlb_flush_mmu(tlb);
	}
	if (addr != end) {
		cond_resched();
		goto again;
	}
	return addr;
}

static unsigned long zap_pmd_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pud_t *pud,
				   unsigned long addr, unsigned long end, struct zap_details *details)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;

	do {
		next = pmd_addr_end(addr, end);
		pmd_t pmdval = pmdp_get(pmd);

		if (pmd_none(pmdval) || pmd_trans_huge(pmdval) || pmd_devmap(pmdval))
			continue;
		if (pmd_bad(pmdval)) {
			pmd_clear_bad(pmd);
			continue;
		}
		zap_pte_range(tlb, vma, pmd, addr, next, details);
		cond_resched();
	} while (pmd++, addr = next, addr != end);
	return addr;
}

static unsigned long zap_pud_range(struct mmu_gather *tlb, struct vm_area_struct *vma, p4d_t *p4d,
				   unsigned long addr, unsigned long end, struct zap_details *details)
{
	pud_t *pud = pud_offset(p4d, addr);
	unsigned long next;

	do {
		next = pud_addr_end(addr, end);
		if (!pud_present(*pud) || pud_trans_huge(*pud) || pud_devmap(*pud))
			continue;
		if (pud_bad(*pud)) {
			pud_clear_bad(pud);
			continue;
		}
		zap_pmd_range(tlb, vma, pud, addr, next, details);
	} while (pud++, addr = next, addr != end);
	return addr;
}

void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr, unsigned long end,
		      struct zap_details *details)
{
	unsigned long next;

	BUG_ON(addr >= end);
	tlb_start_vma(tlb, vma);
	pgd_t *pgd = pgd_offset_pgd(vma->vm_mm->pgd, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (!pgd_present(*pgd))
			continue;
		if (pgd_bad(*pgd)) {
			pgd_clear_bad(pgd);
			continue;
		}
		zap_pud_range(tlb, vma, pgd, addr, next, details);
	} while (pgd++, addr = next, addr != end);
	tlb_end_vma(tlb, vma);
}

static void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
			     unsigned long end_addr, struct zap_details *details)
{
	unsigned long start = start_addr > vma->vm_start ? start_addr : vma->vm_start;
	unsigned long end = end_addr < vma->vm_end ? end_addr : vma->vm_end;

	if (start >= end)
		return;
	/* Huge-page mappings arrive with their subsystem. */
	if (vma->vm_flags & VM_HUGETLB)
		return;
	unmap_page_range(tlb, vma, start, end, details);
}

void unmap_vmas(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr)
{
	struct zap_details details = { .single_folio = nullptr, .even_cows = true, .zap_flags = 3 };
	MA_STATE(mas, mt, vma->vm_end, vma->vm_end);

	do {
		unmap_single_vma(tlb, vma, start_addr, end_addr, &details);
	} while ((vma = (struct vm_area_struct *)mas_find(&mas, end_addr - 1)) != nullptr);
}

void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   struct zap_details *details)
{
	struct mmu_gather tlb;

	tlb_gather_mmu(&tlb, vma->vm_mm);
	update_hiwater_rss(vma->vm_mm);
	unmap_single_vma(&tlb, vma, address, address + size, details);
	tlb_finish_mmu(&tlb);
}

void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size)
{
	struct mm_struct *mm = vma->vm_mm;
	struct mmu_gather tlb;
	MA_STATE(mas, &mm->mm_mt, vma->vm_end, vma->vm_end);
	unsigned long end = start + size;

	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	do {
		unmap_single_vma(&tlb, vma, start, end, nullptr);
	} while ((vma = (struct vm_area_struct *)mas_find(&mas, end - 1)) != nullptr);
	tlb_finish_mmu(&tlb);
}

void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size)
{
	if (!vma || address < vma->vm_start || address + size > vma->vm_end || !(vma->vm_flags & VM_PFNMAP))
		return;
	zap_page_range_single(vma, address, size, nullptr);
}

/* ---- Copying page tables at fork ------------------------------------------ */

/* A page the parent may have pinned for DMA: the child gets its own copy at once. */
static bool page_needs_cow_for_dma(struct vm_area_struct *vma, struct page *page)
{
	if (!is_cow_mapping(vma->vm_flags))
		return false;
	if (!test_bit(MMF_HAS_PINNED, &vma->vm_mm->flags))
		return false;
	return page_ref_count(page) >= 1024;
}

static int copy_present_page(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pte_t *dst_pte,
			     unsigned long addr, int *rss, struct page **prealloc, struct page *page)
{
	struct page *new_page = *prealloc;

	if (!new_page)
		return -EAGAIN;
	*prealloc = nullptr;
	copy_page(page_address(new_page), page_address(page));
	__SetPageUptodate(new_page);
	page_add_new_anon_rmap(new_page, dst_vma, addr);
	rss[MM_ANONPAGES]++;
	pte_t pte = mk_pte(new_page, dst_vma->vm_page_prot);
	pte = pte_mkdirty(pte);
	if (dst_vma->vm_flags & VM_WRITE)
		pte = pte_mkwrite(pte);
	set_pte_at(dst_vma->vm_mm, addr, dst_pte, pte);
	return 0;
}

static int copy_present_pte(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pte_t *dst_pte,
			    pte_t *src_pte, unsigned long addr, int *rss, struct page **prealloc)
{
	struct mm_struct *src_mm = src_vma->vm_mm;
	unsigned long vm_flags = src_vma->vm_flags;
	pte_t pte = ptep_get(src_pte);
	struct page *page = vm_normal_page(src_vma, addr, pte);

	if (page && PageAnon(page)) {
		get_page(page);
		if (PageAnonExclusive(page) && page_needs_cow_for_dma(src_vma, page)) {
			put_page(page);
			return copy_present_page(dst_vma, src_vma, dst_pte, addr, rss, prealloc, page);
		}
		/* Shared from now on: neither side may write it without copying or proving it alone. */
		ClearPageAnonExclusive(page);
		atomic_inc(&page->_mapcount);
		rss[MM_ANONPAGES]++;
	} else if (page) {
		get_page(page);
		page_dup_file_rmap(page, false);
		rss[mm_counter(page)]++;
	}

	if (is_cow_mapping(vm_flags) && pte_write(pte)) {
		ptep_set_wrprotect(src_mm, addr, src_pte);
		pte = pte_wrprotect(pte);
	}
	if (vm_flags & VM_SHARED)
		pte = pte_mkclean(pte);
	pte = pte_mkold(pte);
	set_pte_at(dst_vma->vm_mm, addr, dst_pte, pte);
	return 0;
}

static int copy_pte_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pmd_t *dst_pmd,
			  pmd_t *src_pmd, unsigned long addr, unsigned long end)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	pte_t *orig_src_pte, *orig_dst_pte, *src_pte, *dst_pte;
	spinlock_t *src_ptl, *dst_ptl;
	int progress, ret = 0;
	int rss[NR_MM_COUNTERS];
	struct page *prealloc = nullptr;

again:
	progress = 0;
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		rss[i] = 0;
	if (pte_alloc(dst_mm, dst_pmd)) {
		ret = -ENOMEM;
		goto out;
	}
	dst_pte = pte_offset_map_lock(dst_mm, dst_pmd, addr, &dst_ptl);
	src_pte = pte_offset_map(src_pmd, addr);
	src_ptl = pte_lockptr(src_mm, src_pmd);
	spin_lock(src_ptl);
	orig_src_pte = src_pte;
	orig_dst_pte = dst_pte;

	do {
		if (progress >= 32) {
			progress = 0;
			if (need_resched())
				break;
		}
		pte_t ptent = ptep_get(src_pte);

		if (pte_none(ptent)) {
			progress++;
			continue;
		}
		if (unlikely(!pte_present(ptent))) {
			/* No swap or migration entries exist yet: copied as they are. */
			set_pte_at(dst_mm, addr, dst_pte, ptent);
			progress += 8;
			continue;
		}
		ret = copy_present_pte(dst_vma, src_vma, dst_pte, src_pte, addr, rss, &prealloc);
		if (unlikely(ret == -EAGAIN))
			break;
		progress += 8;
	} while (dst_pte++, src_pte++, addr += PAGE_SIZE, addr != end);

	spin_unlock(src_ptl);
	pte_unmap(orig_src_pte);
	add_mm_rss_vec(dst_mm, rss);
	pte_unmap_unlock(orig_dst_pte, dst_ptl);
	cond_resched();

	if (ret == -EAGAIN) {
		/* Allocation never happens under the table locks: stop, allocate, go on from here. */
		prealloc = alloc_page(GFP_HIGHUSER_MOVABLE);
		if (!prealloc) {
			ret = -ENOMEM;
			goto out;
		}
		ret = 0;
	}
	if (addr != end)
		goto again;
out:
	if (unlikely(prealloc))
		put_page(prealloc);
	return ret;
}

static int copy_pmd_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pud_t *dst_pud,
			  pud_t *src_pud, unsigned long addr, unsigned long end)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	pmd_t *src_pmd, *dst_pmd;
	unsigned long next;

	dst_pmd = pmd_alloc(dst_mm, dst_pud, addr);
	if (!dst_pmd)
		return -ENOMEM;
	src_pmd = pmd_offset(src_pud, addr);
	do {
		next = pmd_addr_end(addr, end);
		if (pmd_none(*src_pmd))
			continue;
		if (pmd_trans_huge(*src_pmd) || pmd_devmap(*src_pmd))
			continue;
		if (pmd_bad(*src_pmd)) {
			pmd_clear_bad(src_pmd);
			continue;
		}
		if (copy_pte_range(dst_vma, src_vma, dst_pmd, src_pmd, addr, next))
			return -ENOMEM;
	} while (dst_pmd++, src_pmd++, addr = next, addr != end);
	return 0;
}

static int copy_pud_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, p4d_t *dst_p4d,
			  p4d_t *src_p4d, unsigned long addr, unsigned long end)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	pud_t *src_pud, *dst_pud;
	unsigned long next;

	dst_pud = pud_alloc(dst_mm, dst_p4d, addr);
	if (!dst_pud)
		return -ENOMEM;
	src_pud = pud_offset(src_p4d, addr);
	do {
		next = pud_addr_end(addr, end);
		if (!pud_present(*src_pud) || pud_trans_huge(*src_pud) || pud_devmap(*src_pud))
			continue;
		if (pud_bad(*src_pud)) {
			pud_clear_bad(src_pud);
			continue;
		}
		if (copy_pmd_range(dst_vma, src_vma, dst_pud, src_pud, addr, next))
			return -ENOMEM;
	} while (dst_pud++, src_pud++, addr = next, addr != end);
	return 0;
}

int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	unsigned long addr = src_vma->vm_start;
	unsigned long end = src_vma->vm_end;
	unsigned long next;
	bool is_cow;
	int ret = 0;

	/* Mappings without private pages are refilled by faults in the child. */
	if (!(src_vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) && !src_vma->anon_vma)
		return 0;
	if (src_vma->vm_flags & VM_HUGETLB)
		return 0;

	is_cow = is_cow_mapping(src_vma->vm_flags);
	if (is_cow)
		write_seqcount_begin(&src_mm->write_protect_seq);

	pgd_t *dst_pgd = pgd_offset_pgd(dst_mm->pgd, addr);
	pgd_t *src_pgd = pgd_offset_pgd(src_mm->pgd, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (!pgd_present(*src_pgd))
			continue;
		if (pgd_bad(*src_pgd)) {
			pgd_clear_bad(src_pgd);
			continue;
		}
		if (unlikely(copy_pud_range(dst_vma, src_vma, dst_pgd, src_pgd, addr, next))) {
			dst_vma->vm_flags &= ~VM_PAT;
			ret = -ENOMEM;
			break;
		}
	} while (dst_pgd++, src_pgd++, addr = next, addr != end);

	if (is_cow)
		write_seqcount_end(&src_mm->write_protect_seq);
	return ret;
}
