/*
 * Virtually contiguous kernel memory: areas of the vmalloc range backed by
 * separately allocated pages. The implementation belongs to the memory
 * allocators.
 */
#ifndef _VATOK_VMALLOC_H
#define _VATOK_VMALLOC_H

#include <vatok/gfp.h>
#include <vatok/types.h>

void *vmalloc(unsigned long size);
/* vmalloc with the caller's gfp mask (__GFP_ZERO clears the area). */
void *__vmalloc(unsigned long size, gfp_t gfp_mask);
void *vzalloc(unsigned long size);
void vfree(const void *addr);
/* Whether x lies in the vmalloc range. */
bool is_vmalloc_addr(const void *x);

#endif /* _VATOK_VMALLOC_H */
