/* Timer queue, priority list and lock-less list. */
#include <vatok/llist.h>
#include <vatok/plist.h>
#include <vatok/timerqueue.h>
#include <vatok_host/shim.h>

namespace {

TEST(TimerQueue, EarliestFirst)
{
	struct timerqueue_head head;
	struct timerqueue_node t[4];
	timerqueue_init_head(&head);
	const ktime_t when[] = { 100, 50, 50, -10 };

	for (auto &n : t)
		timerqueue_init(&n);
	for (int i = 0; i < 4; i++)
		t[i].expires = when[i];
	EXPECT_TRUE(timerqueue_add(&head, &t[0]));
	EXPECT_TRUE(timerqueue_add(&head, &t[1]));
	EXPECT_FALSE(timerqueue_add(&head, &t[2])); /* equal to the earliest: goes after it */
	EXPECT_TRUE(timerqueue_add(&head, &t[3])); /* signed comparison */
	EXPECT_EQ(timerqueue_getnext(&head), &t[3]);
	EXPECT_EQ(timerqueue_iterate_next(&t[1]), &t[2]);
	EXPECT_EQ(timerqueue_iterate_next(&t[0]), nullptr);
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);
	EXPECT_TRUE(timerqueue_del(&head, &t[3]));
	EXPECT_EQ(timerqueue_getnext(&head), &t[1]);
	EXPECT_FALSE(timerqueue_node_queued(&t[3]));
	EXPECT_TRUE(timerqueue_del(&head, &t[1]));
	EXPECT_TRUE(timerqueue_del(&head, &t[2]));
	EXPECT_FALSE(timerqueue_del(&head, &t[0]));
	EXPECT_EQ(timerqueue_getnext(&head), nullptr);
}

TEST(TimerQueue, MisuseWarns)
{
	struct timerqueue_head head;
	struct timerqueue_node t;
	timerqueue_init_head(&head);
	timerqueue_init(&t);
	vatok_host::reset_warnings();
	t.expires = 1;
	timerqueue_add(&head, &t);
	timerqueue_del(&head, &t);
	timerqueue_del(&head, &t);
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

struct pnode {
	struct plist_node pl;
	int id;
};

std::vector<int> order(struct plist_head *head)
{
	std::vector<int> v;
	struct plist_node *pos;
	list_for_each_entry(pos, &head->node_list, node_list)
		v.push_back(container_of(pos, pnode, pl)->id);
	return v;
}

std::vector<int> prio_reps(struct plist_head *head)
{
	std::vector<int> v;
	if (plist_head_empty(head))
		return v;
	struct plist_node *first = plist_first(head), *p = first;
	do {
		v.push_back(p->prio);
		p = list_entry(p->prio_list.next, struct plist_node, prio_list);
	} while (p != first);
	return v;
}

TEST(Plist, OrderRepresentativesAndRequeue)
{
	struct plist_head head;
	pnode n[6];
	const int prios[] = { 5, 1, 5, 3, 5, 1 };
	plist_head_init(&head);
	for (int i = 0; i < 6; i++) {
		plist_node_init(&n[i].pl, prios[i]);
		n[i].id = i;
		plist_add(&n[i].pl, &head);
	}
	EXPECT_EQ(order(&head), (std::vector<int>{ 1, 5, 3, 0, 2, 4 }));
	EXPECT_EQ(prio_reps(&head), (std::vector<int>{ 1, 3, 5 }));
	EXPECT_EQ(plist_first(&head), &n[1].pl);
	EXPECT_EQ(plist_last(&head), &n[4].pl);

	/* Deleting a representative promotes the next node of its priority. */
	plist_del(&n[0].pl, &head);
	EXPECT_TRUE(plist_node_empty(&n[0].pl));
	EXPECT_EQ(prio_reps(&head), (std::vector<int>{ 1, 3, 5 }));
	EXPECT_FALSE(list_empty(&n[2].pl.prio_list));

	/* Round robin among equals; the only node of a priority stays put. */
	plist_requeue(&n[2].pl, &head);
	EXPECT_EQ(order(&head), (std::vector<int>{ 1, 5, 3, 4, 2 }));
	EXPECT_EQ(prio_reps(&head), (std::vector<int>{ 1, 3, 5 }));
	plist_requeue(&n[3].pl, &head);
	EXPECT_EQ(order(&head), (std::vector<int>{ 1, 5, 3, 4, 2 }));
}

TEST(Llist, PushPopReverse)
{
	struct llist_head head;
	struct llist_node n[3];
	init_llist_head(&head);
	EXPECT_EQ(llist_del_first(&head), nullptr);
	EXPECT_EQ(llist_reverse_order(nullptr), nullptr);
	EXPECT_TRUE(llist_add(&n[0], &head));
	EXPECT_FALSE(llist_add(&n[1], &head));
	n[2].next = nullptr;
	EXPECT_FALSE(llist_add_batch(&n[2], &n[2], &head));
	EXPECT_EQ(llist_del_first(&head), &n[2]);
	struct llist_node *all = llist_reverse_order(llist_del_all(&head));
	EXPECT_EQ(all, &n[0]);
	EXPECT_EQ(all->next, &n[1]);
	EXPECT_TRUE(llist_empty(&head));
}

} // namespace
