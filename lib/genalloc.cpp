/*
 * General-purpose memory pools.
 *
 * Each chunk carries a bitmap with one bit per granule. Allocation finds a
 * run with the placement algorithm and claims it word by word with
 * compare-exchange, each word only when none of its bits is already set;
 * a lost race undoes the words already claimed and searches again. Chunks
 * are walked under RCU and never removed before gen_pool_destroy, which
 * must not run concurrently with any other use of the pool.
 */
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/device.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/genalloc.h>
#include <vatok/log2.h>
#include <vatok/rcupdate.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

size_t chunk_size(const struct gen_pool_chunk *chunk)
{
	return chunk->end_addr - chunk->start_addr + 1;
}

/* The first chunk in list order, or null; caller in an RCU read-side section. */
struct gen_pool_chunk *first_chunk_rcu(struct gen_pool *pool)
{
	struct list_head *pos = rcu_dereference(pool->chunks.next);

	return pos == &pool->chunks ? nullptr : list_entry(pos, struct gen_pool_chunk, next_chunk);
}

struct gen_pool_chunk *next_chunk_rcu(struct gen_pool *pool, struct gen_pool_chunk *chunk)
{
	struct list_head *pos = rcu_dereference(chunk->next_chunk.next);

	return pos == &pool->chunks ? nullptr : list_entry(pos, struct gen_pool_chunk, next_chunk);
}

#define for_each_chunk_rcu(chunk, pool) \
	for (chunk = first_chunk_rcu(pool); chunk; chunk = next_chunk_rcu(pool, chunk))

/* Publish a new chunk at the head for lock-free walkers; pool lock held. */
void chunk_add_rcu_locked(struct gen_pool_chunk *chunk, struct gen_pool *pool)
{
	struct list_head *head = &pool->chunks;
	struct list_head *next = head->next;

	chunk->next_chunk.next = next;
	chunk->next_chunk.prev = head;
	rcu_assign_pointer(head->next, &chunk->next_chunk);
	next->prev = &chunk->next_chunk;
}

int set_bits_ll(unsigned long *addr, unsigned long mask_to_set)
{
	unsigned long val = READ_ONCE(*addr);

	do {
		if (val & mask_to_set)
			return -EBUSY;
		cpu_relax();
	} while (!try_cmpxchg(addr, &val, val | mask_to_set));
	return 0;
}

int clear_bits_ll(unsigned long *addr, unsigned long mask_to_clear)
{
	unsigned long val = READ_ONCE(*addr);

	do {
		if ((val & mask_to_clear) != mask_to_clear)
			return -EBUSY;
		cpu_relax();
	} while (!try_cmpxchg(addr, &val, val & ~mask_to_clear));
	return 0;
}

/* Set nr bits from start; 0, or the number of bits not reached when one was taken. */
unsigned long bitmap_set_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	unsigned long bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (nr >= bits_to_set) {
		if (set_bits_ll(p, mask_to_set))
			return nr;
		nr -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (nr) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		if (set_bits_ll(p, mask_to_set))
			return nr;
	}
	return 0;
}

/* Clear nr bits from start; 0, or the number of bits not reached when one was clear. */
unsigned long bitmap_clear_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	unsigned long bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (nr >= bits_to_clear) {
		if (clear_bits_ll(p, mask_to_clear))
			return nr;
		nr -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (nr) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		if (clear_bits_ll(p, mask_to_clear))
			return nr;
	}
	return 0;
}

} // namespace

struct gen_pool *gen_pool_create(int min_alloc_order, int nid)
{
	struct gen_pool *pool = (struct gen_pool *)kmalloc_node(sizeof(*pool), GFP_KERNEL, nid);

	if (pool) {
		spin_lock_init(&pool->lock);
		INIT_LIST_HEAD(&pool->chunks);
		pool->min_alloc_order = min_alloc_order;
		pool->algo = gen_pool_first_fit;
		pool->data = nullptr;
		pool->name = nullptr;
	}
	return pool;
}

int gen_pool_add_owner(struct gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size, int nid,
		       void *owner)
{
	unsigned long nbits = size >> pool->min_alloc_order;
	size_t nbytes = sizeof(struct gen_pool_chunk) + BITS_TO_LONGS(nbits) * sizeof(long);
	struct gen_pool_chunk *chunk;

	chunk = (struct gen_pool_chunk *)kvmalloc_node(nbytes, GFP_KERNEL | __GFP_ZERO, nid);
	if (unlikely(!chunk))
		return -ENOMEM;

	chunk->phys_addr = phys;
	chunk->start_addr = virt;
	chunk->end_addr = virt + size - 1;
	chunk->owner = owner;
	atomic_long_set(&chunk->avail, size);

	spin_guard g(&pool->lock);
	chunk_add_rcu_locked(chunk, pool);
	return 0;
}

phys_addr_t gen_pool_virt_to_phys(struct gen_pool *pool, unsigned long addr)
{
	struct gen_pool_chunk *chunk;
	rcu_read_guard rcu;

	for_each_chunk_rcu(chunk, pool) {
		if (addr >= chunk->start_addr && addr <= chunk->end_addr)
			return chunk->phys_addr + (addr - chunk->start_addr);
	}
	return (phys_addr_t)-1;
}

void gen_pool_destroy(struct gen_pool *pool)
{
	struct list_head *pos, *n;
	int order = pool->min_alloc_order;

	list_for_each_safe(pos, n, &pool->chunks) {
		struct gen_pool_chunk *chunk = list_entry(pos, struct gen_pool_chunk, next_chunk);
		unsigned long end_bit = chunk_size(chunk) >> order;

		list_del(&chunk->next_chunk);
		/* Destroying a pool with memory still handed out is a use-after-free in waiting. */
		BUG_ON(find_first_bit(chunk->bits, end_bit) < end_bit);
		kvfree(chunk);
	}
	kfree_const(pool->name);
	kfree(pool);
}

unsigned long gen_pool_alloc_algo_owner(struct gen_pool *pool, size_t size, genpool_algo_t algo, void *data,
					void **owner)
{
	struct gen_pool_chunk *chunk;
	unsigned long addr = 0;
	int order = pool->min_alloc_order;
	unsigned long nbits;

	if (owner)
		*owner = nullptr;
	if (size == 0)
		return 0;

	nbits = (size + (1UL << order) - 1) >> order;

	rcu_read_guard rcu;
	for_each_chunk_rcu(chunk, pool) {
		unsigned long start_bit = 0, end_bit, remain;

		if (size > (size_t)atomic_long_read(&chunk->avail))
			continue;

		end_bit = chunk_size(chunk) >> order;
		for (;;) {
			start_bit = algo(chunk->bits, end_bit, start_bit, nbits, data, pool, chunk->start_addr);
			if (start_bit >= end_bit)
				break;
			remain = bitmap_set_ll(chunk->bits, start_bit, nbits);
			if (!remain)
				break;
			/* A racing allocation took part of the run: give back ours and look again. */
			remain = bitmap_clear_ll(chunk->bits, start_bit, nbits - remain);
			BUG_ON(remain);
		}
		if (start_bit >= end_bit)
			continue;

		addr = chunk->start_addr + (start_bit << order);
		atomic_long_sub(nbits << order, &chunk->avail);
		if (owner)
			*owner = chunk->owner;
		break;
	}
	return addr;
}

void gen_pool_free_owner(struct gen_pool *pool, unsigned long addr, size_t size, void **owner)
{
	struct gen_pool_chunk *chunk;
	int order = pool->min_alloc_order;
	unsigned long start_bit, nbits, remain;

	if (owner)
		*owner = nullptr;

	nbits = (size + (1UL << order) - 1) >> order;

	{
		rcu_read_guard rcu;
		for_each_chunk_rcu(chunk, pool) {
			if (addr < chunk->start_addr || addr > chunk->end_addr)
				continue;
			/*
			 * The range must end inside the chunk; compared without
			 * forming addr + size, which could wrap past the end.
			 */
			BUG_ON(size && size - 1 > chunk->end_addr - addr);
			start_bit = (addr - chunk->start_addr) >> order;
			remain = bitmap_clear_ll(chunk->bits, start_bit, nbits);
			BUG_ON(remain);
			atomic_long_add(nbits << order, &chunk->avail);
			if (owner)
				*owner = chunk->owner;
			return;
		}
	}
	/* Freeing memory the pool never handed out. */
	BUG();
}

void gen_pool_for_each_chunk(struct gen_pool *pool,
			     void (*func)(struct gen_pool *pool, struct gen_pool_chunk *chunk, void *data), void *data)
{
	struct gen_pool_chunk *chunk;
	rcu_read_guard rcu;

	for_each_chunk_rcu(chunk, pool)
		func(pool, chunk, data);
}

bool gen_pool_has_addr(struct gen_pool *pool, unsigned long start, size_t size)
{
	struct gen_pool_chunk *chunk;
	unsigned long end = start + size - 1;
	rcu_read_guard rcu;

	for_each_chunk_rcu(chunk, pool) {
		if (start >= chunk->start_addr && start <= chunk->end_addr)
			return end >= start && end <= chunk->end_addr;
	}
	return false;
}

size_t gen_pool_avail(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk;
	size_t avail = 0;
	rcu_read_guard rcu;

	for_each_chunk_rcu(chunk, pool)
		avail += atomic_long_read(&chunk->avail);
	return avail;
}

size_t gen_pool_size(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk;
	size_t size = 0;
	rcu_read_guard rcu;

	for_each_chunk_rcu(chunk, pool)
		size += chunk_size(chunk);
	return size;
}

void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data)
{
	pool->algo = algo ? algo : gen_pool_first_fit;
	pool->data = data;
}

void *gen_pool_dma_alloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			      void *data)
{
	unsigned long vaddr;

	if (!pool)
		return nullptr;
	vaddr = gen_pool_alloc_algo(pool, size, algo, data);
	if (!vaddr)
		return nullptr;
	if (dma)
		*dma = gen_pool_virt_to_phys(pool, vaddr);
	return (void *)vaddr;
}

void *gen_pool_dma_alloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	if (!pool)
		return nullptr;
	return gen_pool_dma_alloc_algo(pool, size, dma, pool->algo, pool->data);
}

void *gen_pool_dma_alloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	struct genpool_data_align data = {.align = align};

	return gen_pool_dma_alloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

void *gen_pool_dma_zalloc_algo(struct gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			       void *data)
{
	void *vaddr = gen_pool_dma_alloc_algo(pool, size, dma, algo, data);

	if (vaddr)
		memset(vaddr, 0, size);
	return vaddr;
}

void *gen_pool_dma_zalloc(struct gen_pool *pool, size_t size, dma_addr_t *dma)
{
	if (!pool)
		return nullptr;
	return gen_pool_dma_zalloc_algo(pool, size, dma, pool->algo, pool->data);
}

void *gen_pool_dma_zalloc_align(struct gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	struct genpool_data_align data = {.align = align};

	return gen_pool_dma_zalloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *data, struct gen_pool *pool, unsigned long start_addr)
{
	return bitmap_find_next_zero_area(map, size, start, nr, 0);
}

unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr)
{
	struct genpool_data_align *alignment = (struct genpool_data_align *)data;
	int order = pool->min_alloc_order;
	unsigned long align_mask, align_off;

	/* Align the address, not the bit index: the chunk itself may start unaligned. */
	align_mask = ((alignment->align + (1UL << order) - 1) >> order) - 1;
	align_off = (start_addr & (alignment->align - 1)) >> order;
	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, align_off);
}

unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				   void *data, struct gen_pool *pool, unsigned long start_addr)
{
	struct genpool_data_fixed *fixed_data = (struct genpool_data_fixed *)data;
	int order = pool->min_alloc_order;
	unsigned long offset_bit, start_bit;

	offset_bit = fixed_data->offset >> order;
	if (WARN_ON(fixed_data->offset & ((1UL << order) - 1)))
		return size;

	start_bit = bitmap_find_next_zero_area(map, size, start + offset_bit, nr, 0);
	if (start_bit != offset_bit)
		start_bit = size;
	return start_bit;
}

unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, void *data, struct gen_pool *pool,
					     unsigned long start_addr)
{
	unsigned long align_mask = roundup_pow_of_two(nr) - 1;

	return bitmap_find_next_zero_area(map, size, start, nr, align_mask);
}

unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				void *data, struct gen_pool *pool, unsigned long start_addr)
{
	unsigned long start_bit = size;
	unsigned long len = size + 1;
	unsigned long index;

	index = bitmap_find_next_zero_area(map, size, start, nr, 0);
	while (index < size) {
		unsigned long next_bit = find_next_bit(map, size, index + nr);

		if ((next_bit - index) < len) {
			len = next_bit - index;
			start_bit = index;
			if (len == nr)
				return start_bit;
		}
		index = bitmap_find_next_zero_area(map, size, next_bit + 1, nr, 0);
	}
	return start_bit;
}

static void devm_gen_pool_release(struct device *dev, void *res)
{
	gen_pool_destroy(*(struct gen_pool **)res);
}

/* A null name matches only the unnamed pool. */
static int devm_gen_pool_match(struct device *dev, void *res, void *data)
{
	struct gen_pool *pool = *(struct gen_pool **)res;

	if (!data && !pool->name)
		return 1;
	if (!data || !pool->name)
		return 0;
	return !strcmp(pool->name, (const char *)data);
}

struct gen_pool *gen_pool_get(struct device *dev, const char *name)
{
	struct gen_pool **p;

	p = (struct gen_pool **)devres_find(dev, devm_gen_pool_release, devm_gen_pool_match, (void *)name);
	return p ? *p : nullptr;
}

struct gen_pool *devm_gen_pool_create(struct device *dev, int min_alloc_order, int nid, const char *name)
{
	struct gen_pool **ptr, *pool;
	const char *pool_name = nullptr;

	/* One pool per name and device, so that gen_pool_get is unambiguous. */
	if (gen_pool_get(dev, name))
		return (struct gen_pool *)ERR_PTR(-EINVAL);

	if (name) {
		pool_name = kstrdup_const(name, GFP_KERNEL);
		if (!pool_name)
			return (struct gen_pool *)ERR_PTR(-ENOMEM);
	}

	ptr = (struct gen_pool **)devres_alloc(devm_gen_pool_release, sizeof(*ptr), GFP_KERNEL);
	if (!ptr)
		goto free_pool_name;

	pool = gen_pool_create(min_alloc_order, nid);
	if (!pool)
		goto free_devres;

	*ptr = pool;
	pool->name = pool_name;
	devres_add(dev, ptr);
	return pool;

free_devres:
	devres_free(ptr);
free_pool_name:
	kfree_const(pool_name);
	return (struct gen_pool *)ERR_PTR(-ENOMEM);
}
