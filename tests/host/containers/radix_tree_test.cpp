/* Radix tree: shape, tags, chunk iteration, gang lookups, per-CPU reserve. */
#include <vatok/radix-tree.h>
#include <vatok_host/cpuhotplug.h>

#include "containers_fixture.h"

namespace {

void *P(unsigned long v)
{
	return xa_mk_value(v);
}

class RadixTreeTest : public ContainersTest {
protected:
	void TearDown() override
	{
		struct radix_tree_iter iter;
		void __rcu **slot;
		radix_tree_for_each_slot(slot, &root, &iter, 0)
			radix_tree_iter_delete(&root, &iter, slot);
		EXPECT_TRUE(radix_tree_empty(&root));
		ContainersTest::TearDown();
	}
	RADIX_TREE(root, GFP_KERNEL);
};

TEST_F(RadixTreeTest, ShapeInsertLookupDelete)
{
	EXPECT_EQ(radix_tree_insert(&root, 0, P(0)), 0);
	EXPECT_EQ(root.xa_head, P(0)); /* no node for index 0 */
	EXPECT_EQ(radix_tree_insert(&root, 0, P(9)), -EEXIST);
	EXPECT_EQ(radix_tree_insert(&root, 64, P(64)), 0);
	ASSERT_TRUE(radix_tree_is_internal_node(root.xa_head));
	EXPECT_EQ(xa_to_node(root.xa_head)->shift, 6);
	EXPECT_EQ(radix_tree_lookup(&root, 0), P(0));
	EXPECT_EQ(radix_tree_lookup(&root, 64), P(64));
	EXPECT_EQ(radix_tree_lookup(&root, 65), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 30), nullptr);

	void __rcu **slot = radix_tree_lookup_slot(&root, 64);
	ASSERT_NE(slot, nullptr);
	radix_tree_replace_slot(&root, slot, P(640)); /* same count: allowed through the root form */
	EXPECT_EQ(radix_tree_lookup(&root, 64), P(640));

	EXPECT_EQ(radix_tree_delete_item(&root, 64, P(1)), nullptr); /* item differs: no change */
	EXPECT_EQ(radix_tree_delete(&root, 64), P(640));
	EXPECT_EQ(root.xa_head, P(0)); /* shrunk back into the head */
	EXPECT_EQ(radix_tree_delete(&root, 64), nullptr);
	EXPECT_EQ(radix_tree_delete(&root, 0), P(0));
	EXPECT_TRUE(radix_tree_empty(&root));
}

TEST_F(RadixTreeTest, TagsAndTaggedLookup)
{
	for (unsigned long i : {3UL, 100UL, 4000UL, 1UL << 40})
		ASSERT_EQ(radix_tree_insert(&root, i, P(i)), 0);
	EXPECT_EQ(radix_tree_tag_set(&root, 100, 1), P(100));
	EXPECT_EQ(radix_tree_tag_set(&root, 1UL << 40, 1), P(1UL << 40));
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	EXPECT_FALSE(radix_tree_tagged(&root, 2));
	EXPECT_EQ(radix_tree_tag_get(&root, 100, 1), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 3, 1), 0);

	void *results[8];
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 8, 1), 2u);
	EXPECT_EQ(results[0], P(100));
	EXPECT_EQ(results[1], P(1UL << 40));
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 101, 8, 1), 1u);

	EXPECT_EQ(radix_tree_tag_clear(&root, 100, 1), P(100));
	EXPECT_EQ(radix_tree_tag_get(&root, 100, 1), 0);
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	/* Deleting clears the tags on the way up, down to the root tag. */
	EXPECT_EQ(radix_tree_delete(&root, 1UL << 40), P(1UL << 40));
	EXPECT_FALSE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 8, 1), 0u);
}

TEST_F(RadixTreeTest, GangLookupAndChunks)
{
	void *results[8];
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0u);
	for (unsigned long i : {1UL, 2UL, 70UL, ULONG_MAX})
		ASSERT_EQ(radix_tree_insert(&root, i, P(i)), 0);
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0u);
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 3), 3u);
	EXPECT_EQ(results[2], P(70));
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 3, 8), 2u);
	EXPECT_EQ(results[1], P(ULONG_MAX));

	/* The chunk that ends at the largest index is the last one. */
	struct radix_tree_iter iter;
	void __rcu **slot;
	std::vector<unsigned long> seen;
	radix_tree_for_each_slot(slot, &root, &iter, 0)
		seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{1, 2, 70, ULONG_MAX}));
	EXPECT_EQ(iter.next_index, 0u);
	EXPECT_EQ(radix_tree_next_chunk(&root, &iter, 0), nullptr);

	/* Contiguous mode stops at the first hole. */
	seen.clear();
	radix_tree_iter_init(&iter, 1);
	for (slot = radix_tree_next_chunk(&root, &iter, RADIX_TREE_ITER_CONTIG); slot;
	     slot = radix_tree_next_slot(slot, &iter, RADIX_TREE_ITER_CONTIG))
		seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{1, 2}));
}

TEST_F(RadixTreeTest, PreloadServesNonSleepingInserts)
{
	struct radix_tree_root atomic_root;
	INIT_RADIX_TREE(&atomic_root, GFP_ATOMIC);
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	int cpu = smp_processor_id();
	EXPECT_EQ(per_cpu(radix_tree_preloads, cpu).nr, (unsigned)RADIX_TREE_PRELOAD_SIZE);
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(radix_tree_insert(&atomic_root, 1UL << 50, P(1)), 0);
	vatok_host::reset_allocation_failures();
	radix_tree_preload_end();
	EXPECT_LT(per_cpu(radix_tree_preloads, cpu).nr, (unsigned)RADIX_TREE_PRELOAD_SIZE);
	EXPECT_EQ(radix_tree_lookup(&atomic_root, 1UL << 50), P(1));
	EXPECT_EQ(radix_tree_delete(&atomic_root, 1UL << 50), P(1));

	/* Without a reserve the same insert fails cleanly. */
	EXPECT_EQ(vatok_host::cpuhp_teardown("lib/radix:dead", cpu), 0);
	EXPECT_EQ(per_cpu(radix_tree_preloads, cpu).nr, 0u);
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(radix_tree_insert(&atomic_root, 1UL << 50, P(1)), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(radix_tree_lookup(&atomic_root, 1UL << 50), nullptr);
	radix_tree_delete(&atomic_root, 0); /* nothing there; the empty nodes go with a later delete */
	EXPECT_EQ(radix_tree_insert(&atomic_root, 1UL << 50, P(1)), 0);
	EXPECT_EQ(radix_tree_delete(&atomic_root, 1UL << 50), P(1));
	EXPECT_TRUE(radix_tree_empty(&atomic_root));
}

TEST_F(RadixTreeTest, RandomAgainstReferenceMap)
{
	std::mt19937_64 rng(2024);
	std::map<unsigned long, unsigned long> ref;
	std::set<unsigned long> tagged;
	for (int op = 0; op < 5000; op++) {
		unsigned long index = (rng() % 3 == 0) ? rng() >> (rng() % 64) : rng() % 3000;
		switch (rng() % 5) {
		case 0:
		case 1: {
			int err = radix_tree_insert(&root, index, P(index));
			ASSERT_EQ(err, ref.count(index) ? -EEXIST : 0);
			ref[index] = index;
			break;
		}
		case 2:
			ASSERT_EQ(radix_tree_delete(&root, index), ref.count(index) ? P(index) : nullptr);
			ref.erase(index);
			tagged.erase(index);
			break;
		case 3:
			if (ref.count(index)) {
				radix_tree_tag_set(&root, index, 0);
				tagged.insert(index);
			}
			break;
		default: {
			void *results[4];
			unsigned int n = radix_tree_gang_lookup(&root, results, index, 4);
			auto it = ref.lower_bound(index);
			for (unsigned int i = 0; i < n; i++, ++it)
				ASSERT_EQ(results[i], P(it->first));
			ASSERT_TRUE(n == 4 || it == ref.end());
			n = radix_tree_gang_lookup_tag(&root, results, index, 4, 0);
			auto tt = tagged.lower_bound(index);
			for (unsigned int i = 0; i < n; i++, ++tt)
				ASSERT_EQ(results[i], P(*tt));
			ASSERT_TRUE(n == 4 || tt == tagged.end());
			break;
		}
		}
	}
	EXPECT_EQ(radix_tree_tagged(&root, 0) != 0, !tagged.empty());
}

} // namespace
