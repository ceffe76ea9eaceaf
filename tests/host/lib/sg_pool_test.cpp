/*
 * Chained scatter-list tables from the memory pools: chunk sizes and
 * chaining, a table that fits the caller's first chunk, the reserves that
 * carry a table through failing allocations (two per pool), and a clean
 * undo when they run out.
 */
#include <vatok/scatterlist.h>
#include <vatok/slab.h>

#include <vatok_host/shim.h>

int sg_pool_init(void);

namespace {

class SgPoolTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() { ASSERT_EQ(sg_pool_init(), 0); }
	void SetUp() override { live = vatok_host::live_allocations(); }
	void TearDown() override
	{
		vatok_host::reset_allocation_failures();
		EXPECT_EQ(vatok_host::live_allocations(), live);
	}
	long live = 0;
};

/* Data entries per chunk, following the chain links. */
std::vector<unsigned int> chunks(struct scatterlist *sgl)
{
	std::vector<unsigned int> out;
	unsigned int n = 0;
	for (struct scatterlist *sg = sgl;; sg++) {
		if (sg_is_chain(sg)) {
			out.push_back(n);
			n = 0;
			sg = sg_chain_ptr(sg) - 1;
			continue;
		}
		n++;
		if (sg_is_last(sg))
			break;
	}
	out.push_back(n);
	return out;
}

TEST_F(SgPoolTest, TablesChainAt128Entries)
{
	struct {
		int nents;
		std::vector<unsigned int> chunks;
	} rows[] = {
		{ 1, { 1 } },	      { 8, { 8 } },	    { 9, { 9 } },	    { 128, { 128 } },
		{ 129, { 127, 2 } }, { 300, { 127, 127, 46 } },
	};
	for (const auto &r : rows) {
		struct sg_table t;
		ASSERT_EQ(sg_alloc_table_chained(&t, r.nents, nullptr, 0), 0) << r.nents;
		EXPECT_EQ(t.orig_nents, (unsigned int)r.nents);
		EXPECT_EQ(t.nents, (unsigned int)r.nents);
		EXPECT_EQ(sg_nents(t.sgl), r.nents);
		EXPECT_EQ(chunks(t.sgl), r.chunks) << r.nents;
		sg_free_table_chained(&t, 0);
	}
}

TEST_F(SgPoolTest, FirstChunkFromTheCaller)
{
	struct scatterlist first[8];
	struct sg_table t;

	/* It fits: nothing is allocated, even when nothing could be. */
	vatok_host::fail_allocations_after(0);
	t.sgl = first;
	ASSERT_EQ(sg_alloc_table_chained(&t, 8, first, 8), 0);
	EXPECT_EQ(t.sgl, first);
	EXPECT_EQ(t.orig_nents, 8u);
	EXPECT_TRUE(sg_is_last(&first[7]));
	sg_free_table_chained(&t, 8);
	vatok_host::reset_allocation_failures();

	/* It does not: seven entries there, the rest chained behind. */
	ASSERT_EQ(sg_alloc_table_chained(&t, 20, first, 8), 0);
	EXPECT_EQ(t.sgl, first);
	EXPECT_EQ(chunks(t.sgl), (std::vector<unsigned int>{ 7, 13 }));
	sg_free_table_chained(&t, 8);

	/* A one-entry first chunk cannot hold data and a link: it is not used. */
	ASSERT_EQ(sg_alloc_table_chained(&t, 20, first, 1), 0);
	EXPECT_NE(t.sgl, first);
	EXPECT_EQ(chunks(t.sgl), (std::vector<unsigned int>{ 20 }));
	sg_free_table_chained(&t, 1);
}

TEST_F(SgPoolTest, ReservesCarryATableAndRunningOutUndoesIt)
{
	struct sg_table t;

	/* Chunks of 128, 128 and 46 entries: two from the 128-entry reserve, one from the 64-entry one. */
	vatok_host::fail_allocations_after(0);
	ASSERT_EQ(sg_alloc_table_chained(&t, 300, nullptr, 0), 0);
	EXPECT_EQ(chunks(t.sgl), (std::vector<unsigned int>{ 127, 127, 46 }));
	sg_free_table_chained(&t, 0);

	/* A third 128-entry chunk has no reserve left: the two taken go back. */
	EXPECT_EQ(sg_alloc_table_chained(&t, 400, nullptr, 0), -ENOMEM);
	EXPECT_EQ(t.sgl, nullptr);
	vatok_host::reset_allocation_failures();

	/* The reserves were refilled by the frees: the same again still works. */
	vatok_host::fail_allocations_after(0);
	ASSERT_EQ(sg_alloc_table_chained(&t, 300, nullptr, 0), 0);
	sg_free_table_chained(&t, 0);
}

} // namespace
