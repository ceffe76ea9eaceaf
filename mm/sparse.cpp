/*
 * Memory sections: the table that says, for every 128 MiB of physical
 * address space, whether memory exists there, where its page descriptors
 * are and where its usage data (subsection map, pageblock flags) lives.
 * Boot registers the present sections from the boot memory map, then
 * builds each node's memory maps out of one 2 MiB-aligned block and its
 * usage data as one array, so that holes between memory banks cost only
 * a section word each.
 *
 * Boot construction runs on the boot processor alone.
 */
#include <vatok/compiler.h>
#include <vatok/types.h>
#include <vatok/gfp.h>

/*
 * The object allocator links into the normal image only once start-up
 * sets it up; until then root pages always come from boot memory. (Weak
 * before any other declaration, so that the image links without it.)
 */
extern bool slab_is_available(void) __weak;
extern void *__kmalloc_node(size_t size, gfp_t flags, int node) __weak;

#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/panic.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "internal.h"

struct mem_section **mem_section;
unsigned long __highest_present_section_nr;

/* Boot memory still free for memory maps of the node being built. */
static char *sparsemap_buf;
static char *sparsemap_buf_end;

static bool object_allocator_ready(void)
{
	return slab_is_available && slab_is_available();
}

size_t mem_section_usage_size(void)
{
	return sizeof(struct mem_section_usage) + SECTION_BLOCKFLAGS_LONGS * sizeof(unsigned long);
}

/* A root page of 128 zeroed sections; boot memory failing here leaves nothing to run on. */
static struct mem_section *sparse_index_alloc(int nid)
{
	unsigned long array_size = SECTIONS_PER_ROOT * sizeof(struct mem_section);
	struct mem_section *section;

	if (object_allocator_ready())
		return (struct mem_section *)kzalloc_node(array_size, GFP_KERNEL, nid);
	section = (struct mem_section *)memblock_alloc_try_nid(array_size, SMP_CACHE_BYTES, MEMBLOCK_LOW_LIMIT,
								MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	if (!section)
		panic("%s: Failed to allocate %lu bytes nid=%d\n", __func__, array_size, nid);
	return section;
}

int sparse_index_init(unsigned long section_nr, int nid)
{
	unsigned long root = SECTION_NR_TO_ROOT(section_nr);

	if (section_nr >= NR_MEM_SECTIONS || !mem_section)
		return -EINVAL;
	if (mem_section[root])
		return 0;
	struct mem_section *section = sparse_index_alloc(nid);

	if (!section)
		return -ENOMEM;
	mem_section[root] = section;
	return 0;
}

/* Before its map is built a section word carries its node. */
static unsigned long sparse_encode_early_nid(int nid)
{
	return (unsigned long)nid << SECTION_NID_SHIFT;
}

static int sparse_early_nid(const struct mem_section *section)
{
	return (int)(section->section_mem_map >> SECTION_NID_SHIFT);
}

static void __section_mark_present(struct mem_section *ms, unsigned long section_nr)
{
	if (section_nr > __highest_present_section_nr)
		__highest_present_section_nr = section_nr;
	ms->section_mem_map |= SECTION_MARKED_PRESENT;
}

unsigned long next_present_section_nr(unsigned long section_nr)
{
	while (section_nr <= __highest_present_section_nr) {
		if (present_section_nr(section_nr))
			return section_nr;
		section_nr++;
	}
	return (unsigned long)-1;
}

/* Cuts a frame range at the highest frame sections can describe, warning once. */
static void mminit_validate_memmodel_limits(unsigned long *start_pfn, unsigned long *end_pfn)
{
	if (*start_pfn <= SPARSE_MAX_PFN && *end_pfn <= SPARSE_MAX_PFN)
		return;
	WARN_ON_ONCE(1);
	if (*start_pfn > SPARSE_MAX_PFN)
		*start_pfn = SPARSE_MAX_PFN;
	*end_pfn = SPARSE_MAX_PFN;
}

/* Memory that NUMA set-up gave no node belongs to the first node. */
static int sparse_range_nid(int nid)
{
	return nid >= 0 && nid < MAX_NUMNODES ? nid : 0;
}

/*
 * Marks the sections of [start, end) present on node nid. A section that
 * is already present keeps the node it was first registered with.
 */
static void memory_present(int nid, unsigned long start, unsigned long end)
{
	if (!mem_section) {
		unsigned long size = sizeof(struct mem_section *) * NR_SECTION_ROOTS;
		unsigned long align = SMP_CACHE_BYTES;

		mem_section = (struct mem_section **)memblock_alloc(size, align);
		if (!mem_section)
			panic("%s: Failed to allocate %lu bytes align=0x%lx\n", "memory_present", size, align);
	}

	start &= PAGE_SECTION_MASK;
	mminit_validate_memmodel_limits(&start, &end);
	for (unsigned long pfn = start; pfn < end; pfn += PAGES_PER_SECTION) {
		unsigned long section_nr = pfn_to_section_nr(pfn);

		if (sparse_index_init(section_nr, nid))
			continue;
		struct mem_section *ms = __nr_to_section(section_nr);

		if (!ms->section_mem_map) {
			ms->section_mem_map = sparse_encode_early_nid(nid) | SECTION_IS_ONLINE;
			__section_mark_present(ms, section_nr);
		}
	}
}

static void memblocks_present(void)
{
	unsigned long start, end;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid)
		memory_present(sparse_range_nid(nid), start, end);
}

/*
 * The stored map: the address of the section's first descriptor minus 64
 * times its first frame, so that adding 64 times any frame of the section
 * gives that frame's descriptor.
 */
static unsigned long sparse_encode_mem_map(struct page *mem_map, unsigned long pnum)
{
	unsigned long coded = (unsigned long)mem_map - section_nr_to_pfn(pnum) * sizeof(struct page);

	BUG_ON(coded & ~SECTION_MAP_MASK);
	return coded;
}

struct page *sparse_decode_mem_map(unsigned long coded_mem_map, unsigned long pnum)
{
	coded_mem_map &= SECTION_MAP_MASK;
	return (struct page *)(coded_mem_map + section_nr_to_pfn(pnum) * sizeof(struct page));
}

static void sparse_init_one_section(struct mem_section *ms, unsigned long pnum, struct page *mem_map,
				    struct mem_section_usage *usage, unsigned long flags)
{
	ms->section_mem_map &= ~SECTION_MAP_MASK;
	ms->section_mem_map |= sparse_encode_mem_map(mem_map, pnum) | SECTION_HAS_MEM_MAP | flags;
	ms->usage = usage;
}

/*
 * The usage data of count sections, preferably in the 128 MiB section
 * that holds the node's own record, so that the two can be removed
 * together; anywhere if that section has no room.
 */
static struct mem_section_usage *sparse_early_usemaps_alloc_pgdat_section(pg_data_t *pgdat, int nid,
									   unsigned long size)
{
	if (pgdat) {
		unsigned long section_bytes = 1UL << SECTION_SIZE_BITS;
		phys_addr_t goal = __pa(pgdat) & (PAGE_SECTION_MASK << PAGE_SHIFT);
		int goal_nid = early_pfn_to_nid(goal >> PAGE_SHIFT);
		void *p = memblock_alloc_try_nid(size, SMP_CACHE_BYTES, goal, goal + section_bytes, goal_nid);

		if (!p)
			p = memblock_alloc_try_nid(size, SMP_CACHE_BYTES, goal, MEMBLOCK_ALLOC_ACCESSIBLE, goal_nid);
		return (struct mem_section_usage *)p;
	}
	/* No node record yet: nothing to keep the data beside. */
	return (struct mem_section_usage *)memblock_alloc_try_nid(size, SMP_CACHE_BYTES, MEMBLOCK_LOW_LIMIT,
								   MEMBLOCK_ALLOC_ACCESSIBLE, nid);
}

/*
 * Reports, once per pair, usage data that ended up outside the section of
 * the node record: such sections cannot be removed independently.
 */
static void check_usemap_section_nr(int nid, pg_data_t *pgdat, struct mem_section_usage *usage)
{
	static unsigned long old_usemap_snr = NR_MEM_SECTIONS;
	static unsigned long old_pgdat_snr = NR_MEM_SECTIONS;

	if (!pgdat)
		return;
	unsigned long usemap_snr = pfn_to_section_nr(__pa(usage) >> PAGE_SHIFT);
	unsigned long pgdat_snr = pfn_to_section_nr(__pa(pgdat) >> PAGE_SHIFT);

	if (usemap_snr == pgdat_snr)
		return;
	if (old_usemap_snr == usemap_snr && old_pgdat_snr == pgdat_snr)
		return;
	old_usemap_snr = usemap_snr;
	old_pgdat_snr = pgdat_snr;

	if (early_pfn_to_nid(section_nr_to_pfn(usemap_snr)) != nid) {
		pr_info("node %d must be removed before remove section %ld\n", nid, (long)usemap_snr);
		return;
	}
	pr_info("Section %ld and %ld (node %d) have a circular dependency on usemap and pgdat allocations\n",
		(long)usemap_snr, (long)pgdat_snr, nid);
}

/* 32768 descriptors of 64 bytes, in whole 2 MiB blocks. */
static unsigned long section_map_size(void)
{
	return ALIGN(sizeof(struct page) * PAGES_PER_SECTION, 1UL << 21);
}

static void sparse_buffer_free(unsigned long size)
{
	WARN_ON(!sparsemap_buf || size == 0);
	memblock_free(sparsemap_buf, size);
}

static void sparse_buffer_init(unsigned long size, int nid)
{
	WARN_ON(sparsemap_buf);
	sparsemap_buf = (char *)memmap_alloc(size, section_map_size(), 16UL << 20, nid, true);
	sparsemap_buf_end = sparsemap_buf ? sparsemap_buf + size : nullptr;
}

static void sparse_buffer_fini(void)
{
	unsigned long size = (unsigned long)(sparsemap_buf_end - sparsemap_buf);

	if (sparsemap_buf && size > 0)
		sparse_buffer_free(size);
	sparsemap_buf = nullptr;
	sparsemap_buf_end = nullptr;
}

/*
 * A block of size bytes at a multiple of size inside the node's buffer,
 * or null when the buffer has no such room; the gap skipped for alignment
 * goes back to boot memory.
 */
void *sparse_buffer_alloc(unsigned long size)
{
	if (!sparsemap_buf || !size)
		return nullptr;
	unsigned long ptr = roundup((unsigned long)sparsemap_buf, size);

	if (ptr < (unsigned long)sparsemap_buf || ptr + size < ptr || ptr + size > (unsigned long)sparsemap_buf_end)
		return nullptr;
	if (ptr - (unsigned long)sparsemap_buf > 0)
		sparse_buffer_free(ptr - (unsigned long)sparsemap_buf);
	sparsemap_buf = (char *)(ptr + size);
	return (void *)ptr;
}

/*
 * Builds usage data and memory maps for the count present sections of one
 * node in [pnum_begin, pnum_end). Sections whose map cannot be had become
 * absent: their memory is never used.
 */
static void sparse_init_nid(int nid, unsigned long pnum_begin, unsigned long pnum_end, unsigned long map_count)
{
	pg_data_t *pgdat = nid < MAX_NUMNODES ? NODE_DATA(nid) : nullptr;
	struct mem_section_usage *usage;
	unsigned long pnum;

	usage = sparse_early_usemaps_alloc_pgdat_section(pgdat, nid, mem_section_usage_size() * map_count);
	if (!usage) {
		pr_err("%s: node[%d] usemap allocation failed", __func__, nid);
		goto failed;
	}
	sparse_buffer_init(map_count * section_map_size(), nid);
	for_each_present_section_nr(pnum_begin, pnum) {
		if (pnum >= pnum_end)
			break;
		struct page *map = __populate_section_memmap(section_nr_to_pfn(pnum), PAGES_PER_SECTION, nid, nullptr,
							     nullptr);

		if (!map) {
			pr_err("%s: node[%d] memory map backing failed. Some memory will not be available.", __func__,
			       nid);
			pnum_begin = pnum;
			sparse_buffer_fini();
			goto failed;
		}
		check_usemap_section_nr(nid, pgdat, usage);
		sparse_init_one_section(__nr_to_section(pnum), pnum, map, usage, SECTION_IS_EARLY);
		usage = (struct mem_section_usage *)((char *)usage + mem_section_usage_size());
	}
	sparse_buffer_fini();
	return;

failed:
	for_each_present_section_nr(pnum_begin, pnum) {
		if (pnum >= pnum_end)
			break;
		__nr_to_section(pnum)->section_mem_map = 0;
	}
}

/*
 * Registers every range of the boot memory map as present sections and
 * builds their memory maps, one call per run of sections on one node.
 */
void sparse_init(void)
{
	unsigned long pnum_begin, pnum, map_count = 1;
	int nid_begin;

	memblocks_present();
	pnum_begin = next_present_section_nr(0);
	if (pnum_begin == (unsigned long)-1)
		return;
	nid_begin = sparse_early_nid(__nr_to_section(pnum_begin));

	for_each_present_section_nr(pnum_begin + 1, pnum) {
		int nid = sparse_early_nid(__nr_to_section(pnum));

		if (nid == nid_begin) {
			map_count++;
			continue;
		}
		sparse_init_nid(nid_begin, pnum_begin, pnum, map_count);
		nid_begin = nid;
		pnum_begin = pnum;
		map_count = 1;
	}
	sparse_init_nid(nid_begin, pnum_begin, NR_MEM_SECTIONS, map_count);
	vmemmap_populate_print_last();
}

void subsection_mask_set(unsigned long *map, unsigned long pfn, unsigned long nr_pages)
{
	if (!nr_pages)
		return;
	int idx = subsection_map_index(pfn);
	int end = subsection_map_index(pfn + nr_pages - 1);

	/* Both ends must lie in one section. */
	if (WARN_ON_ONCE(pfn_to_section_nr(pfn) != pfn_to_section_nr(pfn + nr_pages - 1)))
		return;
	unsigned long bits = (end - idx + 1 == 64) ? ~0UL : ((1UL << (end - idx + 1)) - 1) << idx;

	*map |= bits;
}

/* Marks the subsections of a boot memory range in the usage data of its sections. */
void subsection_map_init(unsigned long pfn, unsigned long nr_pages)
{
	if (!nr_pages)
		return;
	while (nr_pages) {
		unsigned long nr = pfn_to_section_nr(pfn);
		unsigned long pfns = min(nr_pages, PAGES_PER_SECTION - (pfn & ~PAGE_SECTION_MASK));
		struct mem_section *ms = __nr_to_section(nr);

		/* A section whose map could not be built has no usage data to mark. */
		if (ms && ms->usage) {
			subsection_mask_set(ms->usage->subsection_map, pfn, pfns);
			pr_debug("%s: sec: %lu pfns: %lu set(%d, %d)\n", __func__, nr, pfns, subsection_map_index(pfn),
				 subsection_map_index(pfn + pfns - 1));
		}
		pfn += pfns;
		nr_pages -= pfns;
	}
}

static void set_sections_online(unsigned long start_pfn, unsigned long end_pfn, bool online)
{
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += PAGES_PER_SECTION) {
		struct mem_section *ms = __pfn_to_section(pfn);

		if (WARN_ON(!valid_section(ms)))
			continue;
		if (online)
			ms->section_mem_map |= SECTION_IS_ONLINE;
		else
			ms->section_mem_map &= ~SECTION_IS_ONLINE;
	}
}

void online_mem_sections(unsigned long start_pfn, unsigned long end_pfn)
{
	set_sections_online(start_pfn, end_pfn, true);
}

void offline_mem_sections(unsigned long start_pfn, unsigned long end_pfn)
{
	set_sections_online(start_pfn, end_pfn, false);
}

/*
 * Whether a frame has a page descriptor: it fits a physical address, its
 * section's map is built and, for memory added after boot, its 2 MiB
 * subsection has one.
 */
bool pfn_valid(unsigned long pfn)
{
	if (PHYS_PFN(PFN_PHYS(pfn)) != pfn)
		return false;
	if (pfn_to_section_nr(pfn) >= NR_MEM_SECTIONS)
		return false;
	struct mem_section *ms = __pfn_to_section(pfn);

	if (!valid_section(ms))
		return false;
	return early_section(ms) || pfn_section_valid(ms, pfn);
}
