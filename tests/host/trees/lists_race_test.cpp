/* Lock-less lists: several producers and one consumer taking everything at once. */
#include <vatok/llist.h>
#include <vatok_host/shim.h>

TEST(LlistRace, ConcurrentProducers)
{
	struct llist_head head;
	init_llist_head(&head);
	const int per = 20000, threads = 4;
	std::vector<struct llist_node> nodes(per * threads);
	std::vector<std::thread> ts;
	std::atomic<long> consumed{ 0 };
	std::atomic<bool> done{ false };

	std::thread consumer([&] {
		while (!done || !llist_empty(&head))
			for (struct llist_node *n = llist_del_all(&head); n; n = n->next)
				consumed++;
	});
	for (int t = 0; t < threads; t++)
		ts.emplace_back([&, t] {
			for (int i = 0; i < per; i++)
				llist_add(&nodes[t * per + i], &head);
		});
	for (auto &t : ts)
		t.join();
	done = true;
	consumer.join();
	EXPECT_EQ(consumed.load(), (long)per * threads);
}
