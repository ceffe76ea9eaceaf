/*
 * The per-CPU allocator: areas that exist once for every possible CPU, at
 * the same offset inside each CPU's unit, so that a per-CPU pointer plus
 * a CPU's offset is that CPU's copy.
 *
 * Allocations come from the dynamic part of the first chunk, which sits
 * in every unit right behind the static per-CPU variables (it is a block
 * of the per-CPU section itself, so each unit gets it with the section).
 * Its offset space is managed in 4-byte map bits: alloc_map has a bit set
 * for every allocated unit, bound_map a bit at the start of every
 * allocation and just past its end. Chunks created at run time (backed by
 * vmalloc areas) do not exist yet: when the first chunk is full,
 * allocation fails.
 */
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>
#include <asm/page_types.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>

#include "internal.h"

#define PCPU_MIN_ALLOC_SHIFT 2
#define PCPU_MIN_ALLOC_SIZE (1 << PCPU_MIN_ALLOC_SHIFT)
/* Bytes of the first chunk's dynamic part. */
#define PERCPU_DYNAMIC_SIZE 28672
#define PCPU_DYN_BITS (PERCPU_DYNAMIC_SIZE >> PCPU_MIN_ALLOC_SHIFT)

static DEFINE_PER_CPU(char[PERCPU_DYNAMIC_SIZE], pcpu_first_chunk_dynamic) __aligned(PAGE_SIZE);

static DEFINE_SPINLOCK(pcpu_lock);
static unsigned long pcpu_alloc_map[BITS_TO_LONGS(PCPU_DYN_BITS)];
static unsigned long pcpu_bound_map[BITS_TO_LONGS(PCPU_DYN_BITS + 1)];

/* First aligned free run of bits map bits; its start bit, or -1. Under pcpu_lock. */
static int pcpu_alloc_area(int bits, size_t align)
{
	unsigned long align_mask = (align >> PCPU_MIN_ALLOC_SHIFT) - 1;
	unsigned long start = bitmap_find_next_zero_area(pcpu_alloc_map, PCPU_DYN_BITS, 0, (unsigned int)bits,
							 align_mask);

	if (start >= PCPU_DYN_BITS)
		return -1;
	bitmap_set(pcpu_alloc_map, (unsigned int)start, (unsigned int)bits);
	/* Ends of earlier allocations inside the new one would cut it short when it is freed. */
	bitmap_clear(pcpu_bound_map, (unsigned int)start + 1, (unsigned int)bits - 1);
	__set_bit(start, pcpu_bound_map);
	__set_bit(start + (unsigned long)bits, pcpu_bound_map);
	return (int)start;
}

/* Frees the allocation starting at bit; its size in bytes. Under pcpu_lock. */
static size_t pcpu_free_area(int bit)
{
	unsigned long end = find_next_bit(pcpu_bound_map, PCPU_DYN_BITS + 1, (unsigned long)bit + 1);

	bitmap_clear(pcpu_alloc_map, (unsigned int)bit, (unsigned int)(end - (unsigned long)bit));
	__clear_bit((unsigned long)bit, pcpu_bound_map);
	return (end - (unsigned long)bit) << PCPU_MIN_ALLOC_SHIFT;
}

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	unsigned long flags;
	int bit;

	/* At least the map granule; a power of two up to a page. */
	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	if (unlikely(!size || size > PERCPU_DYNAMIC_SIZE || align > PAGE_SIZE || !is_power_of_2(align))) {
		WARN(1, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	size = ALIGN(size, PCPU_MIN_ALLOC_SIZE);

	spin_lock_irqsave(&pcpu_lock, flags);
	bit = pcpu_alloc_area((int)(size >> PCPU_MIN_ALLOC_SHIFT), align);
	spin_unlock_irqrestore(&pcpu_lock, flags);
	if (bit < 0) {
		if (!(gfp & __GFP_NOWARN))
			pr_warn("allocation failed, size=%zu align=%zu, alloc from reserved chunk failed\n", size,
				align);
		return nullptr;
	}

	char *ptr = pcpu_first_chunk_dynamic + ((size_t)bit << PCPU_MIN_ALLOC_SHIFT);

	for (unsigned int cpu = 0; cpu < pcp_possible_cpus(); cpu++)
		memset(per_cpu_ptr(ptr, cpu), 0, size);
	return ptr;
}

void *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, GFP_KERNEL);
}

void free_percpu(void *ptr)
{
	unsigned long flags;
	char *p = (char *)ptr;

	if (!ptr)
		return;
	if (WARN_ON(p < pcpu_first_chunk_dynamic || p >= pcpu_first_chunk_dynamic + PERCPU_DYNAMIC_SIZE ||
		    (p - pcpu_first_chunk_dynamic) % PCPU_MIN_ALLOC_SIZE))
		return;

	int bit = (int)((p - pcpu_first_chunk_dynamic) >> PCPU_MIN_ALLOC_SHIFT);

	spin_lock_irqsave(&pcpu_lock, flags);
	/* Freeing something that is not the start of an allocation would free a neighbour. */
	if (!WARN_ON(!test_bit((unsigned long)bit, pcpu_bound_map) || !test_bit((unsigned long)bit, pcpu_alloc_map)))
		pcpu_free_area(bit);
	spin_unlock_irqrestore(&pcpu_lock, flags);
}
