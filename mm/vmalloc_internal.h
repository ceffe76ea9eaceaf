/*
 * What the vmalloc files share and nothing else needs: the lock under
 * which busy areas get and lose their descriptors, and the set-up of the
 * deferred frees that the address space calls at boot.
 */
#ifndef _MM_VMALLOC_INTERNAL_H
#define _MM_VMALLOC_INTERNAL_H

#include <vatok/spinlock_types.h>

struct vmap_area;

/* Reclaim-behaviour bits that nested allocations keep of the caller's mask. */
#define GFP_BEHAVIOUR_MASK 0xbeee0u

/* Guards the busy tree and list, and every busy area's vm pointer. */
extern spinlock_t vmap_area_lock;
/* The busy area holding addr, or NULL; the caller holds vmap_area_lock. */
struct vmap_area *__find_vmap_area(unsigned long addr);

/* Per-CPU lists of frees deferred out of interrupt context. */
void vfree_deferred_init(void);

#endif
