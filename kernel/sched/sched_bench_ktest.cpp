/*
 * Cycle counts of the scheduler's paths, each beside an empty loop of the
 * same count in the same boot, so that figures from different machines
 * compare as ratios: a round trip of two kernel threads waking each other
 * through completions on one CPU, and schedule() with nothing else to
 * run. `make bench` prints them.
 */
#include <asm/tsc.h>
#include <vatok/completion.h>
#include <vatok/err.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/printk.h>
#include <vatok/sched/task.h>

#define ROUND_TRIPS 5000
#define SCHEDULES 20000

namespace {

u64 empty_loop(unsigned long n)
{
	u64 t0 = rdtsc();

	for (unsigned long i = 0; i < n; i++)
		asm volatile("" : : : "memory");
	return rdtsc() - t0;
}

struct bench_pair {
	struct completion there;
	struct completion back;
	struct completion finished;
};

int bench_echo(void *arg)
{
	struct bench_pair *bp = (struct bench_pair *)arg;

	for (int i = 0; i < ROUND_TRIPS; i++) {
		wait_for_completion(&bp->there);
		complete(&bp->back);
	}
	complete(&bp->finished);
	return 0;
}

void scheduler_paths(struct ktest *test)
{
	struct bench_pair bp;
	struct task_struct *echo;

	init_completion(&bp.there);
	init_completion(&bp.back);
	init_completion(&bp.finished);
	echo = kthread_run(bench_echo, &bp, "bench-echo");
	KTEST_ASSERT_FALSE(test, IS_ERR(echo));

	u64 t0 = rdtsc();
	for (int i = 0; i < ROUND_TRIPS; i++) {
		complete(&bp.there);
		wait_for_completion(&bp.back);
	}
	u64 round_trip = rdtsc() - t0;
	wait_for_completion(&bp.finished);
	u64 round_trip_empty = empty_loop(ROUND_TRIPS);

	/* Nothing else runnable now: every call picks the caller again. */
	t0 = rdtsc();
	for (int i = 0; i < SCHEDULES; i++)
		schedule();
	u64 alone = rdtsc() - t0;
	u64 alone_empty = empty_loop(SCHEDULES);

	printk("# sched-bench: completion round trip, one CPU %llu cycles, empty loop %llu cycles per iteration x1000\n",
	       round_trip * 1000 / ROUND_TRIPS, round_trip_empty * 1000 / ROUND_TRIPS);
	printk("# sched-bench: schedule() with nothing else runnable %llu cycles, empty loop %llu cycles per iteration x1000\n",
	       alone * 1000 / SCHEDULES, alone_empty * 1000 / SCHEDULES);
}

const struct ktest_case sched_bench_cases[] = {
	KTEST_CASE(scheduler_paths),
	{},
};

} // namespace

KTEST_SUITE(sched_bench, sched_bench_cases);
