/*
 * Load-tracking arithmetic: decay by whole and partial half-lives, the
 * accrual of one period, convergence of an always-running entity, sums of
 * many busy entities on one queue, the removal floor, the group-sum
 * hysteresis, a new task's starting utilization and the sleep estimate.
 */
#include "../../../kernel/sched/pelt.h"

#include <gtest/gtest.h>

namespace {

constexpr u64 PERIOD_NS = 1024 * 1024;

TEST(pelt, decay_by_periods_and_half_lives)
{
	const struct {
		u64 val, n, want;
	} cases[] = {
		{ 1024, 0, 1023 }, /* entry 0 is 2^32 - 1: one unit lost */
		{ 1024, 1, 1002 },
		{ 1024, 32, 511 },
		{ 1024, 64, 255 },
		{ 1ULL << 40, 2016, 0 },
		{ ~0ULL, 2017, 0 },
		{ ~0ULL, 2016, 0 }, /* one left after the shift, and entry 0 takes it */
		{ ~0ULL, 2015, 1 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(decay_load(c.val, c.n), c.want) << c.val << " over " << c.n;
}

TEST(pelt, one_period_from_a_boundary_accrues_1002)
{
	struct sched_avg sa = {};

	sa.last_update_time = 10 * PERIOD_NS;
	EXPECT_EQ(___update_load_sum(11 * PERIOD_NS, &sa, 1, 1, 1), 1);
	EXPECT_EQ(sa.util_sum, 1002u * 1024);
	EXPECT_EQ(sa.load_sum, 1002u);
	EXPECT_EQ(sa.runnable_sum, 1002u * 1024);
	EXPECT_EQ(sa.period_contrib, 0u);

	/* Less than 1024 ns: nothing accrued and the stamp stays. */
	EXPECT_EQ(___update_load_sum(11 * PERIOD_NS + 1023, &sa, 1, 1, 1), 0);
	EXPECT_EQ(sa.last_update_time, 11 * PERIOD_NS);
	EXPECT_EQ(sa.util_sum, 1002u * 1024);

	/* A clock that went back resets the stamp and accrues nothing. */
	EXPECT_EQ(___update_load_sum(5 * PERIOD_NS, &sa, 1, 1, 1), 0);
	EXPECT_EQ(sa.last_update_time, 5 * PERIOD_NS);
	EXPECT_EQ(sa.util_sum, 1002u * 1024);
}

TEST(pelt, always_running_converges_to_full_and_stopping_halves_per_32_periods)
{
	struct sched_avg sa = {};
	u64 now = 0;

	/* Odd steps so that updates fall inside periods too. */
	for (int i = 0; i < 3000; i++) {
		now += 700 * 1024 + 3;
		if (___update_load_sum(now, &sa, 1, 1, 1))
			___update_load_avg(&sa, 1024);
	}
	EXPECT_GE(sa.util_avg, 1000u);
	EXPECT_LE(sa.util_avg, 1024u);
	EXPECT_GE(sa.load_avg, 1000u);

	unsigned long before = sa.util_avg;

	now += 32 * PERIOD_NS;
	ASSERT_EQ(___update_load_sum(now, &sa, 0, 0, 0), 1);
	___update_load_avg(&sa, 1024);
	EXPECT_NEAR((double)sa.util_avg, before / 2.0, 20.0);
}

/* A queue holds the sum of its entities: 88 always-running tasks pass 2^32. */
TEST(pelt, queue_of_88_busy_tasks_keeps_its_sum)
{
	struct sched_avg se = {}, queue = {};
	/* Stop late in a period, where a full sum is largest. */
	u64 now = 1023 * 1024;

	for (int i = 0; i < 2500; i++) {
		now += PERIOD_NS;
		___update_load_sum(now, &se, 1, 1, 1);
	}
	___update_load_avg(&se, 1024);
	queue.last_update_time = se.last_update_time;
	queue.period_contrib = se.period_contrib;
	for (int i = 0; i < 88; i++) {
		queue.util_sum += se.util_sum;
		queue.util_avg += se.util_avg;
	}
	ASSERT_GT(queue.util_sum, 1ULL << 32);

	/* Still busy: one more period keeps the queue at about 88 CPUs' worth. */
	now += PERIOD_NS;
	ASSERT_EQ(___update_load_sum(now, &queue, 88, 88, 1), 1);
	___update_load_avg(&queue, 1);
	EXPECT_GT(queue.util_avg, 80u * 1024);

	/* Removing one task keeps the rest (the floor works at full width). */
	unsigned long avg = queue.util_avg;
	u64 sum = queue.util_sum;

	pelt_sub_avg(&avg, &sum, se.util_avg, se.util_sum);
	EXPECT_EQ(sum, queue.util_sum - se.util_sum);
	EXPECT_GE(sum, (u64)avg * PELT_MIN_DIVIDER);
	EXPECT_GT(avg, 80u * 1024);
}

TEST(pelt, removal_never_goes_below_zero_and_keeps_the_floor)
{
	unsigned long avg = 10;
	u64 sum = 5;

	pelt_sub_avg(&avg, &sum, 20, 100);
	EXPECT_EQ(avg, 0u);
	EXPECT_EQ(sum, 0u);

	avg = 100;
	sum = 100ULL * PELT_MIN_DIVIDER + 7;
	pelt_sub_avg(&avg, &sum, 1, 5ULL * PELT_MIN_DIVIDER);
	EXPECT_EQ(avg, 99u);
	EXPECT_EQ(sum, 99ULL * PELT_MIN_DIVIDER);
}

TEST(pelt, group_sum_moves_only_past_one_64th)
{
	EXPECT_FALSE(tg_load_avg_should_update(650, 640));
	EXPECT_TRUE(tg_load_avg_should_update(651, 640));
	EXPECT_FALSE(tg_load_avg_should_update(630, 640));
	EXPECT_TRUE(tg_load_avg_should_update(629, 640));
}

TEST(pelt, new_task_starts_from_the_queue_headroom)
{
	const unsigned long nice0 = 1024;

	EXPECT_EQ(pelt_initial_util(0, 0, nice0), 512u);
	EXPECT_EQ(pelt_initial_util(1024, 1024, nice0), 0u);
	EXPECT_EQ(pelt_initial_util(1100, 1024, nice0), 0u);
	/* Half the queue busy with twice our weight: the share is capped by the headroom. */
	EXPECT_EQ(pelt_initial_util(512, 2047, nice0), 256u);
	EXPECT_EQ(pelt_initial_util(100, 1023, nice0), 100u);
}

TEST(pelt, sleep_estimate_moves_outside_the_margin)
{
	struct util_est ue = { .enqueued = 300, .ewma = 300 };

	/* Within 9 of both ewma and the last sample: nothing. */
	EXPECT_FALSE(util_est_next(&ue, 309, 1024, false));
	EXPECT_EQ(ue.ewma, 300u);

	/* 10 above with the fast-up switch: ewma jumps to the sample. */
	EXPECT_TRUE(util_est_next(&ue, 310, 1024, true));
	EXPECT_EQ(ue.ewma, 310u);
	EXPECT_EQ(ue.enqueued, 310u | UTIL_AVG_UNCHANGED);

	/* No new utilization since the last sample: unchanged. */
	EXPECT_FALSE(util_est_next(&ue, 100, 1024, false));

	/* A drop moves ewma a quarter of the way. */
	ue.enqueued &= ~UTIL_AVG_UNCHANGED;
	EXPECT_TRUE(util_est_next(&ue, 110, 1024, false));
	EXPECT_EQ(ue.ewma, 310u - 50u);
	/* A sample above the CPU's capacity is not taken. */
	ue.enqueued &= ~UTIL_AVG_UNCHANGED;
	EXPECT_FALSE(util_est_next(&ue, 2000, 1024, false));
}

} // namespace
