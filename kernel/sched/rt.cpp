/*
 * The real-time class: first-in-first-out and round-robin tasks by fixed
 * priority. Each CPU keeps one FIFO list per priority and a bitmap of the
 * non-empty lists, so the pick is one bit search and one list head. The
 * running task stays in its list while it runs. Moving tasks between CPUs
 * and capping the class's share of CPU time are not part of this build:
 * a real-time task stays on the CPU it last ran on (or where its affinity
 * puts it) and is never throttled.
 *
 * Everything here runs with the run-queue lock held and interrupts off.
 */
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/find.h>
#include <vatok/jiffies.h>
#include <vatok/mutex.h>
#include <vatok/sched/task.h>
#include <vatok/sysctl.h>

#include "sched.h"

/* Round-robin slice in ticks (100 ms), and the same in milliseconds as the control shows it. */
#define RR_TIMESLICE ((int)(100 * HZ / 1000))
int sched_rr_timeslice = RR_TIMESLICE;
int sysctl_sched_rr_timeslice = 100;

static DEFINE_MUTEX(rr_timeslice_mutex);

/*
 * The "sched_rr_timeslice_ms" control: any integer is accepted, and a
 * value of zero or below restores the default slice. Running tasks keep
 * what is left of their slice; the new length applies from the next
 * refill. Process context; may sleep.
 */
int sched_rr_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret;

	mutex_lock(&rr_timeslice_mutex);
	ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		if (sysctl_sched_rr_timeslice <= 0) {
			sched_rr_timeslice = RR_TIMESLICE;
			sysctl_sched_rr_timeslice = (int)jiffies_to_msecs(RR_TIMESLICE);
		} else {
			sched_rr_timeslice = (int)msecs_to_jiffies((unsigned int)sysctl_sched_rr_timeslice);
		}
	}
	mutex_unlock(&rr_timeslice_mutex);
	return ret;
}

static inline struct task_struct *rt_task_of(struct sched_rt_entity *rt_se)
{
	return container_of(rt_se, struct task_struct, rt);
}

static inline struct rq *rq_of_rt_rq(struct rt_rq *rt_rq)
{
	return container_of(rt_rq, struct rq, rt);
}

static inline int rt_se_prio(struct sched_rt_entity *rt_se)
{
	return rt_task_of(rt_se)->prio;
}

static inline unsigned int rt_se_rr_nr_running(struct sched_rt_entity *rt_se)
{
	return rt_task_of(rt_se)->policy == SCHED_RR;
}

static inline int sched_find_first_bit(const unsigned long *b)
{
	return (int)find_first_bit(b, MAX_RT_PRIO + 1);
}

void init_rt_rq(struct rt_rq *rt_rq)
{
	struct rt_prio_array *array = &rt_rq->active;

	for (int i = 0; i < MAX_RT_PRIO; i++) {
		INIT_LIST_HEAD(array->queue + i);
		__clear_bit((unsigned long)i, array->bitmap);
	}
	/* The end marker of the bit search. */
	__set_bit(MAX_RT_PRIO, array->bitmap);

	rt_rq->rt_nr_running = 0;
	rt_rq->rr_nr_running = 0;
	rt_rq->highest_prio.curr = MAX_RT_PRIO - 1;
	rt_rq->highest_prio.next = MAX_RT_PRIO - 1;
	rt_rq->rt_nr_migratory = 0;
	rt_rq->rt_nr_total = 0;
	rt_rq->overloaded = 0;
	INIT_LIST_HEAD(&rt_rq->pushable_tasks);
	rt_rq->rt_queued = 0;
	rt_rq->rt_throttled = 0;
	rt_rq->rt_time = 0;
	rt_rq->rt_runtime = 0;
	raw_spin_lock_init(&rt_rq->rt_runtime_lock);
}

/* Charge the running real-time task for the time since it was last charged. */
static void update_curr_rt(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	u64 now;
	s64 delta_exec;

	if (curr->sched_class != &rt_sched_class)
		return;
	now = rq_clock_task(rq);
	delta_exec = (s64)(now - curr->se.exec_start);
	if (delta_exec <= 0)
		return;
	curr->se.sum_exec_runtime += (u64)delta_exec;
	curr->se.exec_start = now;
}

/* Take the queue's tasks out of the run queue's count. */
static void dequeue_top_rt_rq(struct rt_rq *rt_rq, unsigned int count)
{
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (!rt_rq->rt_queued)
		return;
	BUG_ON(!rq->nr_running);
	sub_nr_running(rq, count);
	rt_rq->rt_queued = 0;
}

/* Put them back, unless the queue is throttled or empty. */
static void enqueue_top_rt_rq(struct rt_rq *rt_rq)
{
	struct rq *rq = rq_of_rt_rq(rt_rq);

	if (rt_rq->rt_queued || rt_rq->rt_throttled)
		return;
	if (rt_rq->rt_nr_running) {
		add_nr_running(rq, rt_rq->rt_nr_running);
		rt_rq->rt_queued = 1;
	}
}

static void inc_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	int prio = rt_se_prio(rt_se);

	WARN_ON(!rt_prio(prio));
	rt_rq->rt_nr_running += 1;
	rt_rq->rr_nr_running += rt_se_rr_nr_running(rt_se);
	if (prio < rt_rq->highest_prio.curr)
		rt_rq->highest_prio.curr = prio;
	rt_rq->rt_nr_total += 1;
}

static void dec_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	int prio = rt_se_prio(rt_se);

	WARN_ON(!rt_prio(prio));
	WARN_ON(!rt_rq->rt_nr_running);
	rt_rq->rt_nr_running -= 1;
	rt_rq->rr_nr_running -= rt_se_rr_nr_running(rt_se);
	if (rt_rq->rt_nr_running) {
		WARN_ON(prio < rt_rq->highest_prio.curr);
		if (prio == rt_rq->highest_prio.curr)
			rt_rq->highest_prio.curr = sched_find_first_bit(rt_rq->active.bitmap);
	} else {
		rt_rq->highest_prio.curr = MAX_RT_PRIO - 1;
	}
	rt_rq->rt_nr_total -= 1;
}

/*
 * A save/restore pair without a move (an attribute change that keeps the
 * priority) leaves the entity where it is in its list.
 */
static inline bool move_entity(unsigned int flags)
{
	return (flags & (DEQUEUE_SAVE | DEQUEUE_MOVE)) != DEQUEUE_SAVE;
}

static void __enqueue_rt_entity(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq, unsigned int flags)
{
	struct rt_prio_array *array = &rt_rq->active;
	int prio = rt_se_prio(rt_se);

	if (move_entity(flags)) {
		WARN_ON_ONCE(rt_se->on_list);
		if (flags & ENQUEUE_HEAD)
			list_add(&rt_se->run_list, array->queue + prio);
		else
			list_add_tail(&rt_se->run_list, array->queue + prio);
		__set_bit((unsigned long)prio, array->bitmap);
		rt_se->on_list = 1;
	}
	rt_se->on_rq = 1;
	inc_rt_tasks(rt_se, rt_rq);
}

static void __dequeue_rt_entity(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq, unsigned int flags)
{
	struct rt_prio_array *array = &rt_rq->active;
	int prio = rt_se_prio(rt_se);

	if (move_entity(flags)) {
		WARN_ON_ONCE(!rt_se->on_list);
		list_del_init(&rt_se->run_list);
		if (list_empty(array->queue + prio))
			__clear_bit((unsigned long)prio, array->bitmap);
		rt_se->on_list = 0;
	}
	rt_se->on_rq = 0;
	dec_rt_tasks(rt_se, rt_rq);
}

/* Take the queue's count out of nr_running and unlink the entity if it is still queued. */
static void dequeue_rt_stack(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq, unsigned int flags)
{
	dequeue_top_rt_rq(rt_rq, rt_rq->rt_nr_running);
	if (rt_se->on_rq)
		__dequeue_rt_entity(rt_se, rt_rq, flags);
}

static void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_rt_entity *rt_se = &p->rt;
	struct rt_rq *rt_rq = &rq->rt;

	if (flags & ENQUEUE_WAKEUP)
		rt_se->timeout = 0;
	dequeue_rt_stack(rt_se, rt_rq, (unsigned int)flags);
	__enqueue_rt_entity(rt_se, rt_rq, (unsigned int)flags);
	enqueue_top_rt_rq(rt_rq);
}

static void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct rt_rq *rt_rq = &rq->rt;

	update_curr_rt(rq);
	dequeue_rt_stack(&p->rt, rt_rq, (unsigned int)flags);
	enqueue_top_rt_rq(rt_rq);
}

/* Move p to the head or tail of its priority's list, if it is queued. */
static void requeue_task_rt(struct rq *rq, struct task_struct *p, int head)
{
	struct sched_rt_entity *rt_se = &p->rt;
	struct list_head *queue = rq->rt.active.queue + rt_se_prio(rt_se);

	if (!rt_se->on_rq)
		return;
	if (head)
		list_move(&rt_se->run_list, queue);
	else
		list_move_tail(&rt_se->run_list, queue);
}

/* The caller schedules; nothing is requested here. */
static void yield_task_rt(struct rq *rq)
{
	requeue_task_rt(rq, rq->curr, 0);
}

/*
 * Only a more urgent task preempts. Between equals the push machinery
 * would move one of them to another CPU; without it both stay in order.
 */
static void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->prio < rq->curr->prio)
		resched_curr(rq);
}

static struct task_struct *pick_task_rt(struct rq *rq)
{
	struct rt_prio_array *array = &rq->rt.active;
	struct list_head *queue;
	int idx;

	if (rq->rt.rt_queued <= 0)
		return nullptr;
	idx = sched_find_first_bit(array->bitmap);
	BUG_ON(idx >= MAX_RT_PRIO);
	queue = array->queue + idx;
	if (WARN_ONCE(list_empty(queue), "list_empty(queue)"))
		return nullptr;
	return rt_task_of(list_first_entry(queue, struct sched_rt_entity, run_list));
}

static void set_next_task_rt(struct rq *rq, struct task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
}

static struct task_struct *pick_next_task_rt(struct rq *rq)
{
	struct task_struct *p = pick_task_rt(rq);

	if (p)
		set_next_task_rt(rq, p, true);
	return p;
}

static void put_prev_task_rt(struct rq *rq, struct task_struct *p)
{
	update_curr_rt(rq);
}

/* Nothing to pull from other CPUs; say whether this class has work so lower classes need not look. */
static int balance_rt(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	return rq->rt.rt_queued > 0;
}

static int select_task_rq_rt(struct task_struct *p, int cpu, int flags)
{
	return cpu;
}

/*
 * The tick: charge the time and count down a round-robin slice. A slice
 * that ends puts the task behind its equals; a task alone at its
 * priority just gets a fresh slice. The run-time limit watchdog needs
 * resource limits, which kernel threads do not have: it never fires.
 */
static void task_tick_rt(struct rq *rq, struct task_struct *p, int queued)
{
	struct sched_rt_entity *rt_se = &p->rt;

	update_curr_rt(rq);

	if (p->policy != SCHED_RR)
		return;
	if (--rt_se->time_slice)
		return;
	rt_se->time_slice = (unsigned int)sched_rr_timeslice;
	if (rt_se->run_list.prev != rt_se->run_list.next) {
		requeue_task_rt(rq, p, 0);
		resched_curr(rq);
	}
}

static void switched_to_rt(struct rq *rq, struct task_struct *p)
{
	if (task_current(rq, p))
		return;
	if (task_on_rq_queued(p) && p->prio < rq->curr->prio && cpu_online((unsigned int)cpu_of(rq)))
		resched_curr(rq);
}

static void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (task_current(rq, p)) {
		/* Became less urgent than a queued task: let it run. */
		if (rq->rt.highest_prio.curr < p->prio)
			resched_curr(rq);
	} else if (p->prio < rq->curr->prio) {
		resched_curr(rq);
	}
}

static unsigned int get_rr_interval_rt(struct rq *rq, struct task_struct *task)
{
	return task->policy == SCHED_RR ? (unsigned int)sched_rr_timeslice : 0;
}

__section("__rt_sched_class") __used const struct sched_class rt_sched_class = {
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.check_preempt_curr = check_preempt_curr_rt,
	.pick_next_task = pick_next_task_rt,
	.put_prev_task = put_prev_task_rt,
	.set_next_task = set_next_task_rt,
	.balance = balance_rt,
	.select_task_rq = select_task_rq_rt,
	.pick_task = pick_task_rt,
	.set_cpus_allowed = set_cpus_allowed_common,
	.task_tick = task_tick_rt,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = get_rr_interval_rt,
	.update_curr = update_curr_rt,
};
