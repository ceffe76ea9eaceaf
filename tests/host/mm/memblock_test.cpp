/*
 * The boot memory map: adding, reserving and removing ranges with their
 * merging and splitting, array growth, the iterators, and allocation
 * top-down and bottom-up, never below the first page. A randomised session
 * checks both arrays against a page model after every step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include <vatok/errno.h>

#include "boot_memory_fixture.h"

namespace {

using namespace boot_memory_test;

struct Range {
	phys_addr_t base, size;
	bool operator==(const Range &o) const { return base == o.base && size == o.size; }
};

std::ostream &operator<<(std::ostream &os, const Range &r)
{
	return os << std::hex << "[0x" << r.base << "+0x" << r.size << ")";
}

std::vector<Range> ranges(const memblock_type &t)
{
	std::vector<Range> v;
	for (unsigned long i = 0; i < t.cnt; i++)
		if (t.regions[i].size)
			v.push_back({t.regions[i].base, t.regions[i].size});
	return v;
}

/* The invariants every operation must keep. */
void check_type(const memblock_type &t)
{
	ASSERT_GE(t.cnt, 1u);
	ASSERT_LE(t.cnt, t.max);
	phys_addr_t total = 0;
	for (unsigned long i = 0; i < t.cnt; i++) {
		const memblock_region &r = t.regions[i];
		if (t.cnt == 1 && r.size == 0) {
			EXPECT_EQ(r.nid, kMaxNumnodes);
			break;
		}
		ASSERT_NE(r.size, 0u) << t.name << " slot " << i;
		total += r.size;
		if (i + 1 < t.cnt) {
			const memblock_region &n = t.regions[i + 1];
			ASSERT_LE(r.base + r.size, n.base) << t.name << " slot " << i << " overlaps";
			ASSERT_FALSE(r.base + r.size == n.base && r.nid == n.nid && r.flags == n.flags)
				<< t.name << " slot " << i << " not merged";
		}
	}
	EXPECT_EQ(t.total_size, total) << t.name;
}

class Memblock : public BootMemory {
protected:
	void TearDown() override
	{
		check_type(memblock.memory);
		check_type(memblock.reserved);
		BootMemory::TearDown();
	}
};

TEST_F(Memblock, AddMergesOverlapAndCountsOnlyNewBytes)
{
	ASSERT_EQ(memblock_add(0x2000, 0x2000), 0);
	ASSERT_EQ(memblock_add(0x1000, 0x2000), 0);
	EXPECT_EQ(ranges(memblock.memory), (std::vector<Range>{{0x1000, 0x3000}}));
	EXPECT_EQ(memblock_phys_mem_size(), 0x3000u);

	/* Touching ranges merge; a gap keeps them apart. */
	ASSERT_EQ(memblock_add(0x4000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x8000, 0x1000), 0);
	EXPECT_EQ(ranges(memblock.memory), (std::vector<Range>{{0x1000, 0x4000}, {0x8000, 0x1000}}));

	/* One range spanning both and the gap between fills the gap only. */
	ASSERT_EQ(memblock_add(0, 0x10000), 0);
	EXPECT_EQ(ranges(memblock.memory), (std::vector<Range>{{0, 0x10000}}));
	EXPECT_EQ(memblock_phys_mem_size(), 0x10000u);
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

/* An overlapped region keeps its node and flags, with a warning when they differ, wherever the range starts. */
TEST_F(Memblock, OverlapWithAnotherNodeOrFlagsWarns)
{
	ASSERT_EQ(memblock_add_node(0x10000, 0x10000, 1, MEMBLOCK_NONE), 0);
	struct {
		phys_addr_t base, size;
		int nid;
		enum memblock_flags flags;
		int warnings;
	} cases[] = {
		{ 0x10000, 0x1000, 1, MEMBLOCK_NONE, 0 },	/* same node and flags, at the base */
		{ 0x10000, 0x1000, 2, MEMBLOCK_NONE, 1 },	/* another node, starting at the base */
		{ 0x18000, 0x1000, 1, MEMBLOCK_HOTPLUG, 1 },	/* other flags, inside */
		{ 0x8000, 0x10000, 2, MEMBLOCK_NONE, 1 },	/* another node, starting below */
	};
	for (const auto &c : cases) {
		vatok_host::reset_warnings();
		ASSERT_EQ(memblock_add_node(c.base, c.size, c.nid, c.flags), 0);
		EXPECT_EQ(vatok_host::warning_count(), c.warnings) << std::hex << c.base;
		EXPECT_EQ(memblock.memory.regions[memblock.memory.cnt - 1].nid, 1);
	}
	vatok_host::reset_warnings();
}

TEST_F(Memblock, ReserveTouchingMergesInsideChangesNothing)
{
	ASSERT_EQ(memblock_reserve(0x10000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x11000, 0x1000), 0);
	EXPECT_EQ(ranges(memblock.reserved), (std::vector<Range>{{0x10000, 0x2000}}));
	ASSERT_EQ(memblock_reserve(0x10800, 0x100), 0);
	EXPECT_EQ(ranges(memblock.reserved), (std::vector<Range>{{0x10000, 0x2000}}));
	EXPECT_EQ(memblock_reserved_size(), 0x2000u);
	EXPECT_TRUE(memblock_is_reserved(0x11fff));
	EXPECT_FALSE(memblock_is_reserved(0x12000));
	EXPECT_TRUE(memblock_is_region_reserved(0xf000, 0x1001));
	EXPECT_FALSE(memblock_is_region_reserved(0xf000, 0x1000));
}

TEST_F(Memblock, SizeIsCappedAtTheTopOfTheAddressSpace)
{
	ASSERT_EQ(memblock_add(~0xfffULL, ~0ULL), 0);
	EXPECT_EQ(ranges(memblock.memory), (std::vector<Range>{{~0xfffULL, 0xfff}}));
	EXPECT_EQ(memblock_add(0x1000, 0), 0);
	EXPECT_EQ(memblock.memory.cnt, 1u);
}

TEST_F(Memblock, RemoveSplitsAndEmptiesToTheSentinel)
{
	ASSERT_EQ(memblock_add(0, 0x10000), 0);
	ASSERT_EQ(memblock_remove(0x4000, 0x1000), 0);
	EXPECT_EQ(ranges(memblock.memory), (std::vector<Range>{{0, 0x4000}, {0x5000, 0xb000}}));
	EXPECT_EQ(memblock_phys_mem_size(), 0xf000u);

	ASSERT_EQ(memblock_remove(0, 0x10000), 0);
	EXPECT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0u);
	EXPECT_EQ(memblock.memory.regions[0].nid, kMaxNumnodes);
	EXPECT_EQ(memblock_phys_mem_size(), 0u);

	/* Removing from nothing is harmless. */
	EXPECT_EQ(memblock_phys_free(0, 0x1000), 0);
}

TEST_F(Memblock, FlagsAndNodesSplitAtTheRangeEndsAndMergeBack)
{
	ASSERT_EQ(memblock_add(0, 0x10000), 0);
	ASSERT_EQ(memblock_mark_nomap(0x2000, 0x2000), 0);
	ASSERT_EQ(memblock.memory.cnt, 3u);
	EXPECT_EQ(memblock.memory.regions[1].flags, MEMBLOCK_NOMAP);
	EXPECT_TRUE(memblock_is_memory(0x2000));
	EXPECT_FALSE(memblock_is_map_memory(0x2000));
	EXPECT_TRUE(memblock_is_map_memory(0x4000));
	ASSERT_EQ(memblock_clear_nomap(0x2000, 0x2000), 0);
	EXPECT_EQ(ranges(memblock.memory), (std::vector<Range>{{0, 0x10000}}));

	ASSERT_EQ(memblock_set_node(0x8000, 0x8000, &memblock.memory, 1), 0);
	unsigned long s, e;
	EXPECT_EQ(memblock_search_pfn_nid(9, &s, &e), 1);
	EXPECT_EQ(s, 8u);
	EXPECT_EQ(e, 16u);
	EXPECT_EQ(memblock_search_pfn_nid(16, &s, &e), -1);
	EXPECT_TRUE(memblock_is_region_memory(0x1000, 0x7000));
	EXPECT_FALSE(memblock_is_region_memory(0x1000, 0x8000));
}

TEST_F(Memblock, AllocatesTopDownAndBottomUp)
{
	ASSERT_EQ(memblock_add(0x100000, 0x100000), 0);
	EXPECT_EQ(memblock_phys_alloc_range(4096, 4096, 0, MEMBLOCK_ALLOC_ANYWHERE), 0x1ff000u);
	EXPECT_TRUE(memblock_is_reserved(0x1ff000));

	memblock_set_bottom_up(true);
	EXPECT_EQ(memblock_phys_alloc_range(4096, 4096, 0, MEMBLOCK_ALLOC_ANYWHERE), 0x100000u);
	/* The next one skips what is reserved, and respects the alignment. */
	EXPECT_EQ(memblock_phys_alloc_range(0x100, 0x10000, 0, MEMBLOCK_ALLOC_ANYWHERE), 0x110000u);
	memblock_set_bottom_up(false);

	/* The bounds hold: the range end is exclusive. */
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0, 0x180000), 0x17f000u);
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0x300000, MEMBLOCK_ALLOC_ANYWHERE), 0u);

	/* The current limit applies to the "accessible" end. */
	memblock_set_current_limit(0x150000);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x14f000u);
	memblock_set_current_limit(MEMBLOCK_ALLOC_ANYWHERE);
	check_type(memblock.reserved);
}

TEST_F(Memblock, NeverHandsOutTheFirstPage)
{
	ASSERT_EQ(memblock_add(0, 0x1000), 0);
	memblock_set_bottom_up(true);
	EXPECT_EQ(memblock_phys_alloc(16, 16), 0u);
	memblock_set_bottom_up(false);
	EXPECT_EQ(memblock_phys_alloc(16, 16), 0u);

	ASSERT_EQ(memblock_add(0x1000, 0x2000), 0);
	memblock_set_bottom_up(true);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x1000u);
	memblock_set_bottom_up(false);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x2000u);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0u);
	EXPECT_FALSE(memblock_is_reserved(0));
}

TEST_F(Memblock, AllocationFailsWhenNothingFitsAndReservesNothing)
{
	ASSERT_EQ(memblock_add(0x100000, 0x3000), 0);
	ASSERT_EQ(memblock_reserve(0x101000, 0x1000), 0);
	EXPECT_EQ(memblock_phys_alloc(0x2000, 0x1000), 0u);
	EXPECT_EQ(memblock_reserved_size(), 0x1000u);
	/* Large alignments that would overflow the range end are refused, not wrapped. */
	EXPECT_EQ(memblock_phys_alloc(0x1000, 1ULL << 63), 0u);
}

TEST_F(Memblock, PointerAllocationIsZeroedAndDirectMapped)
{
	ASSERT_EQ(memblock_add(kArenaBase, kArenaSize), 0);
	memset(arena, 0xa5, kArenaSize);
	auto *p = (unsigned char *)memblock_alloc(100, 64);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p, (unsigned char *)arena + kArenaSize - 128);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(p[i], 0) << i;
	auto *raw = (unsigned char *)memblock_alloc_raw(64, 64);
	ASSERT_NE(raw, nullptr);
	EXPECT_EQ(raw[0], 0xa5);

	/* A lower bound that cannot be met is dropped on the retry. */
	EXPECT_NE(memblock_alloc_from(0x1000, 0x1000, 0x10000000), nullptr);

	/* Zero alignment is a caller bug: warned about, then a cache line is used. */
	vatok_host::reset_warnings();
	phys_addr_t got = memblock_phys_alloc(8, 0);
	EXPECT_NE(got, 0u);
	EXPECT_EQ(got % 64, 0u);
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

/*
 * Whether arrays may grow is a one-way switch; the check runs in a fresh
 * copy of the test program so that other tests cannot have thrown it.
 */
void grow_arrays(void *arena)
{
	bool ok = memblock_add(kArenaBase, kArenaSize) == 0;
	for (int i = 0; i < 127; i++)
		ok &= memblock_add(0x10000000 + i * 0x2000, 0x1000) == 0;
	ok &= memblock.memory.cnt == 128;
	struct memblock_region *static_array = memblock.memory.regions;

	/* The 129th region does not fit while the arrays may not grow. */
	ok &= memblock_add(0x20000000, 0x1000) == -ENOMEM;
	ok &= memblock.memory.cnt == 128 && memblock.memory.max == 128;

	memblock_allow_resize();
	ok &= memblock_add(0x20000000, 0x1000) == 0;
	ok &= memblock.memory.cnt == 129 && memblock.memory.max == 256;
	ok &= memblock.memory.regions != static_array;
	/* The new array sits in RAM, is reserved, and kept every region. */
	phys_addr_t array = (unsigned long)memblock.memory.regions - page_offset_base;
	ok &= array == kArenaBase + kArenaSize - 0x2000;
	ok &= memblock_is_region_reserved(array, 256 * sizeof(memblock_region));
	ok &= memblock.memory.regions[0].base == kArenaBase;
	ok &= memblock.memory.regions[128].base == 0x20000000;
	/* The static array is left alone. */
	ok &= static_array[0].base == kArenaBase;
	std::exit(ok ? 0 : 1);
}

TEST_F(Memblock, ArraysGrowOnlyAfterResizeIsAllowed)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(grow_arrays(arena), ::testing::ExitedWithCode(0), "");
}

TEST_F(Memblock, FreeRangeIteratorsSkipReservedInBothDirections)
{
	ASSERT_EQ(memblock_add(0x1000, 0x9000), 0);
	ASSERT_EQ(memblock_add(0x20000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0, 0x2000), 0);
	ASSERT_EQ(memblock_reserve(0x4000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x9000, 0x20000), 0);

	std::vector<Range> up, down;
	phys_addr_t s, e;
	u64 i;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, nullptr)
		up.push_back({s, e - s});
	for_each_free_mem_range_reverse(i, NUMA_NO_NODE, MEMBLOCK_NONE, &s, &e, nullptr)
		down.push_back({s, e - s});
	std::vector<Range> want{{0x2000, 0x2000}, {0x5000, 0x4000}};
	EXPECT_EQ(up, want);
	std::reverse(want.begin(), want.end());
	EXPECT_EQ(down, want);

	int idx;
	unsigned long sp, ep;
	std::vector<Range> pfns;
	for_each_mem_pfn_range(idx, kMaxNumnodes, &sp, &ep, nullptr)
		pfns.push_back({sp, ep - sp});
	EXPECT_EQ(pfns, (std::vector<Range>{{1, 9}, {0x20, 1}}));
}

TEST_F(Memblock, TrimKeepsWholePagesOnly)
{
	ASSERT_EQ(memblock_add(0x800, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x3800, 0x2000), 0);
	memblock_trim_memory(0x1000);
	EXPECT_EQ(ranges(memblock.memory), (std::vector<Range>{{0x4000, 0x1000}}));
	EXPECT_EQ(memblock_phys_mem_size(), 0x1000u);
}

TEST_F(Memblock, MemoryLimitCutsAtTheNthByte)
{
	ASSERT_EQ(memblock_add(0x1000, 0x3000), 0);
	ASSERT_EQ(memblock_add(0x10000, 0x10000), 0);
	ASSERT_EQ(memblock_reserve(0x18000, 0x10000), 0);

	memblock_enforce_memory_limit(0x100000);
	EXPECT_EQ(memblock_phys_mem_size(), 0x13000u);

	memblock_enforce_memory_limit(0x5000);
	EXPECT_EQ(ranges(memblock.memory), (std::vector<Range>{{0x1000, 0x3000}, {0x10000, 0x2000}}));
	EXPECT_EQ(memblock_reserved_size(), 0u);
	EXPECT_EQ(memblock_end_of_DRAM(), 0x12000u);
	EXPECT_EQ(memblock_start_of_DRAM(), 0x1000u);
}

TEST_F(Memblock, CapKeepsNomapRanges)
{
	ASSERT_EQ(memblock_add(0x1000, 0x10000), 0);
	ASSERT_EQ(memblock_mark_nomap(0xc000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0, 0x2000), 0);
	memblock_cap_memory_range(0x2000, 0x4000);
	EXPECT_EQ(ranges(memblock.memory), (std::vector<Range>{{0x2000, 0x4000}, {0xc000, 0x1000}}));
	EXPECT_EQ(ranges(memblock.reserved), std::vector<Range>{});
}

/* A page model of both arrays, driven by random operations. */
TEST_F(Memblock, RandomSessionMatchesPageModel)
{
	constexpr int kPages = 192;
	std::vector<bool> mem(kPages), res(kPages);
	std::mt19937_64 rng(20261217);

	for (int step = 0; step < 20000; step++) {
		int first = rng() % kPages;
		int count = 1 + rng() % 24;
		if (first + count > kPages)
			count = kPages - first;
		phys_addr_t base = 0x10000 + (phys_addr_t)first * 0x1000, size = (phys_addr_t)count * 0x1000;
		int op = rng() % 4;
		int rc;
		switch (op) {
		case 0:
			rc = memblock_add(base, size);
			break;
		case 1:
			rc = memblock_remove(base, size);
			break;
		case 2:
			rc = memblock_reserve(base, size);
			break;
		default:
			rc = memblock_phys_free(base, size);
			break;
		}
		ASSERT_EQ(rc, 0) << "step " << step;
		for (int p = first; p < first + count; p++) {
			if (op < 2)
				mem[p] = op == 0;
			else
				res[p] = op == 2;
		}
		ASSERT_NO_FATAL_FAILURE(check_type(memblock.memory));
		ASSERT_NO_FATAL_FAILURE(check_type(memblock.reserved));
		for (int p = 0; p < kPages; p++) {
			phys_addr_t a = 0x10000 + (phys_addr_t)p * 0x1000;
			ASSERT_EQ(memblock_is_memory(a), mem[p]) << "step " << step << " page " << p;
			ASSERT_EQ(memblock_is_reserved(a), res[p]) << "step " << step << " page " << p;
		}
		/* Every so often, allocate one page and check it was free memory. */
		if (step % 7 == 0) {
			memblock_set_bottom_up(rng() & 1);
			phys_addr_t got = memblock_phys_alloc(0x1000, 0x1000);
			if (got) {
				int p = (got - 0x10000) / 0x1000;
				ASSERT_TRUE(mem[p] && !res[p]) << "step " << step;
				res[p] = true;
			} else {
				for (int p = 0; p < kPages; p++)
					ASSERT_FALSE(mem[p] && !res[p]) << "step " << step << " missed page " << p;
			}
		}
	}
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

} // namespace
