/*
 * The TLB gather. Pages queued here are freed only after the TLB flush
 * of the gathered range; page-table pages additionally wait for an RCU
 * grace period (or an interrupt round on every CPU), because lock-free
 * page-table walkers may still be reading them.
 */
#include <asm/pgalloc.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/gfp.h>
#include <vatok/mm.h>
#include <vatok/rcupdate.h>
#include <vatok/sched.h>
#include <vatok/smp.h>
#include <vatok/uaccess.h>

static bool tlb_next_batch(struct mmu_gather *tlb)
{
	struct mmu_gather_batch *batch = tlb->active;

	if (batch->next) {
		tlb->active = batch->next;
		return true;
	}
	if (tlb->batch_count == MAX_GATHER_BATCH_COUNT)
		return false;
	batch = (struct mmu_gather_batch *)__get_free_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
	if (!batch)
		return false;
	tlb->batch_count++;
	batch->next = nullptr;
	batch->nr = 0;
	batch->max = MAX_GATHER_BATCH;
	tlb->active->next = batch;
	tlb->active = batch;
	return true;
}

static void tlb_batch_pages_flush(struct mmu_gather *tlb)
{
	for (struct mmu_gather_batch *batch = &tlb->local; batch && batch->nr; batch = batch->next) {
		for (unsigned int i = 0; i < batch->nr; i++) {
			put_page(batch->pages[i]);
			if ((i & 511) == 511)
				cond_resched();
		}
		batch->nr = 0;
	}
	tlb->active = &tlb->local;
}

static void tlb_batch_list_free(struct mmu_gather *tlb)
{
	struct mmu_gather_batch *batch, *next;

	for (batch = tlb->local.next; batch; batch = next) {
		next = batch->next;
		free_pages((unsigned long)batch, 0);
	}
	tlb->local.next = nullptr;
}

bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size)
{
	struct mmu_gather_batch *batch = tlb->active;

	batch->pages[batch->nr++] = page;
	if (batch->nr == batch->max) {
		if (!tlb_next_batch(tlb))
			return true;
		batch = tlb->active;
	}
	return false;
}

static void __tlb_reset_range(struct mmu_gather *tlb)
{
	if (tlb->fullmm) {
		tlb->start = tlb->end = ~0UL;
	} else {
		tlb->start = TASK_SIZE_MAX;
		tlb->end = 0;
	}
	tlb->freed_tables = 0;
	tlb->cleared_ptes = 0;
	tlb->cleared_pmds = 0;
	tlb->cleared_puds = 0;
	tlb->cleared_p4ds = 0;
}

static unsigned int tlb_get_unmap_shift(struct mmu_gather *tlb)
{
	if (tlb->cleared_ptes)
		return PAGE_SHIFT;
	if (tlb->cleared_pmds)
		return PMD_SHIFT;
	if (tlb->cleared_puds)
		return PUD_SHIFT;
	if (tlb->cleared_p4ds)
		return PGDIR_SHIFT;
	return PAGE_SHIFT;
}

void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb)
{
	if (!(tlb->freed_tables || tlb->cleared_ptes || tlb->cleared_pmds || tlb->cleared_puds ||
	      tlb->cleared_p4ds))
		return;
	unsigned long start = tlb->start, end = tlb->end;

	if (tlb->fullmm || tlb->need_flush_all) {
		start = 0;
		end = TLB_FLUSH_ALL;
	}
	flush_tlb_mm_range(tlb->mm, start, end, tlb_get_unmap_shift(tlb), tlb->freed_tables);
	__tlb_reset_range(tlb);
}

static void __tlb_remove_table(void *table)
{
	struct page *page = (struct page *)table;

	pagetable_pte_dtor(page);
	__free_page(page);
}

static void tlb_remove_table_rcu(struct rcu_head *head)
{
	struct mmu_table_batch *batch = container_of(head, struct mmu_table_batch, rcu);

	for (unsigned int i = 0; i < batch->nr; i++)
		__tlb_remove_table(batch->tables[i]);
	free_page((unsigned long)batch);
}

static void tlb_remove_table_smp_sync(void *arg)
{
}

/* Waits until no CPU is inside an interrupts-off page-table walk. */
void tlb_remove_table_sync_one(void)
{
	smp_call_function(tlb_remove_table_smp_sync, nullptr, 1);
}

static void tlb_table_flush(struct mmu_gather *tlb)
{
	struct mmu_table_batch **batch = &tlb->batch;

	if (*batch) {
		call_rcu(&(*batch)->rcu, tlb_remove_table_rcu);
		*batch = nullptr;
	}
}

void tlb_remove_table(struct mmu_gather *tlb, void *table)
{
	struct mmu_table_batch **batch = &tlb->batch;

	if (*batch == nullptr) {
		*batch = (struct mmu_table_batch *)__get_free_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
		if (*batch == nullptr) {
			tlb_flush_mmu_tlbonly(tlb);
			tlb_remove_table_sync_one();
			__tlb_remove_table(table);
			return;
		}
		(*batch)->nr = 0;
	}
	(*batch)->tables[(*batch)->nr++] = table;
	if ((*batch)->nr == MAX_TABLE_BATCH) {
		tlb_flush_mmu_tlbonly(tlb);
		tlb_table_flush(tlb);
	}
}

void tlb_flush_mmu(struct mmu_gather *tlb)
{
	tlb_flush_mmu_tlbonly(tlb);
	tlb_table_flush(tlb);
	tlb_batch_pages_flush(tlb);
}

static void __tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, bool fullmm)
{
	tlb->mm = mm;
	tlb->fullmm = fullmm;
	tlb->need_flush_all = 0;
	tlb->local.next = nullptr;
	tlb->local.nr = 0;
	tlb->local.max = MMU_GATHER_BUNDLE;
	tlb->active = &tlb->local;
	tlb->batch_count = 0;
	tlb->batch = nullptr;
	__tlb_reset_range(tlb);
	atomic_inc(&mm->tlb_flush_pending);
}

void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm)
{
	__tlb_gather_mmu(tlb, mm, false);
}

void tlb_gather_mmu_fullmm(struct mmu_gather *tlb, struct mm_struct *mm)
{
	__tlb_gather_mmu(tlb, mm, true);
}

void tlb_finish_mmu(struct mmu_gather *tlb)
{
	/* Another gather under the read lock may have cleared entries we did not see: flush everything. */
	if (atomic_read(&tlb->mm->tlb_flush_pending) > 1) {
		tlb->fullmm = 1;
		__tlb_reset_range(tlb);
		tlb->freed_tables = 1;
	}
	tlb_flush_mmu(tlb);
	tlb_batch_list_free(tlb);
	atomic_dec(&tlb->mm->tlb_flush_pending);
}

void tlb_start_vma(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	if (tlb->fullmm)
		return;
	tlb->vma_huge = !!(vma->vm_flags & VM_HUGETLB);
	tlb->vma_exec = !!(vma->vm_flags & VM_EXEC);
	tlb->vma_pfn = !!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP));
}

/* PFN mappings are flushed at their end: their frames may be reused at once. */
void tlb_end_vma(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	if (tlb->fullmm || !tlb->vma_pfn)
		return;
	tlb_flush_mmu_tlbonly(tlb);
}

void pte_free_tlb(struct mmu_gather *tlb, struct page *pte, unsigned long address)
{
	tlb->freed_tables = 1;
	tlb->cleared_pmds = 1;
	__tlb_adjust_range(tlb, address & PAGE_MASK, PAGE_SIZE);
	tlb_remove_table(tlb, pte);
}

void pmd_free_tlb(struct mmu_gather *tlb, void *pmd, unsigned long address)
{
	tlb->freed_tables = 1;
	tlb->cleared_puds = 1;
	__tlb_adjust_range(tlb, address & PAGE_MASK, PAGE_SIZE);
	tlb_remove_table(tlb, virt_to_page(pmd));
}

void pud_free_tlb(struct mmu_gather *tlb, void *pud, unsigned long address)
{
	tlb->freed_tables = 1;
	tlb->cleared_p4ds = 1;
	__tlb_adjust_range(tlb, address & PAGE_MASK, PAGE_SIZE);
	tlb_remove_table(tlb, virt_to_page(pud));
}
