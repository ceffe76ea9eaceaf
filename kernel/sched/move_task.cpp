/*
 * Moving tasks between CPUs and the CPUs a task may use: affinity
 * changes, which chase a running task off a CPU it may no longer use with
 * that CPU's stopper; migration-disabled sections, which pin a task to
 * its CPU without disabling preemption and hold affinity changes back
 * until they end; the primitive that moves a queued task; the push
 * stopper for tasks that were pinned when a class wanted them elsewhere;
 * and the user's saved mask.
 *
 * A task moves only under its pi_lock and its queue's lock; an affinity
 * request that has to wait lives on the first waiter's stack and is
 * shared by reference with later callers, so its installer waits for
 * every sharer to let go before it returns.
 */
#include <vatok/bug.h>
#include <vatok/completion.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/smp.h>
#include <vatok/stop_machine.h>
#include <vatok/wait_bit.h>

#include "sched.h"

struct migration_arg {
	struct task_struct *task;
	int dest_cpu;
	struct set_affinity_pending *pending;
};

struct set_affinity_pending {
	refcount_t refs;
	unsigned int stop_pending;
	struct completion done;
	struct cpu_stop_work stop_work;
	struct migration_arg arg;
};

void migrate_disable(void)
{
	struct task_struct *p = get_current();

	if (p->migration_disabled) {
		p->migration_disabled++;
		return;
	}
	/* No involuntary preemption: nothing runs between these two steps. */
	this_rq()->nr_pinned++;
	p->migration_disabled = 1;
}

void migrate_enable(void)
{
	struct task_struct *p = get_current();

	if (p->migration_disabled > 1) {
		p->migration_disabled--;
		return;
	}
	if (WARN_ON_ONCE(!p->migration_disabled))
		return;

	/*
	 * The schedule path narrowed cpus_ptr while we were switched out, or
	 * an affinity change waits for the section to end: apply it now.
	 */
	if (p->cpus_ptr != &p->cpus_mask) {
		struct rq_flags rf;
		struct rq *rq = task_rq_lock(p, &rf);

		(void)__set_cpus_allowed_ptr_locked(p, &p->cpus_mask, SCA_MIGRATE_ENABLE, rq, &rf);
	}
	/* Only with cpus_ptr back on cpus_mask: fallback placement must see a whole task. */
	barrier();
	p->migration_disabled = 0;
	this_rq()->nr_pinned--;
}

/*
 * Moves the queued, not running task p from rq to new_cpu; p->pi_lock and
 * rq's lock held, rq's clock updated. Returns new_cpu's queue, locked
 * (rq's lock is dropped).
 */
struct rq *move_queued_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p, int new_cpu)
{
	deactivate_task(rq, p, DEQUEUE_NOCLOCK);
	set_task_cpu(p, (unsigned int)new_cpu);
	rq_unlock(rq, rf);

	rq = cpu_rq(new_cpu);
	rq_lock(rq, rf);
	WARN_ON_ONCE(task_cpu(p) != (unsigned int)new_cpu);
	update_rq_clock(rq);
	activate_task(rq, p, ENQUEUE_NOCLOCK);
	check_preempt_curr(rq, p, 0);
	return rq;
}

/*
 * Installs a mask through the task's class, taking p off its queue around
 * it so the class sees a consistent task. pi_lock and the queue lock held,
 * or, with SCA_MIGRATE_DISABLE, the queue lock of the CPU p runs on.
 */
void __do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask, u32 flags)
{
	struct rq *rq = task_rq(p);
	bool queued, running;

	if (flags & SCA_MIGRATE_DISABLE)
		WARN_ONCE(!p->on_cpu, "!p->on_cpu");

	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DEQUEUE_SAVE | DEQUEUE_NOCLOCK);
	if (running)
		p->sched_class->put_prev_task(rq, p);

	p->sched_class->set_cpus_allowed(p, new_mask, flags);

	if (queued)
		enqueue_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_NOCLOCK);
	if (running)
		p->sched_class->set_next_task(rq, p, false);
}

/*
 * Installs a mask with no checks and no move: for a thread that is not
 * running yet, or a fallback that widens a task's CPUs. pi_lock held, and
 * the queue lock (clock updated) when p is queued.
 */
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	__do_set_cpus_allowed(p, new_mask, 0);
}

/*
 * Runs in the stopper of the CPU it was queued on, so the task is not
 * running here now. It may have slept, woken elsewhere or moved
 * meanwhile; then the request either is already satisfied or follows
 * the task to its new CPU.
 */
static int migration_cpu_stop(void *data)
{
	struct migration_arg *arg = (struct migration_arg *)data;
	struct set_affinity_pending *pending = arg->pending;
	struct task_struct *p = arg->task;
	struct rq *rq = this_rq();
	bool complete = false;
	struct rq_flags rf;

	local_irq_save(rf.flags);
	/* Wake-ups queued to this CPU must not slip past the new mask. */
	flush_smp_call_function_queue();

	raw_spin_lock(&p->pi_lock);
	rq_lock(rq, &rf);

	if (pending)
		WARN_ON_ONCE(p->migration_pending != pending);

	if (task_rq(p) == rq) {
		if (is_migration_disabled(p))
			goto out;
		if (pending) {
			p->migration_pending = nullptr;
			complete = true;
			if (cpumask_test_cpu(task_cpu(p), &p->cpus_mask))
				goto out;
		}
		if (task_on_rq_queued(p)) {
			if (is_cpu_allowed(p, arg->dest_cpu)) {
				update_rq_clock(rq);
				rq = move_queued_task(rq, &rf, p, arg->dest_cpu);
			}
		} else {
			p->wake_cpu = arg->dest_cpu;
		}
	} else if (pending) {
		if (cpumask_test_cpu(task_cpu(p), p->cpus_ptr)) {
			p->migration_pending = nullptr;
			complete = true;
			goto out;
		}
		/* The task moved before we ran: follow it. */
		WARN_ON_ONCE(!pending->stop_pending);
		rq_unlock(rq, &rf);
		raw_spin_unlock(&p->pi_lock);
		local_irq_restore(rf.flags);
		(void)stop_one_cpu_nowait(task_cpu(p), migration_cpu_stop, &pending->arg, &pending->stop_work);
		return 0;
	}
out:
	if (pending)
		pending->stop_pending = 0;
	rq_unlock(rq, &rf);
	raw_spin_unlock(&p->pi_lock);
	local_irq_restore(rf.flags);

	if (complete)
		complete_all(&pending->done);
	return 0;
}

/* Pushes p, which a class wanted elsewhere, off this CPU; reference taken by the queuer. */
int push_cpu_stop(void *arg)
{
	struct task_struct *p = (struct task_struct *)arg;
	struct rq *lowest_rq = nullptr, *rq = this_rq();

	raw_spin_lock_irq(&p->pi_lock);
	raw_spin_rq_lock(rq);

	if (task_rq(p) != rq)
		goto out_unlock;

	if (is_migration_disabled(p)) {
		p->migration_flags |= MDF_PUSH;
		goto out_unlock;
	}
	p->migration_flags &= ~MDF_PUSH;

	if (p->sched_class->find_lock_rq)
		lowest_rq = p->sched_class->find_lock_rq(p, rq);
	if (!lowest_rq)
		goto out_unlock;

	if (task_rq(p) == rq) {
		update_rq_clock(rq);
		update_rq_clock(lowest_rq);
		deactivate_task(rq, p, DEQUEUE_NOCLOCK);
		set_task_cpu(p, (unsigned int)lowest_rq->cpu);
		activate_task(lowest_rq, p, ENQUEUE_NOCLOCK);
		resched_curr(lowest_rq);
	}
	if (__rq_lockp(lowest_rq) != __rq_lockp(rq))
		raw_spin_rq_unlock(lowest_rq);

out_unlock:
	rq->push_busy = 0;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	return 0;
}

/* The installer of a request waits here until no sharer holds it. */
static void wait_for_request_refs(struct set_affinity_pending *pending)
{
	struct wait_queue_head *wq = __var_waitqueue(&pending->refs);
	struct wait_bit_queue_entry wbq;

	init_wait_var_entry(&wbq, &pending->refs, 0);
	for (;;) {
		prepare_to_wait_event(wq, &wbq.wq_entry, TASK_UNINTERRUPTIBLE);
		if (!refcount_read(&pending->refs))
			break;
		schedule();
	}
	finish_wait(wq, &wbq.wq_entry);
}

/*
 * Moves p onto its new mask after the mask was installed; entered with
 * p's pi_lock and its queue lock held, leaves with both released. Sleeps
 * (unless called from migrate_enable) until p has left a CPU outside the
 * mask.
 */
static int affine_move_task(struct rq *rq, struct task_struct *p, struct rq_flags *rf, int dest_cpu, u32 flags)
{
	struct set_affinity_pending my_pending, *pending = nullptr;
	bool stop_pending, complete = false;

	if (cpumask_test_cpu(task_cpu(p), &p->cpus_mask)) {
		struct task_struct *push_task = nullptr;

		if ((flags & SCA_MIGRATE_ENABLE) && (p->migration_flags & MDF_PUSH) && !rq->push_busy) {
			rq->push_busy = 1;
			push_task = get_task_struct(p);
		}
		pending = p->migration_pending;
		if (pending && !pending->stop_pending) {
			p->migration_pending = nullptr;
			complete = true;
		}
		task_rq_unlock(rq, p, rf);

		if (push_task)
			(void)stop_one_cpu_nowait((unsigned int)rq->cpu, push_cpu_stop, p, &rq->push_work);
		if (complete)
			complete_all(&pending->done);
		return 0;
	}

	if (!(flags & SCA_MIGRATE_ENABLE)) {
		if (!p->migration_pending) {
			refcount_set(&my_pending.refs, 1);
			my_pending.stop_pending = 0;
			init_completion(&my_pending.done);
			my_pending.arg = (struct migration_arg){ .task = p, .dest_cpu = dest_cpu, .pending = &my_pending };
			p->migration_pending = &my_pending;
		} else {
			pending = p->migration_pending;
			refcount_inc(&pending->refs);
			/* A stopper already queued must see the latest target. */
			pending->arg.dest_cpu = dest_cpu;
		}
	}
	pending = p->migration_pending;

	if (WARN_ON_ONCE(!pending)) {
		task_rq_unlock(rq, p, rf);
		return -EINVAL;
	}

	if (task_on_cpu(rq, p) || READ_ONCE(p->__state) == TASK_WAKING) {
		stop_pending = pending->stop_pending;
		if (!stop_pending)
			pending->stop_pending = 1;
		if (flags & SCA_MIGRATE_ENABLE)
			p->migration_flags &= ~MDF_PUSH;
		task_rq_unlock(rq, p, rf);

		if (!stop_pending)
			(void)stop_one_cpu_nowait((unsigned int)cpu_of(rq), migration_cpu_stop, &pending->arg,
						  &pending->stop_work);
		/* The task itself cannot wait for its own move. */
		if (flags & SCA_MIGRATE_ENABLE)
			return 0;
	} else {
		if (!is_migration_disabled(p)) {
			if (task_on_rq_queued(p))
				rq = move_queued_task(rq, rf, p, dest_cpu);
			if (!pending->stop_pending) {
				p->migration_pending = nullptr;
				complete = true;
			}
		}
		task_rq_unlock(rq, p, rf);
		if (complete)
			complete_all(&pending->done);
	}

	wait_for_completion(&pending->done);

	if (refcount_dec_and_test(&pending->refs))
		wake_up_var(&pending->refs);

	/* The request lives in this frame: every sharer must have let go. */
	if (pending == &my_pending) {
		wait_for_request_refs(&my_pending);
		WARN_ON_ONCE(my_pending.stop_pending);
	}
	return 0;
}

int __set_cpus_allowed_ptr_locked(struct task_struct *p, const struct cpumask *new_mask, u32 flags, struct rq *rq,
				  struct rq_flags *rf)
{
	const struct cpumask *cpu_valid_mask = cpu_active_mask;
	cpumask_t *user_mask = nullptr;
	unsigned int dest_cpu;

	update_rq_clock(rq);

	if ((p->flags & PF_KTHREAD) || is_migration_disabled(p))
		cpu_valid_mask = cpu_online_mask;

	if (!(p->flags & PF_KTHREAD) && !cpumask_subset(new_mask, cpu_possible_mask))
		goto einval;
	if ((flags & SCA_CHECK) && (p->flags & PF_NO_SETAFFINITY))
		goto einval;

	if (!(flags & SCA_MIGRATE_ENABLE)) {
		if (cpumask_equal(&p->cpus_mask, new_mask)) {
			task_rq_unlock(rq, p, rf);
			return 0;
		}
		if (WARN_ON_ONCE(p == get_current() && is_migration_disabled(p) &&
				 !cpumask_test_cpu(task_cpu(p), new_mask))) {
			task_rq_unlock(rq, p, rf);
			return -EBUSY;
		}
	}

	dest_cpu = cpumask_any_and_distribute(cpu_valid_mask, new_mask);
	if (dest_cpu >= nr_cpu_ids)
		goto einval;

	__do_set_cpus_allowed(p, new_mask, flags);

	if (flags & SCA_USER) {
		user_mask = p->user_cpus_ptr;
		p->user_cpus_ptr = nullptr;
	}

	{
		int ret = affine_move_task(rq, p, rf, (int)dest_cpu, flags);

		kfree(user_mask);
		return ret;
	}

einval:
	task_rq_unlock(rq, p, rf);
	return -EINVAL;
}

int __set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask, u32 flags)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	return __set_cpus_allowed_ptr_locked(p, new_mask, flags, rq, &rf);
}

/*
 * Sets p's CPUs to new_mask and moves p onto one of them if it is
 * elsewhere. May sleep until p has left a CPU outside the mask.
 */
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask)
{
	return __set_cpus_allowed_ptr(p, new_mask, 0);
}

int dup_user_cpus_ptr(struct task_struct *dst, struct task_struct *src, int node)
{
	cpumask_t *user_mask;
	unsigned long flags;

	dst->user_cpus_ptr = nullptr;
	/* Racy: a mask that appears or goes meanwhile is caught under the lock below. */
	if (!READ_ONCE(src->user_cpus_ptr))
		return 0;

	user_mask = (cpumask_t *)kmalloc_node(cpumask_size(), GFP_KERNEL, node);
	if (!user_mask)
		return -ENOMEM;

	raw_spin_lock_irqsave(&src->pi_lock, flags);
	if (src->user_cpus_ptr) {
		cpumask_copy(user_mask, src->user_cpus_ptr);
		dst->user_cpus_ptr = user_mask;
		user_mask = nullptr;
	}
	raw_spin_unlock_irqrestore(&src->pi_lock, flags);
	kfree(user_mask);
	return 0;
}

void release_user_cpus_ptr(struct task_struct *p)
{
	kfree(p->user_cpus_ptr);
	p->user_cpus_ptr = nullptr;
}

/*
 * Restricts p to the CPUs its program can run on, saving the user's mask
 * first. Every CPU of this architecture runs every program, so the
 * restriction only ever keeps the mask; the path stays for callers that
 * ask for it.
 */
void force_compatible_cpus_allowed_ptr(struct task_struct *p)
{
	cpumask_t *saved = nullptr;
	struct rq_flags rf;
	struct rq *rq;

	if (!p->user_cpus_ptr)
		saved = (cpumask_t *)kmalloc(cpumask_size(), GFP_KERNEL);

	rq = task_rq_lock(p, &rf);
	if (saved && !p->user_cpus_ptr) {
		cpumask_copy(saved, p->cpus_ptr);
		p->user_cpus_ptr = saved;
		saved = nullptr;
	}
	if (__set_cpus_allowed_ptr_locked(p, &p->cpus_mask, 0, rq, &rf))
		WARN_ON_ONCE(set_cpus_allowed_ptr(p, cpu_possible_mask));
	kfree(saved);
}

void relax_compatible_cpus_allowed_ptr(struct task_struct *p)
{
	cpumask_t *mask = p->user_cpus_ptr;
	unsigned long flags;

	if (!mask)
		return;
	if (__set_cpus_allowed_ptr(p, mask, SCA_USER) == 0)
		return;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	mask = p->user_cpus_ptr;
	p->user_cpus_ptr = nullptr;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	kfree(mask);
}
