/* Scatter lists: chained tables, walking, page runs, the mapping iterator and copies. */
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include <vatok_host/shim.h>
#include <vatok_host/sync.h>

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

} // namespace
