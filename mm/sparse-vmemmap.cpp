/*
 * Backing the virtual memory map: the descriptor of frame pfn lies at
 * vmemmap_base + 64 * pfn, and only the stretches that describe existing
 * memory get real pages behind them. This file holds the building blocks
 * the architecture's mapper uses: block allocation (boot memory before the
 * page allocator runs, the page allocator after, or a device's altmap),
 * the kernel page-table levels created on demand, 4 KiB population, the
 * off-node check, and the section entry point.
 *
 * Runs at boot on one processor, or during memory hot-add under its lock;
 * the memory map's page tables have no lock of their own.
 */
#include <vatok/compiler.h>
#include <vatok/types.h>

/* Weak before any other declaration: the normal image has no object allocator yet. */
extern bool slab_is_available(void) __weak;

#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
#include <vatok/memremap.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#include "internal.h"

/* Boot-memory blocks stay above the lowest 16 MiB, which old devices need. */
#define VMEMMAP_BOOT_GOAL (16UL << 20)

#define LOCAL_DISTANCE 10
#define REMOTE_DISTANCE 20

/* Until NUMA discovery builds a distance table there is one distance between two nodes. */
static int vmemmap_node_distance(int from, int to)
{
	return from == to ? LOCAL_DISTANCE : REMOTE_DISTANCE;
}

/* Boot memory, not zeroed: no upper limit beyond what the direct map reaches. */
static void *__earlyonly_bootmem_alloc(int node, unsigned long size, unsigned long align, unsigned long goal)
{
	return memblock_alloc_try_nid_raw(size, align, goal, MEMBLOCK_ALLOC_ACCESSIBLE, node);
}

/*
 * size bytes on node (-1: the current one) from the page allocator once
 * the object allocators run, from boot memory before; not zeroed. Only the
 * first page-allocator failure since boot is reported.
 */
void *vmemmap_alloc_block(unsigned long size, int node)
{
	if (slab_is_available && slab_is_available()) {
		static bool warned;
		gfp_t gfp_mask = GFP_KERNEL | __GFP_RETRY_MAYFAIL | __GFP_NOWARN;
		unsigned int order = get_order(size);
		struct page *page = __alloc_pages(gfp_mask, order, node < 0 ? 0 : node, nullptr);

		if (page)
			return page_address(page);
		if (!warned) {
			warned = true;
			pr_warn("vmemmap alloc failure: order:%u, mode:%#x\n", order, gfp_mask & ~__GFP_NOWARN);
		}
		return nullptr;
	}
	return __earlyonly_bootmem_alloc(node, size, size, VMEMMAP_BOOT_GOAL);
}

/* A zeroed block for a page table. */
static void *vmemmap_alloc_block_zero(unsigned long size, int node)
{
	void *p = vmemmap_alloc_block(size, node);

	if (p)
		memset(p, 0, size);
	return p;
}

static unsigned long vmem_altmap_next_pfn(const struct vmem_altmap *altmap)
{
	return altmap->base_pfn + altmap->reserve + altmap->alloc + altmap->align;
}

static unsigned long vmem_altmap_nr_free(const struct vmem_altmap *altmap)
{
	unsigned long allocated = altmap->alloc + altmap->align;

	return altmap->free > allocated ? altmap->free - allocated : 0;
}

/*
 * Whole pages from the device's own reservation, aligned to the largest
 * power of two that divides the page count. The altmap changes only when
 * the request fits.
 */
static void *altmap_alloc_block_buf(unsigned long size, struct vmem_altmap *altmap)
{
	if (!size || (size & ~PAGE_MASK)) {
		pr_warn_once("%s: allocations must be multiple of PAGE_SIZE (%ld)\n", "altmap_alloc_block_buf",
			     (long)size);
		return nullptr;
	}
	unsigned long pfn = vmem_altmap_next_pfn(altmap);
	unsigned long nr_pfns = size >> PAGE_SHIFT;
	unsigned long nr_align = 1UL << __ffs(nr_pfns);

	nr_align = ALIGN(pfn, nr_align) - pfn;
	if (nr_pfns + nr_align > vmem_altmap_nr_free(altmap))
		return nullptr;
	altmap->alloc += nr_pfns;
	altmap->align += nr_align;
	return __va(PFN_PHYS(pfn + nr_align));
}

/* A block for descriptors: the altmap when given, else the section code's boot buffer, else a new block. */
void *vmemmap_alloc_block_buf(unsigned long size, int node, struct vmem_altmap *altmap)
{
	if (altmap)
		return altmap_alloc_block_buf(size, altmap);
	void *ptr = sparse_buffer_alloc(size);

	return ptr ? ptr : vmemmap_alloc_block(size, node);
}

/* Warns once when descriptors meant for node end up in memory far from it. */
void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end)
{
	int actual_node = early_pfn_to_nid(pte_pfn(*pte));

	if (vmemmap_node_distance(actual_node, node) > LOCAL_DISTANCE)
		pr_warn_once("[%lx-%lx] potential offnode page_structs\n", start, end - 1);
}

/*
 * The last-level entry for addr: an empty one maps the page to reuse (one
 * more reference on its compound head) or a fresh descriptor block; a
 * present one stays as it is.
 */
pte_t *vmemmap_pte_populate(pmd_t *pmd, unsigned long addr, int node, struct vmem_altmap *altmap,
			    struct page *reuse)
{
	pte_t *pte = pte_offset_kernel(pmd, addr);

	if (pte_none(*pte)) {
		void *p;

		if (!reuse) {
			p = vmemmap_alloc_block_buf(PAGE_SIZE, node, altmap);
			if (!p)
				return nullptr;
		} else {
			get_page(compound_head(reuse));
			p = page_address(reuse);
		}
		set_pte(pte, pfn_pte(__pa(p) >> PAGE_SHIFT, PAGE_KERNEL));
	}
	return pte;
}

pmd_t *vmemmap_pmd_populate(pud_t *pud, unsigned long addr, int node)
{
	pmd_t *pmd = pmd_offset(pud, addr);

	if (pmd_none(*pmd)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		pmd_populate_kernel(&init_mm, pmd, (pte_t *)p);
	}
	return pmd;
}

pud_t *vmemmap_pud_populate(p4d_t *p4d, unsigned long addr, int node)
{
	pud_t *pud = pud_offset(p4d, addr);

	if (pud_none(*pud)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		pud_populate(&init_mm, pud, (pmd_t *)p);
	}
	return pud;
}

/* With four-level paging this level is the top-level entry: it gets the upper table. */
p4d_t *vmemmap_p4d_populate(pgd_t *pgd, unsigned long addr, int node)
{
	p4d_t *p4d = p4d_offset(pgd, addr);

	if (pgd_none(*p4d)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);

		if (!p)
			return nullptr;
		p4d_populate(&init_mm, p4d, (pud_t *)p);
	}
	return p4d;
}

/* The kernel's top-level entry; nothing is allocated at this level. */
pgd_t *vmemmap_pgd_populate(unsigned long addr, int node)
{
	return pgd_offset_k(addr);
}

pte_t *vmemmap_populate_address(unsigned long addr, int node, struct vmem_altmap *altmap, struct page *reuse)
{
	pgd_t *pgd = vmemmap_pgd_populate(addr, node);

	if (!pgd)
		return nullptr;
	p4d_t *p4d = vmemmap_p4d_populate(pgd, addr, node);

	if (!p4d)
		return nullptr;
	pud_t *pud = vmemmap_pud_populate(p4d, addr, node);

	if (!pud)
		return nullptr;
	pmd_t *pmd = vmemmap_pmd_populate(pud, addr, node);

	if (!pmd)
		return nullptr;
	pte_t *pte = vmemmap_pte_populate(pmd, addr, node, altmap, reuse);

	if (!pte)
		return nullptr;
	vmemmap_verify(pte, node, addr, addr + PAGE_SIZE);
	return pte;
}

/* Backs [start, end) of the memory map with 4 KiB pages; what was mapped before a failure stays. */
int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE)
		if (!vmemmap_populate_address(addr, node, altmap, nullptr))
			return -ENOMEM;
	return 0;
}

/*
 * The descriptors of [pfn, pfn + nr_pages), backed: both must be whole
 * subsections (a warning, once, and null otherwise). Device memory made of
 * compound pages has no page maps here yet, so every request maps its own
 * descriptor pages.
 */
struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid,
				       struct vmem_altmap *altmap, struct dev_pagemap *pgmap)
{
	if (WARN_ON_ONCE(!nr_pages || !IS_ALIGNED(pfn, PAGES_PER_SUBSECTION) ||
			 !IS_ALIGNED(nr_pages, PAGES_PER_SUBSECTION)))
		return nullptr;
	if (pfn >= SPARSE_MAX_PFN || nr_pages > SPARSE_MAX_PFN - pfn)
		return nullptr;
	unsigned long start = (unsigned long)pfn_to_page(pfn);
	unsigned long end = start + nr_pages * sizeof(struct page);

	if (vmemmap_populate(start, end, nid, altmap) < 0)
		return nullptr;
	return pfn_to_page(pfn);
}
