/*
 * The real-time class's place in the class order. Its queues, its policies
 * and its bandwidth arrive with the real-time scheduler; until then no
 * task is ever of this class, so it never has anything to offer.
 */
#include <vatok/sched/task.h>

#include "sched.h"

static struct task_struct *pick_task_rt(struct rq *rq)
{
	return nullptr;
}

static int balance_rt(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	return 0;
}

static int select_task_rq_rt(struct task_struct *p, int cpu, int flags)
{
	return (int)task_cpu(p);
}

static void rt_nop(struct rq *rq)
{
}

static void put_prev_task_rt(struct rq *rq, struct task_struct *p)
{
}

static void task_tick_rt(struct rq *rq, struct task_struct *p, int queued)
{
}

__section("__rt_sched_class") __used const struct sched_class rt_sched_class = {
	.pick_next_task = pick_task_rt,
	.put_prev_task = put_prev_task_rt,
	.balance = balance_rt,
	.select_task_rq = select_task_rq_rt,
	.pick_task = pick_task_rt,
	.set_cpus_allowed = set_cpus_allowed_common,
	.task_tick = task_tick_rt,
	.update_curr = rt_nop,
};
