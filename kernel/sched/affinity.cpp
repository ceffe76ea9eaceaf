/*
 * The affinity calls and yielding: restricting the CPUs a task may run on
 * from user space or the kernel, reading them back, and giving up the
 * processor to other runnable tasks or to one chosen task.
 */
#include <asm/syscall_wrapper.h>
#include <vatok/capability.h>
#include <vatok/cpumask.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/rcupdate.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/uaccess.h>

#include "sched.h"

/* The security modules' say over scheduling changes (security/). */
int security_task_setscheduler(struct task_struct *p);
int security_task_getscheduler(struct task_struct *p);

/* The task with thread ID pid (0: the caller) with a reference held, or null. */
static struct task_struct *find_get_task(pid_t pid)
{
	struct task_struct *p;

	rcu_read_lock();
	p = pid ? find_task_by_vpid(pid) : get_current();
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	return p;
}

/* The caller acts as the task's owner, or holds CAP_SYS_NICE over the task's namespace. */
static bool may_set_affinity(struct task_struct *p)
{
	const struct cred *cred, *pcred;
	bool ok;

	rcu_read_lock();
	cred = current_cred();
	pcred = __task_cred(p);
	ok = uid_eq(cred->euid, pcred->euid) || uid_eq(cred->euid, pcred->uid);
	if (!ok)
		ok = ns_capable(pcred->user_ns, CAP_SYS_NICE);
	rcu_read_unlock();
	return ok;
}

/* Deadline admission is per root domain; without deadline tasks in this build nothing is refused. */
static int dl_task_check_affinity(struct task_struct *p, const struct cpumask *mask)
{
	return 0;
}

static int __sched_setaffinity(struct task_struct *p, const struct cpumask *mask)
{
	cpumask_var_t cpus_allowed, new_mask;
	int retval;

	if (!alloc_cpumask_var(&cpus_allowed, GFP_KERNEL))
		return -ENOMEM;
	if (!alloc_cpumask_var(&new_mask, GFP_KERNEL)) {
		free_cpumask_var(cpus_allowed);
		return -ENOMEM;
	}

	/* Without control groups every task's cpuset holds every possible CPU. */
	cpumask_copy(cpus_allowed, cpu_possible_mask);
	cpumask_and(new_mask, mask, cpus_allowed);

	retval = dl_task_check_affinity(p, new_mask);
	if (!retval)
		retval = __set_cpus_allowed_ptr(p, new_mask, SCA_CHECK | SCA_USER);

	free_cpumask_var(new_mask);
	free_cpumask_var(cpus_allowed);
	return retval;
}

long sched_setaffinity(pid_t pid, const struct cpumask *in_mask)
{
	struct task_struct *p;
	long retval;

	p = find_get_task(pid);
	if (!p)
		return -ESRCH;

	if (p->flags & PF_NO_SETAFFINITY)
		retval = -EINVAL;
	else if (!may_set_affinity(p))
		retval = -EPERM;
	else
		retval = security_task_setscheduler(p);
	if (!retval)
		retval = __sched_setaffinity(p, in_mask);

	put_task_struct(p);
	return retval;
}

long sched_getaffinity(pid_t pid, struct cpumask *mask)
{
	struct task_struct *p;
	unsigned long flags;
	long retval;

	p = find_get_task(pid);
	if (!p)
		return -ESRCH;
	retval = security_task_getscheduler(p);
	if (!retval) {
		raw_spin_lock_irqsave(&p->pi_lock, flags);
		cpumask_and(mask, &p->cpus_mask, cpu_active_mask);
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	}
	put_task_struct(p);
	return retval;
}

SYSCALL_DEFINE3(sched_setaffinity, pid_t, pid, unsigned int, len, unsigned long __user *, user_mask_ptr)
{
	cpumask_var_t new_mask;
	long retval;

	if (!alloc_cpumask_var(&new_mask, GFP_KERNEL))
		return -ENOMEM;

	/* A short buffer names the low CPUs only; bytes past the kernel's mask are ignored. */
	if (len < cpumask_size()) {
		cpumask_clear(new_mask);
		retval = copy_from_user(new_mask, user_mask_ptr, len) ? -EFAULT : 0;
	} else {
		retval = copy_from_user(new_mask, user_mask_ptr, cpumask_size()) ? -EFAULT : 0;
	}
	if (!retval)
		retval = sched_setaffinity(pid, new_mask);
	free_cpumask_var(new_mask);
	return retval;
}

SYSCALL_DEFINE3(sched_getaffinity, pid_t, pid, unsigned int, len, unsigned long __user *, user_mask_ptr)
{
	cpumask_var_t mask;
	long ret;

	if ((unsigned long)len * 8 < nr_cpu_ids)
		return -EINVAL;
	if (len & (sizeof(unsigned long) - 1))
		return -EINVAL;

	if (!zalloc_cpumask_var(&mask, GFP_KERNEL))
		return -ENOMEM;

	ret = sched_getaffinity(pid, mask);
	if (ret == 0) {
		unsigned int retlen = len < cpumask_size() ? len : (unsigned int)cpumask_size();

		ret = copy_to_user(user_mask_ptr, mask, retlen) ? -EFAULT : (long)retlen;
	}
	free_cpumask_var(mask);
	return ret;
}

/* Give the CPU up without sleeping: the caller stays runnable. */
static void do_sched_yield(void)
{
	struct rq_flags rf;
	struct rq *rq;

	local_irq_disable();
	rq = this_rq();
	rq_lock(rq, &rf);
	rq->yld_count++;
	if (rq->curr->sched_class->yield_task)
		rq->curr->sched_class->yield_task(rq);
	rq_unlock(rq, &rf);
	local_irq_enable();
	schedule();
}

SYSCALL_DEFINE0(sched_yield)
{
	do_sched_yield();
	return 0;
}

void yield(void)
{
	__atomic_exchange_n(&get_current()->__state, TASK_RUNNING, __ATOMIC_SEQ_CST);
	do_sched_yield();
}

int yield_to(struct task_struct *p, bool preempt)
{
	struct task_struct *curr = get_current();
	struct rq *rq, *p_rq;
	unsigned long flags;
	int yielded = 0;

	local_irq_save(flags);
	rq = this_rq();

again:
	p_rq = task_rq(p);
	if (rq->nr_running == 1 && p_rq->nr_running == 1) {
		local_irq_restore(flags);
		return -ESRCH;
	}

	double_rq_lock(rq, p_rq);
	if (task_rq(p) != p_rq) {
		double_rq_unlock(rq, p_rq);
		goto again;
	}

	if (curr->sched_class->yield_to_task && p->sched_class == curr->sched_class && !task_on_cpu(p_rq, p) &&
	    READ_ONCE(p->__state) == TASK_RUNNING) {
		yielded = curr->sched_class->yield_to_task(rq, p) ? 1 : 0;
		if (yielded) {
			rq->yld_count++;
			if (preempt && rq != p_rq)
				resched_curr(p_rq);
		}
	}

	double_rq_unlock(rq, p_rq);
	local_irq_restore(flags);

	if (yielded > 0)
		schedule();
	return yielded;
}
