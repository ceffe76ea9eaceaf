/*
 * Cutting physical ranges into direct-map pieces by page size, widening
 * pieces whose whole large page is RAM, and merging touching pieces.
 */
#include <gtest/gtest.h>

#include <vector>

#include "boot_memory_fixture.h"
#include "../../../arch/x86/mm/mm_internal.h"

namespace {

constexpr unsigned long K4 = 0, M2 = 1U << PG_LEVEL_2M, G1 = 1U << PG_LEVEL_1G;
constexpr unsigned long MiB = 1UL << 20, GiB = 1UL << 30;

struct Piece {
	unsigned long start, end, mask;
	bool operator==(const Piece &o) const { return start == o.start && end == o.end && mask == o.mask; }
};

std::ostream &operator<<(std::ostream &os, const Piece &p)
{
	return os << std::hex << "[" << p.start << "," << p.end << ") mask " << p.mask;
}

std::vector<Piece> pieces(const map_range *mr, int n)
{
	std::vector<Piece> v;
	for (int i = 0; i < n; i++)
		v.push_back({ mr[i].start, mr[i].end, mr[i].page_size_mask });
	return v;
}

TEST(MapRange, SplitsByAlignment)
{
	struct Case {
		const char *what;
		unsigned long start, end;
		unsigned int mask;
		std::vector<Piece> want;
	} cases[] = {
		{ "head, 2M up to 1G, whole gigabytes, 4K tail", 1 * MiB, 3 * GiB + 4096, M2 | G1,
		  { { 1 * MiB, 2 * MiB, K4 }, { 2 * MiB, 1 * GiB, M2 }, { 1 * GiB, 3 * GiB, M2 | G1 },
		    { 3 * GiB, 3 * GiB + 4096, K4 } } },
		{ "without 1G pages the gigabytes keep 2M only", 1 * MiB, 3 * GiB + 4096, M2,
		  { { 1 * MiB, 2 * MiB, K4 }, { 2 * MiB, 1 * GiB, M2 }, { 1 * GiB, 3 * GiB, M2 },
		    { 3 * GiB, 3 * GiB + 4096, K4 } } },
		{ "all five pieces", 4096, 2 * GiB + 6 * MiB + 8192, M2 | G1,
		  { { 4096, 2 * MiB, K4 }, { 2 * MiB, 1 * GiB, M2 }, { 1 * GiB, 2 * GiB, M2 | G1 },
		    { 2 * GiB, 2 * GiB + 6 * MiB, M2 }, { 2 * GiB + 6 * MiB, 2 * GiB + 6 * MiB + 8192, K4 } } },
		{ "inside one 2M page", 4096, 8192, M2 | G1, { { 4096, 8192, K4 } } },
		{ "first MiB", 0, 1 * MiB, M2 | G1, { { 0, 1 * MiB, K4 } } },
		{ "exact gigabyte", 1 * GiB, 2 * GiB, M2 | G1, { { 1 * GiB, 2 * GiB, M2 | G1 } } },
		{ "empty", 8192, 8192, M2 | G1, {} },
	};
	for (auto &c : cases) {
		map_range mr[NR_RANGE_MR] = {};
		int n = split_mem_range(mr, 0, c.start, c.end, c.mask);
		EXPECT_EQ(pieces(mr, n), c.want) << c.what;
	}
}

TEST(MapRange, MergesTouchingPiecesOfEqualSize)
{
	map_range mr[NR_RANGE_MR] = {
		{ 0, 2 * MiB, (unsigned)M2 }, { 2 * MiB, 1 * GiB, (unsigned)M2 }, { 1 * GiB, 2 * GiB, (unsigned)(M2 | G1) },
		{ 2 * GiB, 2 * GiB + 4096, 0 }, { 2 * GiB + 8192, 2 * GiB + 12288, 0 },
	};
	int n = merge_map_ranges(mr, NR_RANGE_MR);
	EXPECT_EQ(pieces(mr, n), (std::vector<Piece>{ { 0, 1 * GiB, M2 }, { 1 * GiB, 2 * GiB, M2 | G1 },
						       { 2 * GiB, 2 * GiB + 4096, K4 },
						       { 2 * GiB + 8192, 2 * GiB + 12288, K4 } }));
}

class MapRangeWiden : public boot_memory_test::BootMemory {};

/* A piece gets a large size only when the whole large page around it is RAM. */
TEST_F(MapRangeWiden, WidensWhereTheLargePageIsAllRam)
{
	unsigned int saved = page_size_mask;
	page_size_mask = M2 | G1;
	ASSERT_EQ(memblock_add(0, 2 * MiB), 0);
	ASSERT_EQ(memblock_add(4 * MiB, 1 * MiB), 0);

	map_range mr[NR_RANGE_MR] = {};
	int n = split_mem_range(mr, 0, 1 * MiB, 2 * MiB, page_size_mask);
	n = split_mem_range(mr, n, 4 * MiB, 5 * MiB, page_size_mask);
	adjust_range_page_size_mask(mr, n);
	/* [0, 2M) is all RAM: 2M pages; [4M, 6M) has a hole: 4K; no gigabyte is all RAM. */
	EXPECT_EQ(pieces(mr, n), (std::vector<Piece>{ { 1 * MiB, 2 * MiB, M2 }, { 4 * MiB, 5 * MiB, K4 } }));
	page_size_mask = saved;
}

} // namespace
