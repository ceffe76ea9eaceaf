/*
 * Per-entity load tracking: decaying sums of how long an entity or a
 * queue was runnable, running and how heavy it was, over periods of 1024
 * units of 1024 ns, with a decay of one half every 32 periods. Pure
 * arithmetic on the records; the callers hold the owning queue's lock.
 */
#ifndef _KERNEL_SCHED_PELT_H
#define _KERNEL_SCHED_PELT_H

#include <vatok/types.h>

#define LOAD_AVG_PERIOD 32
#define LOAD_AVG_MAX 47742
#define PELT_MIN_DIVIDER (LOAD_AVG_MAX - 1024)
#define UTIL_AVG_UNCHANGED 0x80000000U
#define UTIL_EST_WEIGHT_SHIFT 2
#define UTIL_EST_MARGIN (1024 / 100)

struct util_est {
	u32 enqueued;
	u32 ewma;
};

/*
 * The sums are 64 bits wide, also util_sum: a queue adds the sums of all
 * its entities, and 88 always-running tasks already pass 2^32.
 */
struct sched_avg {
	u64 last_update_time;
	u64 load_sum;
	u64 runnable_sum;
	u64 util_sum;
	u32 period_contrib;
	unsigned long load_avg;
	unsigned long runnable_avg;
	unsigned long util_avg;
	struct util_est util_est;
};

extern const u32 runnable_avg_yN_inv[LOAD_AVG_PERIOD];

u64 decay_load(u64 val, u64 n);
u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3);
/* Accrues now - last_update_time; 1 when a period boundary was crossed. */
int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load, unsigned long runnable, int running);
void ___update_load_avg(struct sched_avg *sa, unsigned long load);

static inline u32 get_pelt_divider(const struct sched_avg *avg)
{
	return PELT_MIN_DIVIDER + avg->period_contrib;
}

/*
 * Folding entities out of a queue: subtract an average and its sum, never
 * below zero, and keep the sum at least avg * PELT_MIN_DIVIDER so that
 * rounding cannot leave a zero sum under a non-zero average. Full width.
 */
void pelt_sub_avg(unsigned long *avg, u64 *sum, unsigned long avg_delta, u64 sum_delta);

/* The share of a queue's load already given to its group; 1 when the group's sum changed. */
bool tg_load_avg_should_update(long load_avg, long contrib);

/* A new task's starting utilization on a queue with the given averages. */
unsigned long pelt_initial_util(unsigned long cfs_util_avg, unsigned long cfs_load_avg, unsigned long weight);

/* The task's utilization estimate after a sleep: 1 when it changed. */
bool util_est_next(struct util_est *ue, unsigned long task_util, unsigned long capacity_orig, bool fastup);

#endif /* _KERNEL_SCHED_PELT_H */
