/*
 * Grace-period sequence numbers: phases, snapshots and the wrap-aware
 * tests, including runs across the counter's wrap through zero.
 */
#include <gtest/gtest.h>

#include <vatok_host/shim.h>

#include "../../../kernel/rcu/rcu.h"

using namespace vatok_host;

namespace {

/* Start values around interesting spots, idle phase. */
const unsigned long idle_starts[] = { 0, 4, (unsigned long)(0L - 300) * 4, ULONG_MAX - 3, ULONG_MAX / 2 - 3,
				      ULONG_MAX / 2 + 1 };

TEST(rcu_seq, start_and_end_step_phase_and_counter)
{
	for (unsigned long s0 : idle_starts) {
		unsigned long s = s0;

		rcu_seq_start(&s);
		EXPECT_EQ(rcu_seq_state(s), 1) << s0;
		EXPECT_EQ(rcu_seq_ctr(s), rcu_seq_ctr(s0)) << s0;
		rcu_seq_end(&s);
		EXPECT_EQ(rcu_seq_state(s), 0) << s0;
		EXPECT_EQ(s, s0 + 4) << s0;
	}
}

TEST(rcu_seq, snapshot_needs_a_full_grace_period_that_starts_later)
{
	for (unsigned long s0 : idle_starts) {
		/* Taken while idle: the next grace period is enough. */
		unsigned long gp = s0;
		unsigned long snap = rcu_seq_snap(&gp);

		EXPECT_EQ(snap, s0 + 4);
		EXPECT_FALSE(rcu_seq_done(&gp, snap));
		EXPECT_FALSE(rcu_seq_started(&gp, snap));
		rcu_seq_start(&gp);
		EXPECT_TRUE(rcu_seq_started(&gp, snap));
		EXPECT_FALSE(rcu_seq_done(&gp, snap));
		rcu_seq_end(&gp);
		EXPECT_TRUE(rcu_seq_done(&gp, snap)) << s0;

		/* Taken during a grace period: that one and the next. */
		gp = s0;
		rcu_seq_start(&gp);
		snap = rcu_seq_snap(&gp);
		EXPECT_EQ(snap, s0 + 8);
		EXPECT_FALSE(rcu_seq_started(&gp, snap));
		rcu_seq_end(&gp);
		EXPECT_FALSE(rcu_seq_done(&gp, snap));
		EXPECT_FALSE(rcu_seq_started(&gp, snap));
		rcu_seq_start(&gp);
		EXPECT_TRUE(rcu_seq_started(&gp, snap));
		EXPECT_FALSE(rcu_seq_done(&gp, snap));
		rcu_seq_end(&gp);
		EXPECT_TRUE(rcu_seq_done(&gp, snap)) << s0;
	}
}

TEST(rcu_seq, boot_value_wraps_through_zero_after_300_grace_periods)
{
	reset_warnings();
	unsigned long gp = (unsigned long)(0L - 300) * 4;
	unsigned long first = rcu_seq_snap(&gp);

	for (int i = 0; i < 300; i++) {
		unsigned long snap = rcu_seq_snap(&gp);

		rcu_seq_start(&gp);
		EXPECT_FALSE(rcu_seq_done(&gp, snap));
		rcu_seq_end(&gp);
		EXPECT_TRUE(rcu_seq_done(&gp, snap));
		EXPECT_TRUE(rcu_seq_done(&gp, first));
	}
	EXPECT_EQ(gp, 0UL);
	EXPECT_EQ(warning_count(), 0);
}

TEST(rcu_seq, completed_and_new_grace_periods_between_two_views)
{
	struct {
		unsigned long old_, new_;
		bool completed, started;
	} cases[] = {
		{ 8, 8, false, false },		/* same idle view */
		{ 8, 9, false, true },		/* one started */
		{ 9, 9, false, false },		/* same grace period */
		{ 9, 12, true, false },		/* the one in progress ended */
		{ 9, 13, true, true },		/* ended and another started */
		{ 8, 12, true, true },		/* a whole one in between */
		{ ULONG_MAX - 2, 0, true, false },	/* ends across the wrap */
		{ ULONG_MAX - 3, 1, true, true },
	};

	for (auto &c : cases) {
		EXPECT_EQ(rcu_seq_completed_gp(c.old_, c.new_), c.completed) << c.old_ << " " << c.new_;
		EXPECT_EQ(rcu_seq_new_gp(c.old_, c.new_), c.started) << c.old_ << " " << c.new_;
	}
}

TEST(rcu_seq, exact_done_pending_only_just_below_the_cookie)
{
	const unsigned long cookies[] = { 8, 0, 4, ULONG_MAX - 3 };

	for (unsigned long cookie : cookies) {
		for (unsigned long back = 1; back <= 7; back++) {
			unsigned long cur = cookie - back;

			EXPECT_FALSE(rcu_seq_done_exact(&cur, cookie)) << cookie << " - " << back;
		}
		unsigned long cur = cookie;

		EXPECT_TRUE(rcu_seq_done_exact(&cur, cookie));
		cur = cookie - 8;
		EXPECT_TRUE(rcu_seq_done_exact(&cur, cookie));
		/* Half the range behind: plain done says pending, the exact test says done. */
		cur = cookie - ULONG_MAX / 2 - 1;
		EXPECT_FALSE(rcu_seq_done(&cur, cookie));
		EXPECT_TRUE(rcu_seq_done_exact(&cur, cookie));
	}
}

TEST(rcu_seq, phase_misuse_warns)
{
	unsigned long s = 9;

	reset_warnings();
	rcu_seq_start(&s); /* already in progress */
	EXPECT_EQ(warning_count(), 1);
	s = 8;
	reset_warnings();
	rcu_seq_end(&s); /* nothing in progress */
	EXPECT_GE(warning_count(), 1);
	reset_warnings();
}

} // namespace
