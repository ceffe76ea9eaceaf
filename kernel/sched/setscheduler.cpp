/*
 * Policies and priorities: how a policy and its parameters map to a
 * priority and a class, and the engine that changes them for a task,
 * with the wrappers kernel code uses to make its threads real-time or
 * normal again. Requests on behalf of user space need the credential
 * and resource-limit checks, which this build does not have yet, so they
 * are refused rather than let through unchecked.
 */
#include <uapi/vatok/sched_types.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>

#include "sched.h"

/* Kernel-internal: the frequency governor's workers; never accepted from user space. */
#define SCHED_FLAG_SUGOV 0x10000000

#define SETPARAM_POLICY (-1)

int __normal_prio(int policy, int rt_prio, int nice)
{
	if (policy == SCHED_DEADLINE)
		return -1;
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1 - rt_prio;
	return NICE_TO_PRIO(nice);
}

int task_prio(const struct task_struct *p)
{
	return p->prio - MAX_RT_PRIO;
}

static inline int task_nice(const struct task_struct *p)
{
	return PRIO_TO_NICE(p->static_prio);
}

static bool valid_policy(int policy)
{
	return policy == SCHED_NORMAL || policy == SCHED_FIFO || policy == SCHED_RR || policy == SCHED_BATCH ||
	       policy == SCHED_IDLE || policy == SCHED_DEADLINE;
}

static void __setscheduler_prio(struct task_struct *p, int prio)
{
	/* Deadline priorities never get here: the deadline policy is refused. */
	p->sched_class = rt_prio(prio) ? &rt_sched_class : &fair_sched_class;
	p->prio = prio;
}

static void __setscheduler_params(struct task_struct *p, const struct sched_attr *attr)
{
	int policy = (int)attr->sched_policy;

	if (policy == SETPARAM_POLICY)
		policy = (int)p->policy;
	p->policy = (unsigned int)policy;
	if (fair_policy(policy))
		p->static_prio = NICE_TO_PRIO(attr->sched_nice);
	p->rt_priority = attr->sched_priority;
	p->normal_prio = __normal_prio((int)p->policy, (int)p->rt_priority, task_nice(p));
	set_load_weight(p, true);
}

/* Tell the classes what changed: a class switch, or a new priority within one class. */
static void check_class_changed(struct rq *rq, struct task_struct *p, const struct sched_class *prev_class,
				int oldprio)
{
	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		if (p->sched_class->switched_to)
			p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio) {
		if (p->sched_class->prio_changed)
			p->sched_class->prio_changed(rq, p, oldprio);
	}
}

/* Whether the request leaves every parameter as it is. */
static bool sched_attr_unchanged(const struct task_struct *p, int policy, const struct sched_attr *attr)
{
	if (policy != (int)p->policy)
		return false;
	if (fair_policy(policy))
		return attr->sched_nice == task_nice(p);
	if (rt_policy(policy))
		return attr->sched_priority == p->rt_priority;
	return true;
}

/*
 * Change p's policy and parameters: 0 or a negative error, and nothing
 * changed on error. All checks come before the task's locks are taken;
 * a concurrent policy change meanwhile sends the request round again.
 * Takes p's pi_lock and run-queue lock; the caller holds neither.
 */
static int __sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, bool user, bool pi)
{
	int oldpolicy = -1, policy = (int)attr->sched_policy;
	int oldprio, newprio, queued, running;
	const struct sched_class *prev_class;
	int queue_flags = DEQUEUE_SAVE | DEQUEUE_MOVE | DEQUEUE_NOCLOCK;
	bool reset_on_fork;
	struct rq_flags rf;
	struct rq *rq;

	BUG_ON(pi && in_interrupt());
recheck:
	if (policy < 0) {
		reset_on_fork = p->sched_reset_on_fork;
		policy = oldpolicy = (int)p->policy;
	} else {
		reset_on_fork = !!(attr->sched_flags & SCHED_FLAG_RESET_ON_FORK);
		if (!valid_policy(policy))
			return -EINVAL;
	}
	if (attr->sched_flags & ~(u64)(SCHED_FLAG_ALL | SCHED_FLAG_SUGOV))
		return -EINVAL;
	if (attr->sched_priority > MAX_RT_PRIO - 1)
		return -EINVAL;
	/* No deadline class in this build: no deadline parameters can be admitted. */
	if (policy == SCHED_DEADLINE)
		return -EINVAL;
	if (rt_policy(policy) != (attr->sched_priority != 0))
		return -EINVAL;
	if (fair_policy(policy) && (attr->sched_nice < MIN_NICE || attr->sched_nice > MAX_NICE))
		return -EINVAL;
	/* Without credentials and resource limits nothing can vouch for a user request. */
	if (user)
		return -EPERM;
	if (attr->sched_flags & SCHED_FLAG_UTIL_CLAMP)
		return -EOPNOTSUPP;

	rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);

	if (p == rq->stop) {
		task_rq_unlock(rq, p, &rf);
		return -EINVAL;
	}
	if (sched_attr_unchanged(p, policy, attr)) {
		p->sched_reset_on_fork = reset_on_fork;
		task_rq_unlock(rq, p, &rf);
		return 0;
	}
	if (unlikely(oldpolicy != -1 && oldpolicy != (int)p->policy)) {
		policy = oldpolicy = -1;
		task_rq_unlock(rq, p, &rf);
		goto recheck;
	}

	/* From here on nothing fails. No real-time mutexes: nothing lends p a priority. */
	p->sched_reset_on_fork = reset_on_fork;
	oldprio = p->prio;
	newprio = __normal_prio(policy, (int)attr->sched_priority, attr->sched_nice);
	if (pi && newprio == oldprio)
		queue_flags &= ~DEQUEUE_MOVE;

	queued = task_on_rq_queued(p);
	running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, queue_flags);
	if (running)
		p->sched_class->put_prev_task(rq, p);

	prev_class = p->sched_class;
	if (!(attr->sched_flags & SCHED_FLAG_KEEP_PARAMS)) {
		__setscheduler_params(p, attr);
		__setscheduler_prio(p, newprio);
	}

	if (queued) {
		/* A task that lost priority goes first among its new equals. */
		if (oldprio < p->prio)
			queue_flags |= ENQUEUE_HEAD;
		enqueue_task(rq, p, queue_flags);
	}
	if (running)
		p->sched_class->set_next_task(rq, p, false);

	check_class_changed(rq, p, prev_class, oldprio);
	task_rq_unlock(rq, p, &rf);
	return 0;
}

/* The older calls' form: policy and priority, nice kept, reset-on-fork as a policy bit. */
static int _sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param, bool check)
{
	struct sched_attr attr = {};

	attr.sched_policy = (u32)policy;
	attr.sched_priority = (u32)param->sched_priority;
	attr.sched_nice = task_nice(p);
	if (policy >= 0 && (policy & SCHED_RESET_ON_FORK)) {
		attr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
		policy &= ~SCHED_RESET_ON_FORK;
		attr.sched_policy = (u32)policy;
	}
	return __sched_setscheduler(p, &attr, check, true);
}

int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	return _sched_setscheduler(p, policy, param, false);
}

int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, false, true);
}

void sched_set_fifo(struct task_struct *p)
{
	struct sched_param sp = { .sched_priority = MAX_RT_PRIO / 2 };

	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

void sched_set_fifo_low(struct task_struct *p)
{
	struct sched_param sp = { .sched_priority = 1 };

	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

void sched_set_normal(struct task_struct *p, int nice)
{
	struct sched_attr attr = {};

	attr.sched_policy = SCHED_NORMAL;
	attr.sched_nice = nice;
	WARN_ON_ONCE(sched_setattr_nocheck(p, &attr) != 0);
}
