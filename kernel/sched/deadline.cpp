/*
 * The deadline class's place in the class order. Its entities, admission
 * control and placement arrive with the deadline scheduler; until then no
 * task is ever of this class, so it never has anything to offer.
 */
#include <vatok/sched/task.h>

#include "sched.h"

static struct task_struct *pick_task_dl(struct rq *rq)
{
	return nullptr;
}

static int balance_dl(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	return 0;
}

static int select_task_rq_dl(struct task_struct *p, int cpu, int flags)
{
	return (int)task_cpu(p);
}

static void dl_nop(struct rq *rq)
{
}

static void put_prev_task_dl(struct rq *rq, struct task_struct *p)
{
}

static void task_tick_dl(struct rq *rq, struct task_struct *p, int queued)
{
}

__section("__dl_sched_class") __used const struct sched_class dl_sched_class = {
	.pick_next_task = pick_task_dl,
	.put_prev_task = put_prev_task_dl,
	.balance = balance_dl,
	.select_task_rq = select_task_rq_dl,
	.pick_task = pick_task_dl,
	.set_cpus_allowed = set_cpus_allowed_common,
	.task_tick = task_tick_dl,
	.update_curr = dl_nop,
};
