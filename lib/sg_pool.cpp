/*
 * Scatter-list chunks from memory pools: five pools of 8 to 128 entries,
 * each over its own object cache with two elements in reserve, so that
 * chained tables can be built on I/O paths that must not fail for lack of
 * memory. Tables are built with chunks of 128 entries; the caller may
 * supply the first chunk (on its stack or in its request), in which case
 * a table that fits in it allocates nothing.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>
#include <vatok/mempool.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>

namespace {

constexpr unsigned int SG_CHUNK_SIZE = 128;
constexpr unsigned int SG_MEMPOOL_NR = 5;
constexpr int SG_MEMPOOL_SIZE = 2;

struct sg_pool {
	size_t size;
	const char *name;
	struct kmem_cache *slab;
	mempool_t *pool;
};

constinit struct sg_pool sg_pools[SG_MEMPOOL_NR] = {
	{ 8, "sgpool-8", nullptr, nullptr },
	{ 16, "sgpool-16", nullptr, nullptr },
	{ 32, "sgpool-32", nullptr, nullptr },
	{ 64, "sgpool-64", nullptr, nullptr },
	{ 128, "sgpool-128", nullptr, nullptr },
};

/* The pool for a chunk of nents entries: the smallest that holds it. */
unsigned int sg_pool_index(unsigned short nents)
{
	BUG_ON(nents > SG_CHUNK_SIZE);
	if (nents <= 8)
		return 0;
	return order_base_2(nents) - 3;
}

void sg_pool_free(struct scatterlist *sgl, unsigned int nents)
{
	mempool_free(sgl, sg_pools[sg_pool_index((unsigned short)nents)].pool);
}

struct scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp_mask)
{
	return static_cast<struct scatterlist *>(
		mempool_alloc(sg_pools[sg_pool_index((unsigned short)nents)].pool, gfp_mask));
}

void sg_pool_destroy_all(void)
{
	for (auto &sgp : sg_pools) {
		mempool_destroy(sgp.pool);
		if (sgp.slab)
			kmem_cache_destroy(sgp.slab);
		sgp.pool = nullptr;
		sgp.slab = nullptr;
	}
}

} // namespace

void sg_free_table_chained(struct sg_table *table, unsigned nents_first_chunk)
{
	if (table->orig_nents <= nents_first_chunk)
		return;
	if (nents_first_chunk == 1)
		nents_first_chunk = 0;
	__sg_free_table(table, SG_CHUNK_SIZE, nents_first_chunk, sg_pool_free, table->orig_nents);
}

int sg_alloc_table_chained(struct sg_table *table, int nents, struct scatterlist *first_chunk,
			   unsigned nents_first_chunk)
{
	int ret;

	BUG_ON(!nents);
	if (first_chunk && nents_first_chunk) {
		if (nents <= (int)nents_first_chunk) {
			table->nents = table->orig_nents = nents;
			sg_init_table(table->sgl, nents);
			return 0;
		}
	}
	/* A one-entry first chunk has no room for data and a link. */
	if (nents_first_chunk <= 1) {
		first_chunk = nullptr;
		nents_first_chunk = 0;
	}
	ret = __sg_alloc_table(table, nents, SG_CHUNK_SIZE, first_chunk, nents_first_chunk, GFP_ATOMIC,
			       sg_pool_alloc);
	if (unlikely(ret))
		sg_free_table_chained(table, nents_first_chunk);
	return ret;
}

int __init sg_pool_init(void)
{
	for (auto &sgp : sg_pools) {
		unsigned int size = (unsigned int)(sgp.size * sizeof(struct scatterlist));

		sgp.slab = kmem_cache_create(sgp.name, size, 0, SLAB_HWCACHE_ALIGN, nullptr);
		if (!sgp.slab) {
			pr_err("SG_POOL: can't init sg slab %s\n", sgp.name);
			goto cleanup_sdb;
		}
		sgp.pool = mempool_create(SG_MEMPOOL_SIZE, mempool_alloc_slab, mempool_free_slab, sgp.slab);
		if (!sgp.pool) {
			pr_err("SG_POOL: can't init sg mempool %s\n", sgp.name);
			goto cleanup_sdb;
		}
	}
	return 0;

cleanup_sdb:
	sg_pool_destroy_all();
	return -ENOMEM;
}

subsys_initcall(sg_pool_init);
