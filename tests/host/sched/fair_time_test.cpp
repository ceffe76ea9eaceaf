/*
 * Fair-class arithmetic: weights and their inverses, virtual run time,
 * periods and slices, placement of new and waking entities, the timeline
 * order, the wake-up preemption margin and the tunable scaling factor.
 */
#include <vatok/kernel.h>

#include "../../../kernel/sched/sched.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

unsigned long nice_weight(int nice)
{
	return scale_load((unsigned long)sched_prio_to_weight[nice + 20]);
}

/* A run queue with a fair queue of its own and entities that are not yet queued. */
struct fair_fixture {
	std::unique_ptr<struct rq> rq{new struct rq()};
	std::vector<std::unique_ptr<struct task_struct>> tasks;

	fair_fixture()
	{
		rq->cfs.rq = rq.get();
		rq->cfs.tasks_timeline = RB_ROOT_CACHED;
		rq->cfs.min_vruntime = (u64)(-(1LL << 20));
		rq->clock_task = 1000000000ULL;
		rq->clock_update_flags = RQCF_UPDATED;
	}

	struct sched_entity *entity(int nice, u64 vruntime = 0)
	{
		tasks.emplace_back(new struct task_struct());
		struct task_struct *p = tasks.back().get();

		p->policy = SCHED_NORMAL;
		p->se.load.weight = nice_weight(nice);
		p->se.cfs_rq = &rq->cfs;
		p->se.vruntime = vruntime;
		return &p->se;
	}

	/* Queue se as the fair class does: weight, counts and the timeline. */
	void queue(struct sched_entity *se)
	{
		update_load_add(&rq->cfs.load, se->load.weight);
		rq->cfs.nr_running++;
		rq->cfs.h_nr_running++;
		se->on_rq = 1;
		__enqueue_entity(&rq->cfs, se);
	}
};

TEST(fair_time, weight_tables_are_inverse_of_each_other)
{
	/* 2^32 / weight, to within the rounding of the published table. */
	for (int i = 0; i < 40; i++) {
		u64 product = (u64)sched_prio_to_weight[i] * sched_prio_to_wmult[i];
		EXPECT_NEAR((double)product, 4294967296.0, (double)sched_prio_to_weight[i]) << "nice " << i - 20;
	}
	EXPECT_EQ(nice_weight(0), NICE_0_LOAD);
	EXPECT_EQ(NICE_0_LOAD, 1048576UL);
}

TEST(fair_time, virtual_time_runs_inversely_to_weight)
{
	/* Weights with exact inverses, as the table gives a task's. */
	struct {
		unsigned long weight;
		u32 inv_weight;
		u64 delta;
		u64 expected;
	} cases[] = {
		{ NICE_0_LOAD, 4194304, 1000000, 1000000 },	/* nice 0 is the unit */
		{ 2 * NICE_0_LOAD, 2097152, 1000000, 500000 },	/* twice as heavy, half as fast */
		{ NICE_0_LOAD / 2, 8388608, 1000000, 2000000 },
		{ NICE_0_LOAD, 4194304, 0, 0 },
		{ NICE_0_LOAD, 4194304, 1ULL << 50, 1ULL << 50 },
	};

	for (const auto &c : cases) {
		struct sched_entity se = {};

		se.load.weight = c.weight;
		se.load.inv_weight = c.inv_weight;
		EXPECT_EQ(calc_delta_fair(c.delta, &se), c.expected) << c.weight << " " << c.delta;
	}
}

TEST(fair_time, calc_delta_matches_exact_division_over_the_nice_range)
{
	const u64 deltas[] = { 1, 999, 4000000, 123456789, 1ULL << 40 };

	for (int nice = MIN_NICE; nice <= MAX_NICE; nice++) {
		for (u64 delta : deltas) {
			struct load_weight lw = { nice_weight(nice), 0 };
			u64 got = __calc_delta(delta, NICE_0_LOAD, &lw);
			double exact = (double)delta * 1024.0 / sched_prio_to_weight[nice + 20];

			/* A computed 32-bit inverse is low by at most one unit in 48388. */
			EXPECT_NEAR((double)got, exact, exact * 3e-5 + 1.0) << "nice " << nice << " delta " << delta;
		}
	}
}

TEST(fair_time, calc_delta_narrows_products_above_32_bits)
{
	/* A heavy entity on a light queue: weight times inverse needs the second shift. */
	struct {
		int nice_weight;
		int nice_queue;
		u64 delta;
	} cases[] = { { -20, 19, 1000000 }, { -20, 19, 1ULL << 40 }, { -20, 0, 123456789 }, { 0, 19, 4000000 } };

	for (const auto &c : cases) {
		struct load_weight lw = { nice_weight(c.nice_queue), 0 };
		u64 got = __calc_delta(c.delta, nice_weight(c.nice_weight), &lw);
		double exact = (double)c.delta * sched_prio_to_weight[c.nice_weight + 20] /
			       sched_prio_to_weight[c.nice_queue + 20];

		EXPECT_NEAR((double)got, exact, exact * 1e-4 + 1.0) << c.nice_weight << "/" << c.nice_queue;
	}
}

TEST(fair_time, inverse_weight_edges)
{
	struct load_weight zero = { 0, 0 };
	struct load_weight tiny = { 1, 0 };

	/* A zero weight gives the largest inverse; a scaled-down weight never drops below 2. */
	(void)__calc_delta(1, NICE_0_LOAD, &zero);
	EXPECT_EQ(zero.inv_weight, 0xffffffffU);
	(void)__calc_delta(1, NICE_0_LOAD, &tiny);
	EXPECT_EQ(tiny.inv_weight, 0xffffffffU / 2);
}

TEST(fair_time, period_grows_past_the_latency_count)
{
	EXPECT_EQ(__sched_period(1), sysctl_sched_latency);
	EXPECT_EQ(__sched_period(8), sysctl_sched_latency);
	EXPECT_EQ(__sched_period(9), 9ULL * sysctl_sched_min_granularity);
	EXPECT_EQ(__sched_period(100), 100ULL * sysctl_sched_min_granularity);
}

TEST(fair_time, slices_share_the_period_by_weight)
{
	fair_fixture f;
	struct sched_entity *a = f.entity(0), *b = f.entity(0), *c = f.entity(-5);

	f.queue(a);
	f.queue(b);
	f.queue(c);

	/* Weights 1024 : 1024 : 3121 of 6 ms. */
	double total = 1024 + 1024 + 3121;
	EXPECT_NEAR((double)sched_slice(&f.rq->cfs, a), 6e6 * 1024 / total, 10);
	EXPECT_NEAR((double)sched_slice(&f.rq->cfs, c), 6e6 * 3121 / total, 10);
	EXPECT_EQ(sched_slice(&f.rq->cfs, a), sched_slice(&f.rq->cfs, b));

	/* A task not yet queued is counted as if it were. */
	struct sched_entity *d = f.entity(0);
	EXPECT_NEAR((double)sched_slice(&f.rq->cfs, d), 6e6 * 1024 / (total + 1024), 10);
}

TEST(fair_time, slice_never_falls_below_the_minimum_granularity)
{
	fair_fixture f;
	struct sched_entity *light = f.entity(19);

	f.queue(light);
	for (int i = 0; i < 3; i++)
		f.queue(f.entity(-20));
	EXPECT_EQ(sched_slice(&f.rq->cfs, light), sysctl_sched_min_granularity);
}

TEST(fair_time, placement_of_new_and_waking_entities)
{
	fair_fixture f;
	u64 min = f.rq->cfs.min_vruntime;
	struct sched_entity *runner = f.entity(0, min);

	f.queue(runner);

	/* A new entity starts one virtual slice behind the queue. */
	struct sched_entity *child = f.entity(0);
	place_entity(&f.rq->cfs, child, 1);
	EXPECT_EQ(child->vruntime, min + sched_vslice(&f.rq->cfs, child));

	struct {
		const char *what;
		s64 old_offset;		/* old vruntime relative to min_vruntime */
		u64 exec_start;		/* 0: never ran */
		s64 expected_offset;
	} cases[] = {
		{ "long-ago sleeper gets half a latency of credit", -100000000, 1, -3000000 },
		{ "short sleeper keeps its own vruntime", -1000000, 1, -1000000 },
		{ "ahead of the queue stays ahead", 5000000, 1, 5000000 },
	};
	for (const auto &c : cases) {
		struct sched_entity *se = f.entity(0, min + (u64)c.old_offset);

		se->exec_start = f.rq->clock_task - 1000;
		place_entity(&f.rq->cfs, se, 0);
		EXPECT_EQ((s64)(se->vruntime - min), c.expected_offset) << c.what;
	}
}

TEST(fair_time, a_very_long_sleep_discards_the_old_vruntime)
{
	fair_fixture f;
	u64 min = f.rq->cfs.min_vruntime;
	struct sched_entity *se = f.entity(0, min + 50000000);

	/* Asleep for more than 2^53 ns: the signed comparison may have wrapped. */
	f.rq->clock_task = (1ULL << 53) + 10;
	se->exec_start = 1;
	place_entity(&f.rq->cfs, se, 0);
	EXPECT_EQ(se->vruntime, min - sysctl_sched_latency / 2);

	/* A task clock behind exec_start (after a migration) is no long sleep. */
	struct sched_entity *moved = f.entity(0, min + 50000000);
	moved->exec_start = f.rq->clock_task + 100;
	place_entity(&f.rq->cfs, moved, 0);
	EXPECT_EQ(moved->vruntime, min + 50000000);
}

TEST(fair_time, timeline_orders_by_vruntime_and_keeps_arrival_order_on_ties)
{
	fair_fixture f;
	struct sched_entity *late = f.entity(0, 300), *first = f.entity(0, 100), *second = f.entity(0, 100);
	struct sched_entity *wrapped = f.entity(0, (u64)-50); /* before 0 in signed terms */

	f.queue(late);
	f.queue(first);
	f.queue(second);
	f.queue(wrapped);

	std::vector<struct sched_entity *> order;
	for (struct sched_entity *se = __pick_first_entity(&f.rq->cfs); se; se = __pick_next_entity(se))
		order.push_back(se);
	EXPECT_EQ(order, (std::vector<struct sched_entity *>{ wrapped, first, second, late }));
	EXPECT_EQ(__pick_last_entity(&f.rq->cfs), late);
}

TEST(fair_time, min_vruntime_only_moves_forward)
{
	fair_fixture f;
	u64 start = f.rq->cfs.min_vruntime;
	struct sched_entity *se = f.entity(0, start + 1000);

	f.queue(se);
	update_min_vruntime(&f.rq->cfs);
	EXPECT_EQ(f.rq->cfs.min_vruntime, start + 1000);

	/* An entity behind the base does not pull it back. */
	struct sched_entity *behind = f.entity(0, start);
	f.queue(behind);
	update_min_vruntime(&f.rq->cfs);
	EXPECT_EQ(f.rq->cfs.min_vruntime, start + 1000);

	/* The running entity counts only while it is queued. */
	__dequeue_entity(&f.rq->cfs, behind);
	__dequeue_entity(&f.rq->cfs, se);
	f.rq->cfs.curr = se;
	se->vruntime = start + 5000;
	update_min_vruntime(&f.rq->cfs);
	EXPECT_EQ(f.rq->cfs.min_vruntime, start + 5000);
	se->on_rq = 0;
	se->vruntime = start + 9000;
	update_min_vruntime(&f.rq->cfs);
	EXPECT_EQ(f.rq->cfs.min_vruntime, start + 5000);
}

TEST(fair_time, wakeup_preemption_needs_more_than_the_granularity)
{
	struct sched_entity curr = {}, woken = {};
	s64 gran = (s64)sysctl_sched_wakeup_granularity;

	curr.load.weight = woken.load.weight = NICE_0_LOAD;
	struct {
		s64 lead;
		int expected;
	} cases[] = { { -1, -1 }, { 0, -1 }, { 1, 0 }, { gran, 0 }, { gran + 1, 1 } };
	for (const auto &c : cases) {
		woken.vruntime = 1000000000;
		curr.vruntime = woken.vruntime + (u64)c.lead;
		EXPECT_EQ(wakeup_preempt_entity(&curr, &woken), c.expected) << c.lead;
	}

	/* The margin is in the woken entity's virtual time: a heavy one needs less. */
	woken.load.weight = 2 * NICE_0_LOAD;
	curr.vruntime = woken.vruntime + (u64)gran / 2 + 1;
	EXPECT_EQ(wakeup_preempt_entity(&curr, &woken), 1);
}

TEST(fair_time, tunables_scale_with_the_online_cpus)
{
	unsigned int saved = sysctl_sched_tunable_scaling;
	struct {
		unsigned int mode;
		unsigned int cpus;
		unsigned int factor;
	} cases[] = {
		{ SCHED_TUNABLESCALING_LOG, 1, 1 },    { SCHED_TUNABLESCALING_LOG, 2, 2 },
		{ SCHED_TUNABLESCALING_LOG, 3, 2 },    { SCHED_TUNABLESCALING_LOG, 4, 3 },
		{ SCHED_TUNABLESCALING_LOG, 7, 3 },    { SCHED_TUNABLESCALING_LOG, 8, 4 },
		{ SCHED_TUNABLESCALING_LOG, 16, 4 },   { SCHED_TUNABLESCALING_LINEAR, 16, 8 },
		{ SCHED_TUNABLESCALING_LINEAR, 3, 3 }, { SCHED_TUNABLESCALING_NONE, 64, 1 },
		{ 7, 4, 3 }, /* an unknown mode scales like LOG */
	};

	for (const auto &c : cases) {
		sysctl_sched_tunable_scaling = c.mode;
		EXPECT_EQ(get_update_sysctl_factor(c.cpus), c.factor) << c.mode << "/" << c.cpus;
	}
	sysctl_sched_tunable_scaling = saved;
}

} // namespace
