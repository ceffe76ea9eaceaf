/* Resizable hash table: lockless lookups while the table resizes. */
#include "rhashtable_fixture.h"

namespace {

class RhashtableRace : public RhashtableTest {};

/* Readers look up keys that stay present while the writer makes the table grow and shrink. */
TEST_F(RhashtableRace, LookupsStayCorrectDuringResize)
{
	struct rhashtable ht;
	struct rhashtable_params p = params;
	p.automatic_shrinking = true;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	const u32 stable = 100;
	for (u32 k = 0; k < stable; k++)
		ASSERT_EQ(rhashtable_insert_fast(&ht, &make(k)->node, p), 0);
	for (u32 k = stable; k < stable + 3000; k++)
		make(k);

	std::atomic<bool> stop{false};
	std::atomic<long> misses{0}, lookups{0};
	std::vector<std::thread> readers;
	for (int t = 0; t < 3; t++) {
		readers.emplace_back([&, t] {
			std::mt19937 rng(t);
			while (!stop.load()) {
				u32 k = rng() % stable;
				struct obj *o = (struct obj *)rhashtable_lookup_fast(&ht, &k, p);
				if (!o || o->key != k)
					misses++;
				lookups++;
			}
		});
	}
	std::set<unsigned int> sizes;
	for (int round = 0; round < 4; round++) {
		for (u32 k = stable; k < stable + 3000; k++)
			ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[k]->node, p), 0);
		sizes.insert(ht.tbl->size);
		for (u32 k = stable; k < stable + 3000; k++)
			ASSERT_EQ(rhashtable_remove_fast(&ht, &objs[k]->node, p), 0);
		sizes.insert(ht.tbl->size);
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(misses.load(), 0);
	EXPECT_GT(lookups.load(), 0);
	EXPECT_GE(sizes.size(), 2u); /* the table really resized */
	rhashtable_destroy(&ht);
}

} // namespace
