/*
 * The architecture's memory-map mapper: the descriptors of a section fill
 * exactly 2 MiB of the virtual memory map, so they are mapped with 2 MiB
 * pages where the processor has them, with 4 KiB pages for smaller
 * requests or when a 2 MiB block cannot be had; and the marking of those
 * pages and their page tables as boot-memory info.
 *
 * Runs at boot on one processor, or during memory hot-add under its lock.
 */
#include <asm/cpufeature.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/printk.h>

#include "mm_internal.h"

/* The run of physically contiguous 2 MiB blocks last mapped, for the debug report. */
static void *p_start, *p_end;
static unsigned long addr_start, addr_end;
static int node_start;

static void vmemmap_report_run(void)
{
	if (p_start)
		pr_debug(" [%lx-%lx] PMD -> [%p-%p] on node %d\n", addr_start, addr_end - 1, p_start,
			 (char *)p_end - 1, node_start);
}

void vmemmap_populate_print_last(void)
{
	vmemmap_report_run();
	p_start = nullptr;
	p_end = nullptr;
	node_start = 0;
}

static unsigned long vmemmap_pmd_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PMD_SIZE) & PMD_MASK;

	return boundary - 1 < end - 1 ? boundary : end;
}

static int vmemmap_populate_hugepages(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	unsigned long next;

	for (unsigned long addr = start; addr < end; addr = next) {
		next = vmemmap_pmd_end(addr, end);

		pgd_t *pgd = vmemmap_pgd_populate(addr, node);
		if (!pgd)
			return -ENOMEM;
		p4d_t *p4d = vmemmap_p4d_populate(pgd, addr, node);
		if (!p4d)
			return -ENOMEM;
		pud_t *pud = vmemmap_pud_populate(p4d, addr, node);
		if (!pud)
			return -ENOMEM;
		pmd_t *pmd = pmd_offset(pud, addr);

		if (pmd_none(*pmd)) {
			void *p = vmemmap_alloc_block_buf(PMD_SIZE, node, altmap);

			if (p) {
				set_pmd(pmd, __pmd(__pa(p) | pgprot_val(PAGE_KERNEL_LARGE)));
				/* A new run starts where the blocks stop being contiguous. */
				if (p_end != p || node_start != node) {
					vmemmap_report_run();
					addr_start = addr;
					node_start = node;
					p_start = p;
				}
				addr_end = addr + PMD_SIZE;
				p_end = (char *)p + PMD_SIZE;
				continue;
			}
			if (altmap)
				return -ENOMEM;
		} else if (pmd_leaf(*pmd)) {
			vmemmap_verify((pte_t *)pmd, node, addr, next);
			continue;
		}
		/* No 2 MiB block to be had: this slot gets 4 KiB pages. */
		if (vmemmap_populate_basepages(addr, next, node, nullptr))
			return -ENOMEM;
	}
	return 0;
}

/*
 * Backs [start, end) of the memory map: 2 MiB pages for a section or more,
 * 4 KiB pages below that; new top-level entries reach every page table.
 */
int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	int err;

	if (WARN_ON(!IS_ALIGNED(start, PAGE_SIZE) || !IS_ALIGNED(end, PAGE_SIZE) || end <= start))
		return -EINVAL;
	if (end - start < PAGES_PER_SECTION * sizeof(struct page)) {
		err = vmemmap_populate_basepages(start, end, node, nullptr);
	} else if (boot_cpu_has(X86_FEATURE_PSE)) {
		err = vmemmap_populate_hugepages(start, end, node, altmap);
	} else if (altmap) {
		pr_err_once("%s: no cpu support for altmap allocations\n", __func__);
		err = -ENOMEM;
	} else {
		err = vmemmap_populate_basepages(start, end, node, nullptr);
	}
	if (!err)
		sync_global_pgds(start, end - 1);
	return err;
}

/*
 * Marks what backs a section's descriptors: the page-table pages on the
 * way (mixed-section info, since neighbouring sections share them) and
 * the descriptor pages themselves (section info).
 */
void register_page_bootmem_memmap(unsigned long section_nr, struct page *start_page, unsigned long nr_pages)
{
	unsigned long end = (unsigned long)(start_page + nr_pages);
	unsigned long next;

	for (unsigned long addr = (unsigned long)start_page; addr < end; addr = next) {
		pgd_t *pgd = pgd_offset_k(addr);

		next = (addr + PAGE_SIZE) & PAGE_MASK;
		if (pgd_none(*pgd))
			continue;
		get_page_bootmem(section_nr, virt_to_page((void *)pgd_page_vaddr(*pgd)), MIX_SECTION_INFO);
		pud_t *pud = pud_offset(pgd, addr);

		if (pud_none(*pud))
			continue;
		get_page_bootmem(section_nr, virt_to_page((void *)pud_page_vaddr(*pud)), MIX_SECTION_INFO);
		pmd_t *pmd = pmd_offset(pud, addr);

		if (pmd_none(*pmd))
			continue;
		if (pmd_leaf(*pmd)) {
			next = vmemmap_pmd_end(addr, end);
			struct page *page = pfn_to_page(pmd_pfn(*pmd));

			for (unsigned long i = 0; i < PMD_SIZE / PAGE_SIZE; i++)
				get_page_bootmem(section_nr, page + i, SECTION_INFO);
			continue;
		}
		get_page_bootmem(section_nr, virt_to_page((void *)pmd_page_vaddr(*pmd)), MIX_SECTION_INFO);
		pte_t *pte = pte_offset_kernel(pmd, addr);

		if (pte_none(*pte))
			continue;
		get_page_bootmem(section_nr, pfn_to_page(pte_pfn(*pte)), SECTION_INFO);
	}
}
