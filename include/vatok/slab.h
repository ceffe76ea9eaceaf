/*
 * The kernel's object allocators: named object caches and kmalloc. The
 * implementations belong to the memory allocators.
 */
#ifndef _VATOK_SLAB_H
#define _VATOK_SLAB_H

#include <vatok/compiler.h>
#include <vatok/gfp.h>
#include <vatok/types.h>

/* Cache flags. */
#define SLAB_SANITY_CHECKS		0x00000100u	/* per-object consistency checks */
#define SLAB_RED_ZONE			0x00000400u	/* red zones around objects */
#define SLAB_POISON			0x00000800u	/* poison free and new objects */
#define SLAB_KMALLOC_CLASS		0x00001000u	/* a kmalloc size class (internal) */
#define SLAB_HWCACHE_ALIGN		0x00002000u	/* align objects to the cache line */
#define SLAB_CACHE_DMA			0x00004000u
#define SLAB_CACHE_DMA32		0x00008000u
#define SLAB_STORE_USER			0x00010000u	/* record allocating and freeing callers */
#define SLAB_RECLAIM_ACCOUNT		0x00020000u	/* objects are reclaimable */
#define SLAB_PANIC_ON_FAIL		0x00040000u	/* failing to create the cache panics */
#define SLAB_DESTROY_BY_RCU		0x00080000u	/* slab memory keeps its type until a grace period */
#define SLAB_IGNORED_HINT		0x00100000u
#define SLAB_TRACE			0x00200000u
#define SLAB_NO_GLOBAL_STORE_USER	0x00800000u
#define SLAB_MEMCG_CHARGE		0x04000000u
#define SLAB_NO_BOOT_DEBUG		0x10000000u
#define SLAB_SKIP_KFENCE		0x20000000u
#define SLAB_PANIC			SLAB_PANIC_ON_FAIL

#define NUMA_NO_NODE (-1)

/* Size classes: index i is 2^i bytes for 3..13, index 1 is 96 and 2 is 192 bytes. */
#define KMALLOC_SHIFT_LOW 3
#define KMALLOC_SHIFT_HIGH 13
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_SHIFT_HIGH)
#define KMALLOC_MIN_SIZE (1UL << KMALLOC_SHIFT_LOW)

enum kmalloc_cache_type {
	KMALLOC_NORMAL = 0,
	KMALLOC_DMA = KMALLOC_NORMAL,
	KMALLOC_CGROUP = 1,
	KMALLOC_RECLAIM = 2,
	NR_KMALLOC_TYPES = 3,
};

/* What a zero-byte request gets; every pointer value up to it counts as empty. */
#define KMALLOC_EMPTY_PTR ((void *)16)
#define ZERO_SIZE_PTR KMALLOC_EMPTY_PTR
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)KMALLOC_EMPTY_PTR)

struct kmem_cache;
struct list_lru;

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *));
/* As kmem_cache_create, with the window of each object that may be copied to or from user space. */
struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
/* Returns the cache's empty slabs to the page allocator; 1 when slabs remain. */
int kmem_cache_shrink(struct kmem_cache *s);
unsigned int kmem_cache_size(struct kmem_cache *s);
/* Boot set-up of the object allocator: its own caches and the kmalloc classes. */
void kmem_cache_init(void);
void kmem_cache_init_late(void);
/* Whether kmalloc and the object caches can be used. */
bool slab_is_available(void);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node);
void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags);
void kmem_cache_free(struct kmem_cache *s, void *obj);
int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);

void *__kmalloc(size_t size, gfp_t flags);
void *__kmalloc_node(size_t size, gfp_t flags, int node);
void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller);
void *kmalloc_trace(struct kmem_cache *s, gfp_t flags, size_t size);
void *kmalloc_node_trace(struct kmem_cache *s, gfp_t flags, int node, size_t size);
void *kmalloc_large(size_t size, gfp_t flags);
void *kmalloc_large_node(size_t size, gfp_t flags, int node);
/* The bytes kmalloc really provides for a request of size. */
size_t kmalloc_size_roundup(size_t size);
size_t __ksize(const void *obj);
void kfree(const void *obj);
/* Clears the object (its whole allocation) before freeing it: for keys and other secrets. */
void kfree_sensitive(const void *obj);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
void *kvmalloc_node(size_t size, gfp_t flags, int node);
void kvfree(const void *addr);
/* Clears len bytes of the buffer before freeing it. */
void kvfree_sensitive(const void *addr, size_t len);
/* A larger buffer with the old contents (the same one when oldsize >= newsize); NULL leaves p alone. */
void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags);
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void vfree(const void *addr);
size_t ksize(const void *obj);
/* Prints what the memory at object is (slab object, vmalloc area, page), for diagnostics. */
void mem_dump_obj(void *object);
void *krealloc(const void *p, size_t new_size, gfp_t flags);

static __always_inline void *kmalloc(size_t size, gfp_t flags)
{
	return __kmalloc(size, flags);
}

static __always_inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

static __always_inline void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags, node);
}

static __always_inline void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	return kmalloc_node(size, flags | __GFP_ZERO, node);
}

static __always_inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (unlikely(__builtin_mul_overflow(n, size, &bytes)))
		return nullptr;
	return kmalloc(bytes, flags);
}

static __always_inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}

static __always_inline void *kvmalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags, NUMA_NO_NODE);
}

static __always_inline void *kvzalloc(size_t size, gfp_t flags)
{
	return kvmalloc(size, flags | __GFP_ZERO);
}

static __always_inline void *kvcalloc(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (unlikely(__builtin_mul_overflow(n, size, &bytes)))
		return nullptr;
	return kvzalloc(bytes, flags);
}

static __always_inline void *kmem_cache_zalloc(struct kmem_cache *k, gfp_t flags)
{
	return kmem_cache_alloc(k, flags | __GFP_ZERO);
}

#endif /* _VATOK_SLAB_H */
