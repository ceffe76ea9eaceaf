/*
 * Tree RCU callbacks: queuing with call_rcu, waiting for a grace period
 * with synchronize_rcu, waiting for every callback queued so far with
 * rcu_barrier, and RCU core processing, the per-CPU softirq work that
 * reports quiescent states, requests grace periods for new callbacks and
 * invokes the ones whose grace period has ended.
 *
 * A CPU's list changes only on that CPU with interrupts off, under its
 * leaf lock (acceleration, advancing), or under barrier_lock for a CPU
 * that is offline. Callbacks run with interrupts on and bottom halves off.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <asm/irqflags.h>
#include <vatok/bug.h>
#include <vatok/completion.h>
#include <vatok/context_tracking_state.h>
#include <vatok/cpumask.h>
#include <vatok/interrupt.h>
#include <vatok/jiffies.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/rcupdate.h>
#include <vatok/rcupdate_wait.h>
#include <vatok/rcutree.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>
#include <vatok/smpboot.h>
#include <vatok/spinlock.h>

#include "rcu.h"
#include "tree.h"

long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);

u64 local_clock(void);

/* Wake this CPU's core-processing thread unless it is the caller or yields to others. */
static void invoke_rcu_core_kthread(void)
{
	unsigned long flags;
	struct rcu_data *rdp;
	struct task_struct *t;

	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	WRITE_ONCE(rdp->rcu_cpu_has_work, 1);
	t = rdp->rcu_cpu_kthread_task;
	if (t && t != get_current() &&
	    (READ_ONCE(rdp->rcu_cpu_kthread_status) != RCU_KTHREAD_YIELDING || is_idle_task(get_current())))
		wake_up_process(t);
	local_irq_restore(flags);
}

/* Request core processing on the running CPU. */
void invoke_rcu_core(void)
{
	if (!cpu_online(smp_processor_id()))
		return;
	if (use_softirq)
		raise_softirq(RCU_SOFTIRQ);
	else
		invoke_rcu_core_kthread();
}

/* Update the running CPU's overload bit if its count crossed the threshold. */
static void check_cb_ovld(struct rcu_data *rdp)
{
	struct rcu_node *const rnp = rdp->mynode;

	if (qovld_calc <= 0 ||
	    ((rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc) == !!(READ_ONCE(rnp->cbovldmask) & rdp->grpmask)))
		return;
	raw_spin_lock(&rnp->lock);
	check_cb_ovld_locked(rdp, rnp);
	raw_spin_unlock(&rnp->lock);
}

/*
 * After queuing: push the grace period along when this CPU's list has
 * grown by qhimark since the last check. Interrupts off.
 */
static void __call_rcu_core(struct rcu_data *rdp, struct rcu_head *head, unsigned long flags)
{
	if (!rcu_is_watching())
		invoke_rcu_core();
	if (arch_irqs_disabled_flags(flags) || !cpu_online(smp_processor_id()))
		return;
	if (unlikely(rcu_segcblist_n_cbs(&rdp->cblist) > rdp->qlen_last_fqs_check + qhimark)) {
		note_gp_changes(rdp);
		if (!rcu_seq_state(READ_ONCE(rcu_state.gp_seq))) {
			rcu_accelerate_cbs_unlocked(rdp->mynode, rdp);
		} else {
			/* A grace period runs: invoke at the raised limit and press holdouts. */
			rdp->blimit = DEFAULT_MAX_RCU_BLIMIT;
			if (READ_ONCE(rcu_state.n_force_qs) == rdp->n_force_qs_snap &&
			    rcu_segcblist_first_pend_cb(&rdp->cblist) != head)
				rcu_force_quiescent_state();
			rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
			rdp->qlen_last_fqs_check = rcu_segcblist_n_cbs(&rdp->cblist);
		}
	}
}

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	unsigned long flags;
	struct rcu_data *rdp;

	WARN_ON_ONCE((unsigned long)head & (sizeof(void *) - 1));
	head->func = func;
	head->next = nullptr;
	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);

	if (unlikely(!rcu_segcblist_is_enabled(&rdp->cblist))) {
		/* Only very early boot queues on a list nobody prepared yet. */
		WARN_ON_ONCE(rcu_scheduler_active != RCU_SCHEDULER_INACTIVE);
		WARN_ON_ONCE(!rcu_is_watching());
		if (rcu_segcblist_empty(&rdp->cblist))
			rcu_segcblist_init(&rdp->cblist);
	}

	check_cb_ovld(rdp);
	rcu_segcblist_enqueue(&rdp->cblist, head);
	__call_rcu_core(rdp, head, flags);
	local_irq_restore(flags);
}

/*
 * Invoke this CPU's ready callbacks. In softirq context a batch stops
 * after blimit callbacks once the CPU has other work, and after
 * rcu_resched_ns when the batch is large.
 */
static void rcu_do_batch(struct rcu_data *rdp)
{
	long bl;
	long count = 0;
	int div;
	unsigned long flags;
	long pending;
	long tlimit = 0;
	struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
	struct rcu_head *rhp;
	const bool in_serving = in_serving_softirq();

	if (!rcu_segcblist_ready_cbs(&rdp->cblist))
		return;

	local_irq_save(flags);
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	pending = rcu_segcblist_get_seglen(&rdp->cblist, SEG_DONE);
	div = READ_ONCE(rcu_divisor);
	div = div < 0 ? 7 : div > (int)(sizeof(long) * 8 - 2) ? (int)(sizeof(long) * 8 - 2) : div;
	bl = max(rdp->blimit, pending >> div);
	if (in_serving && unlikely(bl > 100)) {
		long rrn = READ_ONCE(rcu_resched_ns);

		rrn = rrn < NSEC_PER_MSEC ? NSEC_PER_MSEC : rrn > NSEC_PER_SEC ? NSEC_PER_SEC : rrn;
		tlimit = (long)local_clock() + rrn;
	}
	rcu_segcblist_extract_done_cbs(&rdp->cblist, &rcl);
	local_irq_restore(flags);

	for (rhp = rcu_cblist_dequeue(&rcl); rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		rcu_callback_t f = rhp->func;

		count++;
		WRITE_ONCE(rhp->func, (rcu_callback_t)nullptr);
		f(rhp);

		if (in_serving) {
			/* Give way to other work once the limit is reached. */
			if (count >= bl && (test_tsk_need_resched(get_current()) || !is_idle_task(get_current())))
				break;
			if (unlikely(tlimit)) {
				/* Reading the clock is costly: only every 32 callbacks. */
				if (likely((count & 31) || (long)local_clock() < tlimit))
					continue;
				break;
			}
		} else {
			local_bh_enable();
			cond_resched();
			local_bh_disable();
		}
	}

	local_irq_save(flags);
	rdp->n_cbs_invoked += (unsigned long)count;
	rcu_segcblist_insert_done_cbs(&rdp->cblist, &rcl);
	rcu_segcblist_add_len(&rdp->cblist, -count);
	count = rcu_segcblist_n_cbs(&rdp->cblist);
	if (rdp->blimit >= DEFAULT_MAX_RCU_BLIMIT && count <= qlowmark)
		rdp->blimit = blimit;
	if (count == 0 && rdp->qlen_last_fqs_check != 0) {
		rdp->qlen_last_fqs_check = 0;
		rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	} else if (count < rdp->qlen_last_fqs_check - qhimark) {
		rdp->qlen_last_fqs_check = count;
	}
	/* These usually mean that a callback was queued twice. */
	WARN_ON_ONCE(count == 0 && !rcu_segcblist_empty(&rdp->cblist));
	WARN_ON_ONCE(count != 0 && rcu_segcblist_empty(&rdp->cblist));
	WARN_ON_ONCE(count == 0 && rcu_segcblist_n_segment_cbs(&rdp->cblist) != 0);
	WARN_ON_ONCE(!rcu_segcblist_empty(&rdp->cblist) && rcu_segcblist_n_segment_cbs(&rdp->cblist) == 0);
	local_irq_restore(flags);
}

/* One pass of core processing on the running CPU. */
void rcu_core(void)
{
	unsigned long flags;
	struct rcu_data *rdp = raw_cpu_ptr(&rcu_data);

	if (!cpu_online(smp_processor_id()))
		return;
	WARN_ON_ONCE(!rdp->beenonline);

	rcu_check_quiescent_state(rdp);

	/* No grace period runs: request one for callbacks that wait for it. */
	if (!rcu_seq_state(READ_ONCE(rcu_state.gp_seq)) && rcu_segcblist_is_enabled(&rdp->cblist)) {
		local_irq_save(flags);
		if (!rcu_segcblist_restempty(&rdp->cblist, SEG_WAIT))
			rcu_accelerate_cbs_unlocked(rdp->mynode, rdp);
		local_irq_restore(flags);
	}

	(void)rcu_jiffies_till_stall_check();

	if (rcu_segcblist_ready_cbs(&rdp->cblist) && likely(READ_ONCE(rcu_scheduler_fully_active))) {
		rcu_do_batch(rdp);
		if (rcu_segcblist_ready_cbs(&rdp->cblist))
			invoke_rcu_core();
	}
}

void rcu_core_si(struct softirq_action *h)
{
	(void)h;
	rcu_core();
}

static int rcu_cpu_kthread_should_run(unsigned int cpu)
{
	return READ_ONCE(per_cpu_ptr(&rcu_data, (int)cpu)->rcu_cpu_has_work);
}

static void rcu_cpu_kthread_setup(unsigned int cpu)
{
	WRITE_ONCE(per_cpu_ptr(&rcu_data, (int)cpu)->rcuc_activity, jiffies);
}

static void rcu_cpu_kthread_park(unsigned int cpu)
{
	WRITE_ONCE(per_cpu_ptr(&rcu_data, (int)cpu)->rcu_cpu_kthread_status, RCU_KTHREAD_OFFCPU);
}

/*
 * Body of "rcuc/%u", run by the per-CPU thread framework while work is
 * pending: up to ten passes of core processing, then a pause of two
 * jiffies so that a flood of callbacks cannot hold the CPU for good.
 */
static void rcu_cpu_kthread(unsigned int cpu)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	char work;

	(void)cpu;
	for (int spincnt = 0; spincnt < 10; spincnt++) {
		WRITE_ONCE(rdp->rcuc_activity, jiffies);
		local_bh_disable();
		WRITE_ONCE(rdp->rcu_cpu_kthread_status, RCU_KTHREAD_RUNNING);
		local_irq_disable();
		work = rdp->rcu_cpu_has_work;
		rdp->rcu_cpu_has_work = 0;
		local_irq_enable();
		if (work)
			rcu_core();
		local_bh_enable();
		if (!READ_ONCE(rdp->rcu_cpu_has_work)) {
			WRITE_ONCE(rdp->rcu_cpu_kthread_status, RCU_KTHREAD_WAITING);
			return;
		}
	}
	WRITE_ONCE(rdp->rcu_cpu_kthread_status, RCU_KTHREAD_YIELDING);
	schedule_timeout_idle(2);
	WRITE_ONCE(rdp->rcu_cpu_kthread_status, RCU_KTHREAD_WAITING);
	WRITE_ONCE(rdp->rcuc_activity, jiffies);
}

static struct smp_hotplug_thread rcu_cpu_thread_spec = {
	.store = &rcu_data.rcu_cpu_kthread_task,
	.list = {},
	.thread_should_run = rcu_cpu_kthread_should_run,
	.thread_fn = rcu_cpu_kthread,
	.create = nullptr,
	.setup = rcu_cpu_kthread_setup,
	.cleanup = nullptr,
	.park = rcu_cpu_kthread_park,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "rcuc/%u",
};

/* The per-CPU thread framework may be missing from an image: then the softirq serves. */
extern int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread) __weak;

bool rcu_core_kthreads_possible(void)
{
	return smpboot_register_percpu_thread != nullptr;
}

int rcu_spawn_core_kthreads(void)
{
	return smpboot_register_percpu_thread(&rcu_cpu_thread_spec);
}

/*
 * With one CPU and no other task inside a reader (readers cannot block),
 * a blocking wait is itself a grace period: before the scheduler runs,
 * and until the grace-period thread exists while only the boot CPU is up.
 */
static bool rcu_blocking_is_gp(void)
{
	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE)
		return true;
	return !READ_ONCE(rcu_state.gp_kthread) && num_online_cpus() <= 1;
}

void synchronize_rcu(void)
{
	unsigned long flags;
	struct rcu_node *rnp;

	WARN_ONCE(rcu_read_lock_held() && !irqs_disabled() && preempt_count() == 0 &&
		  rcu_scheduler_active != RCU_SCHEDULER_INACTIVE,
		  "Illegal synchronize_rcu() in RCU read-side critical section");
	if (!rcu_blocking_is_gp()) {
		wait_rcu_gp(call_rcu);
		return;
	}

	/* A vacuous grace period: account for it so that polled cookies see it. */
	rcu_poll_gp_seq_start_unlocked(&rcu_state.gp_seq_polled_snap);
	rcu_poll_gp_seq_end_unlocked(&rcu_state.gp_seq_polled_snap);
	local_irq_save(flags);
	WARN_ON_ONCE(num_online_cpus() > 1);
	rcu_state.gp_seq += (1UL << RCU_SEQ_CTR_SHIFT);
	for (rnp = this_cpu_ptr(&rcu_data)->mynode; rnp; rnp = rnp->parent)
		rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
	local_irq_restore(flags);
}

/* One CPU's barrier callback ran; the last one completes the barrier. */
static void rcu_barrier_callback(struct rcu_head *rhp)
{
	(void)rhp;
	if (atomic_dec_and_test(&rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
}

/* Queue rdp's barrier callback behind its callbacks, once per barrier. barrier_lock held. */
void rcu_barrier_entrain(struct rcu_data *rdp)
{
	unsigned long gseq = READ_ONCE(rcu_state.barrier_sequence);
	unsigned long lseq = READ_ONCE(rdp->barrier_seq_snap);

	if (rcu_seq_state(lseq) || !rcu_seq_state(gseq) || rcu_seq_ctr(gseq) != rcu_seq_ctr(lseq))
		return;
	rdp->barrier_head.func = rcu_barrier_callback;
	if (rcu_segcblist_entrain(&rdp->cblist, &rdp->barrier_head))
		atomic_inc(&rcu_state.barrier_cpu_count);
	smp_store_release(&rdp->barrier_seq_snap, gseq);
}

/* Run on the CPU whose callbacks the barrier must follow, interrupts off. */
static void rcu_barrier_handler(void *cpu_in)
{
	uintptr_t cpu = (uintptr_t)cpu_in;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, (int)cpu);

	WARN_ON_ONCE(cpu != (uintptr_t)rdp->cpu);
	WARN_ON_ONCE(cpu != (uintptr_t)smp_processor_id());
	raw_spin_lock(&rcu_state.barrier_lock);
	rcu_barrier_entrain(rdp);
	raw_spin_unlock(&rcu_state.barrier_lock);
}

void rcu_barrier(void)
{
	unsigned int cpu;
	unsigned long flags;
	unsigned long gseq;
	struct rcu_data *rdp;
	unsigned long s = rcu_seq_snap(&rcu_state.barrier_sequence);

	mutex_lock(&rcu_state.barrier_mutex);
	if (rcu_seq_done(&rcu_state.barrier_sequence, s)) {
		/* Another barrier did the work meanwhile. */
		smp_mb();
		mutex_unlock(&rcu_state.barrier_mutex);
		return;
	}

	raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
	rcu_seq_start(&rcu_state.barrier_sequence);
	gseq = rcu_state.barrier_sequence;
	reinit_completion(&rcu_state.barrier_completion);
	/* Two extra counts keep an early callback from ending the barrier too soon. */
	atomic_set(&rcu_state.barrier_cpu_count, 2);
	raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);

	for_each_possible_cpu(cpu) {
		rdp = per_cpu_ptr(&rcu_data, (int)cpu);
retry:
		if (smp_load_acquire(&rdp->barrier_seq_snap) == gseq)
			continue;
		raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
		if (!rcu_segcblist_n_cbs(&rdp->cblist)) {
			WRITE_ONCE(rdp->barrier_seq_snap, gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
			continue;
		}
		if (!(READ_ONCE(rdp->mynode->qsmaskinitnext) & rdp->grpmask)) {
			/* Offline: its list cannot change under barrier_lock. */
			rcu_barrier_entrain(rdp);
			WARN_ON_ONCE(READ_ONCE(rdp->barrier_seq_snap) != gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
			continue;
		}
		raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
		if (smp_call_function_single((int)cpu, rcu_barrier_handler, (void *)(uintptr_t)cpu, 1)) {
			/* The CPU is on its way down: retry until its callbacks moved. */
			schedule_timeout_uninterruptible(1);
			goto retry;
		}
		WARN_ON_ONCE(READ_ONCE(rdp->barrier_seq_snap) != gseq);
	}

	if (atomic_sub_and_test(2, &rcu_state.barrier_cpu_count))
		complete(&rcu_state.barrier_completion);
	wait_for_completion(&rcu_state.barrier_completion);

	rcu_seq_end(&rcu_state.barrier_sequence);
	gseq = rcu_state.barrier_sequence;
	for_each_possible_cpu(cpu)
		WRITE_ONCE(per_cpu_ptr(&rcu_data, (int)cpu)->barrier_seq_snap, gseq);
	mutex_unlock(&rcu_state.barrier_mutex);
}
