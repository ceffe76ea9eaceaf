/*
 * Load-tracking arithmetic: the decay of a sum over n periods, the
 * accrual of a time delta split into the end of the old period, whole
 * periods and the start of the new one, and the averages over the exact
 * largest sum at the current position in the period.
 */
#include <vatok/kernel.h>

#include "pelt.h"

/* floor((2^32 - 1) * y^n) with y^32 = 1/2. */
const u32 runnable_avg_yN_inv[LOAD_AVG_PERIOD] = {
	0xffffffff, 4202935002, 4112874772, 4024744346, 3938502374, 3854108390, 3771522795, 3690706838,
	3611622601, 3534232977, 3458501652, 3384393093, 3311872528, 3240905929, 3171459998, 3103502150,
	3037000499, 2971923841, 2908241641, 2845924020, 2784941737, 2725266178, 2666869343, 2609723833,
	2553802832, 2499080104, 2445529971, 2393127306, 2341847523, 2291666560, 2242560871, 2194507416,
};

/* val * y^n: whole half-lives are shifts, the rest one multiplication. */
u64 decay_load(u64 val, u64 n)
{
	if (unlikely(n > LOAD_AVG_PERIOD * 63))
		return 0;
	if (unlikely(n >= LOAD_AVG_PERIOD)) {
		val >>= n / LOAD_AVG_PERIOD;
		n %= LOAD_AVG_PERIOD;
	}
	return (u64)(((unsigned __int128)val * runnable_avg_yN_inv[n]) >> 32);
}

/*
 * The contribution of a delta that crossed `periods` boundaries: d1, the
 * rest of the old period, decayed by all of them; the whole periods in
 * between; d3, the unfinished new period, undecayed.
 */
u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3)
{
	u32 c1, c2, c3 = d3;

	c1 = (u32)decay_load((u64)d1, periods);
	c2 = LOAD_AVG_MAX - (u32)decay_load(LOAD_AVG_MAX, periods) - 1024;
	return c1 + c2 + c3;
}

static u32 accumulate_sum(u64 delta, struct sched_avg *sa, unsigned long load, unsigned long runnable, int running)
{
	u32 contrib = (u32)delta;
	u64 periods;

	delta += sa->period_contrib;
	periods = delta / 1024;
	if (periods) {
		sa->load_sum = decay_load(sa->load_sum, periods);
		sa->runnable_sum = decay_load(sa->runnable_sum, periods);
		sa->util_sum = decay_load(sa->util_sum, periods);
		delta %= 1024;
		if (load)
			contrib = __accumulate_pelt_segments(periods, 1024 - sa->period_contrib, (u32)delta);
	}
	sa->period_contrib = (u32)delta;

	if (load)
		sa->load_sum += (u64)load * contrib;
	if (runnable)
		sa->runnable_sum += (u64)runnable * contrib << 10;
	if (running)
		sa->util_sum += (u64)contrib << 10;
	return (u32)periods;
}

int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load, unsigned long runnable, int running)
{
	s64 delta = (s64)(now - sa->last_update_time);

	/* The clock went back (a reset): start again from now. */
	if (delta < 0) {
		sa->last_update_time = now;
		return 0;
	}
	delta >>= 10;
	if (!delta)
		return 0;
	sa->last_update_time += (u64)delta << 10;

	/* Not runnable cannot be running: this also covers a running entity being dequeued. */
	if (!load)
		runnable = running = 0;

	return accumulate_sum((u64)delta, sa, load, runnable, running) ? 1 : 0;
}

void ___update_load_avg(struct sched_avg *sa, unsigned long load)
{
	u32 divider = get_pelt_divider(sa);

	sa->load_avg = (unsigned long)((u64)load * sa->load_sum / divider);
	sa->runnable_avg = (unsigned long)(sa->runnable_sum / divider);
	sa->util_avg = (unsigned long)(sa->util_sum / divider);
}

void pelt_sub_avg(unsigned long *avg, u64 *sum, unsigned long avg_delta, u64 sum_delta)
{
	*avg = *avg > avg_delta ? *avg - avg_delta : 0;
	*sum = *sum > sum_delta ? *sum - sum_delta : 0;
	if (*sum < (u64)*avg * PELT_MIN_DIVIDER)
		*sum = (u64)*avg * PELT_MIN_DIVIDER;
}

bool tg_load_avg_should_update(long load_avg, long contrib)
{
	long delta = load_avg - contrib;

	if (delta < 0)
		delta = -delta;
	return delta > contrib / 64;
}

unsigned long pelt_initial_util(unsigned long cfs_util_avg, unsigned long cfs_load_avg, unsigned long weight)
{
	long cap = ((long)1024 - (long)cfs_util_avg) / 2;
	unsigned long util;

	if (cap <= 0)
		return 0;
	if (!cfs_util_avg)
		return (unsigned long)cap;
	util = (unsigned long)((u64)cfs_util_avg * weight / (cfs_load_avg + 1));
	return util > (unsigned long)cap ? (unsigned long)cap : util;
}

bool util_est_next(struct util_est *ue, unsigned long task_util, unsigned long capacity_orig, bool fastup)
{
	struct util_est next = *ue;
	long last, d_ewma, d_last;

	if (next.enqueued & UTIL_AVG_UNCHANGED)
		return false;
	last = (long)next.enqueued;
	next.enqueued = (u32)task_util;
	if (fastup && next.ewma < next.enqueued) {
		next.ewma = next.enqueued;
		goto store;
	}
	d_ewma = (long)next.enqueued - (long)next.ewma;
	d_last = last - (long)next.enqueued;
	if (d_ewma > -UTIL_EST_MARGIN && d_ewma < UTIL_EST_MARGIN) {
		if (d_last > -UTIL_EST_MARGIN && d_last < UTIL_EST_MARGIN)
			return false;
		goto store;
	}
	/* No idle time seen: the sample may be capped. */
	if (task_util > capacity_orig)
		return false;
	/* 32-bit: a negative step wraps back into range, since it is never below -ewma. */
	next.ewma = ((next.ewma << UTIL_EST_WEIGHT_SHIFT) + (u32)d_ewma) >> UTIL_EST_WEIGHT_SHIFT;
store:
	next.enqueued |= UTIL_AVG_UNCHANGED;
	*ue = next;
	return true;
}
