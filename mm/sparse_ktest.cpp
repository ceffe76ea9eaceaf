/*
 * Memory sections and the virtual memory map on the machine's real memory:
 * every frame of the boot memory map has a mapped, initialised descriptor
 * that converts back to its frame; sections with no memory (the PCI hole
 * of a large machine) have no descriptors and nothing mapped; section maps
 * sit in 2 MiB pages; and boot-memory page info marks what backs them.
 */
#include <asm/cpufeature.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <vatok/ktest.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>

#include "internal.h"

/* The size of the kernel mapping of addr: PMD_SIZE, PAGE_SIZE, or 0 when unmapped. */
static unsigned long kernel_mapping_size(unsigned long addr)
{
	pgd_t *pgd = pgd_offset_k(addr);

	if (pgd_none(*pgd))
		return 0;
	pud_t *pud = pud_offset(pgd, addr);

	if (!pud_present(*pud))
		return 0;
	if (pud_leaf(*pud))
		return 1UL << 30;
	pmd_t *pmd = pmd_offset(pud, addr);

	if (!pmd_present(*pmd))
		return 0;
	if (pmd_leaf(*pmd))
		return PMD_SIZE;
	pte_t *pte = pte_offset_kernel(pmd, addr);

	return pte_present(*pte) ? PAGE_SIZE : 0;
}

/* Whether the boot memory map has memory in [start_pfn, end_pfn). */
static bool has_memory(unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long start, end;
	int i;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, nullptr)
		if (start < end_pfn && end > start_pfn)
			return true;
	return false;
}

static void every_memory_frame_has_a_mapped_descriptor(struct ktest *test)
{
	unsigned long start, end, frames = 0, bad_valid = 0, bad_round_trip = 0, bad_mapping = 0, bad_links = 0;
	int i;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, nullptr) {
		for (unsigned long pfn = start; pfn < end; pfn++) {
			struct page *page = pfn_to_page(pfn);

			frames++;
			if (!pfn_valid(pfn))
				bad_valid++;
			if (page_to_pfn(page) != pfn)
				bad_round_trip++;
			/* One walk per page of descriptors; the first frame of a range too. */
			if ((pfn == start || ((unsigned long)page & ~PAGE_MASK) == 0) &&
			    !kernel_mapping_size((unsigned long)page)) {
				bad_mapping++;
				continue;
			}
			/* Initialised: node 0 and a zone that spans the frame. */
			struct zone *zone = page_zone(page);

			if (page_to_nid(page) != 0 || !zone_spans_pfn(zone, pfn))
				bad_links++;
		}
	}
	KTEST_EXPECT_GT(test, frames, 0UL);
	KTEST_EXPECT_EQ(test, bad_valid, 0UL);
	KTEST_EXPECT_EQ(test, bad_round_trip, 0UL);
	KTEST_EXPECT_EQ(test, bad_mapping, 0UL);
	KTEST_EXPECT_EQ(test, bad_links, 0UL);
}

/*
 * Section by section up to the end of memory and one past it: present and
 * valid exactly where memory is, and nothing mapped where it is not.
 */
static void sections_follow_the_memory_map(struct ktest *test)
{
	unsigned long last = pfn_to_section_nr(max_pfn - 1) + 1;
	unsigned long with_memory = 0, holes = 0;

	for (unsigned long nr = 0; nr <= last; nr++) {
		unsigned long pfn = section_nr_to_pfn(nr);
		struct mem_section *ms = __nr_to_section(nr);
		unsigned long map = (unsigned long)pfn_to_page(pfn);

		if (has_memory(pfn, pfn + PAGES_PER_SECTION)) {
			with_memory++;
			KTEST_ASSERT_TRUE(test, valid_section(ms));
			KTEST_EXPECT_TRUE(test, present_section(ms) && early_section(ms) && online_section(ms));
			KTEST_ASSERT_TRUE(test, ms->usage != nullptr);
			KTEST_EXPECT_EQ(test, (unsigned long)sparse_decode_mem_map(ms->section_mem_map, nr), map);
			KTEST_EXPECT_TRUE(test, pfn_valid(pfn) && pfn_valid(pfn + PAGES_PER_SECTION - 1));
			KTEST_EXPECT_NE(test, ms->usage->subsection_map[0], 0UL);
			/* A whole section's descriptors are one 2 MiB page where the processor has them. */
			unsigned long size = kernel_mapping_size(map);

			if (boot_cpu_has(X86_FEATURE_PSE))
				KTEST_EXPECT_EQ(test, size, PMD_SIZE);
			else
				KTEST_EXPECT_EQ(test, size, PAGE_SIZE);
		} else {
			holes++;
			KTEST_EXPECT_FALSE(test, present_section(ms));
			KTEST_EXPECT_FALSE(test, pfn_valid(pfn));
			KTEST_EXPECT_FALSE(test, pfn_valid(pfn + PAGES_PER_SECTION - 1));
			KTEST_EXPECT_EQ(test, kernel_mapping_size(map), 0UL);
			KTEST_EXPECT_EQ(test, kernel_mapping_size(map + PAGES_PER_SECTION * sizeof(struct page) - 1), 0UL);
		}
	}
	KTEST_EXPECT_GT(test, with_memory, 0UL);
	/* The section past the end of memory at least. */
	KTEST_EXPECT_GT(test, holes, 0UL);
	KTEST_EXPECT_EQ(test, next_present_section_nr(last), (unsigned long)-1);
	KTEST_EXPECT_FALSE(test, pfn_valid(SPARSE_MAX_PFN));
	KTEST_EXPECT_FALSE(test, pfn_valid(~0UL));
}

/* The pageblock bits of every memory section live in its own usage data. */
static void pageblock_bits_live_in_the_section(struct ktest *test)
{
	unsigned long pfn = section_nr_to_pfn(next_present_section_nr(0));
	struct mem_section *ms = __pfn_to_section(pfn);

	KTEST_ASSERT_TRUE(test, valid_section(ms));
	struct page *page = pfn_to_page(pfn + pageblock_nr_pages);
	int old = get_pfnblock_migratetype(page, pfn + pageblock_nr_pages);
	unsigned long word = section_to_usemap(ms)[0];

	set_pfnblock_flags_mask(page, MIGRATE_RECLAIMABLE, pfn + pageblock_nr_pages, MIGRATETYPE_MASK);
	KTEST_EXPECT_EQ(test, (section_to_usemap(ms)[0] >> NR_PAGEBLOCK_BITS) & MIGRATETYPE_MASK,
			(unsigned long)MIGRATE_RECLAIMABLE);
	set_pfnblock_flags_mask(page, (unsigned long)old, pfn + pageblock_nr_pages, MIGRATETYPE_MASK);
	KTEST_EXPECT_EQ(test, section_to_usemap(ms)[0], word);
}

/*
 * After boot memory set-up, the pages behind each section's descriptors are
 * section info of that section, its usage data mixed-section info, and the
 * node record node info.
 */
static void boot_memory_pages_are_marked(struct ktest *test)
{
	unsigned long nr = next_present_section_nr(0);
	struct mem_section *ms = __nr_to_section(nr);
	struct page *map = sparse_decode_mem_map(ms->section_mem_map, nr);
	pte_t *entry;
	unsigned long size = kernel_mapping_size((unsigned long)map);
	unsigned long backing_pfn;

	KTEST_ASSERT_NE(test, size, 0UL);
	pgd_t *pgd = pgd_offset_k((unsigned long)map);
	pmd_t *pmd = pmd_offset(pud_offset(pgd, (unsigned long)map), (unsigned long)map);

	if (pmd_leaf(*pmd)) {
		backing_pfn = pmd_pfn(*pmd);
	} else {
		entry = pte_offset_kernel(pmd, (unsigned long)map);
		backing_pfn = pte_pfn(*entry);
	}
	struct page *backing = pfn_to_page(backing_pfn);

	KTEST_EXPECT_EQ(test, backing->index, (unsigned long)SECTION_INFO);
	KTEST_EXPECT_EQ(test, backing->private_, nr);
	KTEST_EXPECT_TRUE(test, PageFlag(backing, PG_private));
	KTEST_EXPECT_TRUE(test, PageReserved(backing));

	struct page *usage_page = virt_to_page(ms->usage);

	KTEST_EXPECT_EQ(test, usage_page->index, (unsigned long)MIX_SECTION_INFO);

	struct page *node_page = pfn_to_page(__pa(NODE_DATA(0)) >> PAGE_SHIFT);

	KTEST_EXPECT_EQ(test, node_page->index, (unsigned long)NODE_INFO);
	KTEST_EXPECT_EQ(test, node_page->private_, 0UL);
	KTEST_EXPECT_GE(test, page_ref_count(node_page), 2);
}

static struct ktest_case sparse_cases[] = {
	KTEST_CASE(every_memory_frame_has_a_mapped_descriptor),
	KTEST_CASE(sections_follow_the_memory_map),
	KTEST_CASE(pageblock_bits_live_in_the_section),
	KTEST_CASE(boot_memory_pages_are_marked),
	{},
};

KTEST_SUITE(sparse, sparse_cases);
