/*
 * Virtually contiguous kernel memory: areas of the vmalloc range backed by
 * separately allocated pages. The implementation belongs to the memory
 * allocators.
 */
#ifndef _VATOK_VMALLOC_H
#define _VATOK_VMALLOC_H

#include <vatok/gfp.h>
#include <vatok/list.h>
#include <vatok/rbtree.h>
#include <vatok/types.h>

struct vm_struct;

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

void *vmalloc(unsigned long size);
/* vmalloc with the caller's gfp mask (__GFP_ZERO clears the area). */
void *__vmalloc(unsigned long size, gfp_t gfp_mask);
void *vzalloc(unsigned long size);
void vfree(const void *addr);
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
/* The busy area holding addr, or NULL. */
struct vmap_area *find_vmap_area(unsigned long addr);
/* Boot set-up of the address space. */
void vmalloc_init(void);

/* Whether x lies in the vmalloc range. */
bool is_vmalloc_addr(const void *x);

#endif /* _VATOK_VMALLOC_H */
