/*
 * Host stand-ins for the page allocator's services: page blocks come from
 * the shim's kmalloc (so failure injection and leak counts cover them),
 * the boot-time hash allocator from calloc, and the free-page figure is
 * a fixed 64 MiB worth of pages.
 */
#include <vatok/gfp.h>
#include <vatok/log2.h>
#include <vatok/memblock.h>
#include <vatok/slab.h>
#include <vatok/swap.h>

/*
 * Blocks are page aligned, as the page allocator's are: the kmalloc'ed
 * block is one page larger and its start is kept in the word in front of
 * the aligned address.
 */
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	void *raw = kmalloc((4096UL << order) + 4096, gfp_mask);
	if (!raw)
		return 0;
	unsigned long addr = ((unsigned long)raw + 4096) & ~4095UL;
	((void **)addr)[-1] = raw;
	return addr;
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		kfree(((void **)addr)[-1]);
}

unsigned long nr_free_buffer_pages(void)
{
	return 16384;
}

void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries, int scale,
			      int flags, unsigned int *_hash_shift, unsigned int *_hash_mask, unsigned long low_limit,
			      unsigned long high_limit)
{
	const unsigned long memory = 64UL << 20;

	if (!numentries)
		numentries = memory >> scale;
	numentries = roundup_pow_of_two(numentries);
	if (numentries < low_limit)
		numentries = low_limit;
	if (high_limit && numentries > high_limit)
		numentries = high_limit;
	void *table = ::calloc(numentries, bucketsize);
	if (!table)
		abort();
	if (_hash_shift)
		*_hash_shift = ilog2(numentries);
	if (_hash_mask)
		*_hash_mask = numentries - 1;
	return table;
}
