#include <vatok/list.h>

namespace {

struct item {
	int value;
	struct list_head node;
};

TEST(list, add_tail_keeps_order_and_del_poisons)
{
	LIST_HEAD(head);
	item a{1, {}}, b{2, {}}, c{3, {}};
	list_add_tail(&a.node, &head);
	list_add_tail(&b.node, &head);
	list_add(&c.node, &head);

	std::vector<int> seen;
	item *pos;
	list_for_each_entry(pos, &head, node)
		seen.push_back(pos->value);
	EXPECT_EQ(seen, (std::vector<int>{3, 1, 2}));

	list_del(&a.node);
	EXPECT_EQ(a.node.next, (struct list_head *)LIST_POISON1);
	EXPECT_EQ(list_count_nodes(&head), 2u);
	EXPECT_TRUE(list_is_first(&c.node, &head));
	EXPECT_TRUE(list_is_last(&b.node, &head));
}

TEST(list, splice_and_cut_position)
{
	LIST_HEAD(a);
	LIST_HEAD(b);
	item x[4] = {};
	for (int i = 0; i < 4; i++) {
		x[i].value = i;
		list_add_tail(&x[i].node, i < 2 ? &a : &b);
	}
	list_splice_tail_init(&b, &a);
	EXPECT_TRUE(list_empty(&b));
	EXPECT_EQ(list_count_nodes(&a), 4u);

	LIST_HEAD(cut);
	list_cut_position(&cut, &a, &x[1].node);
	EXPECT_EQ(list_count_nodes(&cut), 2u);
	EXPECT_EQ(list_first_entry(&a, item, node)->value, 2);
}

TEST(hlist, add_before_behind_and_del_init)
{
	HLIST_HEAD(h);
	struct hn {
		int v;
		struct hlist_node n;
	} p{1, {}}, q{2, {}}, r{3, {}};
	hlist_add_head(&p.n, &h);
	hlist_add_before(&q.n, &p.n);
	hlist_add_behind(&r.n, &p.n);
	std::vector<int> seen;
	hn *pos;
	hlist_for_each_entry(pos, &h, n)
		seen.push_back(pos->v);
	EXPECT_EQ(seen, (std::vector<int>{2, 1, 3}));
	hlist_del_init(&p.n);
	EXPECT_TRUE(hlist_unhashed(&p.n));
	hlist_del_init(&p.n); /* a second removal is harmless */
	EXPECT_EQ(h.first, &q.n);
}

} // namespace
