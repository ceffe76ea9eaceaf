// Range lists and the ISA DMA channel registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asm/dma.h>
#include <vatok/errno.h>
#include <vatok/range.h>
#include <vatok/seq_file.h>
#include <vatok_host/shim.h>

namespace {

using Ranges = std::vector<std::pair<u64, u64>>;

Ranges used(const struct range *r, int n)
{
	Ranges v;
	for (int i = 0; i < n; i++)
		if (r[i].end)
			v.push_back({ r[i].start, r[i].end });
	return v;
}

TEST(range, add_and_merge)
{
	struct range r[4] = {};
	int nr = add_range(r, 4, 0, 0, 5);
	nr = add_range(r, 4, nr, 10, 20);
	EXPECT_EQ(nr, add_range(r, 4, nr, 7, 7)); // empty
	// Touching ranges on both sides fold into one.
	nr = add_range_with_merge(r, 4, nr, 5, 10);
	EXPECT_EQ(1, nr);
	EXPECT_EQ((Ranges{ { 0, 20 } }), used(r, 4));
	nr = add_range_with_merge(r, 4, nr, 30, 40);
	nr = add_range_with_merge(r, 4, nr, 50, 60);
	nr = add_range_with_merge(r, 4, nr, 15, 55); // spans all three
	EXPECT_EQ(1, nr);
	EXPECT_EQ((Ranges{ { 0, 60 } }), used(r, 4));

	// A full array stores nothing more.
	struct range full[2] = {};
	nr = add_range(full, 2, 0, 1, 2);
	nr = add_range(full, 2, nr, 3, 4);
	EXPECT_EQ(2, add_range(full, 2, nr, 5, 6));
	EXPECT_EQ(2, add_range_with_merge(full, 2, nr, 8, 9));
	EXPECT_EQ((Ranges{ { 1, 2 }, { 3, 4 } }), used(full, 2));
}

TEST(range, subtract)
{
	struct range r[4] = { { 0, 10 }, { 20, 30 }, { 40, 50 }, {} };
	subtract_range(r, 4, 5, 5); // empty: nothing
	subtract_range(r, 4, 18, 22); // the beginning of the second
	subtract_range(r, 4, 48, 60); // the end of the third
	subtract_range(r, 4, 3, 4);   // inside the first: split into the free slot
	EXPECT_EQ((Ranges{ { 0, 3 }, { 22, 30 }, { 40, 48 }, { 4, 10 } }), used(r, 4));
	subtract_range(r, 4, 0, 100); // everything
	EXPECT_EQ(Ranges{}, used(r, 4));

	// No free slot: the upper part is lost with a message.
	struct range one[1] = { { 0, 10 } };
	vatok_host::take_log();
	subtract_range(one, 1, 3, 4);
	EXPECT_EQ((Ranges{ { 0, 3 } }), used(one, 1));
	EXPECT_NE(std::string::npos, vatok_host::take_log().find("subtract_range: run out of slot in ranges"));
}

TEST(range, clean_sort)
{
	struct range r[3] = { { 5, 6 }, {}, { 1, 2 } };
	EXPECT_EQ(2, clean_sort_range(r, 3));
	EXPECT_EQ(1u, r[0].start);
	EXPECT_EQ(5u, r[1].start);
	EXPECT_EQ(0u, r[2].end);
	struct range e[3] = {};
	EXPECT_EQ(0, clean_sort_range(e, 3));
	struct range f[4] = { {}, { 9, 10 }, {}, { 3, 4 } };
	EXPECT_EQ(2, clean_sort_range(f, 4));
	EXPECT_EQ((Ranges{ { 3, 4 }, { 9, 10 } }), used(f, 2));
}

std::string proc_dma()
{
	char buf[256];
	struct seq_file m = { buf, sizeof(buf), 0, nullptr };
	proc_dma_show(&m, nullptr);
	return std::string(buf, m.count);
}

TEST(isa_dma, claim_and_free)
{
	EXPECT_EQ(-EBUSY, request_dma(4, "floppy"));
	EXPECT_EQ(-EINVAL, request_dma(8, "floppy"));
	EXPECT_EQ(" 4: cascade\n", proc_dma());
	ASSERT_EQ(0, request_dma(2, "floppy"));
	EXPECT_EQ(-EBUSY, request_dma(2, "other"));
	EXPECT_EQ(" 2: floppy\n 4: cascade\n", proc_dma());
	vatok_host::take_log();
	free_dma(2);
	free_dma(2);
	free_dma(9);
	std::string log = vatok_host::take_log();
	EXPECT_NE(std::string::npos, log.find("Trying to free free DMA2"));
	EXPECT_NE(std::string::npos, log.find("Trying to free DMA9"));
	EXPECT_EQ(" 4: cascade\n", proc_dma());
}

} // namespace
