/*
 * Memory pools: an allocator with a reserve of elements, so that an
 * allocation can fall back on the reserve when the allocator fails, and a
 * caller that may sleep waits for an element to come back instead of
 * failing. The pools belong to the memory allocators.
 */
#ifndef _VATOK_MEMPOOL_H
#define _VATOK_MEMPOOL_H

#include <vatok/gfp.h>
#include <vatok/spinlock.h>
#include <vatok/wait.h>

struct kmem_cache;

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

struct mempool_s {
	spinlock_t lock;
	int min_nr;		/* reserve size */
	int curr_nr;		/* elements now in the reserve */
	void **elements;	/* the reserve, a stack of min_nr slots */
	void *pool_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	wait_queue_head_t wait;
};
typedef struct mempool_s mempool_t;

/*
 * Sets up a pool embedded in another structure, which must be zeroed
 * first; 0 or -ENOMEM with nothing left allocated.
 */
[[nodiscard]] int mempool_init_node(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
				    void *pool_data, gfp_t gfp_mask, int node_id);
[[nodiscard]] int mempool_init(mempool_t *pool, int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn,
			       void *pool_data);
/* Releases the reserve and the element array of an embedded pool. */
void mempool_exit(mempool_t *pool);

/* A pool with min_nr reserved elements; NULL on failure. */
mempool_t *mempool_create_node(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data,
			       gfp_t gfp_mask, int node_id);
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data);
/* Frees the reserved elements and the pool; NULL is allowed. */
void mempool_destroy(mempool_t *pool);
/* Changes the reserve size (new_min_nr > 0); 0 or -ENOMEM. May sleep. */
[[nodiscard]] int mempool_resize(mempool_t *pool, int new_min_nr);
/*
 * An element from the callback or, when that fails, from the reserve;
 * NULL when both fail and the mask does not allow waiting. A caller that
 * may sleep never gets NULL: it waits for a freed element.
 */
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
/* Refills the reserve or calls the free callback; NULL is ignored. */
void mempool_free(void *element, mempool_t *pool);

/* Callbacks for pools over an object cache (pool_data is the cache). */
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
/* Callbacks for pools of kmalloc buffers (pool_data is the size). */
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
/* Callbacks for pools of page blocks (pool_data is the order). */
void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);

static inline mempool_t *mempool_create_slab_pool(int min_nr, struct kmem_cache *kc)
{
	return mempool_create(min_nr, mempool_alloc_slab, mempool_free_slab, (void *)kc);
}

static inline mempool_t *mempool_create_kmalloc_pool(int min_nr, size_t size)
{
	return mempool_create(min_nr, mempool_kmalloc, mempool_kfree, (void *)size);
}

static inline mempool_t *mempool_create_page_pool(int min_nr, int order)
{
	return mempool_create(min_nr, mempool_alloc_pages, mempool_free_pages, (void *)(long)order);
}

#endif /* _VATOK_MEMPOOL_H */
