/*
 * Notifier chains: priority order, refusal of double and clashing
 * registrations, stop results, robust roll-back, removal during a walk,
 * skipped callbacks outside kernel text, and the grace period an SRCU
 * unregister waits for.
 */
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/notifier.h>

#include <vatok_host/kallsyms.h>
#include <vatok_host/shim.h>

namespace {

/* A block that records each call (its tag and the event) in a shared log. */
struct probe {
	struct notifier_block nb = {};
	std::string tag;
	int result = NOTIFY_OK;
	std::vector<std::string> *log = nullptr;
	std::function<void(probe &)> during;

	probe(std::vector<std::string> *l, std::string t, int prio, int res = NOTIFY_OK) : tag(t), result(res), log(l)
	{
		nb.notifier_call = call;
		nb.priority = prio;
	}
	static int call(struct notifier_block *nb, unsigned long val, void *v)
	{
		probe *p = container_of(nb, probe, nb);
		p->log->push_back(p->tag + ":" + std::to_string(val));
		if (p->during)
			p->during(*p);
		return p->result;
	}
};

std::string joined(const std::vector<std::string> &v)
{
	std::string s;
	for (auto &e : v)
		s += (s.empty() ? "" : " ") + e;
	return s;
}

class notifier : public ::testing::Test {
protected:
	std::vector<std::string> log;
	void SetUp() override { vatok_host::reset_warnings(); }
	void TearDown() override { system_state = SYSTEM_RUNNING; }
};

TEST_F(notifier, higher_priority_first_equal_priorities_in_registration_order)
{
	RAW_NOTIFIER_HEAD(chain);
	probe a(&log, "a0", 0), b(&log, "b10", 10), c(&log, "c0", 0), d(&log, "d5", 5);
	for (probe *p : { &a, &b, &c, &d })
		ASSERT_EQ(raw_notifier_chain_register(&chain, &p->nb), 0);

	EXPECT_EQ(raw_notifier_call_chain(&chain, 7, nullptr), NOTIFY_OK);
	EXPECT_EQ(joined(log), "b10:7 d5:7 a0:7 c0:7");
}

TEST_F(notifier, a_block_is_registered_once_and_unique_priorities_clash)
{
	ATOMIC_NOTIFIER_HEAD(chain);
	probe a(&log, "a", 3), b(&log, "b", 3);
	ASSERT_EQ(atomic_notifier_chain_register(&chain, &a.nb), 0);

	EXPECT_EQ(atomic_notifier_chain_register(&chain, &a.nb), -EEXIST);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_EQ(a.nb.next, nullptr);

	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&chain, &b.nb), -EBUSY);
	EXPECT_EQ(atomic_notifier_chain_register(&chain, &b.nb), 0);
	atomic_notifier_call_chain(&chain, 1, nullptr);
	EXPECT_EQ(joined(log), "a:1 b:1");

	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &a.nb), -ENOENT);
	EXPECT_FALSE(atomic_notifier_call_chain_is_empty(&chain));
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &b.nb), 0);
	EXPECT_TRUE(atomic_notifier_call_chain_is_empty(&chain));
	EXPECT_EQ(atomic_notifier_call_chain(&chain, 1, nullptr), NOTIFY_DONE);
}

/*
 * Every chain kind refuses a block it already holds, also when the block's
 * priority changed since it was registered (it would be linked in front of
 * itself), and the chain stays walkable, each callback called once.
 */
TEST_F(notifier, every_kind_refuses_a_block_already_on_the_chain)
{
	ATOMIC_NOTIFIER_HEAD(atomic_chain);
	BLOCKING_NOTIFIER_HEAD(blocking_chain);
	RAW_NOTIFIER_HEAD(raw_chain);
	struct srcu_notifier_head srcu_chain;
	srcu_init_notifier_head(&srcu_chain);

	struct kind {
		const char *name;
		std::function<int(notifier_block *)> reg, reg_unique, unreg;
		std::function<int()> call;
	} const kinds[] = {
		{ "atomic", [&](notifier_block *n) { return atomic_notifier_chain_register(&atomic_chain, n); },
		  [&](notifier_block *n) { return atomic_notifier_chain_register_unique_prio(&atomic_chain, n); },
		  [&](notifier_block *n) { return atomic_notifier_chain_unregister(&atomic_chain, n); },
		  [&] { return atomic_notifier_call_chain(&atomic_chain, 1, nullptr); } },
		{ "blocking", [&](notifier_block *n) { return blocking_notifier_chain_register(&blocking_chain, n); },
		  [&](notifier_block *n) { return blocking_notifier_chain_register_unique_prio(&blocking_chain, n); },
		  [&](notifier_block *n) { return blocking_notifier_chain_unregister(&blocking_chain, n); },
		  [&] { return blocking_notifier_call_chain(&blocking_chain, 1, nullptr); } },
		{ "raw", [&](notifier_block *n) { return raw_notifier_chain_register(&raw_chain, n); }, nullptr,
		  [&](notifier_block *n) { return raw_notifier_chain_unregister(&raw_chain, n); },
		  [&] { return raw_notifier_call_chain(&raw_chain, 1, nullptr); } },
		{ "srcu", [&](notifier_block *n) { return srcu_notifier_chain_register(&srcu_chain, n); }, nullptr,
		  [&](notifier_block *n) { return srcu_notifier_chain_unregister(&srcu_chain, n); },
		  [&] { return srcu_notifier_call_chain(&srcu_chain, 1, nullptr); } },
	};
	for (const kind &k : kinds) {
		SCOPED_TRACE(k.name);
		log.clear();
		vatok_host::reset_warnings();
		probe hi(&log, "hi", 10), a(&log, "a", 0);
		ASSERT_EQ(k.reg(&hi.nb), 0);
		ASSERT_EQ(k.reg(&a.nb), 0);

		EXPECT_EQ(k.reg(&a.nb), -EEXIST);
		a.nb.priority = 20;
		ASSERT_EQ(k.reg(&a.nb), -EEXIST) << "the chain may now be a cycle";
		if (k.reg_unique)
			EXPECT_EQ(k.reg_unique(&a.nb), -EEXIST);
		EXPECT_EQ(vatok_host::warning_count(), k.reg_unique ? 3 : 2);
		EXPECT_EQ(a.nb.next, nullptr);

		k.call();
		EXPECT_EQ(joined(log), "hi:1 a:1");
		EXPECT_EQ(k.unreg(&a.nb), 0);
		EXPECT_EQ(k.unreg(&hi.nb), 0);
	}
	srcu_cleanup_notifier_head(&srcu_chain);
}

TEST_F(notifier, a_stop_result_ends_the_walk)
{
	BLOCKING_NOTIFIER_HEAD(chain);
	probe a(&log, "a", 3), b(&log, "b", 2, NOTIFY_BAD), c(&log, "c", 1);
	for (probe *p : { &a, &b, &c })
		ASSERT_EQ(blocking_notifier_chain_register(&chain, &p->nb), 0);

	EXPECT_EQ(blocking_notifier_call_chain(&chain, 4, nullptr), NOTIFY_BAD);
	EXPECT_EQ(joined(log), "a:4 b:4");
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&chain, &c.nb), -EEXIST);
}

TEST_F(notifier, a_blocking_walk_of_an_empty_chain_leaves_the_semaphore_alone)
{
	BLOCKING_NOTIFIER_HEAD(chain);
	/* Held for writing: a walk that tried to take it for reading would never return. */
	down_write(&chain.rwsem);
	EXPECT_EQ(blocking_notifier_call_chain(&chain, 1, nullptr), NOTIFY_DONE);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&chain, 1, 2, nullptr), NOTIFY_DONE);
	up_write(&chain.rwsem);

	/* While booting, registration does not take it either. */
	system_state = SYSTEM_BOOTING;
	probe a(&log, "a", 0);
	down_write(&chain.rwsem);
	EXPECT_EQ(blocking_notifier_chain_register(&chain, &a.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_unregister(&chain, &a.nb), 0);
	up_write(&chain.rwsem);
}

TEST_F(notifier, robust_walks_roll_back_the_callbacks_before_the_one_that_stopped)
{
	for (int stopper : { 0, 2 }) {
		SCOPED_TRACE(stopper);
		log.clear();
		RAW_NOTIFIER_HEAD(chain);
		std::vector<std::unique_ptr<probe>> probes;
		for (int i = 0; i < 4; i++) {
			probes.push_back(std::make_unique<probe>(&log, std::string(1, 'a' + i), 10 - i,
								 i == stopper ? notifier_from_errno(-ENOMEM) : NOTIFY_OK));
			ASSERT_EQ(raw_notifier_chain_register(&chain, &probes.back()->nb), 0);
		}
		int ret = raw_notifier_call_chain_robust(&chain, 1, 2, nullptr);
		EXPECT_EQ(ret, 0x800d);
		EXPECT_EQ(notifier_to_errno(ret), -ENOMEM);
		EXPECT_EQ(joined(log), stopper == 0 ? "a:1" : "a:1 b:1 c:1 a:2 b:2");
	}
}

TEST_F(notifier, a_callback_may_remove_its_own_block_during_a_raw_walk)
{
	RAW_NOTIFIER_HEAD(chain);
	probe a(&log, "a", 3), b(&log, "b", 2), c(&log, "c", 1);
	b.during = [&](probe &p) { EXPECT_EQ(raw_notifier_chain_unregister(&chain, &p.nb), 0); };
	for (probe *p : { &a, &b, &c })
		ASSERT_EQ(raw_notifier_chain_register(&chain, &p->nb), 0);

	raw_notifier_call_chain(&chain, 1, nullptr);
	raw_notifier_call_chain(&chain, 2, nullptr);
	EXPECT_EQ(joined(log), "a:1 b:1 c:1 a:2 c:2");
}

int foreign_callback(struct notifier_block *nb, unsigned long val, void *v)
{
	ADD_FAILURE() << "a callback outside kernel text ran";
	return NOTIFY_STOP;
}

TEST_F(notifier, callbacks_outside_kernel_text_are_skipped_without_using_up_the_allowance)
{
	RAW_NOTIFIER_HEAD(chain);
	struct notifier_block foreign = { .notifier_call = foreign_callback, .priority = 5 };
	probe a(&log, "a", 9, NOTIFY_OK), b(&log, "b", 1, NOTIFY_STOP);
	vatok_host::kallsyms_mark_foreign((void *)foreign_callback);
	ASSERT_EQ(raw_notifier_chain_register(&chain, &a.nb), 0);
	ASSERT_EQ(raw_notifier_chain_register(&chain, &foreign), 0);
	ASSERT_EQ(raw_notifier_chain_register(&chain, &b.nb), 0);

	EXPECT_EQ(raw_notifier_call_chain(&chain, 1, nullptr), NOTIFY_STOP);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	/* The skipped block neither ran nor counted: only a is rolled back. */
	log.clear();
	raw_notifier_call_chain_robust(&chain, 1, 2, nullptr);
	EXPECT_EQ(joined(log), "a:1 b:1 a:2");
}

TEST_F(notifier, srcu_unregister_waits_for_walkers_inside_the_removed_callback)
{
	struct srcu_notifier_head chain;
	srcu_init_notifier_head(&chain);
	std::atomic<bool> inside{ false }, release{ false }, finished{ false };
	probe a(&log, "a", 0);
	a.during = [&](probe &) {
		inside = true;
		while (!release)
			std::this_thread::yield();
		finished = true;
	};
	ASSERT_EQ(srcu_notifier_chain_register(&chain, &a.nb), 0);

	std::thread walker([&] { srcu_notifier_call_chain(&chain, 1, nullptr); });
	while (!inside)
		std::this_thread::yield();
	std::thread unregister([&] {
		EXPECT_EQ(srcu_notifier_chain_unregister(&chain, &a.nb), 0);
		EXPECT_TRUE(finished.load());
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(finished.load());
	release = true;
	walker.join();
	unregister.join();

	EXPECT_EQ(srcu_notifier_chain_unregister(&chain, &a.nb), -ENOENT);
	EXPECT_EQ(srcu_notifier_call_chain(&chain, 1, nullptr), NOTIFY_DONE);
	srcu_cleanup_notifier_head(&chain);
}

} // namespace
