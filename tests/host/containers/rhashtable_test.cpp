/* Resizable hash table: sizing, growth and shrinking, forced rehash, duplicates, walks. */
#include "rhashtable_fixture.h"

namespace {

TEST_F(RhashtableTest, JhashBasics)
{
	EXPECT_EQ(jhash("", 0, 0), 0xdeadbeefu);
	EXPECT_EQ(jhash("", 0, 5), 0xdeadbeefu + 5);
	u32 words[3] = {1, 2, 3};
	EXPECT_EQ(rhashtable_jhash2(words, 3, 7), jhash2(words, 3, 7));
	EXPECT_NE(jhash("abcdefghijklm", 13, 0), jhash("abcdefghijklM", 13, 0));
}

TEST_F(RhashtableTest, InitialSizes)
{
	struct rhashtable ht;
	struct rhashtable_params p = params;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.tbl->size, 64u);
	EXPECT_EQ(ht.key_len, 1u); /* the word hash counts 32-bit words */
	rhashtable_destroy(&ht);

	p.nelem_hint = 100;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.tbl->size, 256u);
	rhashtable_destroy(&ht);

	p.nelem_hint = 0;
	p.max_size = 1000;
	p.min_size = 3;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.p.max_size, 512u);
	EXPECT_EQ(ht.max_elems, 1024u);
	EXPECT_EQ(ht.p.min_size, 4u);
	rhashtable_destroy(&ht);

	struct rhashtable_params bad = {};
	EXPECT_EQ(rhashtable_init(&ht, &bad), -EINVAL);
	bad.obj_hashfn = [](const void *, u32, u32) -> u32 { return 0; };
	EXPECT_EQ(rhashtable_init(&ht, &bad), -EINVAL); /* an object hash needs a compare */
}

TEST_F(RhashtableTest, InsertLookupRemoveAndGrow)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);
	for (u32 k = 0; k < 48; k++)
		ASSERT_EQ(rhashtable_lookup_insert_fast(&ht, &make(k)->node, params), 0);
	EXPECT_EQ(ht.tbl->size, 64u);
	ASSERT_EQ(rhashtable_lookup_insert_fast(&ht, &make(48)->node, params), 0); /* 49th: past 3/4 */
	EXPECT_EQ(ht.tbl->size, 128u);
	EXPECT_EQ(atomic_read(&ht.nelems), 49);

	struct obj *dup = make(7);
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &dup->node, params), -EEXIST);
	EXPECT_EQ(rhashtable_lookup_get_insert_fast(&ht, &dup->node, params), objs[7].get());
	for (u32 k = 0; k < 49; k++) {
		struct obj *o = (struct obj *)rhashtable_lookup_fast(&ht, &k, params);
		ASSERT_NE(o, nullptr);
		EXPECT_EQ(o->key, k);
	}
	u32 missing = 1000;
	EXPECT_EQ(rhashtable_lookup_fast(&ht, &missing, params), nullptr);
	EXPECT_EQ(rhashtable_remove_fast(&ht, &objs[3]->node, params), 0);
	EXPECT_EQ(rhashtable_remove_fast(&ht, &objs[3]->node, params), -ENOENT);
	u32 three = 3;
	EXPECT_EQ(rhashtable_lookup_fast(&ht, &three, params), nullptr);

	int freed = 0;
	rhashtable_free_and_destroy(&ht, [](void *ptr, void *arg) { (*(int *)arg)++; }, &freed);
	EXPECT_EQ(freed, 48);
}

TEST_F(RhashtableTest, AutomaticShrink)
{
	struct rhashtable ht;
	struct rhashtable_params p = params;
	p.automatic_shrinking = true;
	p.nelem_hint = 96; /* 128 buckets */
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	ASSERT_EQ(ht.tbl->size, 128u);
	for (u32 k = 0; k < 60; k++)
		ASSERT_EQ(rhashtable_insert_fast(&ht, &make(k)->node, p), 0);
	for (u32 k = 59; k >= 38; k--)
		ASSERT_EQ(rhashtable_remove_fast(&ht, &objs[k]->node, p), 0);
	EXPECT_EQ(ht.tbl->size, 128u); /* 38 elements: not below 38 */
	ASSERT_EQ(rhashtable_remove_fast(&ht, &objs[37]->node, p), 0);
	EXPECT_EQ(ht.tbl->size, 64u); /* 37: power of two at or above 55 */
	for (u32 k = 0; k < 37; k++) {
		struct obj *o = (struct obj *)rhashtable_lookup_fast(&ht, &k, p);
		ASSERT_NE(o, nullptr);
		EXPECT_EQ(o->key, k);
	}
	rhashtable_destroy(&ht);
}

/* Keys that all collide under the first table's seed are spread by a same-size rehash. */
u32 first_seed;
u32 colliding_hash(const void *key, u32 len, u32 seed)
{
	return seed == first_seed ? 0 : jhash(key, len, seed); /* a user hash gets the length in bytes */
}

TEST_F(RhashtableTest, LongChainForcesRehashWithNewSeed)
{
	struct rhashtable ht;
	struct rhashtable_params p = params;
	p.hashfn = colliding_hash;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	first_seed = ht.tbl->hash_rnd;
	struct bucket_table *first = ht.tbl;
	for (u32 k = 0; k < 16; k++)
		ASSERT_EQ(rhashtable_insert_fast(&ht, &make(k)->node, p), 0);
	EXPECT_EQ(ht.tbl, first);
	ASSERT_EQ(rhashtable_insert_fast(&ht, &make(16)->node, p), 0);
	EXPECT_NE(ht.tbl, first);
	EXPECT_EQ(ht.tbl->size, 64u);
	EXPECT_NE(ht.tbl->hash_rnd, first_seed);
	for (u32 k = 0; k < 17; k++)
		EXPECT_NE(rhashtable_lookup_fast(&ht, &k, p), nullptr) << k;
	rhashtable_destroy(&ht);
}

TEST_F(RhashtableTest, ListTableDuplicates)
{
	struct rhltable hlt;
	ASSERT_EQ(rhltable_init(&hlt, &list_params), 0);
	struct obj *a = make(5), *b = make(5), *c = make(6);
	ASSERT_EQ(rhltable_insert(&hlt, &a->list, list_params), 0);
	ASSERT_EQ(rhltable_insert(&hlt, &b->list, list_params), 0);
	ASSERT_EQ(rhltable_insert(&hlt, &c->list, list_params), 0);
	EXPECT_EQ(atomic_read(&hlt.ht.nelems), 2); /* distinct keys */

	u32 five = 5;
	rcu_read_lock();
	struct rhlist_head *l = rhltable_lookup(&hlt, &five, list_params);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l, &b->list); /* newest first */
	EXPECT_EQ(rcu_dereference(l->next), &a->list);
	rcu_read_unlock();

	EXPECT_EQ(rhltable_remove(&hlt, &b->list, list_params), 0);
	EXPECT_EQ(atomic_read(&hlt.ht.nelems), 2);
	rcu_read_lock();
	EXPECT_EQ(rhltable_lookup(&hlt, &five, list_params), &a->list);
	rcu_read_unlock();
	EXPECT_EQ(rhltable_remove(&hlt, &a->list, list_params), 0);
	EXPECT_EQ(atomic_read(&hlt.ht.nelems), 1);
	rcu_read_lock();
	EXPECT_EQ(rhltable_lookup(&hlt, &five, list_params), nullptr);
	rcu_read_unlock();
	rhltable_destroy(&hlt);
}

TEST_F(RhashtableTest, WalkRestartsAfterResize)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &params), 0);
	for (u32 k = 0; k < 40; k++)
		ASSERT_EQ(rhashtable_insert_fast(&ht, &make(k)->node, params), 0);

	struct rhashtable_iter iter;
	std::set<u32> seen;
	rhashtable_walk_enter(&ht, &iter);
	EXPECT_EQ(rhashtable_walk_start_check(&iter), 0);
	for (int i = 0; i < 10; i++) {
		struct obj *o = (struct obj *)rhashtable_walk_next(&iter);
		ASSERT_FALSE(IS_ERR_OR_NULL(o));
		seen.insert(o->key);
	}
	rhashtable_walk_stop(&iter);

	for (u32 k = 40; k < 60; k++) /* grows the table under the paused walk */
		ASSERT_EQ(rhashtable_insert_fast(&ht, &make(k)->node, params), 0);
	EXPECT_EQ(ht.tbl->size, 128u);

	EXPECT_EQ(rhashtable_walk_start_check(&iter), -EAGAIN);
	int again = 0;
	for (;;) {
		void *o = rhashtable_walk_next(&iter);
		if (IS_ERR(o)) {
			again++;
			continue;
		}
		if (!o)
			break;
		seen.insert(((struct obj *)o)->key);
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(again, 0);
	EXPECT_EQ(seen.size(), 60u);
	rhashtable_destroy(&ht);
}

TEST_F(RhashtableTest, RandomAgainstReference)
{
	struct rhashtable ht;
	struct rhashtable_params p = params;
	p.automatic_shrinking = true;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	std::mt19937 rng(3);
	std::map<u32, struct obj *> ref;
	for (int op = 0; op < 20000; op++) {
		u32 key = rng() % 3000;
		auto it = ref.find(key);
		switch (rng() % 3) {
		case 0: {
			struct obj *o = make(key);
			int err = rhashtable_lookup_insert_fast(&ht, &o->node, p);
			ASSERT_EQ(err, it == ref.end() ? 0 : -EEXIST);
			if (!err)
				ref[key] = o;
			break;
		}
		case 1:
			if (it != ref.end()) {
				ASSERT_EQ(rhashtable_remove_fast(&ht, &it->second->node, p), 0);
				ref.erase(it);
			}
			break;
		default:
			ASSERT_EQ(rhashtable_lookup_fast(&ht, &key, p), it == ref.end() ? nullptr : it->second);
		}
	}
	EXPECT_EQ(atomic_read(&ht.nelems), (int)ref.size());
	rhashtable_destroy(&ht);
}

TEST_F(RhashtableTest, BucketSpinlocks)
{
	spinlock_t *locks;
	unsigned int mask;
	ASSERT_EQ(alloc_bucket_spinlocks(&locks, &mask, 16, 0, GFP_KERNEL), 0);
	EXPECT_EQ(mask, 15u);
	spin_lock(&locks[3]);
	spin_unlock(&locks[3]);
	free_bucket_spinlocks(locks);
}

} // namespace
