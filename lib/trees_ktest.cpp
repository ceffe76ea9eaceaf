/*
 * In-kernel sessions for the ordered trees: a short randomised maple-tree
 * run checked index by index against a flat array, and a red-black tree
 * run checked for order, colours and black heights.
 */
#include <vatok/ktest.h>
#include <vatok/rbtree_augmented.h>
#include <vatok/slab.h>
#include "maple_tree_internal.h"

namespace {

constexpr unsigned long SPACE = 2048;

struct xorshift {
	u64 s;
	u64 next()
	{
		s ^= s << 13;
		s ^= s >> 7;
		s ^= s << 17;
		return s;
	}
};

void maple_random_session(struct ktest *test)
{
	struct maple_tree mt;
	xorshift rng{ 0x9e3779b97f4a7c15ULL };
	void **flat;

	if (!maple_node_cache) {
		KTEST_SKIP(test, "maple_tree_init has not run");
		return;
	}
	flat = (void **)kcalloc(SPACE, sizeof(void *), GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, flat);
	mt_init_flags(&mt, MT_FLAG_GAPS | MT_FLAG_RCU);

	for (int step = 0; step < 3000; step++) {
		unsigned long first = rng.next() % SPACE;
		unsigned long last = first + rng.next() % (step % 10 ? 8 : 300);
		void *entry = (rng.next() % 5) ? (void *)((unsigned long)(step + 1) << 1 | 1) : nullptr;

		if (last >= SPACE)
			last = SPACE - 1;
		if (rng.next() % 4) {
			KTEST_ASSERT_EQ(test, mtree_store_range(&mt, first, last, entry, GFP_KERNEL), 0);
			for (unsigned long i = first; i <= last; i++)
				flat[i] = entry;
		} else {
			void *old = mtree_erase(&mt, first);
			KTEST_ASSERT_TRUE(test, old == flat[first]);
			/* Erase removes the whole range that held the entry. */
			for (unsigned long i = first; old && i < SPACE && flat[i] == old; i++)
				flat[i] = nullptr;
			for (unsigned long i = first; old && i-- > 0 && flat[i] == old;)
				flat[i] = nullptr;
		}
	}

	for (unsigned long i = 0; i < SPACE; i++)
		KTEST_ASSERT_TRUE(test, mtree_load(&mt, i) == flat[i]);

	/* Iteration sees every range once, in order, with the right bounds. */
	{
		MA_STATE(mas, &mt, 0, 0);
		void *entry;
		unsigned long next = 0;

		rcu_read_lock();
		while ((entry = mas_find(&mas, SPACE - 1)) != nullptr) {
			KTEST_EXPECT_GE(test, mas.index, next);
			for (unsigned long i = mas.index; i <= mas.last; i++)
				KTEST_EXPECT_TRUE(test, flat[i] == entry);
			next = mas.last + 1;
		}
		rcu_read_unlock();
	}

	mtree_destroy(&mt);
	kfree(flat);
}

struct rb_item {
	struct rb_node rb;
	u32 key;
	bool linked;
};

bool rb_item_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, struct rb_item, rb)->key < rb_entry(b, const struct rb_item, rb)->key;
}

/* Black height of a subtree, or -1 when a rule is broken. */
int rb_black_height(struct rb_node *n, struct rb_node *parent)
{
	int l, r;

	if (!n)
		return 1;
	if (rb_parent(n) != parent)
		return -1;
	if (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) || (n->rb_right && rb_is_red(n->rb_right))))
		return -1;
	l = rb_black_height(n->rb_left, n);
	r = rb_black_height(n->rb_right, n);
	if (l < 0 || l != r)
		return -1;
	return l + rb_is_black(n);
}

void rbtree_random_session(struct ktest *test)
{
	constexpr int N = 512;
	struct rb_item *items = (struct rb_item *)kcalloc(N, sizeof(*items), GFP_KERNEL);
	struct rb_root_cached root = RB_ROOT_CACHED;
	xorshift rng{ 12345 };
	int linked = 0;

	KTEST_ASSERT_NOT_NULL(test, items);
	for (int step = 0; step < 6000; step++) {
		struct rb_item *it = &items[rng.next() % N];

		if (!it->linked) {
			it->key = rng.next() % 1000;
			rb_add_cached(&it->rb, &root, rb_item_less);
			it->linked = true;
			linked++;
		} else {
			rb_erase_cached(&it->rb, &root);
			it->linked = false;
			linked--;
		}
		if (step % 64 == 0) {
			int count = 0;
			u32 prev = 0;

			KTEST_ASSERT_TRUE(test, !root.rb_root.rb_node || rb_is_black(root.rb_root.rb_node));
			KTEST_ASSERT_GT(test, rb_black_height(root.rb_root.rb_node, nullptr), 0);
			KTEST_ASSERT_TRUE(test, root.rb_leftmost == rb_first(&root.rb_root));
			for (struct rb_node *n = rb_first(&root.rb_root); n; n = rb_next(n), count++) {
				KTEST_ASSERT_GE(test, rb_entry(n, struct rb_item, rb)->key, prev);
				prev = rb_entry(n, struct rb_item, rb)->key;
			}
			KTEST_ASSERT_EQ(test, count, linked);
		}
	}
	kfree(items);
}

const struct ktest_case trees_cases[] = {
	KTEST_CASE(maple_random_session),
	KTEST_CASE(rbtree_random_session),
	{},
};

} // namespace

KTEST_SUITE(trees, trees_cases);
