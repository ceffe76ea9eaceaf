/*
 * What the per-CPU allocator's files share: the chunk record with its
 * allocation maps and hints, the unit geometry fixed by the first chunk,
 * and the map operations the allocation paths are built from.
 */
#ifndef _MM_PERCPU_INTERNAL_H
#define _MM_PERCPU_INTERNAL_H

#include <asm/page_types.h>
#include <vatok/list.h>
#include <vatok/percpu.h>
#include <vatok/types.h>

/* Every 4 bytes of a unit are one bit of a chunk's maps. */
#define PCPU_MIN_ALLOC_SHIFT 2
#define PCPU_MIN_ALLOC_SIZE (1 << PCPU_MIN_ALLOC_SHIFT)
/* One metadata block per page of a unit. */
#define PCPU_BITMAP_BLOCK_SIZE 4096
#define PCPU_BITMAP_BLOCK_BITS (PCPU_BITMAP_BLOCK_SIZE >> PCPU_MIN_ALLOC_SHIFT)
#define PCPU_SLOT_BASE_SHIFT 5
/* The balance work keeps between these many empty populated pages. */
#define PCPU_EMPTY_POP_PAGES_LOW 2
#define PCPU_EMPTY_POP_PAGES_HIGH 4

/* Hints over one page block, or over a whole chunk. */
struct pcpu_block_md {
	int scan_hint;		/* a free run known to lie before the contig hint; 0 = none */
	int scan_hint_start;
	int contig_hint;	/* the largest known free run */
	int contig_hint_start;
	int left_free;		/* free bits touching offset 0 */
	int right_free;		/* free bits touching nr_bits */
	int first_free;		/* every bit below is allocated */
	int nr_bits;
};

struct pcpu_chunk {
	int nr_alloc;			/* live allocations */
	size_t max_alloc_size;		/* largest size ever allocated */
	struct list_head list;		/* on one slot list, or none (reserved chunk) */
	int free_bytes;
	struct pcpu_block_md chunk_md;
	void *base_addr;		/* CPU c's copy of off is at base_addr + pcpu_unit_offsets[c] + off */
	unsigned long *alloc_map;	/* set = allocated (or hidden) */
	unsigned long *bound_map;	/* starts and ends of allocations, one bit more than alloc_map */
	struct pcpu_block_md *md_blocks;	/* one per page */
	void *data;			/* run-time chunks: the virtual area behind the chunk */
	bool immutable;			/* first and reserved chunk: always populated, never destroyed */
	bool isolated;			/* waiting for depopulation or sidelined; empty pages not counted */
	int start_offset;		/* bytes hidden at the start of the first chunk's pages */
	int end_offset;			/* and at their end */
	int nr_pages;			/* pages per unit */
	int nr_populated;
	int nr_empty_pop_pages;		/* populated pages whose block is entirely free */
	unsigned long populated[];	/* page i is backed in every unit */
};

/* Unit geometry, fixed by the first chunk's set-up. */
extern int pcpu_unit_pages;
extern int pcpu_unit_size;
extern int pcpu_nr_units;
extern size_t pcpu_atom_size;
extern size_t pcpu_chunk_struct_size;
extern int pcpu_nr_groups;
extern const unsigned long *pcpu_group_offsets;
extern const size_t *pcpu_group_sizes;
extern const unsigned int *pcpu_unit_map;
extern unsigned int pcpu_low_unit_cpu;
extern unsigned int pcpu_high_unit_cpu;

/* Slots: 0 .. S by largest free run, then these three; pcpu_nr_slots lists in all. */
extern int pcpu_nr_slots;
extern int pcpu_sidelined_slot;
extern int pcpu_free_slot;
extern int pcpu_to_depopulate_slot;
extern struct list_head *pcpu_chunk_lists;

extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;
/* Empty populated pages of every chunk neither reserved nor isolated. */
extern int pcpu_nr_empty_pop_pages;
/* Populated pages per unit over all chunks. */
extern unsigned long pcpu_nr_populated;

static inline int pcpu_chunk_nr_blocks(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * PAGE_SIZE / PCPU_BITMAP_BLOCK_SIZE;
}

static inline int pcpu_nr_pages_to_map_bits(int pages)
{
	return pages * PAGE_SIZE / PCPU_MIN_ALLOC_SIZE;
}

static inline int pcpu_chunk_map_bits(const struct pcpu_chunk *chunk)
{
	return pcpu_nr_pages_to_map_bits(chunk->nr_pages);
}

/* Slot of a size in bytes, and the geometry-independent part of that rule. */
int __pcpu_size_to_slot(int size);
int pcpu_size_to_slot(int size);
int pcpu_chunk_slot(const struct pcpu_chunk *chunk);

/* All of these run under pcpu_lock and neither sleep nor allocate. */
void pcpu_block_update(struct pcpu_block_md *block, int start, int end);
void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index);
void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan);
void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits);
void pcpu_init_md_blocks(struct pcpu_chunk *chunk);
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only);
int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start);
int pcpu_free_area(struct pcpu_chunk *chunk, int off);
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot);
void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_isolate_chunk(struct pcpu_chunk *chunk);
void pcpu_reintegrate_chunk(struct pcpu_chunk *chunk);

/*
 * A chunk record with zeroed maps and entirely free hints over
 * pcpu_unit_pages pages, nothing populated and no backing; NULL when
 * memory is short. May sleep as gfp allows.
 */
struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp);
void pcpu_free_chunk(struct pcpu_chunk *chunk);

/* Bytes of the kernel's static per-CPU section. */
size_t pcpu_static_size(void);

#endif /* _MM_PERCPU_INTERNAL_H */
