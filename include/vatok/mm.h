/*
 * Conversions between kernel addresses in the direct map, page frame
 * numbers and page descriptors. The descriptor of frame pfn lies at
 * vmemmap_base + 64 * pfn, the frame's memory at page_offset_base +
 * 4096 * pfn; both bases are set by the address-space layout. The
 * conversions are arithmetic only: no descriptor is read.
 */
#ifndef _VATOK_MM_H
#define _VATOK_MM_H

#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <vatok/atomic.h>
#include <vatok/kernel.h>
#include <vatok/mm_types.h>
#include <vatok/page-flags.h>

#define PAGE_ALIGN(addr) ALIGN(addr, PAGE_SIZE)
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)

extern unsigned long vmemmap_base;

#ifdef VATOK_HOST
/*
 * Host tests have no memory map: by default descriptors are addresses never
 * dereferenced (both bases 0), and the "direct map" is the whole host
 * address space, so any host buffer has a page and back. Tests that
 * simulate physical memory point both bases at their own arrays and put
 * them back to 0 afterwards.
 */
extern unsigned long vatok_host_direct_base;
static inline unsigned long __mm_vmemmap_base(void) { return vmemmap_base; }
static inline unsigned long __mm_direct_base(void) { return vatok_host_direct_base; }
#else
static inline unsigned long __mm_vmemmap_base(void) { return vmemmap_base; }
static inline unsigned long __mm_direct_base(void) { return page_offset_base; }
#endif

static inline struct page *pfn_to_page(unsigned long pfn)
{
	return (struct page *)(__mm_vmemmap_base() + pfn * sizeof(struct page));
}

static inline unsigned long page_to_pfn(const struct page *page)
{
	return ((unsigned long)page - __mm_vmemmap_base()) / sizeof(struct page);
}

static inline void *page_address(const struct page *page)
{
	return (void *)(__mm_direct_base() + (page_to_pfn(page) << PAGE_SHIFT));
}

static inline struct page *virt_to_page(const void *addr)
{
	return pfn_to_page(((unsigned long)addr - __mm_direct_base()) >> PAGE_SHIFT);
}

static inline struct page *nth_page(struct page *page, unsigned long n)
{
	return pfn_to_page(page_to_pfn(page) + n);
}

static inline bool virt_addr_in_direct_map(const void *addr)
{
	return (unsigned long)addr >= __mm_direct_base();
}

/* A short-lived mapping of a page; every page is in the direct map here. */
static inline void *kmap_local_page(struct page *page)
{
	return page_address(page);
}

static inline void kunmap_local(const void *addr)
{
}

/* Reference counts of pages. */
static inline int page_ref_count(const struct page *page)
{
	return atomic_read(&page->_refcount);
}

static inline void set_page_count(struct page *page, int v)
{
	atomic_set(&page->_refcount, v);
}

static inline void set_page_refcounted(struct page *page)
{
	set_page_count(page, 1);
}

static inline void get_page(struct page *page)
{
	atomic_inc(&page->_refcount);
}

/* Drops a reference; true when it was the last. */
static inline bool put_page_testzero(struct page *page)
{
	return atomic_dec_and_test(&page->_refcount);
}

static inline void page_mapcount_reset(struct page *page)
{
	atomic_set(&page->_mapcount, -1);
}

static inline unsigned long buddy_order(const struct page *page)
{
	return page->private_;
}

#include <vatok/mmzone.h>

static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
}

static inline struct pglist_data *page_pgdat(const struct page *page)
{
	return NODE_DATA(page_to_nid(page));
}

/*
 * Sizes node 0's zones (max_zone_pfn[i]: the frame where zone i ends) and
 * initialises their page descriptors; 0 or -ENOMEM.
 */
int free_area_init(const unsigned long *max_zone_pfn);

/*
 * Start-up of memory management: the architecture's paging set-up (zones
 * and the memory map) during architecture set-up, then the hand-over of
 * free boot memory to the page allocator and its report.
 */
void paging_init(void);
void mem_init(void);
void mm_core_init(void);
/* Hands every free frame of boot memory to the page allocator; the pages handed over. */
unsigned long page_alloc_init_from_memblock(void);
void mem_init_print_info(void);

/*
 * The virtual memory map: only the parts of the descriptor array that
 * describe existing memory are backed. Sections have theirs populated at
 * boot (and when memory is added) from boot memory, the page allocator or
 * a device's own reservation (altmap), and mapped by the kernel page
 * tables, with 2 MiB pages where the architecture can.
 */
struct vmem_altmap;
struct dev_pagemap;

/* Descriptors of [pfn, pfn + nr_pages) on node nid; both whole subsections. Null on failure. */
struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid,
				       struct vmem_altmap *altmap, struct dev_pagemap *pgmap);
[[nodiscard]] int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);
void vmemmap_populate_print_last(void);
[[nodiscard]] int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node,
					     struct vmem_altmap *altmap);
pte_t *vmemmap_populate_address(unsigned long addr, int node, struct vmem_altmap *altmap, struct page *reuse);
pgd_t *vmemmap_pgd_populate(unsigned long addr, int node);
p4d_t *vmemmap_p4d_populate(pgd_t *pgd, unsigned long addr, int node);
pud_t *vmemmap_pud_populate(p4d_t *p4d, unsigned long addr, int node);
pmd_t *vmemmap_pmd_populate(pud_t *pud, unsigned long addr, int node);
pte_t *vmemmap_pte_populate(pmd_t *pmd, unsigned long addr, int node, struct vmem_altmap *altmap,
			    struct page *reuse);
void *vmemmap_alloc_block(unsigned long size, int node);
void *vmemmap_alloc_block_buf(unsigned long size, int node, struct vmem_altmap *altmap);
void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end);

/*
 * Boot-memory page info: pages that hold boot-time node records, section
 * usage data, memory maps and their page tables are marked with a type
 * and owner, so that removing memory can give them back.
 */
enum {
	SECTION_INFO = 12,
	MIX_SECTION_INFO,
	NODE_INFO,
	MEMORY_HOTPLUG_MIN_BOOTMEM_TYPE = SECTION_INFO,
	MEMORY_HOTPLUG_MAX_BOOTMEM_TYPE = NODE_INFO,
};
void get_page_bootmem(unsigned long info, struct page *page, unsigned long type);
void put_page_bootmem(struct page *page);
struct pglist_data;
void register_page_bootmem_info_node(struct pglist_data *pgdat);
/* The architecture marks the memory map and page-table pages of a section. */
void register_page_bootmem_memmap(unsigned long section_nr, struct page *start_page, unsigned long nr_pages);

/* The end of the direct map of low memory: one past its last byte. */
extern unsigned long max_low_pfn;
#define high_memory ((void *)__va(max_low_pfn << PAGE_SHIFT))

/* Whether a frame has a page descriptor. */
bool pfn_valid(unsigned long pfn);

/* Whether a kernel address maps a RAM page through a linear mapping. */
bool __virt_addr_valid(unsigned long addr);
#define virt_addr_valid(kaddr) __virt_addr_valid((unsigned long)(kaddr))

/*
 * Kernel page tables: install a zeroed table under an entry that is still
 * empty; 0 or -ENOMEM. The wrappers return the entry of addr one level
 * down, or NULL when the table could not be had.
 */
struct mm_struct;
int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address);
int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
int __pte_alloc_kernel(pmd_t *pmd);
pud_t *pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address);
pmd_t *pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
pte_t *pte_alloc_kernel(pmd_t *pmd, unsigned long address);

/* Calls fn on every last-level entry of [addr, addr + size), creating tables; 0 or fn's first error. */
typedef int (*pte_fn_t)(pte_t *pte, unsigned long addr, void *data);
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data);

/* A stack top lowered by up to 16 GiB of whole pages when the task randomises its layout. */
unsigned long randomize_stack_top(unsigned long stack_top);
/* A random page in [start, start + range), start rounded up to a page; start when none fits. */
unsigned long randomize_page(unsigned long start, unsigned long range);
/* Whether vma holds the current task's user stack pointer. */
bool vma_is_stack_for_current(struct vm_area_struct *vma);
/* Around changes of pages' offline state (write), and for readers that must not see one (read). */
void page_offline_begin(void);
void page_offline_end(void);
void page_offline_freeze(void);
void page_offline_thaw(void);

#endif
