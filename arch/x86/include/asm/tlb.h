/*
 * The TLB gather: what one unmap collects (the range to flush, the pages
 * and the page-table pages to free) so that everything is freed only after
 * every TLB that could still translate to it has been flushed.
 */
#ifndef _ASM_X86_TLB_H
#define _ASM_X86_TLB_H

#include <asm/page_types.h>
#include <vatok/rcupdate.h>
#include <vatok/types.h>

struct mm_struct;
struct page;
struct vm_area_struct;

struct mmu_table_batch {
	struct rcu_head rcu;
	unsigned int nr;
	void *tables[];
};
#define MAX_TABLE_BATCH ((PAGE_SIZE - sizeof(struct mmu_table_batch)) / sizeof(void *))

struct mmu_gather_batch {
	struct mmu_gather_batch *next;
	unsigned int nr;
	unsigned int max;
	struct page *pages[];
};
#define MAX_GATHER_BATCH ((PAGE_SIZE - sizeof(struct mmu_gather_batch)) / sizeof(void *))
#define MAX_GATHER_BATCH_COUNT 19
#define MMU_GATHER_BUNDLE 8

/* The first batch is embedded, its pages in the array right behind it. */
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-variable-sized-type-not-at-end"
struct mmu_gather {
	struct mm_struct *mm;
	struct mmu_table_batch *batch;
	unsigned long start;
	unsigned long end;
	unsigned int fullmm : 1;
	unsigned int need_flush_all : 1;
	unsigned int freed_tables : 1;
	unsigned int cleared_ptes : 1;
	unsigned int cleared_pmds : 1;
	unsigned int cleared_puds : 1;
	unsigned int cleared_p4ds : 1;
	unsigned int vma_exec : 1;
	unsigned int vma_huge : 1;
	unsigned int vma_pfn : 1;
	unsigned int batch_count;
	struct mmu_gather_batch *active;
	struct mmu_gather_batch local;
	struct page *__pages[MMU_GATHER_BUNDLE];
};
#pragma clang diagnostic pop

void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm);
void tlb_gather_mmu_fullmm(struct mmu_gather *tlb, struct mm_struct *mm);
void tlb_finish_mmu(struct mmu_gather *tlb);
void tlb_flush_mmu(struct mmu_gather *tlb);
void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb);
bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size);
void tlb_remove_table(struct mmu_gather *tlb, void *table);
void tlb_remove_table_sync_one(void);
void tlb_start_vma(struct mmu_gather *tlb, struct vm_area_struct *vma);
void tlb_end_vma(struct mmu_gather *tlb, struct vm_area_struct *vma);

/* Widens the range to flush. */
static inline void __tlb_adjust_range(struct mmu_gather *tlb, unsigned long address, unsigned int range_size)
{
	if (address < tlb->start)
		tlb->start = address;
	if (address + range_size > tlb->end)
		tlb->end = address + range_size;
}

static inline void tlb_remove_tlb_entry(struct mmu_gather *tlb, unsigned long address)
{
	__tlb_adjust_range(tlb, address, PAGE_SIZE);
	tlb->cleared_ptes = 1;
}

/* Page-table pages, handed over when their entry has been cleared. */
void pte_free_tlb(struct mmu_gather *tlb, struct page *pte, unsigned long address);
void pmd_free_tlb(struct mmu_gather *tlb, void *pmd, unsigned long address);
void pud_free_tlb(struct mmu_gather *tlb, void *pud, unsigned long address);

#endif /* _ASM_X86_TLB_H */
