/*
 * The stop class: at most one task per CPU, that CPU's stopper thread,
 * which runs before everything else and is never preempted.
 */
#include <vatok/bug.h>
#include <vatok/sched/task.h>

#include "sched.h"

static int select_task_rq_stop(struct task_struct *p, int cpu, int flags)
{
	return (int)task_cpu(p); /* the stopper never migrates */
}

static int balance_stop(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	return rq->stop && task_on_rq_queued(rq->stop);
}

static void check_preempt_curr_stop(struct rq *rq, struct task_struct *p, int flags)
{
}

static void set_next_task_stop(struct rq *rq, struct task_struct *stop, bool first)
{
	stop->se.exec_start = rq_clock_task(rq);
}

static struct task_struct *pick_task_stop(struct rq *rq)
{
	if (!rq->stop || !task_on_rq_queued(rq->stop))
		return nullptr;
	return rq->stop;
}

static struct task_struct *pick_next_task_stop(struct rq *rq)
{
	struct task_struct *p = pick_task_stop(rq);

	if (p)
		set_next_task_stop(rq, p, true);
	return p;
}

static void enqueue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	add_nr_running(rq, 1);
}

static void dequeue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	sub_nr_running(rq, 1);
}

static void yield_task_stop(struct rq *rq)
{
	BUG();
}

/* Charge the stopper's run; a clock that went back charges nothing. */
static void put_prev_task_stop(struct rq *rq, struct task_struct *prev)
{
	struct task_struct *curr = rq->curr;
	u64 now = rq_clock_task(rq);
	s64 delta_exec = (s64)(now - curr->se.exec_start);

	if (unlikely(delta_exec < 0))
		delta_exec = 0;
	curr->se.sum_exec_runtime += (u64)delta_exec;
	curr->se.exec_start = now;
}

static void task_tick_stop(struct rq *rq, struct task_struct *curr, int queued)
{
}

static void switched_to_stop(struct rq *rq, struct task_struct *p)
{
	BUG();
}

static void prio_changed_stop(struct rq *rq, struct task_struct *p, int oldprio)
{
	BUG();
}

static void update_curr_stop(struct rq *rq)
{
}

__section("__stop_sched_class") __used const struct sched_class stop_sched_class = {
	.enqueue_task = enqueue_task_stop,
	.dequeue_task = dequeue_task_stop,
	.yield_task = yield_task_stop,
	.check_preempt_curr = check_preempt_curr_stop,
	.pick_next_task = pick_next_task_stop,
	.put_prev_task = put_prev_task_stop,
	.set_next_task = set_next_task_stop,
	.balance = balance_stop,
	.select_task_rq = select_task_rq_stop,
	.pick_task = pick_task_stop,
	.set_cpus_allowed = set_cpus_allowed_common,
	.task_tick = task_tick_stop,
	.switched_to = switched_to_stop,
	.prio_changed = prio_changed_stop,
	.update_curr = update_curr_stop,
};
