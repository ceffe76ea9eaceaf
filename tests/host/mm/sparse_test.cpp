/*
 * Memory sections over a simulated boot memory map: the section and
 * subsection arithmetic, which sections boot marks present and builds maps
 * for (one run per node, in ascending order), what a failed map does, the
 * cut at the highest describable frame, frame validity, and the pageblock
 * bits kept in each section's usage data. The memory-map mapper is the
 * shim's stand-in: descriptors are addresses that are never touched.
 */
#include <gtest/gtest.h>

#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok_host/shim.h>

#include "../../../mm/internal.h"
#include "boot_memory_fixture.h"

namespace {

using boot_memory_test::kArenaBase;
using boot_memory_test::kArenaSize;

constexpr unsigned long kSectionBytes = 1UL << SECTION_SIZE_BITS;

TEST(SectionArithmetic, Geometry)
{
	EXPECT_EQ(sizeof(struct mem_section), 32u);
	EXPECT_EQ(mem_section_usage_size(), 56u);
	EXPECT_EQ(SECTIONS_PER_ROOT, 128u);
	EXPECT_EQ(NR_SECTION_ROOTS, 4096u);
	EXPECT_EQ(NR_MEM_SECTIONS, 524288u);
	EXPECT_EQ(SPARSE_MAX_PFN, 1UL << 34);
	EXPECT_EQ(SECTION_BLOCKFLAGS_LONGS, 4u);

	struct {
		unsigned long pfn, section;
		int subsection;
	} cases[] = {
		{ 0, 0, 0 },		  { 0x7fff, 0, 63 },	      { 0x8000, 1, 0 },
		{ 0x8200, 1, 1 },	  { 0x81ff, 1, 0 },	      { 300UL << 15, 300, 0 },
		{ SPARSE_MAX_PFN - 1, NR_MEM_SECTIONS - 1, 63 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(pfn_to_section_nr(c.pfn), c.section) << std::hex << c.pfn;
		EXPECT_EQ(subsection_map_index(c.pfn), c.subsection) << std::hex << c.pfn;
		EXPECT_EQ(section_nr_to_pfn(c.section), c.pfn & PAGE_SECTION_MASK);
	}
	EXPECT_EQ(SECTION_NR_TO_ROOT(300), 2u);
	EXPECT_EQ(300 & SECTION_ROOT_MASK, 44u);
}

TEST(SectionArithmetic, SubsectionMasks)
{
	struct {
		unsigned long pfn, nr_pages, mask;
	} cases[] = {
		{ 0, 0, 0 },
		{ 0, 1, 1 },
		{ 0, 512, 1 },
		{ 0, 513, 3 },
		{ 511, 2, 3 },
		{ 0x8200, 512, 2 },
		{ 0x8100, 1, 1 },
		{ 0x7e00, 512, 1UL << 63 },
		{ 0, 32768, ~0UL },
		{ 0x8000, 32768, ~0UL },
		{ 0x8400, 0x7c00, ~0UL << 2 },
	};
	for (auto &c : cases) {
		unsigned long map = 0;

		subsection_mask_set(&map, c.pfn, c.nr_pages);
		EXPECT_EQ(map, c.mask) << std::hex << c.pfn << " + " << c.nr_pages;
	}
	unsigned long map = 4;

	subsection_mask_set(&map, 0, 512);
	EXPECT_EQ(map, 5u) << "bits are added to what is there";
	/* A range that leaves its section is refused with a warning. */
	vatok_host::reset_warnings();
	subsection_mask_set(&map, 0x7e00, 0x400);
	EXPECT_EQ(map, 5u);
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

class Sparse : public boot_memory_test::BootMemory {
protected:
	void SetUp() override
	{
		BootMemory::SetUp();
		reset_sections();
	}

	void TearDown() override
	{
		reset_sections();
		vmemmap_base = 0;
		BootMemory::TearDown();
	}

	static void reset_sections()
	{
		/* Descriptors are never touched, but frame 0's must not be the null pointer. */
		vmemmap_base = 1UL << 40;
		mem_section = nullptr;
		__highest_present_section_nr = 0;
		vatok_host::fail_vmemmap_populate_after(-1);
	}

	/*
	 * RAM on node nid; all but the arena reserved, so that boot allocations
	 * (root array, roots, usage data) land in host memory.
	 */
	void add_ram(phys_addr_t base, phys_addr_t size, int nid = 0)
	{
		ASSERT_EQ(memblock_add_node(base, size, nid, MEMBLOCK_NONE), 0);
		if (base != kArenaBase)
			ASSERT_EQ(memblock_reserve(base, size), 0);
	}

	static struct mem_section *section(unsigned long nr) { return __nr_to_section(nr); }
};

TEST_F(Sparse, BootMarksPresentSectionsAndBuildsTheirMaps)
{
	add_ram(kArenaBase, kArenaSize);			/* section 0 */
	add_ram(0x8100000, 0x100000);				/* starts inside section 1 */
	add_ram(6 * kSectionBytes + 0x200000, 0x400000);	/* section 6 */
	sparse_init();

	ASSERT_NE(mem_section, nullptr);
	for (unsigned long nr : { 0UL, 1UL, 6UL }) {
		struct mem_section *ms = section(nr);

		ASSERT_TRUE(valid_section(ms)) << nr;
		EXPECT_TRUE(present_section(ms) && early_section(ms) && online_section(ms)) << nr;
		EXPECT_EQ(sparse_decode_mem_map(ms->section_mem_map, nr), pfn_to_page(section_nr_to_pfn(nr)));
		EXPECT_NE(ms->usage, nullptr);
	}
	for (unsigned long nr : { 2UL, 3UL, 4UL, 5UL, 7UL }) {
		EXPECT_FALSE(present_section_nr(nr)) << nr;
		EXPECT_FALSE(pfn_valid(section_nr_to_pfn(nr))) << nr;
	}
	/* Roots only where sections were registered. */
	EXPECT_EQ(section(300), nullptr);
	EXPECT_EQ(section(NR_MEM_SECTIONS), nullptr);
	EXPECT_EQ(__highest_present_section_nr, 6u);
	EXPECT_EQ(next_present_section_nr(2), 6u);
	EXPECT_EQ(next_present_section_nr(7), (unsigned long)-1);

	/* One node: one run, whole sections in ascending order, usage data side by side. */
	ASSERT_EQ(vatok_host::vmemmap_populate_calls(), 3u);
	unsigned long expected[] = { 0, 1, 6 };
	for (int i = 0; i < 3; i++) {
		auto r = vatok_host::vmemmap_populate_request(i);

		EXPECT_EQ(r.pfn, section_nr_to_pfn(expected[i]));
		EXPECT_EQ(r.nr_pages, PAGES_PER_SECTION);
		EXPECT_EQ(r.nid, 0);
	}
	EXPECT_EQ((char *)section(1)->usage - (char *)section(0)->usage, 56);
	EXPECT_EQ((char *)section(6)->usage - (char *)section(1)->usage, 56);

	/* Early sections are valid whole, also beyond the memory that made them present. */
	EXPECT_TRUE(pfn_valid(0x8000));
	EXPECT_TRUE(pfn_valid(0xffff));
	EXPECT_FALSE(pfn_valid(0x10000));
	EXPECT_FALSE(pfn_valid(SPARSE_MAX_PFN));
	EXPECT_FALSE(pfn_valid(1UL << 52));
	EXPECT_FALSE(pfn_valid(~0UL));
}

TEST_F(Sparse, OneRunPerNodeInSectionOrder)
{
	add_ram(kArenaBase, kArenaSize, 0);
	add_ram(1 * kSectionBytes, 2 * kSectionBytes, 1);
	add_ram(3 * kSectionBytes, kSectionBytes, 0);
	add_ram(4 * kSectionBytes, kSectionBytes, 2);
	sparse_init();

	struct {
		unsigned long section;
		int nid;
	} expected[] = { { 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 0 }, { 4, 2 } };
	ASSERT_EQ(vatok_host::vmemmap_populate_calls(), 5u);
	for (unsigned long i = 0; i < 5; i++) {
		auto r = vatok_host::vmemmap_populate_request(i);

		EXPECT_EQ(r.pfn, section_nr_to_pfn(expected[i].section)) << i;
		EXPECT_EQ(r.nid, expected[i].nid) << i;
		EXPECT_TRUE(valid_section_nr(expected[i].section)) << i;
	}
	/* Sections of one run share one usage allocation. */
	EXPECT_EQ((char *)section(2)->usage - (char *)section(1)->usage, 56);
}

TEST_F(Sparse, AFailedMapDropsTheRestOfItsRun)
{
	add_ram(kArenaBase, kArenaSize, 0);
	add_ram(1 * kSectionBytes, 3 * kSectionBytes, 0);
	add_ram(4 * kSectionBytes, kSectionBytes, 1);
	vatok_host::fail_vmemmap_populate_after(2);
	(void)vatok_host::take_log();
	sparse_init();

	EXPECT_TRUE(valid_section_nr(0));
	EXPECT_TRUE(valid_section_nr(1));
	for (unsigned long nr : { 2UL, 3UL, 4UL }) {
		EXPECT_FALSE(present_section_nr(nr)) << nr;
		EXPECT_EQ(section(nr)->section_mem_map, 0u) << nr;
		EXPECT_FALSE(pfn_valid(section_nr_to_pfn(nr))) << nr;
	}
	EXPECT_NE(vatok_host::take_log().find("sparse_init_nid: node[0] memory map backing failed. Some memory will "
					      "not be available."),
		  std::string::npos);
	/* Node 1's run fails on its own. */
	EXPECT_EQ(vatok_host::vmemmap_populate_calls(), 4u);
}

TEST_F(Sparse, MemoryBeyondTheDescribableEndIsCutOnce)
{
	phys_addr_t top = (phys_addr_t)SPARSE_MAX_PFN << PAGE_SHIFT;

	add_ram(kArenaBase, kArenaSize);
	add_ram(top - kSectionBytes, 2 * kSectionBytes);
	add_ram(top + 4 * kSectionBytes, kSectionBytes);
	vatok_host::reset_warnings();
	sparse_init();

	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_TRUE(valid_section_nr(NR_MEM_SECTIONS - 1));
	EXPECT_EQ(__highest_present_section_nr, NR_MEM_SECTIONS - 1);
	EXPECT_EQ(vatok_host::vmemmap_populate_calls(), 2u);
	EXPECT_FALSE(pfn_valid(SPARSE_MAX_PFN));
	EXPECT_TRUE(pfn_valid(SPARSE_MAX_PFN - 1));
}

TEST_F(Sparse, SubsectionsValidityAndOnlineState)
{
	add_ram(kArenaBase, kArenaSize);
	add_ram(0x8100000, 0x100000);
	sparse_init();

	/* Boot ranges mark their subsections, across a section boundary too. */
	subsection_map_init(0x8100, 0x100);
	EXPECT_EQ(section(1)->usage->subsection_map[0], 1u);
	subsection_map_init(0x7e00, 0x400);
	EXPECT_EQ(section(0)->usage->subsection_map[0], 1UL << 63);
	EXPECT_EQ(section(1)->usage->subsection_map[0], 1u);
	/* A range in sections without usage data is passed over. */
	subsection_map_init(0x10000, 0x10000);
	subsection_map_init(SPARSE_MAX_PFN, 512);

	/* Without the early bit only marked subsections are valid. */
	section(1)->section_mem_map &= ~SECTION_IS_EARLY;
	EXPECT_TRUE(pfn_valid(0x8000));
	EXPECT_TRUE(pfn_valid(0x81ff));
	EXPECT_FALSE(pfn_valid(0x8200));
	section(1)->section_mem_map |= SECTION_IS_EARLY;

	offline_mem_sections(0x8000, 0x10000);
	EXPECT_FALSE(online_section_nr(1));
	EXPECT_TRUE(online_section_nr(0));
	online_mem_sections(0x8000, 0x10000);
	EXPECT_TRUE(online_section_nr(1));

	vatok_host::reset_warnings();
	online_mem_sections(0x10000, 0x18000);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_FALSE(present_section_nr(2));
}

TEST_F(Sparse, PageblockBitsLiveInTheirSection)
{
	add_ram(kArenaBase, kArenaSize);
	add_ram(0x8100000, 0x100000);
	sparse_init();

	unsigned long pfn = 0x8000 + 3 * pageblock_nr_pages;

	set_pfnblock_flags_mask(pfn_to_page(pfn), MIGRATE_RECLAIMABLE, pfn, MIGRATETYPE_MASK);
	EXPECT_EQ(get_pfnblock_migratetype(pfn_to_page(pfn), pfn), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(section_to_usemap(section(1))[0], (unsigned long)MIGRATE_RECLAIMABLE << 12);
	EXPECT_EQ(section_to_usemap(section(0))[0], 0u);
	/* The last block of a section: the last word's top bits. */
	pfn = 0xffff;
	set_pfnblock_flags_mask(pfn_to_page(pfn), MIGRATE_MOVABLE, pfn, MIGRATETYPE_MASK);
	EXPECT_EQ(section_to_usemap(section(1))[3], 1UL << 60);

	/* A frame without a section: nothing is written, and reads give unmovable. */
	vatok_host::reset_warnings();
	set_pfnblock_flags_mask(pfn_to_page(0x10000), MIGRATE_MOVABLE, 0x10000, MIGRATETYPE_MASK);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_EQ(get_pfnblock_migratetype(pfn_to_page(0x10000), 0x10000), MIGRATE_UNMOVABLE);
}

TEST_F(Sparse, NoMemoryNoSections)
{
	sparse_init();
	EXPECT_EQ(vatok_host::vmemmap_populate_calls(), 0u);
	EXPECT_EQ(next_present_section_nr(0), (unsigned long)-1);
	EXPECT_FALSE(pfn_valid(0));
	EXPECT_EQ(sparse_buffer_alloc(PAGE_SIZE), nullptr);
}

} // namespace
