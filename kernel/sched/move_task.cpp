/*
 * The least form of changing a task's CPUs: install the new mask and, when
 * the task sits on a CPU outside it, move it there at once. A sleeping task
 * is placed by its next wake-up; a queued one is moved under the queue
 * locks; a running one is pushed off its CPU by that CPU's stopper, which
 * then moves it. No load balancing, no migration-disabled sections and no
 * pending-affinity bookkeeping: just enough for a per-CPU kernel thread
 * (a pool's worker) to be back on its CPU before it takes the next item.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/sched.h>
#include <vatok/stop_machine.h>

#include "sched.h"

/* A CPU of mask that p may run on now, or nr_cpu_ids. */
static unsigned int move_task_dest(struct task_struct *p, const struct cpumask *mask)
{
	const struct cpumask *usable = (p->flags & PF_KTHREAD) ? cpu_online_mask : cpu_active_mask;

	return cpumask_any_and(mask, usable);
}

/*
 * Moves the queued, not running task p from rq to dest_cpu; p->pi_lock and
 * rq's lock held, interrupts off. Returns dest_cpu's queue, locked (rq's
 * lock is dropped).
 */
static struct rq *move_queued_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p,
				   unsigned int dest_cpu)
{
	update_rq_clock(rq);
	deactivate_task(rq, p, DEQUEUE_NOCLOCK);
	set_task_cpu(p, dest_cpu);
	rq_unlock(rq, rf);

	rq = cpu_rq(dest_cpu);
	rq_lock(rq, rf);
	update_rq_clock(rq);
	activate_task(rq, p, ENQUEUE_NOCLOCK);
	check_preempt_curr(rq, p, 0);
	return rq;
}

struct move_task_arg {
	struct task_struct *task;
};

/*
 * Runs in the stopper of the CPU the task ran on, so the task is not
 * running there now. It may have gone to sleep or been moved meanwhile:
 * act only if it is still queued here outside its mask.
 */
static int move_task_cpu_stop(void *data)
{
	struct task_struct *p = ((struct move_task_arg *)data)->task;
	struct rq *rq = this_rq();
	struct rq_flags rf;
	unsigned int dest;

	raw_spin_lock_irq(&p->pi_lock);
	rq_lock(rq, &rf);
	if (task_rq(p) == rq && task_on_rq_queued(p) && !cpumask_test_cpu(task_cpu(p), p->cpus_ptr)) {
		dest = move_task_dest(p, p->cpus_ptr);
		if (dest < nr_cpu_ids)
			rq = move_queued_task(rq, &rf, p, dest);
	}
	rq_unlock(rq, &rf);
	raw_spin_unlock_irq(&p->pi_lock);
	return 0;
}

/*
 * Sets p's CPUs to new_mask and moves p onto one of them if it is
 * elsewhere. May sleep (waits for the stopper when p is running).
 * -EINVAL when no CPU of new_mask can take p now.
 */
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	struct move_task_arg arg = { p };
	struct rq_flags rf;
	unsigned int dest;
	struct rq *rq;

	rq = task_rq_lock(p, &rf);
	dest = move_task_dest(p, new_mask);
	if (dest >= nr_cpu_ids) {
		task_rq_unlock(rq, p, &rf);
		return -EINVAL;
	}
	set_cpus_allowed_common(p, new_mask, 0);
	if (cpumask_test_cpu(task_cpu(p), new_mask)) {
		task_rq_unlock(rq, p, &rf);
		return 0;
	}
	if (task_on_cpu(rq, p)) {
		unsigned int cpu = (unsigned int)cpu_of(rq);

		/* pi_lock held: a wake-up of p cannot be half done here. */
		task_rq_unlock(rq, p, &rf);
		/* Refused only when that CPU is going down: its tasks leave it anyway. */
		(void)stop_one_cpu(cpu, move_task_cpu_stop, &arg);
		return 0;
	}
	if (task_on_rq_queued(p))
		rq = move_queued_task(rq, &rf, p, dest);
	task_rq_unlock(rq, p, &rf);
	return 0;
}
