/*
 * The direct map: all RAM mapped linearly at page_offset_base, built once
 * at start-up (and extended by later callers through the same builder).
 *
 * The order matters: a page-table page must itself lie in memory that is
 * already mapped, so the map grows from the top of RAM downwards (or from
 * the kernel upwards when boot memory is handed out bottom-up) in chunks
 * that grow geometrically, each chunk's tables coming from the chunk
 * mapped before it; the very first tables come from a small pool in the
 * image's brk area. Each range is cut into pieces that take the largest
 * page size alignment allows, widened where the whole large page is RAM.
 */
#include <asm/pti.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/page_64.h>
#include <asm/processor.h>
#include <asm/realmode.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/gfp.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/panic.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/sort.h>
#include <vatok/string.h>

#include "mm_internal.h"

int direct_gbpages = 1;
int after_bootmem;
pteval_t __default_kernel_pte_mask __read_mostly = ~0ULL;

/* CR4 bits every CPU sets, including those started later. */
unsigned long mmu_cr4_features;
/* Where the real-mode trampoline keeps its copy of them, once it has one. */
u32 *trampoline_cr4_features;
pgdval_t trampoline_pgd_entry;

/* The early pool of page-table pages, in the brk area. */
#define INIT_PGT_BUF_SIZE (12 * PAGE_SIZE)
unsigned long pgt_buf_start, pgt_buf_end, pgt_buf_top;
bool can_use_brk_pgt = true;

unsigned long min_pfn_mapped, max_pfn_mapped, max_low_pfn_mapped;

/* The frame ranges mapped so far, sorted and merged. */
struct pfn_range {
	unsigned long start;
	unsigned long end;
};
#define E820_MAX_ENTRIES_MAPPED 3200
static struct pfn_range pfn_mapped[E820_MAX_ENTRIES_MAPPED];
static int nr_pfn_mapped;

/* The legacy region below 1 MiB. */
#define ISA_END_ADDRESS 0x100000UL

static const char *const page_size_string[] = { "4k", "4k", "2M", "1G" };

static int __init parse_direct_gbpages_on(char *arg)
{
	direct_gbpages = 1;
	return 0;
}
early_param("gbpages", parse_direct_gbpages_on);

static int __init parse_direct_gbpages_off(char *arg)
{
	direct_gbpages = 0;
	return 0;
}
early_param("nogbpages", parse_direct_gbpages_off);

void __init early_alloc_pgt_buf(void)
{
	unsigned long base = __pa_symbol(extend_brk(INIT_PGT_BUF_SIZE, PAGE_SIZE));

	pgt_buf_start = base >> PAGE_SHIFT;
	pgt_buf_end = pgt_buf_start;
	pgt_buf_top = pgt_buf_start + (INIT_PGT_BUF_SIZE >> PAGE_SHIFT);
}

/*
 * num zeroed pages for page tables, from memory that is mapped already:
 * the page allocator once it runs, else the brk pool while it may be
 * used, else boot memory inside the mapped window. Runs out: panic.
 */
void *alloc_low_pages(unsigned int num)
{
	unsigned long pfn;

	if (after_bootmem) {
		unsigned int order = (unsigned int)order_base_2(num);

		return (void *)__get_free_pages(GFP_ATOMIC | __GFP_ZERO, order);
	}

	if (pgt_buf_end + num > pgt_buf_top || !can_use_brk_pgt) {
		phys_addr_t ret = 0;

		if (min_pfn_mapped < max_pfn_mapped)
			ret = memblock_phys_alloc_range(PAGE_SIZE * num, PAGE_SIZE, min_pfn_mapped << PAGE_SHIFT,
							max_pfn_mapped << PAGE_SHIFT);
		if (!ret)
			panic("alloc_low_pages: can not alloc memory");
		pfn = ret >> PAGE_SHIFT;
	} else {
		pfn = pgt_buf_end;
		pgt_buf_end += num;
	}

	for (unsigned int i = 0; i < num; i++)
		clear_page(__va((pfn + i) << PAGE_SHIFT));
	return __va(pfn << PAGE_SHIFT);
}

/* Sets CR4 bits on this CPU now and on every CPU started later. */
void cr4_set_bits_and_update_boot(unsigned long mask)
{
	mmu_cr4_features |= mask;
	if (trampoline_cr4_features)
		*trampoline_cr4_features = (u32)mmu_cr4_features;
	cr4_set_bits(mask);
}

static void __init probe_page_size_mask(void)
{
	/* Large pages are always used for the direct map. */
	page_size_mask |= 1U << PG_LEVEL_2M;
	cr4_set_bits_and_update_boot(X86_CR4_PSE);

	__supported_pte_mask &= ~_PAGE_GLOBAL;
	if (boot_cpu_has(X86_FEATURE_PGE)) {
		cr4_set_bits_and_update_boot(X86_CR4_PGE);
		__supported_pte_mask |= _PAGE_GLOBAL;
	}

	__default_kernel_pte_mask = __supported_pte_mask;
	/* Kernel mappings may not be global when user space can see them switch. */
	if (boot_cpu_has(X86_FEATURE_PTI))
		__default_kernel_pte_mask &= ~_PAGE_GLOBAL;

	if (direct_gbpages && boot_cpu_has(X86_FEATURE_PDPE1GB)) {
		printk(KERN_INFO "Using GB pages for direct mapping\n");
		page_size_mask |= 1U << PG_LEVEL_1G;
	} else {
		direct_gbpages = 0;
	}
}

/* Processors whose global flushes miss PCID-tagged entries. */
static bool __init pcid_global_flush_incomplete(void)
{
	static const u8 models[] = { 0x97, 0x9a, 0xb7, 0xba, 0xbe, 0xbf };

	if (boot_cpu_data.x86_vendor != X86_VENDOR_RIZAZ || boot_cpu_data.x86 != 6)
		return false;
	for (u8 m : models)
		if (boot_cpu_data.x86_model == m)
			return true;
	return false;
}

static void __init setup_pcid(void)
{
	if (!boot_cpu_has(X86_FEATURE_PCID))
		return;

	if (pcid_global_flush_incomplete()) {
		pr_info("Incomplete global flushes, disabling PCID");
		setup_clear_cpu_cap(X86_FEATURE_PCID);
		return;
	}

	if (boot_cpu_has(X86_FEATURE_PGE)) {
		/* This CPU only: later CPUs turn it on as they start. */
		cr4_set_bits(X86_CR4_PCIDE);
		if (boot_cpu_has(X86_FEATURE_INVPCID))
			setup_force_cpu_cap(X86_FEATURE_INVPCID_SINGLE);
	} else {
		/* Flushing PCID-tagged entries without global pages is not worth it. */
		setup_clear_cpu_cap(X86_FEATURE_PCID);
	}
}

static int __init split_mem_range_adjusted(struct map_range *mr, unsigned long start, unsigned long end)
{
	int nr_range = split_mem_range(mr, 0, start, end, page_size_mask);

	if (!after_bootmem)
		adjust_range_page_size_mask(mr, nr_range);
	nr_range = merge_map_ranges(mr, nr_range);

	for (int i = 0; i < nr_range; i++)
		pr_debug(" [mem %#010lx-%#010lx] page %s\n", mr[i].start, mr[i].end - 1,
			 page_size_string[(mr[i].page_size_mask & (1U << PG_LEVEL_1G)) ? PG_LEVEL_1G
					  : (mr[i].page_size_mask & (1U << PG_LEVEL_2M)) ? PG_LEVEL_2M
											   : PG_LEVEL_4K]);
	return nr_range;
}

/* ---- the record of mapped ranges ---- */

static int cmp_pfn_range(const void *a, const void *b)
{
	const struct pfn_range *x = (const struct pfn_range *)a;
	const struct pfn_range *y = (const struct pfn_range *)b;

	return x->start < y->start ? -1 : x->start > y->start;
}

void add_pfn_range_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	int i;

	/* Merge into an overlapping or touching range, else append. */
	for (i = 0; i < nr_pfn_mapped; i++) {
		if (start_pfn <= pfn_mapped[i].end && end_pfn >= pfn_mapped[i].start) {
			pfn_mapped[i].start = min(pfn_mapped[i].start, start_pfn);
			pfn_mapped[i].end = max(pfn_mapped[i].end, end_pfn);
			break;
		}
	}
	if (i == nr_pfn_mapped) {
		if (nr_pfn_mapped >= E820_MAX_ENTRIES_MAPPED)
			panic("too many direct-map ranges\n");
		pfn_mapped[nr_pfn_mapped].start = start_pfn;
		pfn_mapped[nr_pfn_mapped].end = end_pfn;
		nr_pfn_mapped++;
	}
	sort(pfn_mapped, (size_t)nr_pfn_mapped, sizeof(pfn_mapped[0]), cmp_pfn_range, nullptr);
	/* Neighbours may touch now. */
	for (i = 0; i + 1 < nr_pfn_mapped;) {
		if (pfn_mapped[i].end >= pfn_mapped[i + 1].start) {
			pfn_mapped[i].end = max(pfn_mapped[i].end, pfn_mapped[i + 1].end);
			memmove(&pfn_mapped[i + 1], &pfn_mapped[i + 2],
				(size_t)(nr_pfn_mapped - i - 2) * sizeof(pfn_mapped[0]));
			nr_pfn_mapped--;
		} else {
			i++;
		}
	}

	max_pfn_mapped = max(max_pfn_mapped, end_pfn);
	if (start_pfn < (1UL << (32 - PAGE_SHIFT)))
		max_low_pfn_mapped = max(max_low_pfn_mapped, min(end_pfn, 1UL << (32 - PAGE_SHIFT)));
}

bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	for (int i = 0; i < nr_pfn_mapped; i++)
		if (start_pfn >= pfn_mapped[i].start && end_pfn <= pfn_mapped[i].end)
			return true;
	return false;
}

/*
 * Maps [start, end) at its direct-map address with the best page sizes;
 * returns the frame at the end of what was mapped.
 */
unsigned long init_memory_mapping(unsigned long start, unsigned long end, pgprot_t prot)
{
	struct map_range mr[NR_RANGE_MR];
	unsigned long ret = 0;
	int nr_range;

	pr_debug("init_memory_mapping: [mem %#010lx-%#010lx]\n", start, end - 1);

	memset(mr, 0, sizeof(mr));
	nr_range = split_mem_range_adjusted(mr, start, end);

	for (int i = 0; i < nr_range; i++)
		ret = kernel_physical_mapping_init(mr[i].start, mr[i].end, mr[i].page_size_mask, prot);

	add_pfn_range_mapped(start >> PAGE_SHIFT, ret >> PAGE_SHIFT);
	return ret >> PAGE_SHIFT;
}

/*
 * Maps the RAM of [r_start, r_end); returns the bytes mapped. The brk pool
 * is not used for a range that holds the pool itself, whose pages are not
 * mapped yet.
 */
static unsigned long __init init_range_memory_mapping(unsigned long r_start, unsigned long r_end)
{
	unsigned long start_pfn, end_pfn;
	unsigned long mapped_ram_size = 0;
	int i;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		u64 start = clamp((u64)PFN_PHYS(start_pfn), (u64)r_start, (u64)r_end);
		u64 end = clamp((u64)PFN_PHYS(end_pfn), (u64)r_start, (u64)r_end);

		if (start >= end)
			continue;

		can_use_brk_pgt = max(start, (u64)pgt_buf_end << PAGE_SHIFT) >= min(end, (u64)pgt_buf_top << PAGE_SHIFT);
		init_memory_mapping((unsigned long)start, (unsigned long)end, PAGE_KERNEL);
		mapped_ram_size += end - start;
		can_use_brk_pgt = true;
	}
	return mapped_ram_size;
}

static unsigned long __init get_new_step_size(unsigned long step_size)
{
	/* Each step's tables fit in what the step before mapped: 512 times as much. */
	return step_size << (PMD_SHIFT - PAGE_SHIFT - 1);
}

/* From the top of RAM down, so new tables come from the memory mapped just before. */
static void __init memory_map_top_down(unsigned long map_start, unsigned long map_end)
{
	unsigned long real_end, last_start, start;
	unsigned long step_size = PMD_SIZE;
	unsigned long mapped_ram_size = 0;
	phys_addr_t addr;

	addr = memblock_phys_alloc_range(PMD_SIZE, PMD_SIZE, map_start, map_end);
	if (addr)
		(void)memblock_phys_free(addr, PMD_SIZE);
	real_end = addr + PMD_SIZE;

	max_pfn_mapped = 0;
	min_pfn_mapped = real_end >> PAGE_SHIFT;
	last_start = real_end;

	while (last_start > map_start) {
		if (last_start > step_size) {
			start = round_down(last_start - 1, step_size);
			if (start < map_start)
				start = map_start;
		} else {
			start = map_start;
		}
		mapped_ram_size += init_range_memory_mapping(start, last_start);
		last_start = start;
		min_pfn_mapped = last_start >> PAGE_SHIFT;
		if (mapped_ram_size >= step_size)
			step_size = get_new_step_size(step_size);
	}

	if (real_end < map_end)
		init_range_memory_mapping(real_end, map_end);
}

/* From the kernel up, for boot memory handed out bottom-up. */
static void __init memory_map_bottom_up(unsigned long map_start, unsigned long map_end)
{
	unsigned long next, start = map_start;
	unsigned long step_size = PMD_SIZE;
	unsigned long mapped_ram_size = 0;

	min_pfn_mapped = map_start >> PAGE_SHIFT;

	while (start < map_end) {
		if (step_size && map_end - start > step_size) {
			next = round_up(start + 1, step_size);
			if (next > map_end)
				next = map_end;
		} else {
			next = map_end;
		}
		mapped_ram_size += init_range_memory_mapping(start, next);
		start = next;
		if (mapped_ram_size >= step_size)
			step_size = get_new_step_size(step_size);
	}
}

/*
 * Builds the direct map of all RAM in the kernel's reference page table
 * and switches to it. Boot processor only, after boot memory knows RAM.
 */
void __init init_mem_mapping(void)
{
	unsigned long end;

	pti_check_boottime_disable();

	probe_page_size_mask();
	setup_pcid();

	end = max_pfn << PAGE_SHIFT;

	/* The first MiB whatever holes it has: firmware tables and legacy video live there. */
	init_memory_mapping(0, ISA_END_ADDRESS, PAGE_KERNEL);

	trampoline_pgd_entry = pgd_val(init_top_pgt[pgd_index(page_offset_base)]);

	if (memblock_bottom_up()) {
		unsigned long kernel_end = __pa_symbol(_end);

		memory_map_bottom_up(kernel_end, end);
		memory_map_bottom_up(ISA_END_ADDRESS, kernel_end);
	} else {
		memory_map_top_down(ISA_END_ADDRESS, end);
	}

	if (max_pfn > max_low_pfn)
		max_low_pfn = max_pfn;

	write_cr3(__pa_symbol(swapper_pg_dir) | sme_me_mask);
	__flush_tlb_all();

	pr_debug("kernel direct mapping tables up to %#lx @ [mem %#010lx-%#010lx]\n", end - 1,
		 pgt_buf_start << PAGE_SHIFT, (pgt_buf_end << PAGE_SHIFT) - 1);
}
