/*
 * Chunks of the per-CPU allocator and their allocation maps. A chunk
 * spans one unit for every unit slot, and one offset space, common to all
 * units, is managed per chunk in 4-byte map bits: alloc_map marks what is
 * allocated, bound_map the first bit of every allocation and the bit just
 * past its end. Every page of a unit has a metadata block of hints (the
 * largest free run, the runs touching either edge, the first free bit and
 * a scan hint before the largest run), and the chunk has the same hints
 * over all its bits, so that a request can be turned down from the chunk
 * hints alone and placed by walking one record per page and one bounded
 * window of the bitmap. Chunks sit on slot lists by their largest free
 * run.
 *
 * Everything here runs under pcpu_lock (the allocation paths take it) and
 * neither sleeps nor allocates, apart from the chunk record allocation.
 */
#include <vatok/bitmap.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "percpu-internal.h"

int pcpu_unit_pages;
int pcpu_unit_size;
int pcpu_nr_units;
size_t pcpu_atom_size;
size_t pcpu_chunk_struct_size;
int pcpu_nr_groups;
const unsigned long *pcpu_group_offsets;
const size_t *pcpu_group_sizes;
const unsigned int *pcpu_unit_map;
const unsigned long *pcpu_unit_offsets;
unsigned int pcpu_low_unit_cpu;
unsigned int pcpu_high_unit_cpu;
void *pcpu_base_addr;

int pcpu_nr_slots;
int pcpu_sidelined_slot;
int pcpu_free_slot;
int pcpu_to_depopulate_slot;
struct list_head *pcpu_chunk_lists;

struct pcpu_chunk *pcpu_first_chunk;
struct pcpu_chunk *pcpu_reserved_chunk;
int pcpu_nr_empty_pop_pages;
unsigned long pcpu_nr_populated;

static inline int pcpu_off_to_block_index(int off)
{
	return off / PCPU_BITMAP_BLOCK_BITS;
}

static inline int pcpu_off_to_block_off(int off)
{
	return off & (PCPU_BITMAP_BLOCK_BITS - 1);
}

static inline int pcpu_block_off_to_off(int index, int off)
{
	return index * PCPU_BITMAP_BLOCK_BITS + off;
}

/* The alloc_map words of block index. */
static inline unsigned long *pcpu_index_alloc_map(struct pcpu_chunk *chunk, int index)
{
	return chunk->alloc_map + (size_t)index * PCPU_BITMAP_BLOCK_BITS / BITS_PER_LONG;
}

/* Whether [a, b) and [x, y) share a bit. */
static inline bool pcpu_region_overlap(int a, int b, int x, int y)
{
	return a < y && x < b;
}

static inline int pcpu_align_bits(int off, size_t align)
{
	return (int)ALIGN((size_t)off, align);
}

int __pcpu_size_to_slot(int size)
{
	return max(fls(size) - PCPU_SLOT_BASE_SHIFT + 2, 1);
}

int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_free_slot;
	return __pcpu_size_to_slot(size);
}

int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	const struct pcpu_block_md *chunk_md = &chunk->chunk_md;

	if (chunk->free_bytes < PCPU_MIN_ALLOC_SIZE || chunk_md->contig_hint == 0)
		return 0;
	return pcpu_size_to_slot(chunk_md->contig_hint * PCPU_MIN_ALLOC_SIZE);
}

/* Head of the new slot's list when moving up (new chunks too), tail when moving down. */
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);

	if (chunk->isolated || chunk == pcpu_reserved_chunk || oslot == nslot)
		return;
	if (oslot < nslot)
		list_move(&chunk->list, &pcpu_chunk_lists[nslot]);
	else
		list_move_tail(&chunk->list, &pcpu_chunk_lists[nslot]);
}

static void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr)
{
	chunk->nr_empty_pop_pages += nr;
	if (chunk != pcpu_reserved_chunk && !chunk->isolated)
		pcpu_nr_empty_pop_pages += nr;
}

void pcpu_isolate_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk->isolated) {
		chunk->isolated = true;
		pcpu_nr_empty_pop_pages -= chunk->nr_empty_pop_pages;
	}
	list_move(&chunk->list, &pcpu_chunk_lists[pcpu_to_depopulate_slot]);
}

void pcpu_reintegrate_chunk(struct pcpu_chunk *chunk)
{
	if (chunk->isolated) {
		chunk->isolated = false;
		pcpu_nr_empty_pop_pages += chunk->nr_empty_pop_pages;
		pcpu_chunk_relocate(chunk, -1);
	}
}

void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_set(chunk->populated, (unsigned int)page_start, (unsigned int)nr);
	chunk->nr_populated += nr;
	pcpu_nr_populated += (unsigned long)nr;
	pcpu_update_empty_pages(chunk, nr);
}

void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_clear(chunk->populated, (unsigned int)page_start, (unsigned int)nr);
	chunk->nr_populated -= nr;
	pcpu_nr_populated -= (unsigned long)nr;
	pcpu_update_empty_pages(chunk, -nr);
}

/* Where a search for alloc_bits may start: behind the scan hint when that run is too small. */
static int pcpu_next_hint(const struct pcpu_block_md *block, int alloc_bits)
{
	if (block->scan_hint && block->contig_hint_start > block->scan_hint_start && alloc_bits > block->scan_hint)
		return block->scan_hint_start + block->scan_hint;
	return block->first_free;
}

/*
 * The next free region from *bit_off as told by the block hints alone
 * (no bitmap reads): a block's largest run inside it, or a run carried
 * over block edges. *bits is 0 and *bit_off the map end when none is left.
 */
static void pcpu_next_md_free_region(struct pcpu_chunk *chunk, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	struct pcpu_block_md *block;

	*bits = 0;
	for (block = chunk->md_blocks + i; i < pcpu_chunk_nr_blocks(chunk); block++, i++) {
		/* A run carried from the previous block. */
		if (*bits) {
			*bits += block->left_free;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
			return;
		}
		/* The largest run, when it lies wholly inside the block past the floor. */
		*bits = block->contig_hint;
		if (*bits && block->contig_hint_start >= block_off &&
		    *bits + block->contig_hint_start < PCPU_BITMAP_BLOCK_BITS) {
			*bit_off = pcpu_block_off_to_off(i, block->contig_hint_start);
			return;
		}
		block_off = 0;
		*bits = block->right_free;
		*bit_off = (i + 1) * PCPU_BITMAP_BLOCK_BITS - block->right_free;
	}
}

/*
 * The next candidate for alloc_bits at align from *bit_off, from the block
 * hints: *bit_off becomes its start and *bits the length known free from
 * there, or *bit_off the map end when no block can hold the request.
 */
static void pcpu_next_fit_region(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	struct pcpu_block_md *block;

	*bits = 0;
	for (block = chunk->md_blocks + i; i < pcpu_chunk_nr_blocks(chunk); block++, i++) {
		if (*bits) {
			*bits += block->left_free;
			if (*bits >= alloc_bits)
				return;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
		}

		*bits = pcpu_align_bits(block->contig_hint_start, align) - block->contig_hint_start;
		if (block->contig_hint && block->contig_hint_start >= block_off &&
		    block->contig_hint >= *bits + alloc_bits) {
			int start = pcpu_next_hint(block, alloc_bits);

			*bits += alloc_bits + block->contig_hint_start - start;
			*bit_off = pcpu_block_off_to_off(i, start);
			return;
		}
		block_off = 0;

		*bit_off = pcpu_align_bits(PCPU_BITMAP_BLOCK_BITS - block->right_free, align);
		*bits = PCPU_BITMAP_BLOCK_BITS - *bit_off;
		*bit_off = pcpu_block_off_to_off(i, *bit_off);
		if (*bits >= alloc_bits)
			return;
	}
	*bit_off = pcpu_chunk_map_bits(chunk);
}

/*
 * Whether every page under [bit_off, bit_off + bits) is populated; if not,
 * *next_off is the first populated page after the first hole (as a bit).
 */
static bool pcpu_is_populated(struct pcpu_chunk *chunk, int bit_off, int bits, int *next_off)
{
	unsigned long start = (unsigned long)bit_off * PCPU_MIN_ALLOC_SIZE / PAGE_SIZE;
	unsigned long end = DIV_ROUND_UP((unsigned long)(bit_off + bits) * PCPU_MIN_ALLOC_SIZE, PAGE_SIZE);

	start = find_next_zero_bit(chunk->populated, end, start);
	if (start >= end)
		return true;
	end = find_next_bit(chunk->populated, end, start + 1);
	*next_off = (int)(end * PAGE_SIZE / PCPU_MIN_ALLOC_SIZE);
	return false;
}

int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int bit_off, bits, next_off;

	/* Even the largest run, aligned, is too small. */
	bit_off = pcpu_align_bits(chunk_md->contig_hint_start, align) - chunk_md->contig_hint_start;
	if (bit_off + alloc_bits > chunk_md->contig_hint)
		return -1;

	bit_off = pcpu_next_hint(chunk_md, alloc_bits);
	for (pcpu_next_fit_region(chunk, alloc_bits, align, &bit_off, &bits); bit_off < map_bits;
	     pcpu_next_fit_region(chunk, alloc_bits, align, &bit_off, &bits)) {
		if (!pop_only || pcpu_is_populated(chunk, bit_off, bits, &next_off))
			break;
		bit_off = next_off;
	}
	if (bit_off >= map_bits)
		return -1;
	return bit_off;
}

/*
 * First run of nr clear bits at a multiple of align_mask + 1 in [start,
 * size); returns its start, or a value past size. The largest run an
 * aligned start found interrupted is noted in *largest_off/_bits, the
 * better aligned of two equal ones winning.
 */
static unsigned long pcpu_find_zero_area(const unsigned long *map, unsigned long size, unsigned long start,
					 unsigned long nr, unsigned long align_mask, unsigned long *largest_off,
					 unsigned long *largest_bits)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);

		index = (index + align_mask) & ~align_mask;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;

		unsigned long area_bits = i - index;
		if (area_bits > *largest_bits ||
		    (area_bits == *largest_bits && *largest_off && (!index || __ffs(index) > __ffs(*largest_off)))) {
			*largest_off = index;
			*largest_bits = area_bits;
		}
		start = i + 1;
	}
}

/* Teaches a block a free run the area search skipped, including bits alignment passed over. */
static void pcpu_block_update_scan(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = s_off + bits;
	int s_index, l_bit;

	if (e_off > PCPU_BITMAP_BLOCK_BITS)
		return;
	s_index = pcpu_off_to_block_index(bit_off);
	l_bit = (int)find_last_bit(pcpu_index_alloc_map(chunk, s_index), (unsigned long)s_off);
	s_off = (s_off == l_bit) ? 0 : l_bit + 1;
	pcpu_block_update(chunk->md_blocks + s_index, s_off, e_off);
}

void pcpu_block_update(struct pcpu_block_md *block, int start, int end)
{
	int contig = end - start;

	block->first_free = min(block->first_free, start);
	if (start == 0)
		block->left_free = contig;
	if (end == block->nr_bits)
		block->right_free = contig;

	if (contig > block->contig_hint) {
		/* The old largest run may become the scan hint. */
		if (start > block->contig_hint_start) {
			if (block->contig_hint > block->scan_hint) {
				block->scan_hint_start = block->contig_hint_start;
				block->scan_hint = block->contig_hint;
			} else if (start < block->scan_hint_start) {
				block->scan_hint = 0;
			}
		} else {
			block->scan_hint = 0;
		}
		block->contig_hint_start = start;
		block->contig_hint = contig;
	} else if (contig == block->contig_hint) {
		/* Of two equal runs the better aligned one is kept. */
		if (block->contig_hint_start &&
		    (!start || __ffs((unsigned long)start) > __ffs((unsigned long)block->contig_hint_start))) {
			block->contig_hint_start = start;
			if (start < block->scan_hint_start && block->contig_hint > block->scan_hint)
				block->scan_hint = 0;
		} else if (start > block->scan_hint_start || block->contig_hint > block->scan_hint) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	} else {
		if (start < block->contig_hint_start &&
		    (contig > block->scan_hint || (contig == block->scan_hint && start > block->scan_hint_start))) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	}
}

void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index)
{
	struct pcpu_block_md *block = chunk->md_blocks + index;
	const unsigned long *alloc_map = pcpu_index_alloc_map(chunk, index);
	unsigned long start, end;

	if (block->scan_hint) {
		start = (unsigned long)(block->scan_hint_start + block->scan_hint);
		block->contig_hint_start = block->scan_hint_start;
		block->contig_hint = block->scan_hint;
		block->scan_hint = 0;
	} else {
		start = (unsigned long)block->first_free;
		block->contig_hint = 0;
	}
	block->right_free = 0;

	/* Every clear run from there on. */
	for (;;) {
		start = find_next_zero_bit(alloc_map, PCPU_BITMAP_BLOCK_BITS, start);
		if (start >= PCPU_BITMAP_BLOCK_BITS)
			break;
		end = find_next_bit(alloc_map, PCPU_BITMAP_BLOCK_BITS, start + 1);
		pcpu_block_update(block, (int)start, (int)end);
		start = end + 1;
	}
}

void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int bit_off, bits;

	if (!full_scan && chunk_md->scan_hint) {
		bit_off = chunk_md->scan_hint_start + chunk_md->scan_hint;
		chunk_md->contig_hint_start = chunk_md->scan_hint_start;
		chunk_md->contig_hint = chunk_md->scan_hint;
		chunk_md->scan_hint = 0;
	} else {
		bit_off = chunk_md->first_free;
		chunk_md->contig_hint = 0;
	}

	for (pcpu_next_md_free_region(chunk, &bit_off, &bits); bit_off < map_bits;
	     bit_off += bits + 1, pcpu_next_md_free_region(chunk, &bit_off, &bits))
		pcpu_block_update(chunk_md, bit_off, bit_off + bits);
}

void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;
	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;
	int nr_empty_pages = 0;

	/* The start block. */
	if (s_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	if (s_off == s_block->first_free)
		s_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, s_index),
							      PCPU_BITMAP_BLOCK_BITS, (unsigned long)(s_off + bits));

	if (pcpu_region_overlap(s_block->scan_hint_start, s_block->scan_hint_start + s_block->scan_hint, s_off,
				s_off + bits))
		s_block->scan_hint = 0;

	if (pcpu_region_overlap(s_block->contig_hint_start, s_block->contig_hint_start + s_block->contig_hint, s_off,
				s_off + bits)) {
		if (!s_off)
			s_block->left_free = 0;
		pcpu_block_refresh_hint(chunk, s_index);
	} else {
		s_block->left_free = min(s_block->left_free, s_off);
		if (s_index == e_index)
			s_block->right_free = min(s_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		else
			s_block->right_free = 0;
	}

	/* The end block and those in between. */
	if (s_index != e_index) {
		if (e_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		e_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, e_index),
							      PCPU_BITMAP_BLOCK_BITS, (unsigned long)e_off);
		if (e_off == PCPU_BITMAP_BLOCK_BITS) {
			/* Entirely used: cleared with the blocks in between. */
			e_block++;
		} else {
			if (e_off > e_block->scan_hint_start)
				e_block->scan_hint = 0;
			e_block->left_free = 0;
			if (e_off > e_block->contig_hint_start)
				pcpu_block_refresh_hint(chunk, e_index);
			else
				e_block->right_free = min(e_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		}

		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < e_block; block++) {
			block->scan_hint = 0;
			block->contig_hint = 0;
			block->left_free = 0;
			block->right_free = 0;
		}
	}

	/* Unpopulated pages are counted too; population adds them back. */
	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, -nr_empty_pages);

	if (pcpu_region_overlap(chunk_md->scan_hint_start, chunk_md->scan_hint_start + chunk_md->scan_hint, bit_off,
				bit_off + bits))
		chunk_md->scan_hint = 0;
	if (pcpu_region_overlap(chunk_md->contig_hint_start, chunk_md->contig_hint_start + chunk_md->contig_hint,
				bit_off, bit_off + bits))
		pcpu_chunk_refresh_hint(chunk, false);
}

/* Block and chunk hints after [bit_off, bit_off + bits) became free. */
static void pcpu_block_update_hint_free(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;
	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;
	int nr_empty_pages = 0;
	int start, end;

	/*
	 * The whole free area around the run: a neighbouring largest run is
	 * taken from the hints, anything else from the bitmap of the block.
	 */
	start = s_off;
	if (s_off == s_block->contig_hint + s_block->contig_hint_start) {
		start = s_block->contig_hint_start;
	} else {
		int l_bit = (int)find_last_bit(pcpu_index_alloc_map(chunk, s_index), (unsigned long)start);

		start = (start == l_bit) ? 0 : l_bit + 1;
	}

	end = e_off;
	if (e_off == e_block->contig_hint_start)
		end = e_block->contig_hint_start + e_block->contig_hint;
	else
		end = (int)find_next_bit(pcpu_index_alloc_map(chunk, e_index), PCPU_BITMAP_BLOCK_BITS,
					 (unsigned long)end);

	e_off = (s_index == e_index) ? end : PCPU_BITMAP_BLOCK_BITS;
	if (!start && e_off == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	pcpu_block_update(s_block, start, e_off);

	if (s_index != e_index) {
		if (end == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		pcpu_block_update(e_block, 0, end);

		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < e_block; block++) {
			block->first_free = 0;
			block->scan_hint = 0;
			block->contig_hint_start = 0;
			block->contig_hint = PCPU_BITMAP_BLOCK_BITS;
			block->left_free = PCPU_BITMAP_BLOCK_BITS;
			block->right_free = PCPU_BITMAP_BLOCK_BITS;
		}
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, nr_empty_pages);

	if (end - start >= PCPU_BITMAP_BLOCK_BITS || s_index != e_index)
		pcpu_chunk_refresh_hint(chunk, true);
	else
		pcpu_block_update(&chunk->chunk_md, pcpu_block_off_to_off(s_index, start),
				  pcpu_block_off_to_off(s_index, end));
}

int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	unsigned long area_off = 0, area_bits = 0;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int oslot = pcpu_chunk_slot(chunk);
	int bit_off, end;

	/* The hints promise a fit within one block past the candidate. */
	end = min(start + alloc_bits + PCPU_BITMAP_BLOCK_BITS, map_bits);
	bit_off = (int)min(pcpu_find_zero_area(chunk->alloc_map, (unsigned long)end, (unsigned long)start,
					       (unsigned long)alloc_bits, align - 1, &area_off, &area_bits),
			   (unsigned long)end);
	if (bit_off >= end)
		return -1;

	if (area_bits)
		pcpu_block_update_scan(chunk, (int)area_off, (int)area_bits);

	bitmap_set(chunk->alloc_map, (unsigned int)bit_off, (unsigned int)alloc_bits);
	/* Ends of earlier allocations inside the new one would cut it short when it is freed. */
	__set_bit((unsigned long)bit_off, chunk->bound_map);
	bitmap_clear(chunk->bound_map, (unsigned int)bit_off + 1, (unsigned int)alloc_bits - 1);
	__set_bit((unsigned long)(bit_off + alloc_bits), chunk->bound_map);

	chunk->free_bytes -= alloc_bits * PCPU_MIN_ALLOC_SIZE;
	if (bit_off == chunk_md->first_free)
		chunk_md->first_free = (int)find_next_zero_bit(chunk->alloc_map, (unsigned long)map_bits,
							       (unsigned long)(bit_off + alloc_bits));

	pcpu_block_update_hint_alloc(chunk, bit_off, alloc_bits);
	pcpu_chunk_relocate(chunk, oslot);
	return bit_off * PCPU_MIN_ALLOC_SIZE;
}

int pcpu_free_area(struct pcpu_chunk *chunk, int off)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int oslot = pcpu_chunk_slot(chunk);
	int bit_off = off / PCPU_MIN_ALLOC_SIZE;
	int end = (int)find_next_bit(chunk->bound_map, (unsigned long)pcpu_chunk_map_bits(chunk),
				     (unsigned long)bit_off + 1);
	int bits = end - bit_off;

	chunk->nr_alloc--;
	bitmap_clear(chunk->alloc_map, (unsigned int)bit_off, (unsigned int)bits);
	chunk->free_bytes += bits * PCPU_MIN_ALLOC_SIZE;
	chunk_md->first_free = min(chunk_md->first_free, bit_off);

	pcpu_block_update_hint_free(chunk, bit_off, bits);
	pcpu_chunk_relocate(chunk, oslot);
	return bits * PCPU_MIN_ALLOC_SIZE;
}

static void pcpu_init_md_block(struct pcpu_block_md *block, int nr_bits)
{
	block->scan_hint = 0;
	block->contig_hint = nr_bits;
	block->left_free = nr_bits;
	block->right_free = nr_bits;
	block->first_free = 0;
	block->nr_bits = nr_bits;
}

void pcpu_init_md_blocks(struct pcpu_chunk *chunk)
{
	pcpu_init_md_block(&chunk->chunk_md, pcpu_chunk_map_bits(chunk));
	for (int i = 0; i < pcpu_chunk_nr_blocks(chunk); i++)
		pcpu_init_md_block(chunk->md_blocks + i, PCPU_BITMAP_BLOCK_BITS);
}

/* Chunk metadata: zeroed, from the slab allocator or vmalloc (the caller checks they run). */
static void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	return kvmalloc(size, gfp | __GFP_ZERO);
}

struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp)
{
	int region_bits = pcpu_nr_pages_to_map_bits(pcpu_unit_pages);
	struct pcpu_chunk *chunk = (struct pcpu_chunk *)pcpu_mem_zalloc(pcpu_chunk_struct_size, gfp);

	if (!chunk)
		return nullptr;
	INIT_LIST_HEAD(&chunk->list);
	chunk->alloc_map = (unsigned long *)pcpu_mem_zalloc(BITS_TO_LONGS(region_bits) * sizeof(unsigned long), gfp);
	chunk->bound_map =
		(unsigned long *)pcpu_mem_zalloc(BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), gfp);
	chunk->md_blocks = (struct pcpu_block_md *)pcpu_mem_zalloc(
		(size_t)pcpu_unit_pages * sizeof(struct pcpu_block_md), gfp);
	if (!chunk->alloc_map || !chunk->bound_map || !chunk->md_blocks) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}

	chunk->nr_pages = pcpu_unit_pages;
	pcpu_init_md_blocks(chunk);
	chunk->free_bytes = chunk->nr_pages * (int)PAGE_SIZE;
	return chunk;
}

void pcpu_free_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	kvfree(chunk->md_blocks);
	kvfree(chunk->bound_map);
	kvfree(chunk->alloc_map);
	kvfree(chunk);
}
