/*
 * The host RCU: a grace period waits for every reader that was inside a
 * section when it began and for no reader that entered later, callbacks run
 * after such a grace period, and an object freed after one is never seen by
 * a reader (ThreadSanitizer checks the last under real threads).
 */
#include <vatok/kernel.h>
#include <vatok/rcupdate.h>
#include <vatok_host/shim.h>

namespace {

using namespace std::chrono_literals;

struct flag_head {
	struct rcu_head head;
	std::atomic<bool> *ran;
};

void mark_ran(struct rcu_head *head)
{
	flag_head *f = container_of(head, flag_head, head);
	f->ran->store(true);
}

struct node {
	long value;
};

} // namespace

TEST(Rcu, GracePeriodWaitsForEarlierReaderOnly)
{
	std::atomic<bool> inside{false}, leave{false}, synced{false};
	std::thread reader([&] {
		rcu_read_lock();
		rcu_read_lock(); /* nesting: only the outermost unlock ends the section */
		inside = true;
		while (!leave)
			std::this_thread::yield();
		rcu_read_unlock();
		EXPECT_TRUE(rcu_read_lock_held());
		std::this_thread::sleep_for(20ms);
		rcu_read_unlock();
		EXPECT_FALSE(rcu_read_lock_held());
	});
	while (!inside)
		std::this_thread::yield();
	std::thread writer([&] {
		synchronize_rcu();
		synced = true;
	});
	std::this_thread::sleep_for(50ms);
	EXPECT_FALSE(synced) << "the grace period ended while a reader was still inside";

	/* A reader that enters after the grace period began does not hold it up. */
	std::atomic<bool> late_in{false}, late_out{false};
	std::thread late([&] {
		rcu_read_lock();
		late_in = true;
		while (!late_out)
			std::this_thread::yield();
		rcu_read_unlock();
	});
	while (!late_in)
		std::this_thread::yield();
	leave = true;
	reader.join();
	/* Bounded wait, so that a grace period that waits for the late reader fails instead of hanging. */
	auto deadline = std::chrono::steady_clock::now() + 10s;
	while (!synced && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(1ms);
	EXPECT_TRUE(synced) << "the grace period waited for a reader that entered after it began";
	late_out = true;
	writer.join();
	late.join();
}

TEST(Rcu, CallbackWaitsForReaderAndBarrierWaitsForCallback)
{
	std::atomic<bool> ran{false}, inside{false}, leave{false};
	flag_head f{{}, &ran};
	std::thread reader([&] {
		rcu_read_guard g;
		inside = true;
		while (!leave)
			std::this_thread::yield();
	});
	while (!inside)
		std::this_thread::yield();
	call_rcu(&f.head, mark_ran);
	std::this_thread::sleep_for(50ms);
	EXPECT_FALSE(ran) << "a callback ran while a reader from before it was inside";
	leave = true;
	reader.join();
	rcu_barrier();
	EXPECT_TRUE(ran);
}

/* Readers follow a pointer that a writer replaces and frees after a grace period. */
TEST(Rcu, ReadersNeverSeeFreedObjects)
{
	node *current = new node{0};
	std::atomic<bool> stop{false};
	std::vector<std::thread> readers;
	for (int t = 0; t < 3; t++)
		readers.emplace_back([&] {
			long last = 0;
			while (!stop) {
				rcu_read_lock();
				node *n = rcu_dereference(current);
				long v = n->value;
				rcu_read_unlock();
				EXPECT_GE(v, last);
				last = v;
			}
		});
	for (long i = 1; i <= 300; i++) {
		node *old = current;
		rcu_assign_pointer(current, new node{i});
		synchronize_rcu();
		old->value = -1; /* a reader still holding it would now see it go back */
		delete old;
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	delete current;
}
