/* Red-black trees and the interval tree against plain models, with every invariant checked. */
#include <vatok/interval_tree.h>
#include <vatok/rbtree_augmented.h>

#include "rb_check.h"

using namespace rb_test;

namespace {

struct item {
	struct rb_node rb;
	unsigned long key;
};

bool item_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, struct item, rb)->key < rb_entry(b, const struct item, rb)->key;
}

int height(struct rb_node *n)
{
	return n ? 1 + std::max(height(n->rb_left), height(n->rb_right)) : 0;
}

TEST(RbTree, SmallCases)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	struct item a{ {}, 1 }, b{ {}, 2 };

	EXPECT_EQ(rb_first(&root.rb_root), nullptr);
	EXPECT_EQ(rb_add_cached(&a.rb, &root, item_less), &a.rb);
	EXPECT_TRUE(rb_is_black(&a.rb));
	EXPECT_EQ(rb_first(&root.rb_root), &a.rb);
	EXPECT_EQ(rb_last(&root.rb_root), &a.rb);
	EXPECT_EQ(rb_add_cached(&b.rb, &root, item_less), nullptr);
	EXPECT_EQ(rb_next(&b.rb), nullptr);
	EXPECT_EQ(rb_prev(&a.rb), nullptr);
	/* Erasing the root of a two-node tree leaves the child as a black root. */
	EXPECT_EQ(rb_erase_cached(&a.rb, &root), &b.rb);
	EXPECT_EQ(root.rb_leftmost, &b.rb);
	EXPECT_EQ(root.rb_root.rb_node, &b.rb);
	EXPECT_TRUE(rb_is_black(&b.rb));
	rb_erase_cached(&b.rb, &root);
	EXPECT_EQ(root.rb_leftmost, nullptr);
	EXPECT_TRUE(RB_EMPTY_ROOT(&root.rb_root));
	/* A cleared node has neither neighbour. */
	RB_CLEAR_NODE(&a.rb);
	EXPECT_EQ(rb_next(&a.rb), nullptr);
	EXPECT_EQ(rb_prev(&a.rb), nullptr);
}

TEST(RbTree, AscendingInsertsStayBalancedAndPostorderFrees)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	const int n = 4096;
	std::vector<item *> items;

	for (int i = 0; i < n; i++) {
		items.push_back(new item{ {}, (unsigned long)i });
		rb_add_cached(&items.back()->rb, &root, item_less);
	}
	EXPECT_EQ(check_tree(&root.rb_root), "");
	EXPECT_LE(height(root.rb_root.rb_node), 2 * 12 + 1);

	/* Post-order visits children before parents, so nodes can be freed on the way. */
	std::set<struct rb_node *> seen;
	int count = 0;
	for (struct rb_node *p = rb_first_postorder(&root.rb_root), *next; p; p = next) {
		if (p->rb_left)
			EXPECT_TRUE(seen.count(p->rb_left));
		if (p->rb_right)
			EXPECT_TRUE(seen.count(p->rb_right));
		seen.insert(p);
		next = rb_next_postorder(p);
		count++;
	}
	EXPECT_EQ(count, n);
	for (item *it : items)
		delete it;
}

TEST(RbTree, ReplaceKeepsShape)
{
	struct rb_root root = RB_ROOT;
	item items[10], repl{ {}, 5 };
	for (int i = 0; i < 10; i++) {
		items[i].key = i;
		struct rb_node **link = &root.rb_node, *parent = nullptr;
		while (*link) {
			parent = *link;
			link = items[i].key < rb_entry(parent, item, rb)->key ? &parent->rb_left : &parent->rb_right;
		}
		rb_link_node(&items[i].rb, parent, link);
		rb_insert_color(&items[i].rb, &root);
	}
	rb_replace_node_rcu(&items[5].rb, &repl.rb, &root);
	EXPECT_EQ(check_tree(&root), "");
	EXPECT_EQ(rb_next(&items[4].rb), &repl.rb);
	EXPECT_EQ(rb_prev(&items[6].rb), &repl.rb);
}

TEST(RbTree, RandomAgainstMultiset)
{
	std::mt19937_64 rng(99);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::multiset<unsigned long> ref;
	std::vector<item *> live;

	for (int step = 0; step < 30000; step++) {
		if (live.empty() || rng() % 3) {
			item *it = new item{ {}, rng() % 5000 };
			rb_add_cached(&it->rb, &root, item_less);
			live.push_back(it);
			ref.insert(it->key);
		} else {
			size_t i = rng() % live.size();
			item *it = live[i];
			rb_erase_cached(&it->rb, &root);
			ref.erase(ref.find(it->key));
			live[i] = live.back();
			live.pop_back();
			delete it;
		}
		if (step % 16 == 0) {
			ASSERT_EQ(check_tree(&root.rb_root), "") << step;
			ASSERT_EQ(root.rb_leftmost, rb_first(&root.rb_root));
			auto r = ref.begin();
			for (struct rb_node *p = rb_first(&root.rb_root); p; p = rb_next(p), ++r)
				ASSERT_EQ(rb_entry(p, item, rb)->key, *r);
			ASSERT_EQ(r, ref.end());
			auto rr = ref.rbegin();
			for (struct rb_node *p = rb_last(&root.rb_root); p; p = rb_prev(p), ++rr)
				ASSERT_EQ(rb_entry(p, item, rb)->key, *rr);
		}
	}
	for (item *it : live)
		delete it;
}

/* Interval tree. */
struct ival {
	struct interval_tree_node node;
	int id;
};

TEST(IntervalTree, InclusiveBoundsAndPruning)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	ival a{ { {}, 5, 5, 0 }, 1 }, b{ { {}, 5, 20, 0 }, 2 }, c{ { {}, 30, 40, 0 }, 3 };

	interval_tree_insert(&a.node, &root);
	interval_tree_insert(&b.node, &root);
	interval_tree_insert(&c.node, &root);
	EXPECT_EQ(interval_tree_iter_first(&root, 5, 9), &a.node);
	EXPECT_EQ(interval_tree_iter_next(&a.node, 5, 9), &b.node); /* same start: insertion order */
	EXPECT_EQ(interval_tree_iter_first(&root, 0, 5), &a.node);
	EXPECT_EQ(interval_tree_iter_first(&root, 41, 100), nullptr);
	EXPECT_EQ(interval_tree_iter_first(&root, 0, 4), nullptr);
	/* Removing the widest interval shrinks the ancestors' maxima. */
	interval_tree_remove(&c.node, &root);
	std::string err;
	check_subtree_last(root.rb_root.rb_node, err);
	EXPECT_EQ(err, "");
	EXPECT_EQ(interval_tree_iter_first(&root, 21, 100), nullptr);
}

TEST(IntervalTree, RandomAgainstBruteForce)
{
	std::mt19937_64 rng(7);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::vector<ival *> live;
	int next_id = 0;

	for (int step = 0; step < 20000; step++) {
		if (live.empty() || rng() % 3) {
			unsigned long s = rng() % 10000, len = rng() % 300;
			ival *v = new ival{ { {}, s, s + len, 0 }, next_id++ };
			interval_tree_insert(&v->node, &root);
			live.push_back(v);
		} else {
			size_t i = rng() % live.size();
			interval_tree_remove(&live[i]->node, &root);
			delete live[i];
			live[i] = live.back();
			live.pop_back();
		}
		if (step % 8 == 0) {
			std::string err;
			check_subtree_last(root.rb_root.rb_node, err);
			ASSERT_EQ(err, "") << step;
			ASSERT_EQ(check_tree(&root.rb_root), "");
			unsigned long qs = rng() % 10400, ql = qs + rng() % 200;
			std::multiset<std::pair<unsigned long, int>> want, got;
			for (ival *v : live)
				if (v->node.start <= ql && v->node.last >= qs)
					want.insert({ v->node.start, v->id });
			unsigned long prev_start = 0;
			for (auto *n = interval_tree_iter_first(&root, qs, ql); n; n = interval_tree_iter_next(n, qs, ql)) {
				ASSERT_GE(n->start, prev_start);
				prev_start = n->start;
				got.insert({ n->start, container_of(n, ival, node)->id });
			}
			ASSERT_EQ(want, got) << step;
		}
	}
	for (ival *v : live)
		delete v;
}

} // namespace
