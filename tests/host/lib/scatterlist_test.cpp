/* Scatter lists: chained tables, walking, page runs, the mapping iterator and copies. */
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include <vatok_host/shim.h>
#include <vatok_host/sync.h>

#include <chrono>
#include <random>

#include "sg_walk_model.h"

namespace {

class ScatterlistTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		live = vatok_host::live_allocations();
		vatok_host::reset_warnings();
	}
	void TearDown() override
	{
		vatok_host::reset_allocation_failures();
		EXPECT_EQ(vatok_host::live_allocations(), live);
		EXPECT_EQ(vatok_host::pagefault_disabled_depth(), 0);
	}
	long live = 0;
};

/* A page-aligned arena, so tests can place data at chosen page offsets. */
struct Arena {
	explicit Arena(size_t pages) : n(pages) { mem = (u8 *)aligned_alloc(4096, pages * 4096); }
	~Arena() { free(mem); }
	u8 *mem;
	size_t n;
};

TEST_F(ScatterlistTest, ChainedTablesSplitAtOnePageOfEntries)
{
	struct sg_table t;

	ASSERT_EQ(sg_alloc_table(&t, 128, GFP_KERNEL), 0);
	EXPECT_EQ(t.orig_nents, 128u);
	EXPECT_EQ(sg_nents(t.sgl), 128);
	EXPECT_TRUE(sg_is_last(&t.sgl[127]));
	sg_free_table(&t);

	ASSERT_EQ(sg_alloc_table(&t, 129, GFP_KERNEL), 0);
	EXPECT_EQ(t.orig_nents, 129u);
	EXPECT_TRUE(sg_is_chain(&t.sgl[127]));
	struct scatterlist *second = sg_chain_ptr(&t.sgl[127]);
	EXPECT_EQ(sg_next(&t.sgl[126]), second);
	EXPECT_TRUE(sg_is_last(&second[1]));
	EXPECT_EQ(sg_nents(t.sgl), 129);
	EXPECT_EQ(sg_last(t.sgl, 129), &second[1]);
	sg_free_table(&t);

	EXPECT_EQ(sg_alloc_table(&t, 0, GFP_KERNEL), -EINVAL);
}

TEST_F(ScatterlistTest, FailedSecondChunkFreesExactlyTheFirst)
{
	struct sg_table t;

	vatok_host::fail_allocations_after(1);
	EXPECT_EQ(sg_alloc_table(&t, 300, GFP_KERNEL), -ENOMEM);
	vatok_host::reset_allocation_failures();
	/* TearDown checks that nothing leaked. */
}

TEST_F(ScatterlistTest, NentsForLen)
{
	static u8 buf[3][100];
	struct scatterlist sg[3];

	sg_init_table(sg, 3);
	for (int i = 0; i < 3; i++)
		sg_set_buf(&sg[i], buf[i], 100);
	EXPECT_EQ(sg_nents_for_len(sg, 0), 0);
	EXPECT_EQ(sg_nents_for_len(sg, 100), 1);
	EXPECT_EQ(sg_nents_for_len(sg, 101), 2);
	EXPECT_EQ(sg_nents_for_len(sg, 300), 3);
	EXPECT_EQ(sg_nents_for_len(sg, 301), -EINVAL);
}

TEST_F(ScatterlistTest, CopiesAcrossEntriesPagesAndSkips)
{
	Arena a(4);
	struct scatterlist sg[2];
	u8 src[9000], dst[9000];

	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (u8)(i * 7 + 1);
	sg_init_table(sg, 2);
	/* An entry that crosses a page boundary, then one in a later page. */
	sg_set_buf(&sg[0], a.mem + 4000, 5000);
	sg_set_buf(&sg[1], a.mem + 3 * 4096 + 5, 3000);
	EXPECT_EQ(sg_copy_from_buffer(sg, 2, src, 8000), 8000u);
	EXPECT_EQ(memcmp(a.mem + 4000, src, 5000), 0);
	EXPECT_EQ(memcmp(a.mem + 3 * 4096 + 5, src + 5000, 3000), 0);

	memset(dst, 0, sizeof(dst));
	EXPECT_EQ(sg_pcopy_to_buffer(sg, 2, dst, 9000, 4990), 3010u);
	EXPECT_EQ(memcmp(dst, src + 4990, 3010), 0);
	EXPECT_EQ(sg_pcopy_to_buffer(sg, 2, dst, 10, 8000), 0u);
	EXPECT_EQ(sg_pcopy_to_buffer(sg, 2, dst, 10, 9000), 0u);
	EXPECT_EQ(sg_zero_buffer(sg, 2, 20, 4995), 20u);
	EXPECT_EQ(a.mem[4000 + 4994], src[4994]);
	EXPECT_EQ(a.mem[3 * 4096 + 5], 0);
	EXPECT_EQ(a.mem[3 * 4096 + 5 + 14], 0);
	EXPECT_EQ(a.mem[3 * 4096 + 5 + 15], src[5015]);
}

TEST_F(ScatterlistTest, MappingIteratorPiecesStayInOnePage)
{
	Arena a(3);
	struct scatterlist sg;
	struct sg_mapping_iter m;
	std::vector<std::pair<size_t, size_t>> pieces;

	sg_init_one(&sg, a.mem + 4090, 4100);
	sg_miter_start(&m, &sg, 1, SGMI_FROM_LIST | SGMI_ATOMIC);
	while (sg_miter_next(&m)) {
		EXPECT_EQ(vatok_host::pagefault_disabled_depth(), 1);
		pieces.push_back({ (size_t)((u8 *)m.addr - a.mem), m.length });
	}
	sg_miter_stop(&m);
	ASSERT_EQ(pieces.size(), 2u);
	EXPECT_EQ(pieces[0], std::make_pair((size_t)4090, (size_t)6));
	EXPECT_EQ(pieces[1], std::make_pair((size_t)4096, (size_t)4094));

	/* A piece consumed only in part comes back with the rest. */
	sg_miter_start(&m, &sg, 1, SGMI_FROM_LIST);
	ASSERT_TRUE(sg_miter_next(&m));
	m.consumed = 2;
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ((u8 *)m.addr - a.mem, 4092);
	ASSERT_TRUE(sg_miter_next(&m));
	m.consumed = 100;
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ((u8 *)m.addr - a.mem, 4196);
	EXPECT_EQ(m.length, 3994u);
	EXPECT_FALSE(sg_miter_next(&m));
	sg_miter_stop(&m);
}

TEST_F(ScatterlistTest, PageListsAndTheirOverflow)
{
	unsigned int n = 0;
	struct scatterlist *sgl = sgl_alloc(10000, GFP_KERNEL, &n);

	ASSERT_NE(sgl, nullptr);
	EXPECT_EQ(n, 3u);
	EXPECT_EQ(sgl[0].length, 4096u);
	EXPECT_EQ(sgl[1].length, 4096u);
	EXPECT_EQ(sgl[2].length, 1808u);
	EXPECT_TRUE(sg_is_last(&sgl[2]));
	EXPECT_EQ((unsigned long)sg_virt(&sgl[1]) & 4095, 0u);
	memset(sg_virt(&sgl[1]), 0xaa, 4096);
	sgl_free(sgl);

	EXPECT_EQ(sgl_alloc(1ULL << 32, GFP_KERNEL, &n), nullptr);
	/* Nothing to describe: no list, and no entry before the array is marked. */
	n = 7;
	EXPECT_EQ(sgl_alloc(0, GFP_KERNEL, &n), nullptr);
	EXPECT_EQ(sgl_alloc_order(0, 2, true, GFP_KERNEL, &n), nullptr);
	EXPECT_EQ(n, 7u);
	vatok_host::fail_allocations_after(2);
	EXPECT_EQ(sgl_alloc(5 * 4096, GFP_KERNEL, &n), nullptr);
}

TEST_F(ScatterlistTest, TablesFromPagesMergeRunsUpToTheSegment)
{
	Arena a(8);
	struct page *pages[5] = {
		virt_to_page(a.mem), virt_to_page(a.mem + 4096), virt_to_page(a.mem + 2 * 4096),
		virt_to_page(a.mem + 5 * 4096), virt_to_page(a.mem + 6 * 4096),
	};
	struct sg_table t;

	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, pages, 5, 0, 5 * 4096, 8192, GFP_KERNEL), 0);
	ASSERT_EQ(t.nents, 3u);
	EXPECT_EQ(t.sgl[0].length, 8192u);
	EXPECT_EQ(t.sgl[1].length, 4096u);
	EXPECT_EQ(sg_virt(&t.sgl[2]), a.mem + 5 * 4096);
	EXPECT_EQ(t.sgl[2].length, 8192u);
	EXPECT_TRUE(sg_is_last(&t.sgl[2]));
	sg_free_table(&t);

	/* Appending where the first page continues the previous entry. */
	struct sg_append_table ap = {};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&ap, pages, 1, 0, 4096, 1 << 20, 3, GFP_KERNEL), 0);
	struct page *more[3] = { pages[1], pages[3], pages[4] };
	ASSERT_EQ(sg_alloc_append_table_from_pages(&ap, more, 3, 0, 3 * 4096, 1 << 20, 0, GFP_KERNEL), 0);
	EXPECT_EQ(ap.sgt.nents, 2u);
	EXPECT_EQ(ap.sgt.sgl[0].length, 8192u);
	EXPECT_EQ(ap.sgt.sgl[1].length, 8192u);
	EXPECT_TRUE(sg_is_last(&ap.sgt.sgl[1]));
	sg_free_append_table(&ap);

	EXPECT_EQ(sg_alloc_table_from_pages_segment(&t, pages, 5, 0, 5 * 4096, 100, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

/*
 * Empty entries are legal anywhere: at offset 0, inside a page, or at an
 * offset that reaches into a later page (the walk still visits that page).
 * Each must be skipped without losing any byte of the entries around it.
 */
TEST_F(ScatterlistTest, EmptyEntriesAnywhereAreSkipped)
{
	Arena a(16);
	const unsigned int empty_offsets[] = { 0, 100, 4096, 8192, 4096 + 100 };
	u8 src[300], dst[400];

	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (u8)(i * 13 + 5);
	for (unsigned int off : empty_offsets) {
		for (unsigned int pos = 0; pos <= 3; pos++) {
			struct scatterlist sg[4];
			unsigned int d = 0;

			sg_init_table(sg, 4);
			for (unsigned int e = 0; e < 4; e++) {
				if (e == pos)
					sg_set_page(&sg[e], virt_to_page(a.mem + 12 * 4096), 0, off);
				else
					sg_set_buf(&sg[e], a.mem + 4096 * (2 * d++ + 1) + 50, 100);
			}
			SCOPED_TRACE(testing::Message() << "empty entry at " << pos << ", offset " << off);
			EXPECT_EQ(sg_copy_from_buffer(sg, 4, src, 300), 300u);
			memset(dst, 0, sizeof(dst));
			EXPECT_EQ(sg_copy_to_buffer(sg, 4, dst, sizeof(dst)), 300u);
			EXPECT_EQ(memcmp(dst, src, 300), 0);
			EXPECT_EQ(sg_pcopy_to_buffer(sg, 4, dst, 50, 150), 50u);
			EXPECT_EQ(memcmp(dst, src + 150, 50), 0);

			struct sg_mapping_iter m;
			size_t total = 0;
			sg_miter_start(&m, sg, 4, SGMI_FROM_LIST);
			while (sg_miter_next(&m)) {
				EXPECT_GT(m.length, 0u);
				total += m.length;
			}
			sg_miter_stop(&m);
			EXPECT_EQ(total, 300u);
		}
	}

	/* A list of only empty entries gives nothing and wants nothing. */
	struct scatterlist sg[2];
	sg_init_table(sg, 2);
	sg_set_page(&sg[0], virt_to_page(a.mem), 0, 4096);
	sg_set_page(&sg[1], virt_to_page(a.mem), 0, 0);
	EXPECT_EQ(sg_copy_to_buffer(sg, 2, dst, sizeof(dst)), 0u);
}

/* Pages merged into the previous entry count against the bytes still to describe. */
TEST_F(ScatterlistTest, AppendsThatMergeDescribeOnlyTheirSize)
{
	Arena a(8);
	struct page *p[6];
	for (int i = 0; i < 6; i++)
		p[i] = virt_to_page(a.mem + i * 4096);

	struct {
		unsigned int first_pages; /* pages 0.. of the first append */
		unsigned int more;        /* the pages after them, appended last */
		unsigned long size;       /* bytes of the last append */
		std::vector<unsigned int> lengths;
	} const cases[] = {
		{ 1, 1, 100, { 4096 + 100 } },
		{ 1, 2, 4096 + 100, { 8192 + 100 } },
		{ 2, 1, 4096, { 3 * 4096 } },
	};
	for (const auto &c : cases) {
		struct sg_append_table ap = {};
		ASSERT_EQ(sg_alloc_append_table_from_pages(&ap, p, c.first_pages, 0, c.first_pages * 4096ul, 1 << 20,
							   c.more, GFP_KERNEL),
			  0);
		ASSERT_EQ(sg_alloc_append_table_from_pages(&ap, p + c.first_pages, c.more, 0, c.size, 1 << 20, 0,
							   GFP_KERNEL),
			  0);
		ASSERT_EQ(ap.sgt.nents, c.lengths.size());
		for (size_t e = 0; e < c.lengths.size(); e++)
			EXPECT_EQ(ap.sgt.sgl[e].length, c.lengths[e]) << c.first_pages << "+" << c.more << " " << c.size;
		sg_free_append_table(&ap);
	}

	/*
	 * A merge that reaches the segment limit leaves the rest to new
	 * entries, and the size left over is what they describe; fewer bytes
	 * than pages never make an entry longer than what is left.
	 */
	struct sg_append_table ap = {};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&ap, p, 1, 0, 4096, 8192, 4, GFP_KERNEL), 0);
	struct page *tail[4] = { p[1], p[2], p[4], p[5] };
	ASSERT_EQ(sg_alloc_append_table_from_pages(&ap, tail, 4, 0, 2 * 4096 + 10, 8192, 0, GFP_KERNEL), 0);
	ASSERT_EQ(ap.sgt.nents, 3u);
	EXPECT_EQ(ap.sgt.sgl[0].length, 8192u);
	EXPECT_EQ(ap.sgt.sgl[1].length, 4096u);
	EXPECT_EQ(ap.sgt.sgl[2].length, 10u);
	EXPECT_TRUE(sg_is_last(&ap.sgt.sgl[2]));
	sg_free_append_table(&ap);

	struct sg_table t;
	struct page *apart[2] = { p[0], p[3] };
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, apart, 2, 0, 100, 1 << 20, GFP_KERNEL), 0);
	EXPECT_EQ(t.sgl[0].length, 100u);
	EXPECT_EQ(t.sgl[1].length, 0u);
	sg_free_table(&t);
}

/* Random lists against a flat model for a few seconds; `make fuzz` runs the same session for longer. */
TEST_F(ScatterlistTest, RandomWalksMatchAModel)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	unsigned int seed = std::random_device{}();
	unsigned int sessions = 0;

	while (std::chrono::steady_clock::now() < until || sessions < 200) {
		std::mt19937_64 rng(seed + sessions);
		auto pick = [&](unsigned long lo, unsigned long hi) {
			return std::uniform_int_distribution<unsigned long>(lo, hi)(rng);
		};
		std::string err = sg_model::session(pick);
		ASSERT_EQ(err, "") << "session seed " << seed + sessions;
		sessions++;
	}
}

} // namespace
