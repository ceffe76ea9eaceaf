/*
 * Boot-memory page info: the pages that hold boot-time node records,
 * section usage data, memory maps and their page tables carry a type and
 * an owner (node or section) and one reference per marking, so that
 * removing memory later can hand them back to the page allocator once the
 * last user lets go.
 */
#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/gfp.h>
#include <vatok/list.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>

#include "internal.h"

void get_page_bootmem(unsigned long info, struct page *page, unsigned long type)
{
	page->index = type;
	page->flags |= 1UL << PG_private;
	page->private_ = info;
	get_page(page);
}

/* Drops one marking; the page goes back to the allocator when only the boot reference is left. */
void put_page_bootmem(struct page *page)
{
	unsigned long type = page->index;

	BUG_ON(type < MEMORY_HOTPLUG_MIN_BOOTMEM_TYPE || type > MEMORY_HOTPLUG_MAX_BOOTMEM_TYPE);
	if (atomic_dec_return(&page->_refcount) != 1)
		return;
	page->index = 0;
	page->flags &= ~(1UL << PG_private);
	page->private_ = 0;
	INIT_LIST_HEAD(&page->lru);
	/* A formerly reserved page: it joins the allocator and the managed count. */
	__ClearPageReserved(page);
	set_page_count(page, 1);
	__free_pages(page, 0);
	adjust_managed_page_count(page, 1);
}

static void register_page_bootmem_info_section(unsigned long start_pfn)
{
	unsigned long section_nr = pfn_to_section_nr(start_pfn);
	struct mem_section *ms = __nr_to_section(section_nr);
	struct page *memmap = sparse_decode_mem_map(ms->section_mem_map, section_nr);

	register_page_bootmem_memmap(section_nr, memmap, PAGES_PER_SECTION);

	struct page *page = virt_to_page(ms->usage);
	unsigned long mapsize = PAGE_ALIGN(mem_section_usage_size()) >> PAGE_SHIFT;

	for (unsigned long i = 0; i < mapsize; i++, page++)
		get_page_bootmem(section_nr, page, MIX_SECTION_INFO);
}

/*
 * Marks the pages of a node's record and, for every section of the node
 * with a memory map, its map, page tables and usage data. Called once per
 * node at the end of boot memory set-up.
 */
void register_page_bootmem_info_node(struct pglist_data *pgdat)
{
	int node = pgdat->node_id;
	/* The record may sit in the kernel image rather than the direct map. */
	struct page *page = pfn_to_page(__pa(pgdat) >> PAGE_SHIFT);
	unsigned long nr_pages = PAGE_ALIGN(sizeof(*pgdat)) >> PAGE_SHIFT;

	for (unsigned long i = 0; i < nr_pages; i++, page++)
		get_page_bootmem((unsigned long)node, page, NODE_INFO);

	unsigned long end_pfn = pgdat->node_start_pfn + pgdat->node_spanned_pages;

	for (unsigned long pfn = pgdat->node_start_pfn; pfn < end_pfn; pfn += PAGES_PER_SECTION)
		if (pfn_valid(pfn) && early_pfn_to_nid(pfn) == node)
			register_page_bootmem_info_section(pfn);
}
