/* B+ tree: splits, lowered bounds, previous-key search, shrinking, merging and a randomised run. */
#include <vatok/btree.h>
#include <vatok/err.h>

#include "containers_fixture.h"

namespace {

int vals[64];

void *V(int i)
{
	return &vals[i % 64];
}

class BtreeTest : public ContainersTest {
protected:
	void SetUp() override
	{
		static std::once_flag once;
		std::call_once(once, [] { btree_module_init(); });
		ContainersTest::SetUp();
		ASSERT_EQ(btree_init(&head), 0);
	}
	void TearDown() override
	{
		btree_grim_visitor(&head, &btree_geo64, 0, empty, nullptr);
		btree_destroy(&head);
		EXPECT_EQ(head.mempool, nullptr);
		ContainersTest::TearDown();
	}

	int insert(unsigned long k, const struct btree_geo *geo = &btree_geo64)
	{
		unsigned long key[2] = { k, 0 };
		return btree_insert(&head, geo, key, V(k), GFP_KERNEL);
	}
	void *lookup(unsigned long k)
	{
		return btree_lookup(&head, &btree_geo64, &k);
	}
	void *remove(unsigned long k)
	{
		return btree_remove(&head, &btree_geo64, &k);
	}
	std::vector<unsigned long> keys()
	{
		std::vector<unsigned long> out;
		btree_visitor(&head, &btree_geo64, (unsigned long)&out, visitorl, (void *)collect);
		return out;
	}
	static void collect(void *elem, unsigned long opaque, unsigned long key, size_t index)
	{
		auto *out = (std::vector<unsigned long> *)opaque;
		EXPECT_EQ(index, out->size());
		out->push_back(key);
	}
	unsigned long *root() { return head.node; }

	struct btree_head head;
};

TEST_F(BtreeTest, RootLeafSplitsOnNinthInsert)
{
	for (unsigned long k = 1; k <= 8; k++)
		ASSERT_EQ(insert(k * 10), 0);
	EXPECT_EQ(head.height, 1);
	ASSERT_EQ(insert(90), 0);
	EXPECT_EQ(head.height, 2);
	/* Root: two children; the larger one holds the 4 largest old keys, bound 50. */
	unsigned long *big = (unsigned long *)root()[8];
	unsigned long *small = (unsigned long *)root()[9];
	EXPECT_EQ(root()[0], 50u);
	EXPECT_EQ(root()[1], 10u);
	EXPECT_EQ(root()[10], 0u);
	EXPECT_EQ(big[0], 90u);
	EXPECT_EQ(big[4], 50u);
	EXPECT_EQ(small[0], 40u);
	EXPECT_EQ(small[3], 10u);
	EXPECT_EQ(small[12], 0u); /* fifth value unused */
	for (unsigned long k = 1; k <= 9; k++)
		EXPECT_EQ(lookup(k * 10), V(k * 10));
	EXPECT_EQ(lookup(55), nullptr);
	EXPECT_EQ(keys(), (std::vector<unsigned long>{90, 80, 70, 60, 50, 40, 30, 20, 10}));

	/* A key below every key lowers the last inner bound on its path. */
	ASSERT_EQ(insert(3), 0);
	EXPECT_EQ(root()[1], 3u);
	EXPECT_EQ(lookup(3), V(3));

	unsigned long k = 60;
	EXPECT_EQ(btree_update(&head, &btree_geo64, &k, V(1)), 0);
	EXPECT_EQ(lookup(60), V(1));
	k = 61;
	EXPECT_EQ(btree_update(&head, &btree_geo64, &k, V(1)), -ENOENT);
	k = 0;
	EXPECT_EQ(btree_update(&head, &btree_geo64, &k, V(1)), -ENOENT); /* key 0 never matches an unused slot */
	EXPECT_EQ(lookup(0), nullptr);

	EXPECT_EQ(btree_last(&head, &btree_geo64, &k), V(90));
	EXPECT_EQ(k, 90u);
}

TEST_F(BtreeTest, GetPrev)
{
	unsigned long k = 5;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &k), nullptr); /* empty */
	for (unsigned long i = 1; i <= 9; i++)
		ASSERT_EQ(insert(i * 10), 0);
	/* Leaves: {90..50} and {40..10}. */
	k = 10;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &k), nullptr); /* smallest key */
	k = 0;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &k), nullptr);
	k = 45;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &k), V(40));
	EXPECT_EQ(k, 40u);
	k = 50;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &k), V(40)); /* across the leaves */
	EXPECT_EQ(k, 40u);
	k = ~0UL;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &k), V(90));

	/*
	 * Insert and remove key 0: the smallest leaf keeps the lowered bound
	 * 0. Searching below its smallest key must not wrap around to the
	 * largest key.
	 */
	ASSERT_EQ(insert(0), 0);
	EXPECT_EQ(remove(0), V(0));
	EXPECT_EQ(root()[1], 0u);
	k = 10;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo64, &k), nullptr);
	EXPECT_EQ(k, 10u);
}

TEST_F(BtreeTest, RemoveShrinksAndEmpties)
{
	EXPECT_EQ(remove(1), nullptr); /* empty tree */
	for (unsigned long i = 1; i <= 9; i++)
		ASSERT_EQ(insert(i), 0);
	ASSERT_EQ(head.height, 2);
	/* Absent keys, key 0 included, leave every pair in place. */
	EXPECT_EQ(remove(100), nullptr);
	EXPECT_EQ(remove(0), nullptr);
	EXPECT_EQ(keys().size(), 9u);

	/* Drain the small leaf: it merges into its neighbour and the root goes. */
	long live = vatok_host::live_allocations();
	for (unsigned long i = 1; i <= 4; i++)
		EXPECT_EQ(remove(i), V(i));
	EXPECT_EQ(head.height, 1);
	EXPECT_LT(vatok_host::live_allocations(), live);
	EXPECT_EQ(keys(), (std::vector<unsigned long>{9, 8, 7, 6, 5}));

	for (unsigned long i = 5; i <= 9; i++)
		EXPECT_EQ(remove(i), V(i));
	EXPECT_EQ(head.height, 1); /* an empty root leaf stays */
	ASSERT_NE(root(), nullptr);
	EXPECT_EQ(remove(0), nullptr); /* must not write before the empty leaf */
	EXPECT_EQ(remove(5), nullptr);
	unsigned long k;
	EXPECT_EQ(btree_last(&head, &btree_geo64, &k), nullptr);
	ASSERT_EQ(insert(7), 0);
	EXPECT_EQ(lookup(7), V(7));
	/* The unused pairs of a root leaf carry key 0: no match for an absent key 0. */
	k = 0;
	EXPECT_EQ(btree_update(&head, &btree_geo64, &k, V(1)), -ENOENT);
	EXPECT_EQ(keys(), (std::vector<unsigned long>{7}));
}

TEST_F(BtreeTest, Geo128ComparesWordZeroFirst)
{
	EXPECT_EQ(btree_geo128.no_pairs, 5);
	EXPECT_EQ(btree_geo32.no_pairs, 8);
	unsigned long ks[][2] = { { 1, 9 }, { 2, 0 }, { 1, 10 }, { 0, ~0UL }, { 2, 1 }, { 3, 3 } };
	for (auto &k : ks)
		ASSERT_EQ(btree_insert(&head, &btree_geo128, k, V(k[0] * 8 + k[1] % 8), GFP_KERNEL), 0);
	EXPECT_EQ(head.height, 2); /* 6 pairs > 5 */
	for (auto &k : ks)
		EXPECT_EQ(btree_lookup(&head, &btree_geo128, k), V(k[0] * 8 + k[1] % 8));
	unsigned long k[2] = { 2, 0 };
	EXPECT_EQ(btree_get_prev(&head, &btree_geo128, k), V(1 * 8 + 10 % 8));
	EXPECT_EQ(k[0], 1u);
	EXPECT_EQ(k[1], 10u);
	k[0] = 1;
	k[1] = 0;
	EXPECT_EQ(btree_get_prev(&head, &btree_geo128, k), V(7)); /* borrows across words */
	EXPECT_EQ(k[0], 0u);
	EXPECT_EQ(k[1], ~0UL);

	std::vector<std::pair<unsigned long, unsigned long>> seen;
	btree_visitor(&head, &btree_geo128, (unsigned long)&seen, visitor128,
		      (void *)+[](void *, unsigned long opaque, u64 k1, u64 k2, size_t) {
			      ((std::vector<std::pair<unsigned long, unsigned long>> *)opaque)->push_back({ k1, k2 });
		      });
	ASSERT_EQ(seen.size(), 6u);
	EXPECT_EQ(seen.front(), (std::pair<unsigned long, unsigned long>{ 3, 3 }));
	EXPECT_EQ(seen.back(), (std::pair<unsigned long, unsigned long>{ 0, ~0UL }));
	btree_grim_visitor(&head, &btree_geo128, 0, empty, nullptr);
}

TEST_F(BtreeTest, MergeAndFailedSplit)
{
	struct btree_head victim;
	ASSERT_EQ(btree_init(&victim), 0);
	for (unsigned long i = 1; i <= 20; i++)
		ASSERT_EQ(btree_insert(&victim, &btree_geo64, &i, V(i), GFP_KERNEL), 0);
	int height = victim.height;
	unsigned long *node = victim.node;
	/* An empty target takes the victim's nodes in one step. */
	ASSERT_EQ(btree_merge(&head, &victim, &btree_geo64, GFP_KERNEL), 0);
	EXPECT_EQ(head.node, node);
	EXPECT_EQ(head.height, height);
	EXPECT_EQ(victim.node, nullptr);
	EXPECT_EQ(victim.height, 0);

	for (unsigned long i = 30; i <= 40; i++)
		ASSERT_EQ(btree_insert(&victim, &btree_geo64, &i, V(i), GFP_KERNEL), 0);
	ASSERT_EQ(btree_merge(&head, &victim, &btree_geo64, GFP_KERNEL), 0);
	EXPECT_EQ(keys().size(), 31u);
	EXPECT_EQ(lookup(35), V(35));
	unsigned long k;
	EXPECT_EQ(btree_last(&victim, &btree_geo64, &k), nullptr);

	/*
	 * A split whose allocation fails leaves the tree as it was. Only a
	 * caller that may not sleep sees the failure: one that may waits for
	 * the node pool.
	 */
	auto before = keys();
	unsigned long i = 21;
	for (; head.height == 2; i++) {
		/* The new node, or the parent's new node or root behind it. */
		for (long n = 0; n < 2; n++) {
			vatok_host::fail_allocations_after(n);
			int err = btree_insert(&head, &btree_geo64, &i, V(i), GFP_ATOMIC);
			vatok_host::reset_allocation_failures();
			if (!err)
				break;
			EXPECT_EQ(err, -ENOMEM);
			EXPECT_EQ(keys(), before);
		}
		if (!lookup(i))
			ASSERT_EQ(insert(i), 0);
		before = keys();
	}
	btree_grim_visitor(&victim, &btree_geo64, 0, empty, nullptr);
	btree_destroy(&victim);
}

TEST_F(BtreeTest, RandomAgainstReference)
{
	std::map<unsigned long, void *> ref;
	std::mt19937_64 rng(12345);
	for (int step = 0; step < 30000; step++) {
		unsigned long k = rng() % 3000;
		int op = rng() % 10;
		if (op < 5) {
			if (ref.count(k))
				continue;
			ASSERT_EQ(insert(k), 0);
			ref[k] = V(k);
		} else if (op < 9) {
			ASSERT_EQ(remove(k), ref.count(k) ? ref[k] : nullptr) << "key " << k;
			ref.erase(k);
		} else {
			unsigned long pk = k;
			void *got = btree_get_prev(&head, &btree_geo64, &pk);
			auto it = ref.lower_bound(k);
			if (it == ref.begin()) {
				EXPECT_EQ(got, nullptr) << "key " << k;
			} else {
				--it;
				EXPECT_EQ(got, it->second) << "key " << k;
				EXPECT_EQ(pk, it->first);
			}
		}
		if (step % 3000 == 0) {
			std::vector<unsigned long> want;
			for (auto it = ref.rbegin(); it != ref.rend(); ++it)
				want.push_back(it->first);
			ASSERT_EQ(keys(), want);
		}
	}
	for (auto &[k, v] : ref)
		ASSERT_EQ(lookup(k), v);
}

} // namespace
