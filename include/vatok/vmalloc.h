/*
 * Virtually contiguous kernel memory: areas of the vmalloc range backed by
 * separately allocated pages. The implementation belongs to the memory
 * allocators.
 */
#ifndef _VATOK_VMALLOC_H
#define _VATOK_VMALLOC_H

#include <asm/pgtable_types.h>
#include <vatok/gfp.h>
#include <vatok/list.h>
#include <vatok/rbtree.h>
#include <vatok/types.h>

struct page;
struct notifier_block;

/*
 * The vmalloc range: 32 TiB from a base chosen at boot. VMALLOC_HIGH is
 * its last byte, which itself counts as outside.
 */
extern unsigned long vmalloc_base;
#define VMALLOC_LOW vmalloc_base
#define VMALLOC_HIGH (vmalloc_base + 0x1fffffffffffUL)

/* Kinds and properties of an area (vm_struct.flags). */
#define AREA_IOREMAP		0x1UL	/* physical-range mapping, aligned by its size */
#define AREA_VMALLOC		0x2UL	/* vmalloc memory: the area owns its pages */
#define AREA_VMAP		0x4UL	/* vmap of caller pages */
#define AREA_USERMAP		0x8UL	/* may be mapped to user space */
#define AREA_DMA_COHERENT	0x10UL	/* DMA-coherent remap */
#define AREA_UNFINISHED		0x20UL	/* pages not all set up yet */
#define AREA_NO_GUARD		0x40UL	/* no guard page after the area */
#define AREA_RESET_PERMS	0x100UL	/* on free, reset the pages' direct-map aliases */
#define AREA_OWNS_PAGES		0x200UL	/* vmap hands the pages and their array to the area */
#define AREA_HUGE_OK		0x400UL	/* may be mapped with 2 MiB pages */

/* One reserved range of the vmalloc space with an owner: vmalloc, vmap, ioremap. */
struct vm_struct {
	struct vm_struct *next;		/* boot list before vmalloc_init only */
	void *addr;
	unsigned long size;		/* bytes, the guard page included */
	unsigned long flags;
	struct page **pages;		/* one entry per 4 KiB page */
	unsigned int page_order;	/* order of the backing pages: 0, or 9 for 2 MiB */
	unsigned int nr_pages;
	phys_addr_t phys_addr;		/* ioremap: the physical start */
	const void *caller;
};

/* A range of the vmalloc address space: busy, free, or waiting for a TLB purge. */
struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;	/* one past the last address */
	struct rb_node rb_node;
	struct list_head list;	/* address order, beside the tree the area is in */
	union {
		unsigned long subtree_max_size;	/* free tree: largest free size below */
		struct vm_struct *vm;		/* busy tree: the area's descriptor */
	};
};

/*
 * Virtually contiguous memory from separately allocated pages; NULL when
 * memory or address space is short. May sleep.
 */
void *vmalloc(unsigned long size);
/* vmalloc with the caller's gfp mask (__GFP_ZERO clears the area). */
void *__vmalloc(unsigned long size, gfp_t gfp_mask);
/* n elements of size bytes; NULL when n * size overflows. The calloc forms are zeroed. */
void *__vmalloc_array(size_t n, size_t size, gfp_t flags);
void *vmalloc_array(size_t n, size_t size);
void *__vcalloc(size_t n, size_t size, gfp_t flags);
void *vcalloc(size_t n, size_t size);
void *vzalloc(unsigned long size);
void *vmalloc_user(unsigned long size);
void *vmalloc_32(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vzalloc_node(unsigned long size, int node);
/* May use 2 MiB pages where the request is large enough. */
void *vmalloc_huge(unsigned long size, gfp_t gfp_mask);
void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller);
void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			   gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags, int node, const void *caller);
/* Frees vmalloc memory; from interrupt context the work is deferred. NULL is ignored. */
void vfree(const void *addr);
/* vfree that always defers to a work item. */
void vfree_atomic(const void *addr);
/* 4 KiB pages held by all vmalloc areas. */
unsigned long vmalloc_nr_pages(void);

/* Maps count caller pages contiguously; NULL on failure. May sleep. */
void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
/* Removes a vmap mapping (pages are not freed). May sleep. */
void vunmap(const void *addr);
/* Maps count page frames without page descriptors (device memory); NULL on failure. */
void *vmap_pfn(unsigned long *pfns, unsigned int count, pgprot_t prot);

/* Areas: reserve, find, remove. */
struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller);
struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
				     unsigned long flags, unsigned long start, unsigned long end, int node,
				     gfp_t gfp_mask, const void *caller);
struct vm_struct *find_vm_area(const void *addr);
/* Detaches the area holding addr, unmaps it and frees its range lazily; the descriptor is the caller's. */
struct vm_struct *remove_vm_area(const void *addr);
void free_vm_area(struct vm_struct *area);

/* Bytes of an area without its guard page. */
static inline unsigned long get_vm_area_size(const struct vm_struct *area)
{
	return (area->flags & AREA_NO_GUARD) ? area->size : area->size - 4096;
}

/* Page tables of vmalloc ranges; the _noflush forms leave stale TLB entries to the caller. */
int vmap_range_noflush(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
		       unsigned int max_page_shift);
int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot);
int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			       unsigned int page_shift);
int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			     unsigned int page_shift);
int vmap_pages_range(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
		     unsigned int page_shift);
void __vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range(unsigned long addr, unsigned long end);
struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
extern unsigned int ioremap_max_page_shift;
extern bool vmap_allow_huge;
/*
 * A busy range of size bytes (a multiple of the page size) at align (a
 * power of two) inside [vstart, vend), or ERR_PTR(-ENOMEM) without an area
 * object, ERR_PTR(-EBUSY) without address space. May sleep.
 */
struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask);
/* Returns a busy range that was never mapped to the free space at once. */
void free_vmap_area(struct vmap_area *va);
/* Moves a busy range whose page tables are cleared to the lazy set, reusable after a TLB purge. */
void free_vmap_area_noflush(struct vmap_area *va);
/* Clears the page tables of a busy range (no flush) and moves it to the lazy set. */
void free_unmap_vmap_area(struct vmap_area *va);
/* The busy area holding addr, or NULL. */
struct vmap_area *find_vmap_area(unsigned long addr);
/* Flushes the TLB for lazily freed ranges and makes them reusable. May sleep. */
void purge_vmap_area_lazy(void);
/*
 * No lazily freed mapping survives: before page attributes change. With
 * flush, [start, end) leaves every TLB even when nothing was lazy.
 */
void vm_unmap_aliases(void);
void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush);
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);
/* Boot set-up of the address space. */
void vmalloc_init(void);
/* Boot registration of areas before vmalloc_init: at a fixed address, or placed at align. */
void vm_area_add_early(struct vm_struct *vm);
void vm_area_register_early(struct vm_struct *vm, size_t align);

/* Whether x lies in the vmalloc range. */
bool is_vmalloc_addr(const void *x);
/* Describes the vmalloc area holding object, as the rest of a report line; false when there is none. */
bool vmalloc_dump_obj(void *object);

#endif /* _VATOK_VMALLOC_H */
