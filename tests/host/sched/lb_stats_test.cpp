/*
 * The balance decision: classification of groups, the imbalance for the
 * 3+1 case with and without a shared cache, no wrapped counts, the NUMA
 * allowance, no ping-pong of a single task, and the wake-wide heuristic.
 */
#include "../../../kernel/sched/lb_stats.h"

#include <gtest/gtest.h>

namespace {

/* A group of `cpus` full-capacity CPUs running `tasks` always-running nice-0 tasks. */
struct sg_lb_stats group(unsigned int cpus, unsigned int tasks, unsigned int pct)
{
	struct sg_lb_stats s = {};
	unsigned int busy = tasks < cpus ? tasks : cpus;

	s.group_weight = cpus;
	s.group_capacity = 1024UL * cpus;
	s.group_util = 1024UL * busy;
	s.group_runnable = 1024UL * tasks;
	s.group_load = 1024UL * tasks;
	s.sum_nr_running = s.sum_h_nr_running = tasks;
	s.idle_cpus = cpus - busy;
	s.group_type = group_classify(pct, false, &s);
	if (s.group_type == group_overloaded)
		s.avg_load = s.group_load * 1024 / s.group_capacity;
	return s;
}

struct sd_lb_stats domain(const struct sg_lb_stats &local, const struct sg_lb_stats &busiest, bool prefer_sibling)
{
	struct sd_lb_stats sds = {};

	sds.has_busiest = true;
	sds.local_stat = local;
	sds.busiest_stat = busiest;
	sds.total_load = local.group_load + busiest.group_load;
	sds.total_capacity = local.group_capacity + busiest.group_capacity;
	sds.prefer_sibling = prefer_sibling;
	return sds;
}

TEST(lb_stats, three_and_one_tasks_on_two_pairs)
{
	struct sg_lb_stats busy = group(2, 3, 117), spare = group(2, 1, 117);

	ASSERT_EQ(busy.group_type, group_overloaded);
	ASSERT_EQ(spare.group_type, group_has_spare);

	const struct {
		unsigned int flags;
		bool prefer_sibling;
		enum migration_type type;
		long imbalance;
	} cases[] = {
		{ SD_SHARE_PKG_RESOURCES, true, migrate_task, 1 },
		{ 0, false, migrate_util, 1024 },
	};
	for (const auto &c : cases) {
		struct lb_decision env = { .sd_flags = c.flags, .imbalance_pct = 117, .imb_numa_nr = 0,
					   .idle = CPU_IDLE, .imbalance = -1, .migration_type = migrate_load };
		struct sd_lb_stats sds = domain(spare, busy, c.prefer_sibling);

		EXPECT_TRUE(find_busiest_group_decision(&env, &sds));
		EXPECT_EQ(env.migration_type, c.type) << c.flags;
		EXPECT_EQ(env.imbalance, c.imbalance) << c.flags;
	}
}

TEST(lb_stats, runnable_pressure_without_extra_tasks_is_only_fully_busy)
{
	struct sg_lb_stats s = group(2, 2, 117);

	s.group_runnable = 2048 * 2;
	EXPECT_EQ(group_classify(117, false, &s), group_fully_busy);
	EXPECT_EQ(group_classify(117, true, &s), group_imbalanced);
}

TEST(lb_stats, imbalance_is_never_a_wrapped_count)
{
	/* Local has fewer idle CPUs than the busiest: nothing to move. */
	struct sg_lb_stats local = group(4, 3, 117), busiest = group(4, 2, 117);
	struct lb_decision env = { .sd_flags = SD_SHARE_PKG_RESOURCES, .imbalance_pct = 117, .imb_numa_nr = 0,
				   .idle = CPU_IDLE, .imbalance = -1, .migration_type = migrate_load };
	struct sd_lb_stats sds = domain(local, busiest, false);

	calculate_imbalance(&env, &sds);
	EXPECT_EQ(env.imbalance, 0);

	/* A small node pair stays together on NUMA: idle difference 2, local runs 2 of imb_numa_nr 4. */
	local = group(4, 2, 117);
	busiest = group(4, 4, 117);
	busiest.idle_cpus = 0;
	local.idle_cpus = 2;
	sds = domain(local, busiest, false);
	env.sd_flags = SD_NUMA | SD_SHARE_PKG_RESOURCES;
	env.imb_numa_nr = 4;
	calculate_imbalance(&env, &sds);
	EXPECT_EQ(env.imbalance, 0);
}

TEST(lb_stats, one_idle_cpu_more_does_not_pull_a_single_task)
{
	struct sg_lb_stats local = group(2, 0, 117), busiest = group(2, 1, 117);
	struct lb_decision env = { .sd_flags = SD_SHARE_PKG_RESOURCES, .imbalance_pct = 117, .imb_numa_nr = 0,
				   .idle = CPU_IDLE, .imbalance = -1, .migration_type = migrate_load };
	struct sd_lb_stats sds = domain(local, busiest, false);

	EXPECT_FALSE(find_busiest_group_decision(&env, &sds));
	EXPECT_EQ(env.imbalance, 0);
}

TEST(lb_stats, overloaded_local_below_the_average_pulls_load)
{
	struct sg_lb_stats local = group(2, 3, 117), busiest = group(2, 6, 117);
	struct lb_decision env = { .sd_flags = SD_SHARE_PKG_RESOURCES, .imbalance_pct = 117, .imb_numa_nr = 0,
				   .idle = CPU_NOT_IDLE, .imbalance = -1, .migration_type = migrate_task };
	struct sd_lb_stats sds = domain(local, busiest, false);

	ASSERT_EQ(local.group_type, group_overloaded);
	EXPECT_TRUE(find_busiest_group_decision(&env, &sds));
	EXPECT_EQ(env.migration_type, migrate_load);
	/* Domain average 2304: min((3072 - 2304) * 2048, (2304 - 1536) * 2048) / 1024. */
	EXPECT_EQ(env.imbalance, 1536);
}

TEST(lb_stats, wake_wide_spreads_one_to_many_wakers)
{
	EXPECT_EQ(wake_wide_flips(64, 8, 8), 1);
	EXPECT_EQ(wake_wide_flips(64, 7, 8), 0);
	EXPECT_EQ(wake_wide_flips(8, 64, 8), 1);
	EXPECT_EQ(wake_wide_flips(63, 8, 8), 0);
}

} // namespace
