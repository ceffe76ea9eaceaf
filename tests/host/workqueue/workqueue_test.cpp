/*
 * Work-queue records: the limit clamp for bound and unbound queues, and
 * the data word a fresh item starts with.
 */
#include <gtest/gtest.h>

#include <vatok/workqueue.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

using namespace vatok_host;

namespace {

TEST(workqueue, max_active_is_clamped_to_the_queue_kind)
{
	const struct {
		unsigned int cpus;
		int requested;
		unsigned int flags;
		int expect;
		bool logged;
	} cases[] = {
		{ 4, 1, 0, 1, false },
		{ 4, 512, 0, 512, false },
		{ 4, 1000, 0, 512, true },
		{ 4, 0, 0, 1, true },
		{ 4, -5, 0, 1, true },
		{ 4, 600, WQ_UNBOUND, 512, true },	/* few CPUs: the unbound limit is 512 too */
		{ 200, 800, WQ_UNBOUND, 800, false },	/* 4 per possible CPU */
		{ 200, 801, WQ_UNBOUND, 800, true },
		{ 200, 801, 0, 512, true },
		{ 4, 0x7fffffff, WQ_UNBOUND, 512, true },
	};

	for (auto &c : cases) {
		set_cpus(c.cpus);
		take_log();
		EXPECT_EQ(wq_clamp_max_active(c.requested, c.flags, "events_test"), c.expect)
			<< c.requested << " on " << c.cpus << " CPUs, flags " << c.flags;
		std::string log = take_log();
		EXPECT_EQ(log.find("is out of range, clamping between 1 and") != std::string::npos, c.logged) << log;
		if (c.logged)
			EXPECT_NE(log.find("workqueue: max_active " + std::to_string(c.requested) +
					   " requested for events_test"),
				  std::string::npos)
				<< log;
	}
	set_cpus(4);
}

TEST(workqueue, fresh_item_has_no_pool_and_is_not_pending)
{
	struct work_struct w;

	INIT_WORK(&w, nullptr);
	EXPECT_EQ((unsigned long)w.data.counter, 0xFFFFFFFE0UL);
	EXPECT_EQ(w.data.counter & (long)WORK_STRUCT_PENDING, 0);
	EXPECT_EQ(w.entry.next, &w.entry);

	static struct work_struct s = __WORK_INITIALIZER(s, nullptr);
	EXPECT_EQ((unsigned long)s.data.counter, WORK_STRUCT_NO_POOL);
	EXPECT_EQ(s.entry.prev, &s.entry);
}

} // namespace
