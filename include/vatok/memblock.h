/*
 * Boot-time memory services other code calls before the page allocator
 * takes over. They belong to the page allocator's start-up code.
 */
#ifndef _VATOK_MEMBLOCK_H
#define _VATOK_MEMBLOCK_H

#include <vatok/types.h>

/* alloc_large_system_hash: zero the table. */
#define HASH_ZERO 0x00000002

/*
 * A boot-time hash table of buckets of bucketsize bytes: numentries, or
 * when 0 one per 2^scale bytes of memory, limited to [low_limit,
 * high_limit] (0: no upper limit) and rounded to a power of two. Stores the
 * log2 of the size and the mask when asked; stops the system when even the
 * smallest size cannot be had.
 */
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries, int scale,
			      int flags, unsigned int *_hash_shift, unsigned int *_hash_mask, unsigned long low_limit,
			      unsigned long high_limit);

#endif /* _VATOK_MEMBLOCK_H */
