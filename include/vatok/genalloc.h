/*
 * General-purpose memory pools: hand out pieces of caller-provided address
 * ranges (chunks) in granules of 2^min_alloc_order bytes, with a pluggable
 * placement algorithm. The pool manages memory it does not own (special
 * RAM, device memory, emergency reserves). Allocation and freeing are
 * lock-free (compare-exchange on the chunk bitmaps under RCU), so they may
 * run in interrupt and NMI context; adding chunks takes the pool's lock.
 */
#ifndef _VATOK_GENALLOC_H
#define _VATOK_GENALLOC_H

#include <vatok/atomic.h>
#include <vatok/list.h>
#include <vatok/spinlock.h>
#include <vatok/types.h>

struct device;
struct gen_pool;

/*
 * Placement: the first bit of a free run of nr bits at or above start in a
 * bitmap of size bits, or a value >= size for none. start_addr is the
 * chunk's first address.
 */
typedef unsigned long (*genpool_algo_t)(unsigned long *map, unsigned long size, unsigned long start,
					unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr);

struct gen_pool {
	spinlock_t lock; /* serialises adding chunks */
	struct list_head chunks; /* newest first; walked under RCU */
	int min_alloc_order;
	genpool_algo_t algo;
	void *data;
	const char *name;
};

struct gen_pool_chunk {
	struct list_head next_chunk;
	atomic_long_t avail; /* free bytes */
	phys_addr_t phys_addr; /* of start_addr; all ones when not given */
	void *owner;
	unsigned long start_addr;
	unsigned long end_addr; /* last address, inclusive */
	unsigned long bits[]; /* one per granule, set = allocated */
};

struct genpool_data_align {
	int align; /* bytes */
};

struct genpool_data_fixed {
	unsigned long offset; /* bytes from the chunk's start */
};

[[nodiscard]] struct gen_pool *gen_pool_create(int min_alloc_order, int nid);
[[nodiscard]] int gen_pool_add_owner(struct gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size,
				     int nid, void *owner);
void gen_pool_destroy(struct gen_pool *pool);
unsigned long gen_pool_alloc_algo_owner(struct gen_pool *pool, size_t size, genpool_algo_t algo, void *data,
					void **owner);
void gen_pool_free_owner(struct gen_pool *pool, unsigned long addr, size_t size, void **owner);
void gen_pool_for_each_chunk(struct gen_pool *pool,
			     void (*func)(struct gen_pool *pool, struct gen_pool_chunk *chunk, void *data), void *data);
bool gen_pool_has_addr(struct gen_pool *pool, unsigned long start, size_t size);
phys_addr_t gen_pool_virt_to_phys(struct gen_pool *pool, unsigned long addr);
size_t gen_pool_avail(struct gen_pool *pool);
size_t gen_pool_size(struct gen_pool *pool);
void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data);

void *gen_pool_dma_alloc(struct gen_pool *pool, size_t size, dma_addr_t *dma);
void *gen_pool_dma_alloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			      void *data);
void *gen_pool_dma_alloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align);
void *gen_pool_dma_zalloc(struct gen_pool *pool, size_t size, dma_addr_t *dma);
void *gen_pool_dma_zalloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			       void *data);
void *gen_pool_dma_zalloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align);

/*
 * Device-managed pools, destroyed when the device's resources are
 * released: an error pointer (-EINVAL when dev already has a pool of that
 * name, null name meaning the unnamed one; -ENOMEM) or the pool.
 */
struct gen_pool *devm_gen_pool_create(struct device *dev, int min_alloc_order, int nid, const char *name);
/* The managed pool of dev with that name (null: the unnamed one), or null. */
struct gen_pool *gen_pool_get(struct device *dev, const char *name);

/* Placement algorithms. */
unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *data, struct gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, void *data, struct gen_pool *pool,
					     unsigned long start_addr);
unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				   void *data, struct gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				void *data, struct gen_pool *pool, unsigned long start_addr);

static inline int gen_pool_add_virt(struct gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size,
				    int nid)
{
	return gen_pool_add_owner(pool, virt, phys, size, nid, nullptr);
}

static inline int gen_pool_add(struct gen_pool *pool, unsigned long addr, size_t size, int nid)
{
	return gen_pool_add_virt(pool, addr, (phys_addr_t)-1, size, nid);
}

static inline unsigned long gen_pool_alloc_owner(struct gen_pool *pool, size_t size, void **owner)
{
	return gen_pool_alloc_algo_owner(pool, size, pool->algo, pool->data, owner);
}

static inline unsigned long gen_pool_alloc_algo(struct gen_pool *pool, size_t size, genpool_algo_t algo,
						void *data)
{
	return gen_pool_alloc_algo_owner(pool, size, algo, data, nullptr);
}

static inline unsigned long gen_pool_alloc(struct gen_pool *pool, size_t size)
{
	return gen_pool_alloc_algo(pool, size, pool->algo, pool->data);
}

static inline void gen_pool_free(struct gen_pool *pool, unsigned long addr, size_t size)
{
	gen_pool_free_owner(pool, addr, size, nullptr);
}

#endif /* _VATOK_GENALLOC_H */
