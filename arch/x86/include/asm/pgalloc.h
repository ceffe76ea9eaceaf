/*
 * Page-table pages: the top-level table of an address space, 4 KiB tables
 * for user mappings, and the type and statistics every table page carries.
 */
#ifndef _ASM_X86_PGALLOC_H
#define _ASM_X86_PGALLOC_H

#include <asm/pgtable.h>
#include <vatok/gfp.h>
#include <vatok/list.h>
#include <vatok/spinlock_types.h>

struct mm_struct;
struct page;

/* Every top-level table, so that kernel mappings can be copied into each. */
extern spinlock_t pgd_lock;
extern struct list_head pgd_list;

/* Flags of user page-table allocations. */
extern gfp_t __userpte_alloc_gfp;
#define GFP_PGTABLE_USER (GFP_KERNEL_ACCOUNT | __GFP_ZERO)

/* The top-level entries from the direct map up belong to the kernel. */
#define KERNEL_PGD_BOUNDARY pgd_index(page_offset_base)
#define KERNEL_PGD_PTRS (PTRS_PER_PGD - KERNEL_PGD_BOUNDARY)

pgd_t *pgd_alloc(struct mm_struct *mm);
void pgd_free(struct mm_struct *mm, pgd_t *pgd);
struct page *pte_alloc_one(struct mm_struct *mm);

/* Marking a page as a table and back (type and statistics). */
void pagetable_pte_ctor(struct page *page);
void pagetable_pte_dtor(struct page *page);
#define pagetable_pmd_ctor pagetable_pte_ctor
#define pagetable_pmd_dtor pagetable_pte_dtor

#endif
