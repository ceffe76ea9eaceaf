/*
 * Attribute changes of kernel mappings, a range of whole pages from a
 * kernel virtual address: 0 or a negative error. The underscored forms
 * switch the direct map's memory type without touching the memory-type
 * registry. They may sleep (a large page may have to be split) and need
 * interrupts on: every CPU's TLB is flushed before they return.
 */
#ifndef _ASM_X86_SET_MEMORY_H
#define _ASM_X86_SET_MEMORY_H

#include <asm/pgtable_types.h>
#include <vatok/types.h>

struct page;

/* Flags of a request. */
#define CPA_F_FLUSH_TLB 1	/* an entry was written: flush before returning */
#define CPA_F_ADDR_ARRAY 2	/* addr is an array of page addresses */
#define CPA_F_PAGE_ARRAY 4	/* the pages come from an array of page descriptors */
#define CPA_F_NO_ALIAS_CHECK 8	/* leave the other mappings of the frames alone */

/*
 * The common entry: sets mask_set and clears mask_clr on numpages pages
 * at *addr (or the array in_flag names), splitting every large page met
 * when force_split is set.
 */
int change_page_attr_set_clr(unsigned long *addr, int numpages, pgprot_t mask_set, pgprot_t mask_clr,
			     int force_split, int in_flag, struct page **pages);

int _set_memory_uc(unsigned long addr, int numpages);
int _set_memory_wc(unsigned long addr, int numpages);
int _set_memory_wt(unsigned long addr, int numpages);
int _set_memory_wb(unsigned long addr, int numpages);
/* The memory-type changes that also reserve (UC-, WC) or free (WB) the physical range. */
int set_memory_uc(unsigned long addr, int numpages);
int set_memory_wc(unsigned long addr, int numpages);
int set_memory_wb(unsigned long addr, int numpages);
int set_memory_x(unsigned long addr, int numpages);
int set_memory_nx(unsigned long addr, int numpages);
int set_memory_ro(unsigned long addr, int numpages);
int set_memory_rw(unsigned long addr, int numpages);
int set_memory_np(unsigned long addr, int numpages);
int set_memory_np_noalias(unsigned long addr, int numpages);
int set_memory_4k(unsigned long addr, int numpages);
int set_memory_global(unsigned long addr, int numpages);
int set_memory_nonglobal(unsigned long addr, int numpages);
int __set_memory_prot(unsigned long addr, int numpages, pgprot_t prot);
int set_memory_encrypted(unsigned long addr, int numpages);
int set_memory_decrypted(unsigned long addr, int numpages);

int set_pages_uc(struct page *page, int numpages);
int set_pages_wb(struct page *page, int numpages);
int set_pages_ro(struct page *page, int numpages);
int set_pages_rw(struct page *page, int numpages);
/* Every failure of these two is -EINVAL, with no reservation left behind. */
int set_pages_array_uc(struct page **pages, int numpages);
int set_pages_array_wc(struct page **pages, int numpages);
int set_pages_array_wb(struct page **pages, int numpages);

/* The direct-map entry of one page made not present, or back to default; no flush. */
int set_direct_map_invalid_noflush(struct page *page);
int set_direct_map_default_noflush(struct page *page);
bool kernel_page_present(struct page *page);

/* Writes back and drops the cache lines of [vaddr, vaddr + size). */
void clflush_cache_range(void *vaddr, unsigned int size);
/* The direct-map builder's count of pages mapped at a level. */
void update_page_count(int level, long pages);

#endif /* _ASM_X86_SET_MEMORY_H */
