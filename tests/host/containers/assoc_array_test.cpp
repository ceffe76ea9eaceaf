/* Associative array: empty/replace/delete, shortcuts, collapse, gc, allocation failure and a randomised run. */
#include <vatok/assoc_array_priv.h>
#include <vatok/err.h>
#include <vatok/rcupdate.h>

#include "containers_fixture.h"

namespace {

/* A two-word key: key bit n is bit n % 64 of word n / 64. */
struct obj {
	u64 key[2];
	int refs = 1;
};

std::atomic<long> live_objects; /* freed from the RCU callback thread */

unsigned long get_key_chunk(const void *index_key, int level)
{
	int word = level / 64;
	return word < 2 ? ((const u64 *)index_key)[word] : 0;
}

unsigned long get_object_key_chunk(const void *object, int level)
{
	return get_key_chunk(((const obj *)object)->key, level);
}

bool compare_object(const void *object, const void *index_key)
{
	const u64 *a = ((const obj *)object)->key, *b = (const u64 *)index_key;
	return a[0] == b[0] && a[1] == b[1];
}

int diff_objects(const void *object, const void *index_key)
{
	const u64 *a = ((const obj *)object)->key, *b = (const u64 *)index_key;
	for (int w = 0; w < 2; w++)
		if (a[w] != b[w])
			return w * 64 + __builtin_ctzll(a[w] ^ b[w]);
	return 128;
}

void free_object(void *object)
{
	obj *o = (obj *)object;
	if (--o->refs == 0) {
		delete o;
		live_objects--;
	}
}

const struct assoc_array_ops ops = {
	.get_key_chunk = get_key_chunk,
	.get_object_key_chunk = get_object_key_chunk,
	.compare_object = compare_object,
	.diff_objects = diff_objects,
	.free_object = free_object,
};

obj *make(u64 k0, u64 k1 = 0)
{
	live_objects++;
	obj *o = new obj;
	o->key[0] = k0;
	o->key[1] = k1;
	return o;
}

/* Leaf counts and back links of every node, against the real contents; returns the leaves. */
unsigned long check_subtree(struct assoc_array_ptr *p, struct assoc_array_ptr *parent, int parent_slot)
{
	if (assoc_array_ptr_is_shortcut(p)) {
		struct assoc_array_shortcut *s = assoc_array_ptr_to_shortcut(p);
		EXPECT_EQ(s->back_pointer, parent);
		EXPECT_EQ(s->parent_slot, parent ? parent_slot : 0);
		EXPECT_EQ(s->skip_to_level % 4, 0);
		EXPECT_TRUE(assoc_array_ptr_is_node(s->next_node));
		return check_subtree(s->next_node, p, 0);
	}
	struct assoc_array_node *n = assoc_array_ptr_to_node(p);
	EXPECT_EQ(n->back_pointer, parent);
	if (parent)
		EXPECT_EQ(n->parent_slot, parent_slot);
	unsigned long leaves = 0;
	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		struct assoc_array_ptr *c = n->slots[i];
		if (!c)
			continue;
		leaves += assoc_array_ptr_is_leaf(c) ? 1 : check_subtree(c, p, i);
	}
	EXPECT_EQ(n->nr_leaves_on_branch, leaves);
	return leaves;
}

class AssocArrayTest : public ContainersTest {
protected:
	void SetUp() override
	{
		ContainersTest::SetUp();
		live_objects = 0;
		assoc_array_init(&array);
	}
	void TearDown() override
	{
		assoc_array_destroy(&array, &ops);
		EXPECT_EQ(array.root, nullptr);
		vatok_host::rcu_drain();
		EXPECT_EQ(live_objects, 0);
		ContainersTest::TearDown();
	}

	void insert(obj *o)
	{
		struct assoc_array_edit *edit = assoc_array_insert(&array, &ops, o->key, o);
		ASSERT_FALSE(IS_ERR(edit));
		assoc_array_apply_edit(edit);
	}
	bool remove(u64 k0, u64 k1 = 0)
	{
		u64 key[2] = { k0, k1 };
		struct assoc_array_edit *edit = assoc_array_delete(&array, &ops, key);
		EXPECT_FALSE(IS_ERR(edit));
		if (!edit || IS_ERR(edit))
			return false;
		assoc_array_apply_edit(edit);
		return true;
	}
	obj *find(u64 k0, u64 k1 = 0)
	{
		u64 key[2] = { k0, k1 };
		return (obj *)assoc_array_find(&array, &ops, key);
	}
	std::multiset<const void *> all()
	{
		std::multiset<const void *> seen;
		assoc_array_iterate(
			&array,
			[](const void *o, void *data) {
				((std::multiset<const void *> *)data)->insert(o);
				return 0;
			},
			&seen);
		return seen;
	}
	void check()
	{
		if (!array.root) {
			EXPECT_EQ(array.nr_leaves_on_tree, 0u);
			return;
		}
		EXPECT_EQ(check_subtree(array.root, nullptr, 0), array.nr_leaves_on_tree);
	}

	struct assoc_array array;
};

TEST_F(AssocArrayTest, EmptyInsertReplaceDelete)
{
	long base = vatok_host::live_allocations();
	obj *a = make(0x1234);
	insert(a);
	ASSERT_TRUE(assoc_array_ptr_is_node(array.root));
	EXPECT_EQ(assoc_array_ptr_to_node(array.root)->slots[0], assoc_array_leaf_to_ptr(a));
	EXPECT_EQ(array.nr_leaves_on_tree, 1u);
	EXPECT_EQ(find(0x1234), a);
	EXPECT_EQ(find(0x1235), nullptr);

	/*
	 * Same key: the new object replaces the old, freed after the grace
	 * period, which the read-side section here holds off until checked.
	 */
	obj *b = make(0x1234);
	rcu_read_lock();
	insert(b);
	EXPECT_EQ(find(0x1234), b);
	EXPECT_EQ(array.nr_leaves_on_tree, 1u);
	EXPECT_EQ(live_objects, 2);
	rcu_read_unlock();
	vatok_host::rcu_drain();
	EXPECT_EQ(live_objects, 1);

	/* Absent keys: NULL and nothing left allocated. */
	long before = vatok_host::live_allocations();
	u64 key[2] = { 0x99, 0 };
	EXPECT_EQ(assoc_array_delete(&array, &ops, key), nullptr);
	EXPECT_EQ(vatok_host::live_allocations(), before);

	EXPECT_TRUE(remove(0x1234));
	EXPECT_EQ(array.root, nullptr);
	EXPECT_EQ(array.nr_leaves_on_tree, 0u);
	vatok_host::rcu_drain();
	EXPECT_EQ(live_objects, 0);
	EXPECT_EQ(vatok_host::live_allocations(), base);
	EXPECT_EQ(assoc_array_delete(&array, &ops, key), nullptr); /* empty tree */
	EXPECT_EQ(assoc_array_clear(&array, &ops), nullptr);
}

TEST_F(AssocArrayTest, ClusterMakesShortcutAndMismatchSplitsIt)
{
	/* 17 keys agreeing on bits 0-11: the full root becomes a shortcut to level 12. */
	std::vector<obj *> objs;
	for (u64 i = 0; i < 17; i++) {
		objs.push_back(make(i << 12));
		insert(objs.back());
	}
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(array.root));
	struct assoc_array_shortcut *s = assoc_array_ptr_to_shortcut(array.root);
	EXPECT_EQ(s->skip_to_level, 12);
	EXPECT_EQ(s->index_key[0], 0u);
	check();
	for (obj *o : objs)
		EXPECT_EQ(find(o->key[0]), o);
	EXPECT_EQ(find(0x10), nullptr); /* differs inside the shortcut */

	/* A key leaving the shortcut at level 4 splits it into shortcut, node, shortcut. */
	objs.push_back(make(0x20));
	insert(objs.back());
	check();
	EXPECT_EQ(array.nr_leaves_on_tree, 18u);
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(array.root));
	EXPECT_EQ(assoc_array_ptr_to_shortcut(array.root)->skip_to_level, 4);
	for (obj *o : objs)
		EXPECT_EQ(find(o->key[0]), o);
	EXPECT_EQ(all(), std::multiset<const void *>(objs.begin(), objs.end()));

	/* 18 objects before the delete: too many to collapse. */
	EXPECT_TRUE(remove(0x20));
	objs.pop_back();
	check();
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(array.root));
	EXPECT_TRUE(assoc_array_ptr_is_shortcut(
		assoc_array_ptr_to_node(assoc_array_ptr_to_shortcut(array.root)->next_node)->slots[0]));

	/* 17 before the delete: everything below the root shortcut becomes one node of leaves. */
	EXPECT_TRUE(remove(1 << 12));
	objs.erase(objs.begin() + 1);
	check();
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(array.root));
	struct assoc_array_node *n = assoc_array_ptr_to_node(assoc_array_ptr_to_shortcut(array.root)->next_node);
	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++)
		EXPECT_TRUE(n->slots[i] && assoc_array_ptr_is_leaf(n->slots[i]));
	EXPECT_EQ(n->nr_leaves_on_branch, 16u);
	for (obj *o : objs)
		EXPECT_EQ(find(o->key[0]), o);
	EXPECT_EQ(all(), std::multiset<const void *>(objs.begin(), objs.end()));
}

TEST_F(AssocArrayTest, LongSharedPrefixCrossesKeyWords)
{
	/* Keys equal in all of word 0 and the low 8 bits of word 1. */
	std::vector<obj *> objs;
	for (u64 i = 0; i < 20; i++) {
		objs.push_back(make(0xdeadbeefcafef00dULL, 0x55 | (i << 8)));
		insert(objs.back());
	}
	check();
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(array.root));
	EXPECT_EQ(assoc_array_ptr_to_shortcut(array.root)->skip_to_level, 72);
	for (obj *o : objs)
		EXPECT_EQ(find(o->key[0], o->key[1]), o);
	EXPECT_EQ(find(0xdeadbeefcafef00dULL, 0x56), nullptr);
	/* Leaving the shortcut in word 0 and in word 1. */
	objs.push_back(make(0xdeadbeefcafef00dULL ^ (1ULL << 40), 0x55));
	insert(objs.back());
	objs.push_back(make(0xdeadbeefcafef00dULL, 0x35));
	insert(objs.back());
	check();
	for (obj *o : objs)
		EXPECT_EQ(find(o->key[0], o->key[1]), o);
	EXPECT_EQ(all().size(), objs.size());
}

TEST_F(AssocArrayTest, GarbageCollect)
{
	std::vector<obj *> objs;
	for (u64 i = 0; i < 60; i++) {
		objs.push_back(make(i * 0x9e3779b97f4a7c15ULL, i));
		insert(objs.back());
	}
	/* Keep the even ones: the keeper takes a reference, the old tree drops one. */
	auto keep_even = [](void *o, void *) {
		obj *ob = (obj *)o;
		if (ob->key[1] & 1)
			return false;
		ob->refs++;
		return true;
	};
	ASSERT_EQ(assoc_array_gc(&array, &ops, keep_even, nullptr), 0);
	EXPECT_EQ(array.nr_leaves_on_tree, 30u);
	check();
	vatok_host::rcu_drain();
	EXPECT_EQ(live_objects, 30);
	for (size_t i = 0; i < objs.size(); i += 2)
		EXPECT_EQ(find(objs[i]->key[0], objs[i]->key[1]), objs[i]);

	/* A failed copy leaves the array as it was. */
	long before = vatok_host::live_allocations();
	for (long n = 0; n < 4; n++) {
		vatok_host::fail_allocations_after(n);
		int refs_kept = 0;
		EXPECT_EQ(assoc_array_gc(
				  &array, &ops,
				  [](void *, void *data) {
					  ++*(int *)data;
					  return true;
				  },
				  &refs_kept),
			  -ENOMEM);
		vatok_host::reset_allocation_failures();
	}
	EXPECT_EQ(vatok_host::live_allocations(), before);
	EXPECT_EQ(array.nr_leaves_on_tree, 30u);
	check();

	/* Keeping nothing empties the array. */
	ASSERT_EQ(assoc_array_gc(&array, &ops, [](void *, void *) { return false; }, nullptr), 0);
	EXPECT_EQ(array.root, nullptr);
	EXPECT_EQ(array.nr_leaves_on_tree, 0u);
	vatok_host::rcu_drain();
	EXPECT_EQ(live_objects, 0);
}

TEST_F(AssocArrayTest, GcCompactsAroundShortcuts)
{
	/* Root node: 15 keys with distinct low nibbles, slot 0 leading to a shortcut over 18 keys. */
	for (u64 j = 1; j < 16; j++)
		insert(make(j));
	for (u64 i = 0; i < 18; i++)
		insert(make(i << 12));
	check();
	ASSERT_TRUE(assoc_array_ptr_is_node(array.root));
	EXPECT_TRUE(assoc_array_ptr_is_shortcut(assoc_array_ptr_to_node(array.root)->slots[0]));

	/* A copy failing right after a shortcut was duplicated must not touch the live tree. */
	vatok_host::rcu_drain();
	long before = vatok_host::live_allocations();
	for (long n = 0; n < 6; n++) {
		vatok_host::fail_allocations_after(n);
		EXPECT_EQ(assoc_array_gc(&array, &ops, [](void *, void *) { return true; }, nullptr), -ENOMEM);
		vatok_host::reset_allocation_failures();
		EXPECT_EQ(vatok_host::live_allocations(), before);
	}
	check();
	EXPECT_EQ(all().size(), 33u);

	/* Dropping the root's own leaves leaves it holding one shortcut: the shortcut becomes the root. */
	auto keep_clustered = [](void *o, void *) {
		obj *ob = (obj *)o;
		if (ob->key[0] & 0xfff)
			return false;
		ob->refs++;
		return true;
	};
	ASSERT_EQ(assoc_array_gc(&array, &ops, keep_clustered, nullptr), 0);
	check();
	EXPECT_EQ(array.nr_leaves_on_tree, 18u);
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(array.root));
	for (u64 i = 0; i < 18; i++)
		EXPECT_NE(find(i << 12), nullptr);

	/* At most 16 left below a shortcut: the shortcut goes and one node remains. */
	auto keep_16 = [](void *o, void *) {
		obj *ob = (obj *)o;
		if ((ob->key[0] >> 12) >= 16)
			return false;
		ob->refs++;
		return true;
	};
	ASSERT_EQ(assoc_array_gc(&array, &ops, keep_16, nullptr), 0);
	check();
	EXPECT_EQ(array.nr_leaves_on_tree, 16u);
	ASSERT_TRUE(assoc_array_ptr_is_node(array.root));
	for (u64 i = 0; i < 16; i++)
		EXPECT_NE(find(i << 12), nullptr);
	vatok_host::rcu_drain();
	EXPECT_EQ(live_objects, 16);
}

TEST_F(AssocArrayTest, AllocationFailureLeavesArrayAlone)
{
	for (u64 i = 0; i < 16; i++)
		insert(make(i));
	/* The root is full: an insert needs the script and two nodes. */
	obj *o = make(16);
	vatok_host::rcu_drain();
	long before = vatok_host::live_allocations();
	for (long n = 0; n < 3; n++) {
		vatok_host::fail_allocations_after(n);
		struct assoc_array_edit *edit = assoc_array_insert(&array, &ops, o->key, o);
		vatok_host::reset_allocation_failures();
		EXPECT_EQ(PTR_ERR(edit), -ENOMEM);
		EXPECT_EQ(vatok_host::live_allocations(), before);
	}
	/* A prepared edit can be cancelled, or given another object. */
	struct assoc_array_edit *edit = assoc_array_insert(&array, &ops, o->key, o);
	ASSERT_FALSE(IS_ERR(edit));
	assoc_array_cancel_edit(edit);
	EXPECT_EQ(vatok_host::live_allocations(), before);
	EXPECT_EQ(find(16), nullptr);
	obj *o2 = make(16);
	edit = assoc_array_insert(&array, &ops, o->key, o);
	assoc_array_insert_set_object(edit, o2);
	assoc_array_apply_edit(edit);
	EXPECT_EQ(find(16), o2);
	free_object(o);
	check();

	/* Clear frees every object after the grace period, held off by the read-side section. */
	edit = assoc_array_clear(&array, &ops);
	ASSERT_FALSE(IS_ERR(edit));
	rcu_read_lock();
	assoc_array_apply_edit(edit);
	EXPECT_EQ(array.root, nullptr);
	EXPECT_EQ(array.nr_leaves_on_tree, 0u);
	EXPECT_EQ(live_objects, 17);
	rcu_read_unlock();
	vatok_host::rcu_drain();
	EXPECT_EQ(live_objects, 0);
}

TEST_F(AssocArrayTest, RcuReadersSeeStableObjectsThroughout)
{
	/* Objects present throughout must always be found and iterated while the writer reshapes the tree. */
	std::vector<obj *> stable;
	for (u64 i = 0; i < 40; i++) {
		stable.push_back(make(i * 0x1111, 1));
		insert(stable.back());
	}
	std::atomic<bool> stop{false};
	std::atomic<long> misses{0};
	std::vector<std::thread> readers;
	for (int r = 0; r < 2; r++) {
		readers.emplace_back([&] {
			while (!stop) {
				rcu_read_lock();
				for (obj *o : stable)
					if (assoc_array_find(&array, &ops, o->key) != o)
						misses++;
				std::set<const void *> seen;
				assoc_array_iterate(
					&array,
					[](const void *o, void *data) {
						((std::set<const void *> *)data)->insert(o);
						return 0;
					},
					&seen);
				for (obj *o : stable)
					if (!seen.count(o))
						misses++;
				rcu_read_unlock();
			}
		});
	}
	std::mt19937_64 rng(5);
	for (int round = 0; round < 6; round++) {
		std::vector<std::pair<u64, u64>> keys;
		for (int i = 0; i < 150; i++) {
			u64 k0 = (rng() % 40) * 0x1111 ^ ((rng() % 16) << (4 * (rng() % 6)));
			keys.push_back({ k0, 2 + (u64)round });
			insert(make(k0, 2 + round));
		}
		for (auto &k : keys)
			remove(k.first, k.second);
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(misses.load(), 0);
	check();
	EXPECT_EQ(array.nr_leaves_on_tree, stable.size());
}

TEST_F(AssocArrayTest, RandomAgainstReference)
{
	std::mt19937_64 rng(777);
	std::map<std::pair<u64, u64>, obj *> ref;
	/* Keys from a few clusters, so nodes fill, split and gain shortcuts. */
	const u64 bases[4][2] = { { 0, 0 }, { ~0ULL, 0 }, { 0x0123456789abcdefULL, 7 }, { 0x0123456789abcdefULL, 0x7000 } };
	auto random_key = [&]() {
		const u64 *b = bases[rng() % 4];
		int shift = rng() % 3 == 0 ? 60 + rng() % 12 : rng() % 20;
		u64 bits = rng() % 64;
		std::pair<u64, u64> k{ b[0], b[1] };
		if (shift < 64)
			k.first ^= bits << shift;
		else
			k.second ^= bits << (shift - 64);
		return k;
	};
	for (int step = 0; step < 4000; step++) {
		auto k = random_key();
		int op = rng() % 10;
		if (op < 6) {
			obj *o = make(k.first, k.second);
			insert(o);
			ref[k] = o;
		} else if (op < 9) {
			bool present = ref.count(k);
			EXPECT_EQ(remove(k.first, k.second), present);
			ref.erase(k);
		} else {
			EXPECT_EQ(find(k.first, k.second), ref.count(k) ? ref[k] : nullptr);
		}
		if (step % 400 == 399) {
			ASSERT_EQ(array.nr_leaves_on_tree, ref.size());
			check();
			std::multiset<const void *> want;
			for (auto &[key, o] : ref) {
				want.insert(o);
				ASSERT_EQ(find(key.first, key.second), o);
			}
			ASSERT_EQ(all(), want);
			vatok_host::rcu_drain();
			ASSERT_EQ((size_t)live_objects.load(), ref.size());
		}
		if (step % 1000 == 999) {
			/* Drop every object whose key word 0 is odd. */
			ASSERT_EQ(assoc_array_gc(
					  &array, &ops,
					  [](void *o, void *) {
						  obj *ob = (obj *)o;
						  if (ob->key[0] & 1)
							  return false;
						  ob->refs++;
						  return true;
					  },
					  nullptr),
				  0);
			for (auto it = ref.begin(); it != ref.end();)
				it = (it->first.first & 1) ? ref.erase(it) : std::next(it);
			ASSERT_EQ(array.nr_leaves_on_tree, ref.size());
			check();
		}
	}
}

} // namespace
