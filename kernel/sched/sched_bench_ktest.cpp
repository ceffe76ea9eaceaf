/*
 * Cycle counts of the scheduler's paths, each beside an empty loop of the
 * same count in the same boot, so that figures from different machines
 * compare as ratios: a round trip of two kernel threads waking each other
 * through completions on one CPU and on two, and schedule() with nothing
 * else to run. `make bench` prints them.
 */
#include <asm/tsc.h>
#include <vatok/completion.h>
#include <vatok/err.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/ktest_bench.h>
#include <vatok/cpumask.h>
#include <vatok/printk.h>
#include <vatok/smp.h>
#include <vatok/sched/task.h>

#define ROUND_TRIPS 5000
#define SCHEDULES 20000

namespace {

struct bench_pair {
	unsigned long round_trips;
	struct completion there;
	struct completion back;
	struct completion finished;
	u64 cycles;
};

int bench_echo(void *arg)
{
	struct bench_pair *bp = (struct bench_pair *)arg;

	for (unsigned long i = 0; i < bp->round_trips; i++) {
		wait_for_completion(&bp->there);
		complete(&bp->back);
	}
	complete(&bp->finished);
	return 0;
}

int bench_ping(void *arg)
{
	struct bench_pair *bp = (struct bench_pair *)arg;
	u64 t0 = rdtsc();

	for (unsigned long i = 0; i < bp->round_trips; i++) {
		complete(&bp->there);
		wait_for_completion(&bp->back);
	}
	bp->cycles = rdtsc() - t0;
	complete(&bp->finished);
	return 0;
}

/* Cycles of n round trips between a thread bound to one CPU and one bound to another (or the same). */
u64 round_trips(struct ktest *test, unsigned int ping_cpu, unsigned int echo_cpu, unsigned long n)
{
	struct bench_pair bp = {};

	bp.round_trips = n;

	init_completion(&bp.there);
	init_completion(&bp.back);
	init_completion(&bp.finished);
	struct task_struct *echo = kthread_create_on_cpu(bench_echo, &bp, echo_cpu, "bench-echo/%u");
	if (IS_ERR(echo)) {
		KTEST_EXPECT_FALSE(test, IS_ERR(echo));
		return 0;
	}
	struct task_struct *ping = kthread_create_on_cpu(bench_ping, &bp, ping_cpu, "bench-ping/%u");
	if (IS_ERR(ping)) {
		KTEST_EXPECT_FALSE(test, IS_ERR(ping));
		kthread_stop(echo);
		return 0;
	}
	wake_up_process(echo);
	wake_up_process(ping);
	wait_for_completion(&bp.finished);
	wait_for_completion(&bp.finished);
	return bp.cycles;
}

void scheduler_paths(struct ktest *test)
{
	unsigned int cpu = raw_smp_processor_id(), other;

	KTEST_EXPECT_TRUE(test, ktest_bench_figure("sched-bench", "completion round trip, one CPU", ROUND_TRIPS, 1,
						   [&](unsigned long n) { return round_trips(test, cpu, cpu, n); }));

	other = cpumask_next(cpu, cpu_online_mask);
	if (other >= nr_cpu_ids)
		other = cpumask_first(cpu_online_mask);
	if (other != cpu)
		KTEST_EXPECT_TRUE(test, ktest_bench_figure("sched-bench", "completion round trip, two CPUs", ROUND_TRIPS,
							   1, [&](unsigned long n) { return round_trips(test, cpu, other, n); }));

	/* Nothing else runnable now: every call picks the caller again. */
	KTEST_EXPECT_TRUE(test, ktest_bench_figure("sched-bench", "schedule() with nothing else runnable", SCHEDULES, 1,
						   [&](unsigned long n) {
							   u64 t0 = rdtsc();

							   for (unsigned long i = 0; i < n; i++)
								   schedule();
							   return rdtsc() - t0;
						   }));
}

const struct ktest_case sched_bench_cases[] = {
	KTEST_CASE(scheduler_paths),
	{},
};

} // namespace

KTEST_SUITE(sched_bench, sched_bench_cases);
