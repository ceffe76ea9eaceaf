/*
 * Tree RCU grace periods: the funnel through which callers ask for a
 * grace period, the initialisation that hands each node its mask of
 * CPUs that owe a quiescent state, the reports that clear those masks
 * from the leaves up to the root, each CPU's catching up with the tree,
 * the clean-up that ends a grace period in every node and starts the next
 * one when it is already wanted, and the polled-sequence bookkeeping.
 *
 * Node locks are taken with interrupts off, leaf before parent; the root's
 * lock also guards rcu_state's gp_flags and gp_seq updates.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/jiffies.h>
#include <vatok/panic.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/rcutree.h>
#include <vatok/sched.h>
#include <vatok/spinlock.h>

#include "rcu.h"
#include "tree.h"

/* The boot value wraps the counter through zero after 300 grace periods. */
#define RCU_SEQ_BOOT ((unsigned long)(0L - 300) << RCU_SEQ_CTR_SHIFT)

/*
 * Zero-initialised so that the large node array costs no image space;
 * rcu_state_init_early() gives the few fields that start non-zero their
 * values before anything else touches the state.
 */
struct rcu_state rcu_state;

void rcu_state_init_early(void)
{
	rcu_state.level[0] = &rcu_state.node[0];
	rcu_state.gp_seq = RCU_SEQ_BOOT;
	rcu_state.name = "rcu_sched";
	rcu_state.abbr = 's';
}

DEFINE_PER_CPU(struct rcu_data, rcu_data);

int rcu_scheduler_active;
int rcu_scheduler_fully_active;
long qovld_calc = -1;

/* The grace-period thread's debug slowdowns; absent where no thread runs grace periods. */
extern void rcu_gp_slow(int delay) __weak;

static struct rcu_data *this_rdp(void)
{
	return this_cpu_ptr(&rcu_data);
}

/* Has rcu_gp_init started the grace period the state is in? */
static int rcu_gp_in_progress(void)
{
	return rcu_seq_state(READ_ONCE(rcu_state.gp_seq));
}

void rcu_init_one(void)
{
	unsigned int c;
	struct rcu_node *rnp;

	if (rcu_num_lvls <= 0 || rcu_num_lvls > RCU_NUM_LVLS)
		panic("rcu_init_one: rcu_num_lvls out of range");

	rcu_wire_tree(rcu_state.node, rcu_state.level, rcu_num_lvls, num_rcu_lvl, nr_cpu_ids, rcu_fanout_leaf,
		      rcu_fanout_exact, rcu_state.gp_seq);
	raw_spin_lock_init(&rcu_state.ofl_lock);
	raw_spin_lock_init(&rcu_state.barrier_lock);

	rnp = rcu_first_leaf_node();
	for_each_possible_cpu(c) {
		int cpu = (int)c;
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		/*
		 * Until the per-CPU areas are allocated every CPU's copy is the
		 * boot CPU's own: set up that one only, for the boot CPU.
		 */
		if (cpu != smp_processor_id() && rdp == this_rdp())
			continue;

		rnp = rcu_leaf_for_cpu(rnp, &rcu_state.node[rcu_num_nodes], cpu);
		rdp->mynode = rnp;
		rdp->grpmask = 1UL << (cpu - rnp->grplo);
		rdp->cpu = cpu;
		rdp->gp_seq = rcu_state.gp_seq;
		rdp->gp_seq_needed = rcu_state.gp_seq;
		rdp->gpwrap = true;
		rdp->barrier_seq_snap = rcu_state.barrier_sequence;
		rdp->rcu_ofl_gp_seq = rcu_state.gp_seq;
		rdp->rcu_ofl_gp_flags = RCU_GP_CLEANED;
		rdp->rcu_onl_gp_seq = rcu_state.gp_seq;
		rdp->rcu_onl_gp_flags = RCU_GP_CLEANED;
		rdp->last_sched_clock = jiffies;
	}
}

/*
 * Record that grace period gp_seq_req is needed, walking from rnp_start
 * towards the root and stopping at the first node that already knows.
 * Caller holds rnp_start's lock with interrupts off; it stays held. True
 * when the grace-period thread must be woken.
 */
bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req)
{
	bool ret = false;
	struct rcu_node *rnp;

	for (rnp = rnp_start; 1; rnp = rnp->parent) {
		if (rnp != rnp_start)
			raw_spin_lock(&rnp->lock);
		if (ULONG_CMP_GE(rnp->gp_seq_needed, gp_seq_req) || rcu_seq_started(&rnp->gp_seq, gp_seq_req) ||
		    (rnp != rnp_start && rcu_seq_state(READ_ONCE(rnp->gp_seq))))
			goto unlock_out;
		WRITE_ONCE(rnp->gp_seq_needed, gp_seq_req);
		if (rcu_seq_state(READ_ONCE(rnp->gp_seq)))
			/* The clean-up of the running grace period will see the mark. */
			goto unlock_out;
		if (rnp != rnp_start && rnp->parent)
			raw_spin_unlock(&rnp->lock);
		if (!rnp->parent)
			break;
	}

	/* At the root: ask for a new grace period unless one is running. */
	if (rcu_gp_in_progress())
		goto unlock_out;
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | GP_FLAG_INIT);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	if (!READ_ONCE(rcu_state.gp_kthread))
		goto unlock_out; /* the thread picks the flag up when it first runs */
	ret = true;
unlock_out:
	if (ULONG_CMP_LT(gp_seq_req, rnp->gp_seq_needed)) {
		WRITE_ONCE(rnp_start->gp_seq_needed, rnp->gp_seq_needed);
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
	if (rnp != rnp_start)
		raw_spin_unlock(&rnp->lock);
	return ret;
}

/* Wake the grace-period thread if it has something to do. */
void rcu_gp_kthread_wake(void)
{
	struct task_struct *t = READ_ONCE(rcu_state.gp_kthread);

	if ((current == t && !in_hardirq() && !in_serving_softirq()) || !READ_ONCE(rcu_state.gp_flags) || !t)
		return;
	WRITE_ONCE(rcu_state.gp_wake_time, jiffies);
	WRITE_ONCE(rcu_state.gp_wake_seq, READ_ONCE(rcu_state.gp_seq));
	wake_up_process(t);
}

/*
 * Give the callbacks that have no grace period yet the earliest one that
 * can cover them, and request it. Leaf lock held. True when the
 * grace-period thread must be woken.
 */
bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long gp_seq_req;

	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	gp_seq_req = rcu_seq_snap(&rcu_state.gp_seq);
	if (rcu_segcblist_accelerate(&rdp->cblist, gp_seq_req))
		return rcu_start_this_gp(rnp, rdp, gp_seq_req);
	return false;
}

/*
 * The same without the leaf lock, interrupts off: an earlier request that
 * covers the snapshot makes the lock unnecessary.
 */
void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long c = rcu_seq_snap(&rcu_state.gp_seq);
	bool needwake;

	if (!READ_ONCE(rdp->gpwrap) && ULONG_CMP_GE(rdp->gp_seq_needed, c)) {
		(void)rcu_segcblist_accelerate(&rdp->cblist, c);
		return;
	}
	raw_spin_lock(&rnp->lock);
	needwake = rcu_accelerate_cbs(rnp, rdp);
	raw_spin_unlock(&rnp->lock);
	if (needwake)
		rcu_gp_kthread_wake();
}

/* Move callbacks whose grace period ended to the done segment, then accelerate. Leaf lock held. */
bool rcu_advance_cbs(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	rcu_segcblist_advance(&rdp->cblist, rnp->gp_seq);
	return rcu_accelerate_cbs(rnp, rdp);
}

/* A CPU 2^62 grace periods behind cannot trust its gp_seq any more. Leaf lock held. */
void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (ULONG_CMP_LT(rdp->gp_seq + ULONG_MAX / 4, rnp->gp_seq))
		WRITE_ONCE(rdp->gpwrap, true);
	if (ULONG_CMP_LT(rdp->rcu_iw_gp_seq + ULONG_MAX / 4, rnp->gp_seq))
		rdp->rcu_iw_gp_seq = rnp->gp_seq + ULONG_MAX / 4;
}

/*
 * Bring this CPU's view of grace periods up to date with its leaf. Leaf
 * lock held. True when the grace-period thread must be woken.
 */
bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp)
{
	bool ret = false;
	bool need_qs;

	if (rdp->gp_seq == rnp->gp_seq)
		return false;

	if (rcu_seq_completed_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		ret = rcu_advance_cbs(rnp, rdp);
		rdp->core_needs_qs = false;
	} else {
		ret = rcu_accelerate_cbs(rnp, rdp);
		if (rdp->core_needs_qs)
			rdp->core_needs_qs = !!(rnp->qsmask & rdp->grpmask);
	}

	if (rcu_seq_new_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		need_qs = !!(rnp->qsmask & rdp->grpmask);
		rdp->cpu_no_qs.b.norm = need_qs;
		rdp->core_needs_qs = need_qs;
		rdp->ticks_this_gp = 0;
		rdp->last_fqs_resched = jiffies;
	}
	rdp->gp_seq = rnp->gp_seq;
	if (ULONG_CMP_LT(rdp->gp_seq_needed, rnp->gp_seq_needed) || rdp->gpwrap)
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	WRITE_ONCE(rdp->gpwrap, false);
	rcu_gpnum_ovf(rnp, rdp);
	return ret;
}

void note_gp_changes(struct rcu_data *rdp)
{
	unsigned long flags;
	bool needwake;
	struct rcu_node *rnp;

	local_irq_save(flags);
	rnp = rdp->mynode;
	if ((rdp->gp_seq == READ_ONCE(rnp->gp_seq) && !unlikely(READ_ONCE(rdp->gpwrap))) ||
	    !raw_spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	needwake = __note_gp_changes(rnp, rdp);
	raw_spin_unlock(&rnp->lock);
	local_irq_restore(flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

/* Every quiescent state is in: tell the grace-period thread. Root lock held; released. */
static void rcu_report_qs_rsp(unsigned long flags)
{
	WARN_ON_ONCE(!rcu_gp_in_progress());
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rcu_get_root()->lock, flags);
	rcu_gp_kthread_wake();
}

/*
 * Clear mask in rnp's qsmask and carry the report upwards while a node
 * runs out of bits. Entered with rnp's lock held (interrupts saved in
 * flags); always releases it. A report for another grace period than gps
 * is stale and ignored.
 */
void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags)
{
	unsigned long oldmask = 0;
	struct rcu_node *rnp_c;

	for (;;) {
		if ((!(rnp->qsmask & mask) && mask) || rnp->gp_seq != gps) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		WARN_ON_ONCE(oldmask);
		WRITE_ONCE(rnp->qsmask, rnp->qsmask & ~mask);
		if (rnp->qsmask) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		rnp->completedqs = rnp->gp_seq;
		mask = rnp->grpmask;
		if (!rnp->parent)
			break;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		rnp_c = rnp;
		rnp = rnp->parent;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		oldmask = READ_ONCE(rnp_c->qsmask);
	}
	rcu_report_qs_rsp(flags);
}

/* Report this CPU's quiescent state for the grace period it last saw. */
void rcu_report_qs_rdp(struct rcu_data *rdp)
{
	unsigned long flags;
	unsigned long mask;
	bool needacc = false;
	struct rcu_node *rnp;

	WARN_ON_ONCE(rdp->cpu != smp_processor_id());
	rnp = rdp->mynode;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (rdp->cpu_no_qs.b.norm || rdp->gp_seq != rnp->gp_seq || rdp->gpwrap) {
		/* This quiescent state belongs to a grace period that has ended. */
		rdp->cpu_no_qs.b.norm = true;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	mask = rdp->grpmask;
	rdp->core_needs_qs = false;
	if (!(rnp->qsmask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	needacc = rcu_accelerate_cbs(rnp, rdp);
	WRITE_ONCE(rdp->rcu_urgent_qs, false);
	WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
	rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	if (needacc)
		rcu_gp_kthread_wake();
}

/* Note a quiescent state of the running CPU; core processing reports it. */
void rcu_qs(void)
{
	struct rcu_data *rdp = this_rdp();

	if (!READ_ONCE(rdp->cpu_no_qs.s))
		return;
	WRITE_ONCE(rdp->cpu_no_qs.b.norm, false);
}

/* Catch up with the tree and report a noted quiescent state. */
void rcu_check_quiescent_state(struct rcu_data *rdp)
{
	note_gp_changes(rdp);
	if (!rdp->core_needs_qs)
		return;
	if (rdp->cpu_no_qs.b.norm)
		return;
	rcu_report_qs_rdp(rdp);
}

/* The first CPU of a leaf came online: add the leaf to its ancestors. Leaf lock held. */
static void rcu_init_new_rnp(struct rcu_node *rnp_leaf)
{
	unsigned long mask = rnp_leaf->grpmask;
	unsigned long oldmask;
	struct rcu_node *rnp = rnp_leaf;

	for (;;) {
		rnp = rnp->parent;
		if (!rnp)
			return;
		raw_spin_lock(&rnp->lock);
		oldmask = rnp->qsmaskinit;
		rnp->qsmaskinit |= mask;
		raw_spin_unlock(&rnp->lock);
		if (oldmask)
			return;
		mask = rnp->grpmask;
	}
}

/* The last CPU of a leaf went offline: remove the leaf from its ancestors. Leaf lock held. */
static void rcu_cleanup_dead_rnp(struct rcu_node *rnp_leaf)
{
	unsigned long mask;
	struct rcu_node *rnp = rnp_leaf;

	if (WARN_ON_ONCE(rnp_leaf->qsmaskinit))
		return;
	for (;;) {
		mask = rnp->grpmask;
		rnp = rnp->parent;
		if (!rnp)
			return;
		raw_spin_lock(&rnp->lock);
		rnp->qsmaskinit &= ~mask;
		WARN_ON_ONCE(rnp->qsmask);
		if (rnp->qsmaskinit) {
			raw_spin_unlock(&rnp->lock);
			return;
		}
		raw_spin_unlock(&rnp->lock);
	}
}

int rcu_jiffies_till_stall_check(void)
{
	int till_stall_check = READ_ONCE(rcu_cpu_stall_timeout);

	/* Limit the stall timeout to between 3 and 300 seconds. */
	if (till_stall_check < 3) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 3);
		till_stall_check = 3;
	} else if (till_stall_check > 300) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 300);
		till_stall_check = 300;
	}
	return till_stall_check * HZ;
}

/*
 * The stall deadline of a new grace period, and the half-way mark after
 * which FQS scans press holdout CPUs hardest. Root lock held.
 */
static void record_gp_stall_check_time(void)
{
	unsigned long j = jiffies;
	unsigned long j1 = (unsigned long)rcu_jiffies_till_stall_check();

	WRITE_ONCE(rcu_state.gp_start, j);
	smp_mb(); /* the start before the deadline derived from it */
	WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, 0);
	WRITE_ONCE(rcu_state.jiffies_stall, j + j1);
	rcu_state.jiffies_resched = j + j1 / 2;
	rcu_state.n_force_qs_gpstart = READ_ONCE(rcu_state.n_force_qs);
}

/*
 * Start a grace period when one was requested: apply CPU hot-plug changes
 * to the leaves, then give every node its mask of quiescent states owed.
 * Runs in the grace-period thread. False on a spurious wake-up.
 */
bool rcu_gp_init(void)
{
	unsigned long flags;
	unsigned long mask;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	if (!READ_ONCE(rcu_state.gp_flags)) {
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}
	WRITE_ONCE(rcu_state.gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress())) {
		/* Grace period already in progress: nothing to start. */
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}

	record_gp_stall_check_time();
	rcu_seq_start(&rcu_state.gp_seq);
	rcu_poll_gp_seq_start(&rcu_state.gp_seq_polled_snap);
	raw_spin_unlock_irq(&rnp->lock);

	/* Apply CPUs that came and went since the last grace period. */
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_ONOFF);
	rcu_for_each_leaf_node(rnp) {
		local_irq_save(flags);
		raw_spin_lock(&rcu_state.ofl_lock);
		raw_spin_lock(&rnp->lock);
		if (rnp->qsmaskinit == rnp->qsmaskinitnext && !rnp->wait_blkd_tasks) {
			raw_spin_unlock(&rnp->lock);
			raw_spin_unlock(&rcu_state.ofl_lock);
			local_irq_restore(flags);
			continue;
		}
		unsigned long oldmask = rnp->qsmaskinit;

		rnp->qsmaskinit = rnp->qsmaskinitnext;
		if (!oldmask != !rnp->qsmaskinit) {
			if (!oldmask) {
				if (!rnp->wait_blkd_tasks)
					rcu_init_new_rnp(rnp);
			} else {
				rcu_cleanup_dead_rnp(rnp);
			}
		}
		if (rnp->wait_blkd_tasks) {
			rnp->wait_blkd_tasks = false;
			if (!rnp->qsmaskinit)
				rcu_cleanup_dead_rnp(rnp);
		}
		raw_spin_unlock(&rnp->lock);
		raw_spin_unlock(&rcu_state.ofl_lock);
		local_irq_restore(flags);
	}

	/* Hand each node, root first, the quiescent states it is owed. */
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_INIT);
	rcu_for_each_node_breadth_first(rnp) {
		if (rcu_gp_slow)
			rcu_gp_slow(gp_init_delay);
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rdp = this_rdp();
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->qsmask, rnp->qsmaskinit);
		WRITE_ONCE(rnp->gp_seq, rcu_state.gp_seq);
		if (rnp == rdp->mynode)
			(void)__note_gp_changes(rnp, rdp);
		mask = rnp->qsmask & ~rnp->qsmaskinitnext;
		rnp->rcu_gp_init_mask = mask;
		if ((mask || rnp->wait_blkd_tasks) && rcu_is_leaf_node(rnp))
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
		cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}
	return true;
}

void check_cb_ovld_locked(struct rcu_data *rdp, struct rcu_node *rnp)
{
	if (qovld_calc <= 0)
		return;
	if (rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc)
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask | rdp->grpmask);
	else
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask & ~rdp->grpmask);
}

/* Does this node still want a later grace period? Node lock held. */
static bool rcu_future_gp_cleanup(struct rcu_node *rnp)
{
	bool needmore = ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed);

	if (!needmore)
		rnp->gp_seq_needed = rnp->gp_seq; /* keep it from falling behind a wrap */
	return needmore;
}

/*
 * End the grace period in every node, then in the state, and ask for the
 * next one when any node or this CPU's callbacks want it. Runs in the
 * grace-period thread.
 */
void rcu_gp_cleanup(void)
{
	bool needgp = false;
	unsigned long gp_duration;
	unsigned long new_gp_seq;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	rcu_state.gp_end = jiffies;
	gp_duration = rcu_state.gp_end - rcu_state.gp_start;
	if (gp_duration > rcu_state.gp_max)
		rcu_state.gp_max = gp_duration;
	rcu_poll_gp_seq_end(&rcu_state.gp_seq_polled_snap);
	raw_spin_unlock_irq(&rnp->lock);

	/* Every node sees the end before the state does, so no node starts early. */
	new_gp_seq = rcu_state.gp_seq;
	rcu_seq_end(&new_gp_seq);
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irq(&rnp->lock);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->gp_seq, new_gp_seq);
		if (!rnp->parent)
			smp_mb(); /* a failed full poll must not see a later state */
		rdp = this_rdp();
		if (rnp == rdp->mynode)
			needgp = __note_gp_changes(rnp, rdp) || needgp;
		needgp = rcu_future_gp_cleanup(rnp) || needgp;
		if (rcu_is_leaf_node(rnp))
			for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++)
				if (rnp->cbovldmask & (1UL << (cpu - rnp->grplo)))
					check_cb_ovld_locked(per_cpu_ptr(&rcu_data, cpu), rnp);
		raw_spin_unlock_irq(&rnp->lock);
		cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
		if (rcu_gp_slow)
			rcu_gp_slow(gp_cleanup_delay);
	}

	rnp = rcu_get_root();
	raw_spin_lock_irq(&rnp->lock);
	rcu_seq_end(&rcu_state.gp_seq);
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_IDLE);
	if (!needgp && ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed))
		needgp = true;
	rdp = this_rdp();
	if (!rcu_accelerate_cbs(rnp, rdp) && needgp) {
		WRITE_ONCE(rcu_state.gp_flags, GP_FLAG_INIT);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	} else {
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & GP_FLAG_INIT);
	}
	raw_spin_unlock_irq(&rnp->lock);
}

/* Polled sequence: a grace period began; *snap remembers which. Root lock held. */
void rcu_poll_gp_seq_start(unsigned long *snap)
{
	if (!rcu_seq_state(rcu_state.gp_seq_polled))
		rcu_seq_start(&rcu_state.gp_seq_polled);
	*snap = rcu_state.gp_seq_polled;
}

/*
 * Polled sequence: a grace period ended. The polled sequence ends only if
 * it is still the one this grace period started or joined. Root lock held.
 */
void rcu_poll_gp_seq_end(unsigned long *snap)
{
	if (*snap && *snap == rcu_state.gp_seq_polled) {
		rcu_seq_end(&rcu_state.gp_seq_polled);
		rcu_state.gp_seq_polled_snap = 0;
		rcu_state.gp_seq_polled_exp_snap = 0;
	} else {
		*snap = 0;
	}
}

/* Once RCU is initialised the polled sequence changes only under the root lock. */
static void rcu_poll_gp_seq_under_root(void (*fn)(unsigned long *snap), unsigned long *snap)
{
	unsigned long flags;
	struct rcu_node *rnp = rcu_get_root();

	if (!rcu_state.n_online_cpus) {
		fn(snap);
		return;
	}
	raw_spin_lock_irqsave(&rnp->lock, flags);
	fn(snap);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
}

void rcu_poll_gp_seq_start_unlocked(unsigned long *snap)
{
	rcu_poll_gp_seq_under_root(rcu_poll_gp_seq_start, snap);
}

void rcu_poll_gp_seq_end_unlocked(unsigned long *snap)
{
	rcu_poll_gp_seq_under_root(rcu_poll_gp_seq_end, snap);
}

unsigned long get_state_synchronize_rcu(void)
{
	smp_mb(); /* the caller's accesses before the cookie */
	return rcu_seq_snap(&rcu_state.gp_seq_polled);
}

void get_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	struct rcu_node *rnp = rcu_get_root();

	smp_mb();
	rgosp->rgos_norm = rcu_seq_snap(&rnp->gp_seq);
	rgosp->rgos_exp = rcu_seq_snap(&rcu_state.expedited_sequence);
}

void get_completed_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	rgosp->rgos_norm = POLL_COOKIE_COMPLETED;
	rgosp->rgos_exp = POLL_COOKIE_COMPLETED;
}

/* Request the grace period that the running CPU's callbacks would need. */
static void start_poll_synchronize_rcu_common(void)
{
	unsigned long flags;
	bool needwake;
	struct rcu_data *rdp;
	struct rcu_node *rnp;

	local_irq_save(flags);
	rdp = this_rdp();
	rnp = rdp->mynode;
	raw_spin_lock(&rnp->lock);
	needwake = rcu_start_this_gp(rnp, rdp, rcu_seq_snap(&rcu_state.gp_seq));
	raw_spin_unlock(&rnp->lock);
	local_irq_restore(flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

unsigned long start_poll_synchronize_rcu(void)
{
	unsigned long gp_seq = get_state_synchronize_rcu();

	start_poll_synchronize_rcu_common();
	return gp_seq;
}

void start_poll_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	get_state_synchronize_rcu_full(rgosp);
	start_poll_synchronize_rcu_common();
}

bool poll_state_synchronize_rcu(unsigned long oldstate)
{
	if (oldstate == POLL_COOKIE_COMPLETED || rcu_seq_done_exact(&rcu_state.gp_seq_polled, oldstate)) {
		smp_mb(); /* the grace period before the caller's later accesses */
		return true;
	}
	return false;
}

bool poll_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	struct rcu_node *rnp = rcu_get_root();

	smp_mb();
	if (rgosp->rgos_norm == POLL_COOKIE_COMPLETED || rcu_seq_done_exact(&rnp->gp_seq, rgosp->rgos_norm) ||
	    rgosp->rgos_exp == POLL_COOKIE_COMPLETED ||
	    rcu_seq_done_exact(&rcu_state.expedited_sequence, rgosp->rgos_exp)) {
		smp_mb();
		return true;
	}
	return false;
}

void cond_synchronize_rcu(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu();
}

void cond_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	if (!poll_state_synchronize_rcu_full(rgosp))
		synchronize_rcu();
}

unsigned long rcu_get_gp_seq(void)
{
	return READ_ONCE(rcu_state.gp_seq);
}

unsigned long rcu_exp_batches_completed(void)
{
	return rcu_state.expedited_sequence;
}
