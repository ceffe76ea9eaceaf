/*
 * The grace-period thread ("rcu_sched") and its force-quiescent-state
 * scans. The thread sleeps until a grace period is requested, starts it,
 * then waits for the root's mask to empty, scanning the leaves for holdout
 * CPUs every few jiffies: an idle CPU is credited through its dynticks
 * counter without being disturbed, a CPU that keeps running in the kernel
 * is asked for an urgent, then a heavy quiescent state and finally made to
 * reschedule. Then it cleans up and goes back to sleep.
 *
 * Only the thread runs the scans, and it holds one leaf lock (interrupts
 * off) at a time. Anyone may ask for an immediate scan through a funnel of
 * try-locks that collapses concurrent requests into one.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/jiffies.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/rcutree.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/spinlock.h>
#include <vatok/swait.h>

#include "rcu.h"
#include "tree.h"
#include "../sched/sched.h"

long schedule_timeout_idle(long timeout);

/* A counter whose non-zero value suppresses the debug slowdowns. */
static atomic_t *rcu_gp_slow_suppress;

void rcu_gp_slow_register(atomic_t *rgssp)
{
	WARN_ON_ONCE(rcu_gp_slow_suppress);
	WRITE_ONCE(rcu_gp_slow_suppress, rgssp);
}

void rcu_gp_slow_unregister(atomic_t *rgssp)
{
	WARN_ON_ONCE(rgssp && rgssp != rcu_gp_slow_suppress && rcu_gp_slow_suppress);
	smp_store_release(&rcu_gp_slow_suppress, (atomic_t *)nullptr);
}

/*
 * Debug slowdown of a grace-period phase (the gp_*_delay parameters): sleep
 * delay jiffies once every few grace periods.
 */
void rcu_gp_slow(int delay)
{
	atomic_t *suppress = READ_ONCE(rcu_gp_slow_suppress);

	if ((suppress && atomic_read(suppress)) || delay <= 0)
		return;
	if (!(rcu_seq_ctr(READ_ONCE(rcu_state.gp_seq)) % ((unsigned long)rcu_num_nodes * 3 * (unsigned long)delay)))
		schedule_timeout_idle(delay);
}

/* A resched point of the thread between nodes. */
static void rcu_gp_resched_point(void)
{
	cond_resched();
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
}

/*
 * Sleep on gp_wq in the idle state until cond() holds or, with a timeout,
 * until it expires. The thread is the queue's only sleeper: wakers wake it
 * directly after publishing what cond() reads.
 */
static void rcu_gp_wait(bool (*cond)(void), long timeout)
{
	struct swait_queue wait = { .task = nullptr, .task_list = LIST_HEAD_INIT(wait.task_list) };

	for (;;) {
		prepare_to_swait_exclusive(&rcu_state.gp_wq, &wait, TASK_IDLE);
		if (cond())
			break;
		if (timeout < 0) {
			schedule();
			continue;
		}
		timeout = schedule_timeout(timeout);
		if (!timeout)
			break;
	}
	finish_swait(&rcu_state.gp_wq, &wait);
}

static bool rcu_gp_requested(void)
{
	return READ_ONCE(rcu_state.gp_flags) & GP_FLAG_INIT;
}

/* First-pass test: is the CPU idle now? Remembers the snapshot for later passes. */
static int dyntick_save_progress_counter(struct rcu_data *rdp)
{
	rdp->dynticks_snap = rcu_dynticks_snap(rdp->cpu);
	if (!(rdp->dynticks_snap & 0x4)) {
		rcu_gpnum_ovf(rdp->mynode, rdp);
		return 1;
	}
	return 0;
}

/* Log a CPU that owes a quiescent state although it is offline. Leaf lock held. */
static void rcu_report_offline_holdout(struct rcu_data *rdp, struct rcu_node *rnp)
{
	bool onl = rnp->qsmaskinitnext & rdp->grpmask;

	pr_info("%s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__, rnp->grplo, rnp->grphi,
		rnp->level, (long)rnp->gp_seq, (long)rnp->completedqs);
	for (struct rcu_node *rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
		pr_info("%s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx ->rcu_gp_init_mask %#lx\n",
			__func__, rnp1->grplo, rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit, rnp1->qsmaskinitnext,
			rnp1->rcu_gp_init_mask);
	pr_info("%s %d: %c online: %ld(%d) offline: %ld(%d)\n", __func__, rdp->cpu, onl ? 'o' : '.',
		(long)rdp->rcu_onl_gp_seq, rdp->rcu_onl_gp_flags, (long)rdp->rcu_ofl_gp_seq, rdp->rcu_ofl_gp_flags);
}

/*
 * Later-pass test: did the CPU pass through an extended quiescent state
 * since the first pass? If not, press it the harder the older the grace
 * period is. Leaf lock held.
 */
static int rcu_implicit_dynticks_qs(struct rcu_data *rdp)
{
	unsigned long jtsq;
	struct rcu_node *rnp = rdp->mynode;

	if (rcu_dynticks_snap(rdp->cpu) != rdp->dynticks_snap) {
		rcu_gpnum_ovf(rnp, rdp);
		return 1;
	}

	if (WARN_ON_ONCE(!(rnp->qsmaskinitnext & rdp->grpmask))) {
		/* Offline, yet still owed: treat it as quiescent. */
		rcu_report_offline_holdout(rdp, rnp);
		return 1;
	}

	jtsq = READ_ONCE(jiffies_to_sched_qs);
	if (!READ_ONCE(rdp->rcu_need_heavy_qs) &&
	    (time_after(jiffies, rcu_state.gp_start + 2 * jtsq) || time_after(jiffies, rcu_state.jiffies_resched) ||
	     rcu_state.cbovld)) {
		WRITE_ONCE(rdp->rcu_need_heavy_qs, true);
		smp_store_release(&rdp->rcu_urgent_qs, true); /* heavy before urgent */
	} else if (time_after(jiffies, rcu_state.gp_start + jtsq)) {
		WRITE_ONCE(rdp->rcu_urgent_qs, true);
	}

	/* More than half-way to a stall: make the CPU reschedule. */
	if (time_after(jiffies, rcu_state.jiffies_resched) && time_after(jiffies, READ_ONCE(rdp->last_fqs_resched) + jtsq)) {
		resched_cpu(rdp->cpu);
		WRITE_ONCE(rdp->last_fqs_resched, jiffies);
	}
	return 0;
}

/* One scan of the leaves with test f; runs only in the grace-period thread. */
static void force_qs_rnp(int (*f)(struct rcu_data *rdp))
{
	unsigned long flags;
	unsigned long mask;
	struct rcu_node *rnp;

	rcu_state.cbovld = rcu_state.cbovldnext;
	rcu_state.cbovldnext = false;
	rcu_for_each_leaf_node(rnp) {
		cond_resched();
		mask = 0;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rcu_state.cbovldnext |= !!rnp->cbovldmask;
		if (!rnp->qsmask) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			continue;
		}
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
		for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			unsigned long bit = 1UL << (cpu - rnp->grplo);
			struct rcu_data *rdp;

			if (!(rnp->qsmask & bit))
				continue;
			rdp = per_cpu_ptr(&rcu_data, cpu);
			if (f(rdp)) {
				mask |= rdp->grpmask;
				WRITE_ONCE(rdp->rcu_urgent_qs, false);
				WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
			}
		}
		if (mask)
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags); /* releases the lock */
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

/* One FQS pass of the thread. */
static void rcu_gp_fqs(bool first_time)
{
	int nr_fqs = READ_ONCE(rcu_state.nr_fqs_jiffies_stall);
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.n_force_qs, rcu_state.n_force_qs + 1);
	WARN_ON_ONCE(nr_fqs > 3);
	if (nr_fqs) {
		/* The stall clock restarts from a fresh jiffies value after a reset. */
		if (nr_fqs == 1)
			WRITE_ONCE(rcu_state.jiffies_stall, jiffies + (unsigned long)rcu_jiffies_till_stall_check());
		WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, --nr_fqs);
	}

	if (first_time)
		force_qs_rnp(dyntick_save_progress_counter);
	else
		force_qs_rnp(rcu_implicit_dynticks_qs);

	if (READ_ONCE(rcu_state.gp_flags) & GP_FLAG_FQS) {
		raw_spin_lock_irq(&rnp->lock);
		WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) & ~GP_FLAG_FQS);
		raw_spin_unlock_irq(&rnp->lock);
	}
}

static bool rcu_gp_fqs_check_wake(void)
{
	if (READ_ONCE(rcu_state.gp_flags) & GP_FLAG_FQS)
		return true;
	return !READ_ONCE(rcu_get_root()->qsmask);
}

static bool rcu_gp_fqs_overloaded(void)
{
	return true;
}

/* Wait for the grace period to complete, scanning for holdouts meanwhile. */
static void rcu_gp_fqs_loop(void)
{
	bool first_gp_fqs = true;
	int gf = rcu_state.cbovld ? GP_FLAG_OVLD : 0;
	long j = (long)READ_ONCE(jiffies_till_first_fqs);
	int ret = 0;
	struct rcu_node *rnp = rcu_get_root();

	for (;;) {
		if (rcu_state.cbovld) {
			j = (j + 2) / 3;
			if (j <= 0)
				j = 1;
		}
		if (!ret || time_before(jiffies + (unsigned long)j, rcu_state.jiffies_force_qs)) {
			WRITE_ONCE(rcu_state.jiffies_force_qs, jiffies + (unsigned long)j);
			smp_wmb(); /* the deadline before the state says that the thread waits */
			WRITE_ONCE(rcu_state.jiffies_kick_kthreads, jiffies + (j ? 3 * (unsigned long)j : 2));
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_FQS);
		/* Under callback overload the scan runs at once. */
		rcu_gp_wait((gf & GP_FLAG_OVLD) ? rcu_gp_fqs_overloaded : rcu_gp_fqs_check_wake, j);
		gf = READ_ONCE(rcu_state.gp_flags);
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DOING_FQS);

		/* Every quiescent state is in: the grace period is over. */
		if (!READ_ONCE(rnp->qsmask))
			break;

		if (!time_after(rcu_state.jiffies_force_qs, jiffies) || (gf & (GP_FLAG_FQS | GP_FLAG_OVLD))) {
			rcu_gp_fqs(first_gp_fqs);
			gf = 0;
			if (first_gp_fqs) {
				first_gp_fqs = false;
				gf = rcu_state.cbovld ? GP_FLAG_OVLD : 0;
			}
			rcu_gp_resched_point();
			ret = 0;
			j = (long)READ_ONCE(jiffies_till_next_fqs);
		} else {
			/* Woken early by a stray wake-up: keep the old deadline. */
			rcu_gp_resched_point();
			WARN_ON(signal_pending(get_current()));
			ret = 1;
			j = (long)(rcu_state.jiffies_force_qs - jiffies);
			if (j <= 0)
				j = 1;
			gf = 0;
		}
	}
}

/* The grace-period thread: never returns. */
int rcu_gp_kthread(void *unused)
{
	(void)unused;
	for (;;) {
		/* Wait for a request. */
		for (;;) {
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_GPS);
			rcu_gp_wait(rcu_gp_requested, -1);
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_DONE_GPS);
			rcu_gp_slow(gp_preinit_delay);
			if (rcu_gp_init())
				break;
			/* Spurious wake-up: nothing was asked for. */
			rcu_gp_resched_point();
			WARN_ON(signal_pending(get_current()));
		}

		rcu_gp_fqs_loop();

		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANED);
	}
	return 0;
}

/*
 * Ask for an FQS scan now. Requesters race up the tree through try-locks;
 * only one per level gets on, and the one that reaches the root sets the
 * request and wakes the thread.
 */
void rcu_force_quiescent_state(void)
{
	unsigned long flags;
	bool ret;
	struct rcu_node *rnp;
	struct rcu_node *rnp_old = nullptr;

	rnp = raw_cpu_ptr(&rcu_data)->mynode;
	for (; rnp; rnp = rnp->parent) {
		ret = (READ_ONCE(rcu_state.gp_flags) & GP_FLAG_FQS) || !raw_spin_trylock(&rnp->fqslock);
		if (rnp_old)
			raw_spin_unlock(&rnp_old->fqslock);
		if (ret)
			return;
		rnp_old = rnp;
	}
	/* rnp_old is the root, its fqslock held. */
	raw_spin_lock_irqsave(&rnp_old->lock, flags);
	raw_spin_unlock(&rnp_old->fqslock);
	if (READ_ONCE(rcu_state.gp_flags) & GP_FLAG_FQS) {
		raw_spin_unlock_irqrestore(&rnp_old->lock, flags);
		return;
	}
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rnp_old->lock, flags);
	rcu_gp_kthread_wake();
}

/* Test hooks: the state of normal grace periods for test type 0, nothing otherwise. */
void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq)
{
	if (test_type != 0)
		return;
	*flags = READ_ONCE(rcu_state.gp_flags);
	*gp_seq = READ_ONCE(rcu_state.gp_seq);
}

int rcu_get_gp_kthreads_prio(void)
{
	return kthread_prio;
}

void rcu_gp_set_torture_wait(int duration)
{
	(void)duration;
}
