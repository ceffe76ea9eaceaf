/*
 * The kernel's page tables on 64-bit: the table builder behind the direct
 * map, the kernel-image mapping trimmed to the image, fixed-address and
 * per-CPU-area mappings made on demand, extra large-page mappings of
 * physical ranges, and the paging set-up that hands the zone limits to
 * the page allocator.
 */
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/tlbflush.h>
#include <asm/x86_init.h>
#include <vatok/bug.h>
#include <vatok/gfp.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/panic.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>

#include "mm_internal.h"


/*
 * Entry setters of the builder: at start-up (init) a present entry may be
 * rewritten only with the same value; anything else is reported and
 * written anyway, since the later value is the one asked for.
 */
#define DEFINE_ENTRY(type1, type2, init)                                   \
	static inline void set_##type1##_init(type1##_t *arg1, type2##_t arg2, bool init) \
	{                                                                   \
		if (init && type1##_present(*arg1) && type1##_val(*arg1) != type2##_val(arg2)) \
			WARN(1, "%s: overwriting %#llx with %#llx\n", __func__, \
			     (unsigned long long)type1##_val(*arg1), (unsigned long long)type2##_val(arg2)); \
		set_##type1(arg1, arg2);                                    \
	}

DEFINE_ENTRY(pgd, pgd, init)
DEFINE_ENTRY(pud, pud, init)
DEFINE_ENTRY(pmd, pmd, init)
DEFINE_ENTRY(pte, pte, init)

static inline void pgd_populate_init(pgd_t *pgd, pud_t *pud, bool init)
{
	set_pgd_init(pgd, __pgd(_PAGE_TABLE | __pa(pud)), init);
}

static inline void pud_populate_init(pud_t *pud, pmd_t *pmd, bool init)
{
	set_pud_init(pud, __pud(_PAGE_TABLE | __pa(pmd)), init);
}

static inline void pmd_populate_kernel_init(pmd_t *pmd, pte_t *pte, bool init)
{
	set_pmd_init(pmd, __pmd(_PAGE_TABLE | __pa(pte)), init);
}

/* Whether firmware calls part of [start, end) RAM, or the kernel reserved it: entries there stay. */
static bool range_may_stay_mapped(unsigned long start, unsigned long end)
{
	return e820__mapped_any(start, end, E820_TYPE_RAM) || e820__mapped_any(start, end, E820_TYPE_RESERVED_KERN);
}

static unsigned long phys_pte_init(pte_t *pte_page, unsigned long paddr, unsigned long paddr_end, pgprot_t prot,
				   bool init)
{
	unsigned long paddr_next, paddr_last = paddr_end;

	for (unsigned long i = pte_index(paddr); i < PTRS_PER_PTE; i++, paddr = paddr_next) {
		pte_t *pte = pte_page + pte_index(paddr);

		paddr_next = (paddr & PAGE_MASK) + PAGE_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && !range_may_stay_mapped(paddr & PAGE_MASK, paddr_next))
				set_pte_init(pte, __pte(0), init);
			continue;
		}
		/* Mapped already (by the start-up code, or an earlier range): keep it. */
		if (!pte_none(*pte))
			continue;
		set_pte_init(pte, pfn_pte(paddr >> PAGE_SHIFT, prot), init);
		paddr_last = (paddr & PAGE_MASK) + PAGE_SIZE;
	}
	return paddr_last;
}

/* The protection of a large leaf as a 4 KiB one: page size off, memory-type bit moved down. */
static pgprot_t large_to_4k_prot(u64 entry)
{
	return pgprot_large_2_4k(__pgprot((entry & PTE_FLAGS_MASK) & ~_PAGE_PSE));
}

static pgprot_t large_prot(pgprot_t prot)
{
	return __pgprot(pgprot_val(pgprot_4k_2_large(prot)) | _PAGE_PSE);
}

static unsigned long phys_pmd_init(pmd_t *pmd_page, unsigned long paddr, unsigned long paddr_end,
				   unsigned long page_size_mask, pgprot_t prot, bool init)
{
	unsigned long paddr_next, paddr_last = paddr_end;

	for (unsigned long i = pmd_index(paddr); i < PTRS_PER_PMD; i++, paddr = paddr_next) {
		pmd_t *pmd = pmd_page + pmd_index(paddr);
		pgprot_t new_prot = prot;
		pte_t *pte;

		paddr_next = (paddr & PMD_MASK) + PMD_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && !range_may_stay_mapped(paddr & PMD_MASK, paddr_next))
				set_pmd_init(pmd, __pmd(0), init);
			continue;
		}

		if (!pmd_none(*pmd)) {
			if (!pmd_leaf(*pmd)) {
				spin_guard g(&init_mm.page_table_lock);
				pte = (pte_t *)pmd_page_vaddr(*pmd);
				paddr_last = phys_pte_init(pte, paddr, paddr_end, prot, init);
				continue;
			}
			if (page_size_mask & (1U << PG_LEVEL_2M)) {
				paddr_last = paddr_next;
				continue;
			}
			/* A 2 MiB leaf where 4 KiB pages are wanted: split it, keeping its protection. */
			new_prot = large_to_4k_prot(pmd_val(*pmd));
		}

		/* A piece widened to a large page maps the whole page around it. */
		if (page_size_mask & (1U << PG_LEVEL_2M)) {
			spin_guard g(&init_mm.page_table_lock);
			set_pmd_init(pmd, pfn_pmd((paddr & PMD_MASK) >> PAGE_SHIFT, large_prot(prot)), init);
			paddr_last = paddr_next;
			continue;
		}

		pte = (pte_t *)alloc_low_page();
		paddr_last = phys_pte_init(pte, paddr, paddr_end, new_prot, init);

		spin_guard g(&init_mm.page_table_lock);
		pmd_populate_kernel_init(pmd, pte, init);
	}
	return paddr_last;
}

static unsigned long phys_pud_init(pud_t *pud_page, unsigned long paddr, unsigned long paddr_end,
				   unsigned long page_size_mask, pgprot_t prot, bool init)
{
	unsigned long paddr_next, paddr_last = paddr_end;
	unsigned long vaddr = (unsigned long)__va(paddr);

	for (unsigned long i = pud_index(vaddr); i < PTRS_PER_PUD; i++, paddr = paddr_next) {
		pud_t *pud = pud_page + pud_index((unsigned long)__va(paddr));
		pgprot_t new_prot = prot;
		pmd_t *pmd;

		paddr_next = (paddr & PUD_MASK) + PUD_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && !range_may_stay_mapped(paddr & PUD_MASK, paddr_next))
				set_pud_init(pud, __pud(0), init);
			continue;
		}

		if (!pud_none(*pud)) {
			if (!pud_leaf(*pud)) {
				pmd = (pmd_t *)pud_page_vaddr(*pud);
				paddr_last = phys_pmd_init(pmd, paddr, paddr_end, page_size_mask, prot, init);
				continue;
			}
			if (page_size_mask & (1U << PG_LEVEL_1G)) {
				paddr_last = paddr_next;
				continue;
			}
			new_prot = large_to_4k_prot(pud_val(*pud));
		}

		if (page_size_mask & (1U << PG_LEVEL_1G)) {
			/* A PAT bit in a 4 KiB protection would land on the page-size bit. */
			WARN_ON_ONCE(pgprot_val(prot) & _PAGE_PAT);
			spin_guard g(&init_mm.page_table_lock);
			set_pud_init(pud, pfn_pud((paddr & PUD_MASK) >> PAGE_SHIFT, large_prot(prot)), init);
			paddr_last = paddr_next;
			continue;
		}

		pmd = (pmd_t *)alloc_low_page();
		paddr_last = phys_pmd_init(pmd, paddr, paddr_end, page_size_mask, new_prot, init);

		spin_guard g(&init_mm.page_table_lock);
		pud_populate_init(pud, pmd, init);
	}
	return paddr_last;
}

/*
 * Copies the kernel's top-level entries of [start, end] into every other
 * top-level table that lacks them. A table holding a different entry for
 * a kernel slot is a broken invariant.
 */
void sync_global_pgds(unsigned long start, unsigned long end)
{
	for (unsigned long addr = start; addr <= end; addr = ALIGN(addr + 1, 1UL << PGDIR_SHIFT)) {
		const pgd_t *pgd_ref = pgd_offset_k(addr);

		if (!pgd_none(*pgd_ref)) {
			spin_guard g(&pgd_lock);
			struct page *page;

			list_for_each_entry(page, &pgd_list, lru) {
				pgd_t *pgd = (pgd_t *)page_address(page) + pgd_index(addr);

				if (pgd_none(*pgd))
					set_pgd(pgd, *pgd_ref);
				else
					BUG_ON(pgd_page_vaddr(*pgd) != pgd_page_vaddr(*pgd_ref));
			}
		}
		if (addr >= end - (1UL << PGDIR_SHIFT) + 1 || addr + (1UL << PGDIR_SHIFT) < addr)
			break;
	}
}

static unsigned long __kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
						    unsigned long page_size_mask, pgprot_t prot, bool init)
{
	bool pgd_changed = false;
	unsigned long vaddr = (unsigned long)__va(paddr_start);
	unsigned long vaddr_end = (unsigned long)__va(paddr_end);
	unsigned long vaddr_start = vaddr;
	unsigned long paddr_last = paddr_end;

	for (unsigned long vaddr_next; vaddr < vaddr_end; vaddr = vaddr_next) {
		pgd_t *pgd = pgd_offset_k(vaddr);
		pud_t *pud;

		vaddr_next = (vaddr & ~((1UL << PGDIR_SHIFT) - 1)) + (1UL << PGDIR_SHIFT);

		if (pgd_val(*pgd)) {
			pud = (pud_t *)pgd_page_vaddr(*pgd);
			paddr_last = phys_pud_init(pud, __pa((void *)vaddr), __pa((void *)vaddr_end),
						   page_size_mask, prot, init);
			continue;
		}

		pud = (pud_t *)alloc_low_page();
		paddr_last = phys_pud_init(pud, __pa((void *)vaddr), __pa((void *)vaddr_end),
					   page_size_mask, prot, init);

		spin_guard g(&init_mm.page_table_lock);
		pgd_populate_init(pgd, pud, init);
		pgd_changed = true;
	}

	if (pgd_changed)
		sync_global_pgds(vaddr_start, vaddr_end - 1);
	return paddr_last;
}

/*
 * Builds direct-map entries for [paddr_start, paddr_end); returns the last
 * physical address mapped. Present entries may only be rewritten with the
 * same value.
 */
unsigned long kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
					   unsigned long page_size_mask, pgprot_t prot)
{
	return __kernel_physical_mapping_init(paddr_start, paddr_end, page_size_mask, prot, true);
}

/* The same for remapping and splitting after start-up, with plain writes. */
unsigned long kernel_physical_mapping_change(unsigned long paddr_start, unsigned long paddr_end,
					     unsigned long page_size_mask)
{
	return __kernel_physical_mapping_init(paddr_start, paddr_end, page_size_mask,
					      __pgprot((__PAGE_KERNEL | sme_me_mask) & __default_kernel_pte_mask), false);
}

/* ---- the kernel-image mapping ---- */

extern "C" char __brk_limit[];
extern unsigned long _brk_end;

/*
 * Drops the 2 MiB pages of the image mapping outside the image, so stray
 * accesses there fault; the walk stops at the mapped limit.
 */
void __init cleanup_highmap(void)
{
	unsigned long vaddr = __START_KERNEL_map;
	unsigned long vaddr_end = __START_KERNEL_map + (max_pfn_mapped ? (max_pfn_mapped << PAGE_SHIFT) : PUD_SIZE);
	/* The test image keeps a heap past the brk area: it belongs to the image too. */
	unsigned long last = max(_brk_end, (unsigned long)_end);
	unsigned long end = round_up(last, PMD_SIZE) - 1;
	pmd_t *pmd = level2_kernel_pgt;

	for (; vaddr + PMD_SIZE - 1 < vaddr_end; pmd++, vaddr += PMD_SIZE) {
		if (pmd_none(*pmd))
			continue;
		if (vaddr < (unsigned long)_text || vaddr > end)
			set_pmd(pmd, __pmd(0));
	}
}

/* ---- fixed-address and per-CPU-area mappings ---- */

/* A zeroed table page: from boot memory until the page allocator runs. */
static void *spp_getpage(void)
{
	void *ptr;

	if (after_bootmem)
		ptr = (void *)get_zeroed_page(GFP_ATOMIC);
	else
		ptr = memblock_alloc(PAGE_SIZE, PAGE_SIZE);

	if (!ptr || ((unsigned long)ptr & ~PAGE_MASK))
		panic("set_pte_phys: cannot allocate page data %s\n", after_bootmem ? "after bootmem" : "");

	pr_debug("spp_getpage %p\n", ptr);
	return ptr;
}

static pud_t *fill_pud(p4d_t *p4d, unsigned long vaddr)
{
	if (pgd_none(*p4d)) {
		pud_t *pud = (pud_t *)spp_getpage();

		p4d_populate(&init_mm, p4d, pud);
		if (pud != pud_offset(p4d, 0))
			printk(KERN_ERR "PAGETABLE BUG #01! %p <-> %p\n", pud, pud_offset(p4d, 0));
	}
	return pud_offset(p4d, vaddr);
}

static pmd_t *fill_pmd(pud_t *pud, unsigned long vaddr)
{
	if (pud_none(*pud)) {
		pmd_t *pmd = (pmd_t *)spp_getpage();

		pud_populate(&init_mm, pud, pmd);
		if (pmd != pmd_offset(pud, 0))
			printk(KERN_ERR "PAGETABLE BUG #02! %p <-> %p\n", pmd, pmd_offset(pud, 0));
	}
	return pmd_offset(pud, vaddr);
}

static pte_t *fill_pte(pmd_t *pmd, unsigned long vaddr)
{
	if (pmd_none(*pmd)) {
		pte_t *pte = (pte_t *)spp_getpage();

		pmd_populate_kernel(&init_mm, pmd, pte);
		if (pte != pte_offset_kernel(pmd, 0))
			printk(KERN_ERR "PAGETABLE BUG #03!\n");
	}
	return pte_offset_kernel(pmd, vaddr);
}

static void __set_pte_vaddr(pud_t *pud, unsigned long vaddr, pte_t new_pte)
{
	pmd_t *pmd = fill_pmd(pud, vaddr);
	pte_t *pte = fill_pte(pmd, vaddr);

	set_pte(pte, new_pte);
	/* Only this address changed: flush it alone. */
	flush_tlb_one_kernel(vaddr);
}

void set_pte_vaddr_p4d(p4d_t *p4d_page, unsigned long vaddr, pte_t new_pte)
{
	/* The fifth level is folded: its table is the one top-level entry. */
	p4d_t *p4d = p4d_page;
	pud_t *pud = fill_pud(p4d, vaddr);

	__set_pte_vaddr(pud, vaddr, new_pte);
}

void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte)
{
	pud_t *pud = pud_page + pud_index(vaddr);

	__set_pte_vaddr(pud, vaddr, new_pte);
}

/*
 * Writes a kernel 4 KiB mapping at vaddr, creating the tables below the
 * top level; the top-level entry must exist already. No lock: callers
 * serialise.
 */
void set_pte_vaddr(unsigned long vaddr, pte_t pteval)
{
	pgd_t *pgd;

	pr_debug("set_pte_vaddr %lx to %lx\n", vaddr, (unsigned long)pte_val(pteval));

	pgd = pgd_offset_k(vaddr);
	if (pgd_none(*pgd)) {
		printk(KERN_ERR "PGD FIXMAP MISSING, it should be setup in head!\n");
		return;
	}
	set_pte_vaddr_p4d(pgd, vaddr, pteval);
}

pmd_t *populate_extra_pmd(unsigned long vaddr)
{
	pgd_t *pgd = pgd_offset_k(vaddr);
	pud_t *pud = fill_pud(pgd, vaddr);

	return fill_pmd(pud, vaddr);
}

pte_t *populate_extra_pte(unsigned long vaddr)
{
	pmd_t *pmd = populate_extra_pmd(vaddr);

	return fill_pte(pmd, vaddr);
}

/*
 * 2 MiB mappings of [phys, phys + size) at its direct-map address with
 * the given cache bits (4 KiB layout). Both must be 2 MiB multiples, and
 * nothing may be mapped there yet.
 */
static void __init __init_extra_mapping(unsigned long phys, unsigned long size, pgprotval_t cache_bits)
{
	pgprotval_t prot = ((_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_PSE | _PAGE_GLOBAL |
			     _PAGE_NX | sme_me_mask) &
			    __default_kernel_pte_mask) |
			   pgprot_val(pgprot_4k_2_large(__pgprot(cache_bits)));

	BUG_ON((phys & ~PMD_MASK) || (size & ~PMD_MASK));
	for (; size; phys += PMD_SIZE, size -= PMD_SIZE) {
		unsigned long vaddr = (unsigned long)__va(phys);
		pgd_t *pgd = pgd_offset_k(vaddr);
		pud_t *pud;
		pmd_t *pmd;

		if (pgd_none(*pgd)) {
			pud = (pud_t *)spp_getpage();
			set_pgd(pgd, __pgd(__pa(pud) | _PAGE_TABLE));
		}
		pud = pud_offset(pgd, vaddr);
		if (pud_none(*pud)) {
			pmd = (pmd_t *)spp_getpage();
			set_pud(pud, __pud(__pa(pmd) | _PAGE_TABLE));
		}
		pmd = pmd_offset(pud, vaddr);
		BUG_ON(!pmd_none(*pmd));
		set_pmd(pmd, __pmd(phys | prot));
	}
}

void __init init_extra_mapping_wb(unsigned long phys, unsigned long size)
{
	__init_extra_mapping(phys, size, 0);
}

void __init init_extra_mapping_uc(unsigned long phys, unsigned long size)
{
	/* Uncached: both cache-disable bits. */
	__init_extra_mapping(phys, size, _PAGE_PCD | _PAGE_PWT);
}

/* ---- paging set-up ---- */

/*
 * The zone limits for the page allocator: DMA32 up to 4 GiB (or the end
 * of RAM below it), Normal up to the end of RAM; no DMA zone in this build.
 */
void __init zone_sizes_init(void)
{
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {};

	max_zone_pfns[ZONE_DMA32] = min(max_low_pfn, 1UL << (32 - PAGE_SHIFT));
	max_zone_pfns[ZONE_NORMAL] = max_low_pfn;
	if (free_area_init(max_zone_pfns))
		panic("%s: no memory for the memory map\n", __func__);
}

/*
 * The memory sections and their memory maps, then the zones and their
 * page descriptors; the platform's page-table hook by default.
 */
void __init paging_init(void)
{
	/* No NUMA discovery yet: all memory is node 0's, so node-exact boot allocations find it. */
	(void)memblock_set_node(0, memblock_end_of_DRAM(), &memblock.memory, 0);
	sparse_init();
	zone_sizes_init();
}

/*
 * Ends start-up allocation: free boot memory goes to the page allocator,
 * and table pages come from it from now on.
 */
void __init mem_init(void)
{
	page_alloc_init_from_memblock();
	after_bootmem = 1;
	x86_init.hyper.init_after_bootmem();

	/* Boot-time node records, memory maps and their tables become removable with their memory. */
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat)
		if (pgdat->node_present_pages)
			register_page_bootmem_info_node(pgdat);
}

/*
 * Whether a kernel address is mapped to memory that has page descriptors:
 * walks the kernel page table.
 */
bool kern_addr_valid(unsigned long addr)
{
	pgd_t *pgd;
	pud_t *pud;
	pmd_t *pmd;
	pte_t *pte;

	if (addr < 0xffff800000000000UL)
		return false;
	pgd = pgd_offset_k(addr);
	if (pgd_none(*pgd))
		return false;
	pud = pud_offset(pgd, addr);
	if (!pud_present(*pud))
		return false;
	if (pud_leaf(*pud))
		return pfn_valid(pud_pfn(*pud));
	pmd = pmd_offset(pud, addr);
	if (!pmd_present(*pmd))
		return false;
	if (pmd_leaf(*pmd))
		return pfn_valid(pmd_pfn(*pmd));
	pte = pte_offset_kernel(pmd, addr);
	if (pte_none(*pte))
		return false;
	return pfn_valid(pte_pfn(*pte));
}
