/* Klists: ordering, deferred release under iterators, removal waits, dead nodes. */
#include <vatok/klist.h>
#include <vatok_host/shim.h>

namespace {

struct item {
	int id;
	struct klist_node node;
};

int gets, puts;
struct klist_node *last_put;

void count_get(struct klist_node *) { gets++; }
void count_put(struct klist_node *n)
{
	puts++;
	last_put = n;
}

class KlistTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		gets = puts = 0;
		last_put = nullptr;
		vatok_host::reset_warnings();
		klist_init(&k, count_get, count_put);
		for (int i = 0; i < 4; i++)
			items[i].id = i;
	}

	std::vector<int> walk(bool forward)
	{
		std::vector<int> ids;
		struct klist_iter it;
		struct klist_node *n;

		klist_iter_init(&k, &it);
		while ((n = forward ? klist_next(&it) : klist_prev(&it)))
			ids.push_back(container_of(n, struct item, node)->id);
		klist_iter_exit(&it);
		return ids;
	}

	struct klist k;
	item items[4];
};

TEST_F(KlistTest, AddPositionsAndWalkBothWays)
{
	klist_add_tail(&items[1].node, &k);
	klist_add_head(&items[0].node, &k);
	klist_add_behind(&items[3].node, &items[1].node);
	klist_add_before(&items[2].node, &items[3].node);
	EXPECT_EQ(gets, 4);
	EXPECT_EQ(walk(true), (std::vector<int>{0, 1, 2, 3}));
	EXPECT_EQ(walk(false), (std::vector<int>{3, 2, 1, 0}));

	/* Iterator init on a node starts after it. */
	struct klist_iter it;
	klist_iter_init_node(&k, &it, &items[1].node);
	EXPECT_EQ(klist_next(&it), &items[2].node);
	klist_iter_exit(&it);
	EXPECT_EQ(it.i_cur, nullptr);

	for (auto &i : items)
		klist_del(&i.node);
	EXPECT_EQ(puts, 4);
	EXPECT_TRUE(list_empty(&k.k_list));
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

TEST_F(KlistTest, DeleteUnderIteratorDefersRelease)
{
	for (int i = 0; i < 3; i++)
		klist_add_tail(&items[i].node, &k);
	struct klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(klist_next(&it), &items[0].node);
	ASSERT_EQ(klist_next(&it), &items[1].node);

	klist_del(&items[1].node);
	EXPECT_TRUE(klist_node_attached(&items[1].node)); /* still held by the iterator */
	EXPECT_EQ(puts, 0);
	EXPECT_EQ(walk(true), (std::vector<int>{0, 2})); /* invisible to others */

	/* Leaving the node releases it; put runs in the iterator's context. */
	EXPECT_EQ(klist_next(&it), &items[2].node);
	EXPECT_FALSE(klist_node_attached(&items[1].node));
	EXPECT_EQ(puts, 1);
	EXPECT_EQ(last_put, &items[1].node);
	klist_iter_exit(&it);

	/* A released node (count zero) as start point: iteration starts at the head. */
	klist_iter_init_node(&k, &it, &items[1].node);
	EXPECT_EQ(it.i_cur, nullptr);
	EXPECT_EQ(klist_next(&it), &items[0].node);
	klist_iter_exit(&it);

	/* A released node can be added again. */
	klist_add_tail(&items[1].node, &k);
	EXPECT_EQ(walk(true), (std::vector<int>{0, 2, 1}));
	for (int i = 0; i < 3; i++)
		klist_del(&items[i].node);
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

TEST_F(KlistTest, AllDeadYieldsNothingAndDoubleKillWarns)
{
	struct klist_iter holders[2];
	for (int i = 0; i < 2; i++) {
		klist_add_tail(&items[i].node, &k);
		klist_iter_init_node(&k, &holders[i], &items[i].node);
		klist_del(&items[i].node);
	}
	EXPECT_TRUE(walk(true).empty());
	EXPECT_TRUE(walk(false).empty());
	EXPECT_EQ(vatok_host::warning_count(), 0);

	/* Killing a dead node again warns; the extra drop is the caller's fault. */
	struct klist_iter extra;
	klist_iter_init_node(&k, &extra, &items[0].node);
	klist_del(&items[0].node);
	EXPECT_EQ(vatok_host::warning_count(), 1);

	klist_iter_exit(&holders[0]);
	klist_iter_exit(&holders[1]);
	EXPECT_EQ(puts, 2);
	EXPECT_TRUE(list_empty(&k.k_list));
	(void)extra;
}

TEST_F(KlistTest, RemoveWithoutHoldersReturnsAtOnce)
{
	klist_add_tail(&items[0].node, &k);
	klist_remove(&items[0].node);
	EXPECT_FALSE(klist_node_attached(&items[0].node));
	EXPECT_EQ(puts, 1);
	EXPECT_TRUE(list_empty(&k.k_list));
}

TEST_F(KlistTest, RemoveWaitsForTheLastHolder)
{
	klist_add_tail(&items[0].node, &k);
	klist_add_tail(&items[1].node, &k);
	struct klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(klist_next(&it), &items[0].node);

	std::atomic<bool> returned{false};
	std::thread remover([&] {
		klist_remove(&items[0].node);
		returned = true;
	});
	/* Wait for the node to be marked dead, then check the remover still sleeps. */
	while (!((unsigned long)READ_ONCE(items[0].node.n_klist) & 1))
		std::this_thread::yield();
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(returned.load());
	EXPECT_TRUE(klist_node_attached(&items[0].node));

	EXPECT_EQ(klist_next(&it), &items[1].node);
	remover.join();
	EXPECT_TRUE(returned.load());
	EXPECT_FALSE(klist_node_attached(&items[0].node));
	klist_iter_exit(&it);
	klist_del(&items[1].node);
	EXPECT_EQ(puts, 2);
}

} // namespace
