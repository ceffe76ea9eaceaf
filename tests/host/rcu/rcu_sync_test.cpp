/*
 * rcu_sync state changes against real grace periods of the host RCU (a
 * read-side section held by the test keeps a queued callback from
 * running), waiting for several flavours at once, the expedite switches
 * and the start-up report.
 */
#include <gtest/gtest.h>

#include <vatok/rcu_sync.h>
#include <vatok/rcupdate_wait.h>
#include <vatok_host/shim.h>

#include "../../../kernel/rcu/tree.h"

using namespace vatok_host;

extern int rcu_task_stall_info_mult;

namespace {

enum { GP_IDLE = 0, GP_ENTER, GP_PASSED, GP_EXIT, GP_REPLAY };

TEST(rcu_sync, first_writer_switches_readers_after_a_grace_period)
{
	struct rcu_sync rs;

	rcu_sync_init(&rs);
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
	rcu_sync_enter(&rs);
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	EXPECT_FALSE(rcu_sync_is_idle(&rs));
	rcu_sync_exit(&rs);
	EXPECT_EQ(rs.gp_state, GP_EXIT); /* readers stay slow until the callback ran */
	rcu_barrier();
	EXPECT_EQ(rs.gp_state, GP_IDLE);
	rcu_sync_dtor(&rs);
}

TEST(rcu_sync, writer_returning_before_the_callback_keeps_the_slow_path)
{
	struct rcu_sync rs;

	reset_warnings(); /* count only this test's own */
	rcu_sync_init(&rs);
	rcu_sync_enter(&rs);
	{
		rcu_read_guard g; /* the exit's callback cannot run yet */
		rcu_sync_exit(&rs);
		EXPECT_EQ(rs.gp_state, GP_EXIT);
		rcu_sync_enter(&rs); /* returns at once: readers are still slow */
		EXPECT_EQ(rs.gp_count, 1);
	}
	rcu_barrier();
	EXPECT_EQ(rs.gp_state, GP_PASSED); /* the callback found a writer inside */
	rcu_sync_exit(&rs);
	rcu_sync_dtor(&rs);
	EXPECT_EQ(rs.gp_state, GP_IDLE);
	EXPECT_EQ(warning_count(), 0);
}

TEST(rcu_sync, enter_and_exit_during_a_pending_callback_replay)
{
	struct rcu_sync rs;

	reset_warnings();
	rcu_sync_init(&rs);
	rcu_sync_enter(&rs);
	{
		rcu_read_guard g;
		rcu_sync_exit(&rs);
		rcu_sync_enter(&rs);
		rcu_sync_exit(&rs);
		EXPECT_EQ(rs.gp_state, GP_REPLAY);
	}
	/* The callback re-queues itself: still not idle after it ran once. */
	while (READ_ONCE(rs.gp_state) == GP_REPLAY)
		rcu_barrier();
	EXPECT_NE(rs.gp_state, GP_PASSED);
	rcu_sync_dtor(&rs);
	EXPECT_EQ(rs.gp_state, GP_IDLE);
	EXPECT_EQ(warning_count(), 0);
}

TEST(rcu_sync, dtor_of_a_replaying_object_waits_for_idle)
{
	struct rcu_sync rs;

	reset_warnings();
	rcu_sync_init(&rs);
	rcu_sync_enter_start(&rs);
	EXPECT_EQ(rs.gp_state, GP_PASSED);
	{
		rcu_read_guard g;
		rcu_sync_exit(&rs);
		rcu_sync_enter(&rs);
		rcu_sync_exit(&rs);
	}
	rcu_sync_dtor(&rs);
	EXPECT_EQ(rs.gp_state, GP_IDLE);
	EXPECT_EQ(warning_count(), 0);

	rcu_sync_exit(&rs); /* exit without enter */
	EXPECT_GE(warning_count(), 1);
	reset_warnings();
}

int fake_calls;

void fake_call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	fake_calls++;
	func(head); /* a flavour whose grace period is already over */
}

TEST(rcu_update, wait_for_several_flavours_queues_each_once)
{
	fake_calls = 0;
	wait_rcu_gp(fake_call_rcu, fake_call_rcu);
	EXPECT_EQ(fake_calls, 1);

	fake_calls = 0;
	wait_rcu_gp(call_rcu, fake_call_rcu, call_rcu);
	EXPECT_EQ(fake_calls, 1);

	/* checktiny leaves call_rcu itself out. */
	fake_calls = 0;
	_wait_rcu_gp(true, call_rcu, fake_call_rcu);
	EXPECT_EQ(fake_calls, 1);
}

TEST(rcu_update, expedite_switches)
{
	const struct {
		int normal, scheduler;
		bool is_normal;
	} cases[] = {
		{ 0, RCU_SCHEDULER_INACTIVE, false }, { 0, RCU_SCHEDULER_RUNNING, false },
		{ 1, RCU_SCHEDULER_INACTIVE, true },  { 1, RCU_SCHEDULER_INIT, false },
		{ 1, RCU_SCHEDULER_RUNNING, true },
	};
	int saved_active = rcu_scheduler_active;

	for (auto &c : cases) {
		rcu_normal = c.normal;
		rcu_scheduler_active = c.scheduler;
		EXPECT_EQ(rcu_gp_is_normal(), c.is_normal) << c.normal << " " << c.scheduler;
	}
	rcu_normal = 0;
	rcu_scheduler_active = saved_active;

	/* Boot expedites everything until the kernel's start-up ends. */
	ASSERT_FALSE(rcu_inkernel_boot_has_ended());
	EXPECT_TRUE(rcu_gp_is_expedited());
	rcu_normal_after_boot = 1;
	rcu_end_inkernel_boot();
	EXPECT_TRUE(rcu_inkernel_boot_has_ended());
	EXPECT_FALSE(rcu_gp_is_expedited());
	EXPECT_EQ(rcu_normal, 1);
	rcu_expedite_gp();
	EXPECT_TRUE(rcu_gp_is_expedited());
	rcu_unexpedite_gp();
	EXPECT_FALSE(rcu_gp_is_expedited());
	rcu_expedited = 1;
	EXPECT_TRUE(rcu_gp_is_expedited());
	rcu_expedited = 0;
	rcu_normal = 0;
	rcu_normal_after_boot = 0;
	rcu_expedite_gp(); /* back to the boot count for later tests */
	EXPECT_EQ(get_completed_synchronize_rcu(), 1UL);
}

TEST(rcu_update, bootup_report_clamps_the_stall_info_multiplier)
{
	const struct {
		int mult, stored;
		bool logged;
	} cases[] = { { 0, 1, true }, { 20, 10, true }, { 3, 3, false }, { 10, 10, false } };

	for (auto &c : cases) {
		rcu_task_stall_info_mult = c.mult;
		take_log();
		rcupdate_announce_bootup_oddness();
		std::string log = take_log();
		EXPECT_EQ(rcu_task_stall_info_mult, c.stored);
		EXPECT_EQ(log.find("Tasks-RCU CPU stall info multiplier clamped to " + std::to_string(c.stored)) !=
				  std::string::npos,
			  c.logged)
			<< log;
		EXPECT_NE(log.find("\tTracing variant of Tasks RCU enabled.\n"), std::string::npos);
	}
	rcu_task_stall_info_mult = 3;
}

} // namespace
