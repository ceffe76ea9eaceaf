/*
 * Memory pools: an allocator with a reserve of elements, so that an
 * allocation can fall back on the reserve when the allocator fails. The
 * pools belong to the memory allocators.
 */
#ifndef _VATOK_MEMPOOL_H
#define _VATOK_MEMPOOL_H

#include <vatok/gfp.h>

typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);

struct mempool_s;
typedef struct mempool_s mempool_t;

/* A pool with min_nr reserved elements; NULL on failure. */
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data);
/* Frees the reserved elements and the pool; NULL is allowed. */
void mempool_destroy(mempool_t *pool);
/*
 * An element from the callback or, when that fails, from the reserve;
 * NULL when both fail and the mask does not allow waiting.
 */
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
/* Refills the reserve or calls the free callback; NULL is ignored. */
void mempool_free(void *element, mempool_t *pool);

/* Callbacks for pools over an object cache (pool_data is the cache). */
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);

#endif /* _VATOK_MEMPOOL_H */
