/*
 * Weighted time of the fair class: the weight tables, the division-free
 * scaling of run time by weight, periods and slices, the timeline order
 * and where a new or waking entity is placed. Pure functions of the
 * entity and fair-queue records, called under the run-queue lock.
 */
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>

#include "sched.h"

/*
 * Nice levels are multiplicative, about 1.25 per step, so that one nice
 * step moves about 10% of the CPU between two competing tasks.
 */
const int sched_prio_to_weight[40] = {
	/* -20 */ 88761, 71755, 56483, 46273, 36291,
	/* -15 */ 29154, 23254, 18705, 14949, 11916,
	/* -10 */ 9548,  7620,  6100,  4904,  3906,
	/*  -5 */ 3121,  2501,  1991,  1586,  1277,
	/*   0 */ 1024,  820,   655,   526,   423,
	/*   5 */ 335,   272,   215,   172,   137,
	/*  10 */ 110,   87,    70,    56,    45,
	/*  15 */ 36,    29,    23,    18,    15,
};

/* 2^32 / weight, so that a division by a weight becomes a multiplication. */
const u32 sched_prio_to_wmult[40] = {
	/* -20 */ 48388,     59856,     76040,     92818,     118348,
	/* -15 */ 147320,    184698,    229616,    287308,    360437,
	/* -10 */ 449829,    563644,    704093,    875809,    1099582,
	/*  -5 */ 1376151,   1717300,   2157191,   2708050,   3363326,
	/*   0 */ 4194304,   5237765,   6557202,   8165337,   10153587,
	/*   5 */ 12820798,  15790321,  19976592,  24970740,  31350126,
	/*  10 */ 39045157,  49367440,  61356676,  76695844,  95443717,
	/*  15 */ 119304647, 148102320, 186737708, 238609294, 286331153,
};

unsigned int sysctl_sched_latency = 6000000U;
unsigned int normalized_sysctl_sched_latency = 6000000U;
unsigned int sysctl_sched_min_granularity = 750000U;
unsigned int normalized_sysctl_sched_min_granularity = 750000U;
unsigned int sysctl_sched_idle_min_granularity = 750000U;
unsigned int sysctl_sched_wakeup_granularity = 1000000U;
unsigned int normalized_sysctl_sched_wakeup_granularity = 1000000U;
unsigned int sched_nr_latency = 8;
unsigned int sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
unsigned int sysctl_sched_migration_cost = 500000U;
unsigned int sysctl_sched_child_runs_first;

struct sched_features_state sched_feat_state = {
	.gentle_fair_sleepers = true,
	.start_debit = true,
	.next_buddy = false,
	.last_buddy = true,
	.wakeup_preemption = true,
	.hrtick = false,
	.double_tick = false,
	.alt_period = true,
	.base_slice = true,
	.ttwu_queue = true,
	.warn_double_clock = false,
};

static unsigned long scale_load_down(unsigned long w)
{
	if (!w)
		return 0;
	return max(2UL, w >> SCHED_FIXEDPOINT_SHIFT);
}

static void __update_inv_weight(struct load_weight *lw)
{
	unsigned long w;

	if (lw->inv_weight)
		return;
	w = scale_load_down(lw->weight);
	if (w >= WMULT_CONST)
		lw->inv_weight = 1;
	else if (!w)
		lw->inv_weight = WMULT_CONST;
	else
		lw->inv_weight = WMULT_CONST / w;
}

void update_load_add(struct load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}

void update_load_sub(struct load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}

void update_load_set(struct load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->inv_weight = 0;
}

/*
 * delta * weight / lw->weight without a division: the inverse weight is
 * a 32-bit fixed-point fraction, and both factors are narrowed to 32 bits
 * so that the final product fits a 128-bit intermediate with the shift.
 */
u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw)
{
	u64 fact = scale_load_down(weight);
	u32 fact_hi = (u32)(fact >> 32);
	int shift = WMULT_SHIFT;
	int fs;

	__update_inv_weight(lw);

	if (fact_hi) {
		fs = fls(fact_hi);
		shift -= fs;
		fact >>= fs;
	}

	fact = (u64)(u32)fact * lw->inv_weight;

	fact_hi = (u32)(fact >> 32);
	if (fact_hi) {
		fs = fls(fact_hi);
		shift -= fs;
		fact >>= fs;
	}

	return (u64)(((unsigned __int128)delta_exec * fact) >> shift);
}

u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (se->load.weight != NICE_0_LOAD)
		delta = __calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

/* The task that embeds a fair entity; a group entity is a caller's mistake. */
struct task_struct *task_of(struct sched_entity *se)
{
	WARN_ON_ONCE(!entity_is_task(se));
	return container_of(se, struct task_struct, se);
}

bool entity_before(const struct sched_entity *a, const struct sched_entity *b)
{
	return (s64)(a->vruntime - b->vruntime) < 0;
}

static u64 max_vruntime(u64 max_vruntime, u64 vruntime)
{
	if ((s64)(vruntime - max_vruntime) > 0)
		max_vruntime = vruntime;
	return max_vruntime;
}

static u64 min_vruntime(u64 min_vruntime, u64 vruntime)
{
	if ((s64)(vruntime - min_vruntime) < 0)
		min_vruntime = vruntime;
	return min_vruntime;
}

bool se_is_idle(struct sched_entity *se)
{
	if (entity_is_task(se))
		return idle_policy((int)task_of(se)->policy);
	return se->my_q->idle > 0;
}

int sched_idle_cfs_rq(struct cfs_rq *cfs_rq)
{
	return cfs_rq->nr_running && cfs_rq->nr_running == cfs_rq->idle_nr_running;
}

/* The base of the queue's virtual time only ever moves forward. */
void update_min_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	struct rb_node *leftmost = rb_first_cached(&cfs_rq->tasks_timeline);
	u64 vruntime = cfs_rq->min_vruntime;

	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = nullptr;
	}

	if (leftmost) {
		struct sched_entity *se = rb_entry(leftmost, struct sched_entity, run_node);

		if (!curr)
			vruntime = se->vruntime;
		else
			vruntime = min_vruntime(vruntime, se->vruntime);
	}

	cfs_rq->min_vruntime = max_vruntime(cfs_rq->min_vruntime, vruntime);
}

static bool __entity_less(struct rb_node *a, const struct rb_node *b)
{
	return entity_before(rb_entry(a, struct sched_entity, run_node),
			     rb_entry(b, const struct sched_entity, run_node));
}

/* Equal virtual times go right, so entities that tie keep their arrival order. */
void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_add_cached(&se->run_node, &cfs_rq->tasks_timeline, __entity_less);
}

void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_erase_cached(&se->run_node, &cfs_rq->tasks_timeline);
}

struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *left = rb_first_cached(&cfs_rq->tasks_timeline);

	return left ? rb_entry(left, struct sched_entity, run_node) : nullptr;
}

struct sched_entity *__pick_next_entity(struct sched_entity *se)
{
	struct rb_node *next = rb_next(&se->run_node);

	return next ? rb_entry(next, struct sched_entity, run_node) : nullptr;
}

struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *last = rb_last(&cfs_rq->tasks_timeline.rb_root);

	return last ? rb_entry(last, struct sched_entity, run_node) : nullptr;
}

/* The period in which every runnable entity should run once. */
u64 __sched_period(unsigned long nr_running)
{
	if (unlikely(nr_running > sched_nr_latency))
		return nr_running * sysctl_sched_min_granularity;
	return sysctl_sched_latency;
}

/* The wall-time share of the period that falls to se, by weight at every level. */
u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned int nr_running = cfs_rq->nr_running;
	struct sched_entity *init_se = se;
	unsigned int min_gran;
	u64 slice;

	if (sched_feat_state.alt_period)
		nr_running = rq_of(cfs_rq)->cfs.h_nr_running;

	slice = __sched_period(nr_running + !se->on_rq);

	for (; se; se = se->parent) {
		struct load_weight *load;
		struct load_weight lw;
		struct cfs_rq *qcfs_rq = cfs_rq_of(se);

		load = &qcfs_rq->load;
		if (unlikely(!se->on_rq)) {
			lw = qcfs_rq->load;
			update_load_add(&lw, se->load.weight);
			load = &lw;
		}
		slice = __calc_delta(slice, se->load.weight, load);
	}

	if (sched_feat_state.base_slice) {
		if (se_is_idle(init_se) && !sched_idle_cfs_rq(cfs_rq))
			min_gran = sysctl_sched_idle_min_granularity;
		else
			min_gran = sysctl_sched_min_granularity;
		slice = max_t(u64, slice, min_gran);
	}
	return slice;
}

u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return calc_delta_fair(sched_slice(cfs_rq, se), se);
}

/*
 * A new entity starts a virtual slice behind the queue (with START_DEBIT);
 * a waking one gets at most half a latency of credit, and is never moved
 * backwards, except after a sleep long enough that the signed comparison
 * of virtual times could have wrapped.
 */
void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial)
{
	u64 vruntime = cfs_rq->min_vruntime;
	u64 sleep_time;

	if (initial && sched_feat_state.start_debit)
		vruntime += sched_vslice(cfs_rq, se);

	if (!initial) {
		unsigned long thresh;

		if (se_is_idle(se))
			thresh = sysctl_sched_min_granularity;
		else
			thresh = sysctl_sched_latency;
		if (sched_feat_state.gentle_fair_sleepers)
			thresh >>= 1;
		vruntime -= thresh;
	}

	sleep_time = rq_of(cfs_rq)->clock_task - se->exec_start;
	if (se->exec_start != 0 && (s64)sleep_time > (1LL << 53))
		se->vruntime = vruntime;
	else
		se->vruntime = max_vruntime(se->vruntime, vruntime);
}

/* -1: se is not ahead of curr; 1: it trails by more than a wake-up granularity; else 0. */
int wakeup_preempt_entity(struct sched_entity *curr, struct sched_entity *se)
{
	s64 gran, vdiff = (s64)(curr->vruntime - se->vruntime);

	if (vdiff <= 0)
		return -1;

	gran = (s64)calc_delta_fair(sysctl_sched_wakeup_granularity, se);
	if (vdiff > gran)
		return 1;
	return 0;
}

unsigned int get_update_sysctl_factor(unsigned int online_cpus)
{
	unsigned int cpus = min(online_cpus, 8U);

	switch (sysctl_sched_tunable_scaling) {
	case SCHED_TUNABLESCALING_NONE:
		return 1;
	case SCHED_TUNABLESCALING_LINEAR:
		return cpus;
	default:
		return 1 + ilog2(cpus);
	}
}
