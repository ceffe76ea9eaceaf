/*
 * Host stand-in for memory pools: the callbacks plus a fixed reserve
 * filled at creation. Waiting for a freed element is not modelled: when
 * the callback and the reserve both fail, the allocation returns NULL.
 */
#include <vatok/mempool.h>
#include <vatok/slab.h>

struct mempool_s {
	std::vector<void *> reserve;
	int min_nr;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	void *pool_data;
};

mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data)
{
	mempool_t *pool = new mempool_s{ {}, min_nr, alloc_fn, free_fn, pool_data };

	while ((int)pool->reserve.size() < min_nr) {
		void *element = alloc_fn(GFP_KERNEL, pool_data);
		if (!element) {
			mempool_destroy(pool);
			return nullptr;
		}
		pool->reserve.push_back(element);
	}
	return pool;
}

void mempool_destroy(mempool_t *pool)
{
	if (!pool)
		return;
	for (void *element : pool->reserve)
		pool->free(element, pool->pool_data);
	delete pool;
}

void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	void *element = pool->alloc(gfp_mask, pool->pool_data);

	if (!element && !pool->reserve.empty()) {
		element = pool->reserve.back();
		pool->reserve.pop_back();
	}
	return element;
}

void mempool_free(void *element, mempool_t *pool)
{
	if (!element)
		return;
	if ((int)pool->reserve.size() < pool->min_nr)
		pool->reserve.push_back(element);
	else
		pool->free(element, pool->pool_data);
}

void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc((struct kmem_cache *)pool_data, gfp_mask);
}

void mempool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free((struct kmem_cache *)pool_data, element);
}
