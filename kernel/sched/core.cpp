/*
 * The scheduler core: per-CPU run queues and their locks, the run-queue
 * clock, enqueue and dequeue through the classes, reschedule requests,
 * the wake-up path with its wake queues, the schedule path and context
 * switch, fork-time set-up of a new task, the tick and start-up.
 */
#include <asm/tlbflush.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <vatok/bug.h>
#include <vatok/completion.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/panic.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>
#include <vatok/topology.h>
#include <vatok/rcutree.h>
#include <vatok/sched/debug.h>
#include <vatok/sched/isolation.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/sched/task_stack.h>
#include <vatok/sched/wake_q.h>
#include <vatok/slab.h>
#include <vatok/smpboot.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "sched.h"

DEFINE_PER_CPU_ALIGNED(struct rq, runqueues);

int scheduler_running;

void wait_bit_init(void);
void kthread_set_per_cpu(struct task_struct *k, int cpu);
bool set_kthread_struct(struct task_struct *p);

static void preempt_set_need_resched_local(void)
{
	__atomic_fetch_and(raw_cpu_ptr(&__preempt_count), (int)~PREEMPT_NEED_RESCHED, __ATOMIC_RELAXED);
}

static void preempt_clear_need_resched_local(void)
{
	__atomic_fetch_or(raw_cpu_ptr(&__preempt_count), (int)PREEMPT_NEED_RESCHED, __ATOMIC_RELAXED);
}

static unsigned int preempt_nesting(void)
{
	return (unsigned int)preempt_count();
}

static void preempt_reset_nesting(void)
{
	unsigned int v = (unsigned int)this_cpu_read(__preempt_count);

	this_cpu_write(__preempt_count, (int)(v & PREEMPT_NEED_RESCHED));
}

/* Run-queue locks. Core scheduling never switches on in this build, so a queue's lock is its own. */
void raw_spin_rq_lock_nested(struct rq *rq, int subclass)
{
	raw_spin_lock(__rq_lockp(rq));
}

bool raw_spin_rq_trylock(struct rq *rq)
{
	return raw_spin_trylock(__rq_lockp(rq));
}

void raw_spin_rq_unlock(struct rq *rq)
{
	raw_spin_unlock(__rq_lockp(rq));
}

void rq_pin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags &= (RQCF_REQ_SKIP | RQCF_ACT_SKIP);
	rf->clock_update_flags = 0;
	WARN_ONCE(rq->balance_callback && rq->balance_callback != &balance_push_callback,
		  "rq->balance_callback && rq->balance_callback != &balance_push_callback");
}

void rq_unpin_lock(struct rq *rq, struct rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}

void rq_repin_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags |= rf->clock_update_flags;
}

void rq_lock(struct rq *rq, struct rq_flags *rf)
{
	raw_spin_rq_lock(rq);
	rq_pin_lock(rq, rf);
}

void rq_unlock(struct rq *rq, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}

void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf)
{
	local_irq_save(rf->flags);
	rq_lock(rq, rf);
}

void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf)
{
	rq_unlock(rq, rf);
	local_irq_restore(rf->flags);
}

/* The caller holds p->pi_lock, which keeps p on its queue's CPU while the loop settles. */
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		struct rq *rq = task_rq(p);

		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, rf->flags);
		struct rq *rq = task_rq(p);

		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

void __task_rq_unlock(struct rq *rq, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}

void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

/* Two queues: the lower CPU number first, so that two pairs never lock crosswise. */
void double_rq_lock(struct rq *rq1, struct rq *rq2)
{
	if (rq1->cpu > rq2->cpu) {
		struct rq *t = rq1;

		rq1 = rq2;
		rq2 = t;
	}
	raw_spin_rq_lock(rq1);
	if (__rq_lockp(rq1) != __rq_lockp(rq2))
		raw_spin_rq_lock_nested(rq2, 1);
	rq1->clock_update_flags &= (RQCF_REQ_SKIP | RQCF_ACT_SKIP);
	rq2->clock_update_flags &= (RQCF_REQ_SKIP | RQCF_ACT_SKIP);
}

void double_rq_unlock(struct rq *rq1, struct rq *rq2)
{
	if (__rq_lockp(rq1) != __rq_lockp(rq2))
		raw_spin_rq_unlock(rq2);
	raw_spin_rq_unlock(rq1);
}

void rq_clock_warn_stale(void)
{
	WARN_ONCE(1, "rq->clock_update_flags < RQCF_ACT_SKIP");
}

/* Advance the queue's clocks to now; a clock that went back changes nothing. */
void update_rq_clock(struct rq *rq)
{
	s64 delta;

	if (rq->clock_update_flags & RQCF_ACT_SKIP)
		return;
	if (sched_feat_state.warn_double_clock)
		WARN_ONCE(rq->clock_update_flags & RQCF_UPDATED, "rq->clock_update_flags & RQCF_UPDATED");
	rq->clock_update_flags |= RQCF_UPDATED;

	delta = (s64)(sched_clock_cpu(cpu_of(rq)) - rq->clock);
	if (delta < 0)
		return;
	rq->clock += (u64)delta;
	rq->clock_task += (u64)delta;
	if (rq->curr && is_idle_task(rq->curr)) {
		rq->clock_pelt = rq->clock_task;
		rq->clock_idle = rq->clock;
	} else {
		/* Every CPU runs at full capacity and full frequency here. */
		rq->clock_pelt += (u64)delta;
	}
}

void hrtick_start(struct rq *rq, u64 delay)
{
	/* The preemption tick needs high-resolution timers; HRTICK is off by default. */
}

void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & ENQUEUE_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & ENQUEUE_RESTORE) && !p->sched_info.last_queued)
		p->sched_info.last_queued = rq_clock(rq);
	p->sched_class->enqueue_task(rq, p, flags);
}

void dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & DEQUEUE_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & DEQUEUE_SAVE) && p->sched_info.last_queued) {
		u64 delta = rq_clock(rq) - p->sched_info.last_queued;

		p->sched_info.last_queued = 0;
		p->sched_info.run_delay += delta;
		rq->rq_sched_info.run_delay += delta;
	}
	p->sched_class->dequeue_task(rq, p, flags);
}

void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (task_on_rq_migrating(p))
		flags |= ENQUEUE_MIGRATED;
	enqueue_task(rq, p, flags);
	WRITE_ONCE(p->on_rq, TASK_ON_RQ_QUEUED);
}

void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	WRITE_ONCE(p->on_rq, (flags & DEQUEUE_SLEEP) ? 0 : TASK_ON_RQ_MIGRATING);
	dequeue_task(rq, p, flags);
}

void add_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running += count;
}

void sub_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running -= count;
}

/*
 * Ask rq's CPU to reschedule. Locally the flag and the inverted bit of
 * the preemption word; remotely the flag, and an interrupt unless the
 * target's idle loop polls the flag.
 */
void resched_curr(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	unsigned long old;

	if (test_tsk_need_resched(curr))
		return;

	if (cpu_of(rq) == smp_processor_id()) {
		set_tsk_thread_flag(curr, TIF_NEED_RESCHED);
		preempt_set_need_resched_local();
		return;
	}

	old = __atomic_fetch_or(&curr->thread_info.flags, _TIF_NEED_RESCHED, __ATOMIC_SEQ_CST);
	if (!(old & _TIF_POLLING_NRFLAG))
		smp_send_reschedule(cpu_of(rq));
}

void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	raw_spin_lock_irqsave(__rq_lockp(rq), rf.flags);
	if (cpu_online(cpu) || cpu == smp_processor_id())
		resched_curr(rq);
	raw_spin_unlock_irqrestore(__rq_lockp(rq), rf.flags);
}

/* A task of a higher class preempts at once; within a class the class decides. */
void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->sched_class == rq->curr->sched_class)
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	else if (sched_class_above(p->sched_class, rq->curr->sched_class))
		resched_curr(rq);

	if (task_on_rq_queued(rq->curr) && test_tsk_need_resched(rq->curr))
		rq_clock_skip_update(rq);
}

bool task_curr(const struct task_struct *p)
{
	return cpu_curr(task_cpu(p)) == p;
}

bool sched_task_on_rq(struct task_struct *p)
{
	return task_on_rq_queued(p);
}

static void __set_task_cpu(struct task_struct *p, unsigned int cpu)
{
	p->se.cfs_rq = &cpu_rq(cpu)->cfs;
	p->se.parent = nullptr;
	p->se.depth = 0;
	WRITE_ONCE(p->thread_info.cpu, cpu);
	p->wake_cpu = (int)cpu;
}

void set_task_cpu(struct task_struct *p, unsigned int new_cpu)
{
	unsigned int state = READ_ONCE(p->__state);

	WARN_ON_ONCE(state != TASK_RUNNING && state != TASK_WAKING && !p->on_rq);
	WARN_ON_ONCE(state == TASK_RUNNING && p->sched_class == &fair_sched_class &&
		     (p->on_rq && !task_on_rq_migrating(p)));
	WARN_ON_ONCE(!cpu_online((int)new_cpu));
	WARN_ON_ONCE(is_migration_disabled(p));

	if (task_cpu(p) != new_cpu) {
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p, (int)new_cpu);
		p->se.nr_migrations++;
		p->sched_migrated = 1;
	}
	__set_task_cpu(p, new_cpu);
}

/*
 * Install an affinity mask on a task that the caller keeps from running
 * meanwhile. Entering or leaving a migration-disabled section only swaps
 * the mask in force.
 */
void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask, u32 flags)
{
	if (flags & (SCA_MIGRATE_DISABLE | SCA_MIGRATE_ENABLE)) {
		p->cpus_ptr = new_mask;
		return;
	}
	cpumask_copy(&p->cpus_mask, new_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(new_mask);
}

/*
 * Whether p may be placed on cpu now. A pinned task stays where it is
 * while that CPU is online; a user task needs an active CPU; a per-CPU
 * kernel thread may use its online CPU, other kernel threads keep off a
 * CPU on its way down.
 */
bool is_cpu_allowed(struct task_struct *p, int cpu)
{
	if (!cpumask_test_cpu(cpu, p->cpus_ptr))
		return false;
	if (is_migration_disabled(p))
		return cpu_online(cpu);
	if (!(p->flags & PF_KTHREAD))
		return cpumask_test_cpu(cpu, cpu_active_mask);
	if (kthread_is_per_cpu(p))
		return cpu_online(cpu);
	if (cpumask_test_cpu(cpu, cpu_dying_mask))
		return false;
	return cpu_online(cpu);
}

/*
 * A CPU p may run on now; never fails. First a CPU of cpu's own node,
 * then any of p's CPUs; when none of them can take p (a thread bound to a
 * processor that is not up yet, or a task whose CPUs all went down), p
 * gets every possible CPU and a user task says so in the log. pi_lock
 * held.
 */
static DEFINE_RATELIMIT_STATE(fallback_rs, 5 * HZ, 10);

int select_fallback_rq(int cpu, struct task_struct *p)
{
	int nid = cpu_to_node(cpu);
	int dest;

	if (nid != NUMA_NO_NODE) {
		for_each_cpu(dest, cpumask_of_node(nid)) {
			if (is_cpu_allowed(p, dest))
				return dest;
		}
	}

	for (int pass = 0; pass < 3; pass++) {
		for_each_cpu(dest, p->cpus_ptr) {
			if (is_cpu_allowed(p, dest)) {
				if (pass && p->mm && __ratelimit(&fallback_rs))
					printk_deferred(KERN_INFO "process %d (%s) no longer affine to cpu%d\n",
							task_pid_nr(p), p->comm, cpu);
				return dest;
			}
		}
		/* No cpuset controller yet: the widening goes straight to every possible CPU. */
		do_set_cpus_allowed(p, cpu_possible_mask);
	}
	return cpu;
}

static int select_task_rq(struct task_struct *p, int cpu, int wake_flags)
{
	if (p->nr_cpus_allowed > 1 && !p->migration_disabled)
		cpu = p->sched_class->select_task_rq(p, cpu, wake_flags);
	else
		cpu = (int)cpumask_first(p->cpus_ptr);
	if (unlikely(!is_cpu_allowed(p, cpu)))
		cpu = select_fallback_rq(task_cpu(p), p);
	return cpu;
}

/* Wake queues: collected under a lock, issued after it. */
bool __wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	struct wake_q_node *expected = nullptr;

	smp_mb();
	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false, __ATOMIC_RELAXED,
					 __ATOMIC_RELAXED))
		return false;
	*head->lastp = node;
	head->lastp = &node->next;
	return true;
}

void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;

	while (node != WAKE_Q_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_q);

		node = node->next;
		WRITE_ONCE(task->wake_q.next, nullptr);
		/* The wake-up's barrier pairs with the one in __wake_q_add. */
		wake_up_process(task);
		put_task_struct(task);
	}
}

static void ttwu_do_wakeup(struct rq *rq, struct task_struct *p, int wake_flags, struct rq_flags *rf)
{
	check_preempt_curr(rq, p, wake_flags);
	WRITE_ONCE(p->__state, TASK_RUNNING);

	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, rf);
	}

	if (rq->idle_stamp) {
		s64 delta = (s64)(rq_clock(rq) - rq->idle_stamp);
		s64 max = 2 * (s64)rq->max_idle_balance_cost;
		s64 avg = (s64)rq->avg_idle;

		avg += (delta - avg) / 8;
		if (avg > max)
			avg = max;
		rq->avg_idle = (u64)avg;
		rq->wake_avg_idle = rq->avg_idle / 2;
		rq->idle_stamp = 0;
	}
}

static void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags, struct rq_flags *rf)
{
	int en_flags = ENQUEUE_WAKEUP | ENQUEUE_NOCLOCK;

	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;
	if (wake_flags & WF_MIGRATED)
		en_flags |= ENQUEUE_MIGRATED;
	else if (p->in_iowait)
		atomic_dec(&task_rq(p)->nr_iowait);
	activate_task(rq, p, en_flags);
	ttwu_do_wakeup(rq, p, wake_flags, rf);
}

/* The task was woken before it dequeued itself: it only needs its state back. */
static int ttwu_runnable(struct task_struct *p, int wake_flags)
{
	struct rq_flags rf;
	struct rq *rq;
	int ret = 0;

	rq = __task_rq_lock(p, &rf);
	if (task_on_rq_queued(p)) {
		update_rq_clock(rq);
		ttwu_do_wakeup(rq, p, wake_flags, &rf);
		ret = 1;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

static void ttwu_queue(struct task_struct *p, int cpu, int wake_flags)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags, &rf);
	rq_unlock(rq, &rf);
}

static void ttwu_stat(struct task_struct *p, int cpu, int wake_flags)
{
	struct rq *rq = this_rq();

	if (cpu == smp_processor_id())
		rq->ttwu_local++;
	rq->ttwu_count++;
}

/*
 * Wake p if its state has a bit of state: 1 when this call woke it. The
 * pi_lock orders the waker's condition store before the state read; the
 * on_cpu wait makes everything p did before sleeping visible here.
 */
int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	unsigned long flags;
	int cpu, success = 0;

	if (p == get_current()) {
		if (!(READ_ONCE(p->__state) & state))
			return 0;
		WRITE_ONCE(p->__state, TASK_RUNNING);
		ttwu_stat(p, smp_processor_id(), wake_flags);
		return 1;
	}

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	smp_mb();
	if (!(READ_ONCE(p->__state) & state))
		goto unlock;
	success = 1;

	smp_rmb();
	if (READ_ONCE(p->on_rq) && ttwu_runnable(p, wake_flags))
		goto unlock;

	WRITE_ONCE(p->__state, TASK_WAKING);

	/* Still switching out on its CPU: wait for the switch to complete. */
	while (smp_load_acquire(&p->on_cpu))
		cpu_relax();

	cpu = select_task_rq(p, p->wake_cpu, wake_flags | WF_TTWU);
	if ((unsigned int)cpu != task_cpu(p)) {
		if (p->in_iowait)
			atomic_dec(&task_rq(p)->nr_iowait);
		wake_flags |= WF_MIGRATED;
		set_task_cpu(p, (unsigned int)cpu);
	}
	ttwu_queue(p, cpu, wake_flags);
unlock:
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	if (success)
		ttwu_stat(p, (int)task_cpu(p), wake_flags);
	return success;
}

int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TASK_NORMAL, 0);
}

int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

int default_wake_function(struct wait_queue_entry *curr, unsigned mode, int wake_flags, void *key)
{
	WARN_ON_ONCE(wake_flags & ~WF_SYNC);
	return try_to_wake_up((struct task_struct *)curr->private_, mode, wake_flags);
}

/* Call func with p unable to change state: under its run-queue lock, or blocked and off its CPU. */
int task_call_func(struct task_struct *p, int (*func)(struct task_struct *, void *), void *arg)
{
	struct rq *rq = nullptr;
	unsigned int state;
	struct rq_flags rf;
	int ret;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	state = READ_ONCE(p->__state);
	smp_rmb();
	if (state == TASK_RUNNING || state == TASK_WAKING || p->on_rq)
		rq = __task_rq_lock(p, &rf);
	else
		while (smp_load_acquire(&p->on_cpu))
			cpu_relax();
	ret = func(p, arg);
	if (rq)
		__task_rq_unlock(rq, &rf);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf.flags);
	return ret;
}

struct task_struct *cpu_curr_snapshot(int cpu)
{
	struct task_struct *t;

	smp_mb();
	t = READ_ONCE(cpu_curr(cpu));
	smp_mb();
	return t;
}

/* Make a task running on another CPU enter the kernel, so that it notices new work at once. */
void kick_process(struct task_struct *p)
{
	int cpu;

	preempt_disable();
	cpu = (int)task_cpu(p);
	if (cpu != smp_processor_id() && task_curr(p))
		smp_send_reschedule(cpu);
	preempt_enable();
}

void wake_up_if_idle(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	if (!is_idle_task(READ_ONCE(rq->curr)))
		return;
	rq_lock_irqsave(rq, &rf);
	if (is_idle_task(rq->curr))
		resched_curr(rq);
	rq_unlock_irqrestore(rq, &rf);
}

/*
 * A timer was queued on an idle CPU whose tick may be stopped: make it
 * leave its idle loop, which re-evaluates the tick on the way back in. A
 * polling idle CPU sees the flag without an interrupt.
 */
void wake_up_nohz_cpu(int cpu)
{
	struct task_struct *idle;
	unsigned long old;

	if (!cpu_online((unsigned int)cpu) || cpu == smp_processor_id())
		return;
	idle = cpu_rq(cpu)->idle;
	old = __atomic_fetch_or(&idle->thread_info.flags, _TIF_NEED_RESCHED, __ATOMIC_SEQ_CST);
	if (!(old & _TIF_POLLING_NRFLAG))
		smp_send_reschedule(cpu);
}

bool cpus_share_cache(int this_cpu, int that_cpu)
{
	/* One last-level cache domain until the scheduling domains exist. */
	return true;
}

unsigned int task_get_state(struct task_struct *p)
{
	return READ_ONCE(p->__state);
}

void set_current_state(unsigned int state)
{
	__atomic_exchange_n(&get_current()->__state, state, __ATOMIC_SEQ_CST);
}

void __set_current_state(unsigned int state)
{
	WRITE_ONCE(get_current()->__state, state);
}

/*
 * Wait until p is off its CPU in match_state (0 matches any state): its
 * switch count with the top bit set, or 0 when p left that state.
 */
unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state)
{
	for (;;) {
		struct rq_flags rf;
		struct rq *rq;
		unsigned long ncsw;
		bool running, queued;

		while (task_on_cpu(task_rq(p), p)) {
			if (match_state && READ_ONCE(p->__state) != match_state)
				return 0;
			cpu_relax();
		}

		rq = task_rq_lock(p, &rf);
		running = task_on_cpu(rq, p);
		queued = task_on_rq_queued(p);
		ncsw = 0;
		if (!match_state || READ_ONCE(p->__state) == match_state)
			ncsw = p->nvcsw | (1UL << (sizeof(long) * 8 - 1));
		task_rq_unlock(rq, p, &rf);

		if (!ncsw)
			return 0;
		if (running)
			continue;
		if (queued) {
			schedule();
			continue;
		}
		return ncsw;
	}
}

/* Fork-time set-up. */
void __sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	memset(&p->sched_info, 0, sizeof(p->sched_info));
	p->wake_q.next = nullptr;
	p->migration_disabled = 0;
	p->migration_flags = 0;
	p->migration_pending = nullptr;
	p->user_cpus_ptr = nullptr;

	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.timeout = 0;
	p->rt.time_slice = (unsigned int)sched_rr_timeslice;
	p->rt.on_rq = 0;
	p->rt.on_list = 0;
}

void set_load_weight(struct task_struct *p, bool update_load)
{
	int prio = p->static_prio - MAX_RT_PRIO;
	struct load_weight *load = &p->se.load;

	if (idle_policy((int)p->policy)) {
		load->weight = scale_load(WEIGHT_IDLEPRIO);
		load->inv_weight = WMULT_IDLEPRIO;
		return;
	}
	if (update_load && p->sched_class == &fair_sched_class) {
		reweight_task(p, prio);
	} else {
		load->weight = scale_load((unsigned long)sched_prio_to_weight[prio]);
		load->inv_weight = sched_prio_to_wmult[prio];
	}
}

static int normal_prio(struct task_struct *p)
{
	return __normal_prio((int)p->policy, (int)p->rt_priority, PRIO_TO_NICE(p->static_prio));
}

/*
 * A new task inherits its parent's policy and normal priority (a boost
 * the parent holds is not inherited); the deadline policy, which has no
 * class here, falls back to the fair one. The task is marked new so that
 * no wake-up reaches it before wake_up_new_task.
 */
int sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	__sched_fork(clone_flags, p);
	p->__state = TASK_NEW;
	p->prio = get_current()->normal_prio;
	if (p->sched_reset_on_fork) {
		p->policy = SCHED_NORMAL;
		p->static_prio = NICE_TO_PRIO(0);
		p->rt_priority = 0;
		p->prio = p->normal_prio = p->static_prio;
		p->sched_reset_on_fork = 0;
	}
	if (p->policy == SCHED_DEADLINE) {
		p->policy = SCHED_NORMAL;
		p->rt_priority = 0;
		p->prio = p->static_prio;
	}
	p->prio = p->normal_prio = normal_prio(p);
	p->sched_class = rt_prio(p->prio) ? &rt_sched_class : &fair_sched_class;
	set_load_weight(p, false);

	unsigned long flags;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	__set_task_cpu(p, smp_processor_id());
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	p->on_cpu = 0;
	return 0;
}

/* Make a new task runnable for the first time. */
void wake_up_new_task(struct task_struct *p)
{
	struct rq_flags rf;
	struct rq *rq;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	WRITE_ONCE(p->__state, TASK_RUNNING);
	__set_task_cpu(p, (unsigned int)select_task_rq(p, (int)task_cpu(p), WF_FORK));
	rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	activate_task(rq, p, ENQUEUE_NOCLOCK);
	check_preempt_curr(rq, p, WF_FORK);
	task_rq_unlock(rq, p, &rf);
}

/* The schedule path. */
static void __schedule_bug(struct task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, prev->pid, preempt_nesting());
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

static void schedule_debug(struct task_struct *prev)
{
	if (*(unsigned long *)prev->stack != STACK_END_MAGIC)
		panic("corrupted stack end detected inside scheduler\n");
	if (unlikely(preempt_nesting())) {
		__schedule_bug(prev);
		preempt_reset_nesting();
	}
	this_rq()->sched_count++;
}

static void put_prev_task(struct rq *rq, struct task_struct *prev)
{
	WARN_ON_ONCE(rq->curr != prev);
	prev->sched_class->put_prev_task(rq, prev);
}

static void put_prev_task_balance(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *klass;

	for_class_range(klass, prev->sched_class, &idle_sched_class) {
		if (klass->balance(rq, prev, rf))
			break;
	}
	put_prev_task(rq, prev);
}

static struct task_struct *__pick_next_task(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *klass;
	struct task_struct *p;

	/* Everything runnable is fair: ask the fair class directly. */
	if (!sched_class_above(prev->sched_class, &fair_sched_class) && rq->nr_running == rq->cfs.h_nr_running) {
		p = pick_next_task_fair(rq, prev, rf);
		if (unlikely(p == RETRY_TASK))
			goto restart;
		if (!p) {
			put_prev_task(rq, prev);
			p = pick_next_task_idle(rq);
		}
		return p;
	}

restart:
	put_prev_task_balance(rq, prev, rf);
	for_each_class(klass) {
		p = klass->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG();
}

static void __balance_callbacks(struct rq *rq)
{
	struct balance_callback *head = rq->balance_callback;

	rq->balance_callback = nullptr;
	while (head) {
		struct balance_callback *next = head->next;
		void (*func)(struct rq *) = head->func;

		head->next = nullptr;
		func(rq);
		head = next;
	}
}

void queue_balance_callback(struct rq *rq, struct balance_callback *head, void (*func)(struct rq *rq))
{
	/* A dying queue's push callback stays alone at the head. */
	if (unlikely(head->next || rq->balance_callback == &balance_push_callback))
		return;
	head->func = func;
	head->next = rq->balance_callback;
	rq->balance_callback = head;
}

static void finish_task_switch(struct task_struct *prev)
{
	struct rq *rq = this_rq();
	unsigned int prev_state;

	if (WARN_ONCE(preempt_nesting(), "corrupted preempt_count: %s/%d/0x%x\n", get_current()->comm,
		      get_current()->pid, preempt_nesting()))
		preempt_reset_nesting();

	rq->prev_mm = nullptr;
	prev_state = READ_ONCE(prev->__state);

	/* From here another CPU may run prev. */
	smp_store_release(&prev->on_cpu, 0);

	__balance_callbacks(rq);
	raw_spin_rq_unlock(rq);
	local_irq_enable();

	if (unlikely(prev_state == TASK_DEAD)) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_stack(prev);
		put_task_struct_rcu_user(prev);
	}
}

/* The first code of a new task after its first switch in. */
void schedule_tail(struct task_struct *prev)
{
	finish_task_switch(prev);
}

static void context_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next, struct rq_flags *rf)
{
	WRITE_ONCE(next->on_cpu, 1);

	/* A kernel thread borrows the address space of the task before it. */
	if (!next->mm) {
		next->active_mm = prev->active_mm;
		if (!prev->mm)
			prev->active_mm = nullptr;
	} else {
		/* A task with its own address space runs in it. */
		switch_mm_irqs_off(prev->active_mm, next->mm, next);
	}

	rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_REQ_SKIP);
	rq_unpin_lock(rq, rf);

	switch_to(prev, next, prev);
	barrier();
	finish_task_switch(prev);
}

static __section(".sched.text") void __schedule(unsigned int sched_mode)
{
	struct task_struct *prev, *next;
	unsigned long *switch_count;
	unsigned int prev_state;
	struct rq_flags rf;
	struct rq *rq;

	rq = this_rq();
	prev = rq->curr;

	schedule_debug(prev);

	local_irq_disable();
	rcu_note_context_switch(!!(sched_mode & SM_PREEMPT));
	rq_lock(rq, &rf);
	smp_mb();

	rq->clock_update_flags <<= 1;
	update_rq_clock(rq);

	switch_count = &prev->nivcsw;
	prev_state = READ_ONCE(prev->__state);
	if (!(sched_mode & SM_PREEMPT) && prev_state) {
		if (signal_pending_state(prev_state, prev)) {
			WRITE_ONCE(prev->__state, TASK_RUNNING);
		} else {
			prev->sched_contributes_to_load = (prev_state & (TASK_UNINTERRUPTIBLE | TASK_NOLOAD | TASK_FROZEN)) ==
							  TASK_UNINTERRUPTIBLE;
			if (prev->sched_contributes_to_load)
				rq->nr_uninterruptible++;
			deactivate_task(rq, prev, DEQUEUE_SLEEP | DEQUEUE_NOCLOCK);
			if (prev->in_iowait)
				atomic_inc(&rq->nr_iowait);
		}
		switch_count = &prev->nvcsw;
	}

	next = __pick_next_task(rq, prev, &rf);
	clear_tsk_thread_flag(prev, TIF_NEED_RESCHED);
	preempt_clear_need_resched_local();
	rq->last_seen_need_resched_ns = 0;

	if (likely(prev != next)) {
		rq->nr_switches++;
		WRITE_ONCE(rq->curr, next);
		/*
		 * A pinned task switched out keeps only its CPU, so nobody moves
		 * it while it waits. Only the queue lock is held: wake-ups read
		 * the mask after prev's switch has completed.
		 */
		if (unlikely(is_migration_disabled(prev)) && prev->cpus_ptr == &prev->cpus_mask)
			__do_set_cpus_allowed(prev, sched_cpu_self_mask(cpu_of(rq)), SCA_MIGRATE_DISABLE);
		++*switch_count;
		context_switch(rq, prev, next, &rf);
	} else {
		rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_REQ_SKIP);
		rq_unpin_lock(rq, &rf);
		__balance_callbacks(rq);
		raw_spin_rq_unlock(rq);
		local_irq_enable();
	}
}

[[noreturn]] void do_task_dead(void)
{
	struct task_struct *curr = get_current();
	unsigned long flags;

	raw_spin_lock_irqsave(&curr->pi_lock, flags);
	WRITE_ONCE(curr->__state, TASK_DEAD);
	raw_spin_unlock_irqrestore(&curr->pi_lock, flags);
	curr->flags |= PF_NOFREEZE;

	__schedule(SM_NONE);
	BUG();
}

/*
 * A work-queue worker that blocks lets its pool wake another worker; one
 * that runs again counts as running once more. Preemption does not count.
 */
extern void wq_worker_sleeping(struct task_struct *task) __weak;
extern void wq_worker_running(struct task_struct *task) __weak;

static inline void sched_submit_work(struct task_struct *tsk)
{
	if (!READ_ONCE(tsk->__state))
		return;
	if ((tsk->flags & PF_WQ_WORKER) && wq_worker_sleeping) {
		preempt_disable();
		wq_worker_sleeping(tsk);
		preempt_enable();
	}
}

static inline void sched_update_worker(struct task_struct *tsk)
{
	if ((tsk->flags & PF_WQ_WORKER) && wq_worker_running)
		wq_worker_running(tsk);
}

__section(".sched.text") void schedule(void)
{
	struct task_struct *tsk = get_current();

	sched_submit_work(tsk);
	do {
		__schedule(SM_NONE);
	} while (test_tsk_need_resched(tsk));
	sched_update_worker(tsk);
}

__section(".sched.text") void schedule_idle(void)
{
	WARN_ON_ONCE(get_current()->__state);
	do {
		__schedule(SM_NONE);
	} while (test_tsk_need_resched(get_current()));
}

__section(".sched.text") void schedule_preempt_disabled(void)
{
	schedule();
}

__section(".sched.text") void preempt_schedule_irq(void)
{
	BUG_ON(preempt_nesting() || !irqs_disabled());
	do {
		local_irq_enable();
		__schedule(SM_PREEMPT);
		local_irq_disable();
	} while (test_tsk_need_resched(get_current()));
}

/* A voluntary preemption point: 1 when it scheduled. */
int __cond_resched(void)
{
	if ((unsigned int)this_cpu_read(__preempt_count) == 0) {
		do {
			__schedule(SM_PREEMPT);
		} while (test_tsk_need_resched(get_current()));
		return 1;
	}
	rcu_all_qs();
	return 0;
}

int _cond_resched(void)
{
	return __cond_resched();
}

void cond_resched(void)
{
	(void)__cond_resched();
}

int __cond_resched_lock(spinlock_t *lock)
{
	if ((unsigned int)this_cpu_read(__preempt_count) == 0) {
		spin_unlock(lock);
		if (!__cond_resched())
			cpu_relax();
		spin_lock(lock);
		return 1;
	}
	return 0;
}

int io_schedule_prepare(void)
{
	struct task_struct *curr = get_current();
	int old_iowait = curr->in_iowait;

	curr->in_iowait = 1;
	return old_iowait;
}

void io_schedule_finish(int token)
{
	get_current()->in_iowait = token;
}

void io_schedule(void)
{
	int token = io_schedule_prepare();

	schedule();
	io_schedule_finish(token);
}

long io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);

	io_schedule_finish(token);
	return ret;
}

const char *current_comm(void)
{
	return get_current()->comm;
}

/* The tick and the queries. */
void scheduler_tick(void)
{
	int cpu = smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *curr = rq->curr;
	struct rq_flags rf;

	sched_clock_tick();
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	curr->sched_class->task_tick(rq, curr, 0);
	rq_unlock(rq, &rf);
	rq->idle_balance = (unsigned char)idle_cpu(cpu);
}

int idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	if (rq->curr != rq->idle)
		return 0;
	if (rq->nr_running)
		return 0;
	if (rq->ttwu_pending)
		return 0;
	return 1;
}

int available_idle_cpu(int cpu)
{
	return idle_cpu(cpu);
}

struct task_struct *idle_task(int cpu)
{
	return cpu_rq(cpu)->idle;
}

bool single_task_running(void)
{
	return this_rq()->nr_running == 1;
}

unsigned int nr_running(void)
{
	unsigned int i, sum = 0;

	for_each_online_cpu(i)
		sum += cpu_rq(i)->nr_running;
	return sum;
}

unsigned long long nr_context_switches(void)
{
	unsigned int i;
	unsigned long long sum = 0;

	for_each_possible_cpu(i)
		sum += cpu_rq(i)->nr_switches;
	return sum;
}

unsigned int nr_iowait_cpu(int cpu)
{
	return (unsigned int)atomic_read(&cpu_rq(cpu)->nr_iowait);
}

unsigned int nr_iowait(void)
{
	unsigned int i, sum = 0;

	for_each_possible_cpu(i)
		sum += nr_iowait_cpu((int)i);
	return sum;
}

/* The task's run time, including what the running task has not been charged yet. */
unsigned long long task_sched_runtime(struct task_struct *p)
{
	struct rq_flags rf;
	struct rq *rq;
	u64 ns;

	if (!p->on_cpu || !task_on_rq_queued(p))
		return p->se.sum_exec_runtime;

	rq = task_rq_lock(p, &rf);
	if (task_current(rq, p) && task_on_rq_queued(p)) {
		update_rq_clock(rq);
		p->sched_class->update_curr(rq);
	}
	ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

extern "C" char __sched_text_start[], __sched_text_end[];

int in_sched_functions(unsigned long addr)
{
	return addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end;
}

/* Start-up. */
void init_idle(struct task_struct *idle, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	__sched_fork(0, idle);

	raw_spin_lock_irqsave(&idle->pi_lock, flags);
	raw_spin_rq_lock(rq);

	idle->__state = TASK_RUNNING;
	idle->se.exec_start = sched_clock();
	idle->flags |= PF_KTHREAD | PF_NO_SETAFFINITY;
	kthread_set_per_cpu(idle, cpu);
	cpumask_clear(&idle->cpus_mask);
	cpumask_set_cpu((unsigned int)cpu, &idle->cpus_mask);
	idle->cpus_ptr = &idle->cpus_mask;
	idle->nr_cpus_allowed = 1;
	__set_task_cpu(idle, (unsigned int)cpu);

	rq->idle = idle;
	rq->curr = idle;
	idle->on_rq = TASK_ON_RQ_QUEUED;
	idle->on_cpu = 1;

	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&idle->pi_lock, flags);

	per_cpu(__preempt_count, cpu) = (int)PREEMPT_NEED_RESCHED;
	idle->sched_class = &idle_sched_class;
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

/*
 * The root group's per-CPU pointer arrays. Nothing hangs below the root
 * group in this build, but the arrays are what its queues are found by.
 */
struct task_group_root {
	struct sched_entity **se;
	struct cfs_rq **cfs_rq;
	unsigned long shares;
};
static struct task_group_root root_task_group;

DEFINE_PER_CPU(cpumask_t, cpu_self_mask);

static void init_rq(struct rq *rq, int cpu)
{
	cpumask_clear(per_cpu_ptr(&cpu_self_mask, cpu));
	cpumask_set_cpu((unsigned int)cpu, per_cpu_ptr(&cpu_self_mask, cpu));
	raw_spin_lock_init(&rq->__lock);
	rq->nr_running = 0;
	init_cfs_rq(&rq->cfs);
	rq->cfs.rq = rq;
	init_rt_rq(&rq->rt);
	INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
	rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
	root_task_group.cfs_rq[cpu] = &rq->cfs;
	root_task_group.se[cpu] = nullptr;
	rq->cpu_capacity = rq->cpu_capacity_orig = SCHED_CAPACITY_SCALE;
	rq->balance_callback = nullptr;
	rq->cpu = cpu;
	rq->online = 0;
	rq->idle_stamp = 0;
	rq->avg_idle = 2ULL * sysctl_sched_migration_cost;
	rq->wake_avg_idle = rq->avg_idle;
	rq->max_idle_balance_cost = sysctl_sched_migration_cost;
	INIT_LIST_HEAD(&rq->cfs_tasks);
	atomic_set(&rq->nr_iowait, 0);
	rq->core = rq;
}

void __init sched_init(void)
{
	void *ptr;
	int i;

	/* Class comparison is address comparison: the tables must lie in order. */
	if (&stop_sched_class + 1 != &dl_sched_class || &dl_sched_class + 1 != &rt_sched_class ||
	    &rt_sched_class + 1 != &fair_sched_class || &fair_sched_class + 1 != &idle_sched_class ||
	    __sched_class_highest != &stop_sched_class || __sched_class_lowest != &idle_sched_class + 1)
		panic("sched_init: scheduling classes are not laid out in order\n");

	wait_bit_init();

	/*
	 * Every run queue is found through these arrays from the first
	 * enqueue on: without them the boot cannot go on.
	 */
	ptr = kzalloc(2 * nr_cpu_ids * sizeof(void **), GFP_NOWAIT);
	if (!ptr)
		panic("sched_init: cannot allocate the root task group's %u per-CPU pointers\n", 2 * nr_cpu_ids);
	root_task_group.se = (struct sched_entity **)ptr;
	root_task_group.cfs_rq = (struct cfs_rq **)ptr + nr_cpu_ids;
	root_task_group.shares = NICE_0_LOAD;

	for_each_possible_cpu(i)
		init_rq(cpu_rq(i), i);

	set_load_weight(&init_task, false);
	/* The boot stack's lowest word guards it like every other task's. */
	*(unsigned long *)init_task.stack = STACK_END_MAGIC;

	WARN_ON(!set_kthread_struct(get_current()));
	init_idle(get_current(), smp_processor_id());
	idle_thread_set_boot_cpu();

	cpu_rq(smp_processor_id())->online = 1;
	init_sched_fair_class();
	scheduler_running = 1;
	housekeeping_init();
}
