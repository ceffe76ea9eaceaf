/*
 * CPUs coming and going as tree RCU sees them: a CPU is prepared before it
 * starts, becomes visible to the next grace period when it starts (its bit
 * in the leaf's qsmaskinitnext, under ofl_lock), reports itself dead on
 * its way out, and its callbacks move to a surviving CPU. The
 * grace-period thread applies the online masks at the start of each grace
 * period, so a grace period never waits for a CPU that came up after it
 * began and is never stuck on one that went down.
 *
 * Lock order: ofl_lock, then barrier_lock, then leaf locks.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <asm/irqflags.h>
#include <vatok/bug.h>
#include <vatok/context_tracking_state.h>
#include <vatok/cpumask.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/rcutree.h>
#include <vatok/spinlock.h>

#include "rcu.h"
#include "tree.h"

/* Before cpu starts: a fresh per-CPU state that follows its leaf. */
int rcutree_prepare_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, (int)cpu);
	struct rcu_node *rnp = rcu_get_root();

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rdp->qlen_last_fqs_check = 0;
	rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	rdp->blimit = blimit;
	per_cpu_ptr(&context_tracking, (int)cpu)->dynticks_nesting = 1;
	raw_spin_unlock(&rnp->lock); /* interrupts stay off */

	if (!rcu_segcblist_is_enabled(&rdp->cblist))
		rcu_segcblist_init(&rdp->cblist);

	rnp = rdp->mynode;
	raw_spin_lock(&rnp->lock);
	rdp->gp_seq = READ_ONCE(rnp->gp_seq);
	rdp->gp_seq_needed = rdp->gp_seq;
	rdp->cpu_no_qs.b.norm = true;
	rdp->core_needs_qs = false;
	rdp->rcu_iw_pending = false;
	rdp->rcu_iw_gp_seq = rdp->gp_seq - 1;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);

	WRITE_ONCE(rcu_state.n_online_cpus, rcu_state.n_online_cpus + 1);
	return 0;
}

/* On the incoming CPU, interrupts off: from now on grace periods may wait for it. */
void rcu_cpu_starting(unsigned int cpu)
{
	unsigned long flags;
	unsigned long mask;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, (int)cpu);
	struct rcu_node *rnp = rdp->mynode;
	struct context_tracking *ct = per_cpu_ptr(&context_tracking, (int)cpu);

	if (rdp->cpu_started)
		return;
	rdp->cpu_started = true;

	mask = rdp->grpmask;
	local_irq_save(flags);
	raw_spin_lock(&rcu_state.ofl_lock);
	if (!(atomic_read(&ct->state) & CT_RCU_WATCHING))
		atomic_add(CT_DYNTICKS_STEP, &ct->state);
	raw_spin_lock(&rcu_state.barrier_lock);
	raw_spin_lock(&rnp->lock);
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
	raw_spin_unlock(&rcu_state.barrier_lock);
	if (!rdp->beenonline)
		smp_store_release(&rcu_state.ncpus, rcu_state.ncpus + 1);
	rcu_gpnum_ovf(rnp, rdp);
	rdp->rcu_onl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_onl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (WARN_ON_ONCE(rnp->qsmask & mask)) {
		/* A grace period already waits for this CPU: it is quiescent now. */
		WRITE_ONCE(rdp->rcu_urgent_qs, false);
		WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags); /* releases the leaf lock */
		local_irq_save(flags);
	} else {
		raw_spin_unlock(&rnp->lock);
	}
	raw_spin_unlock(&rcu_state.ofl_lock);
	local_irq_restore(flags);
	smp_store_release(&rdp->beenonline, true);
	smp_mb(); /* the CPU's later accesses are covered by grace periods */
}

static void rcutree_set_ffmask(unsigned int cpu, bool on)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, (int)cpu);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (on)
		rnp->ffmask |= rdp->grpmask;
	else
		rnp->ffmask &= ~rdp->grpmask;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
}

int rcutree_online_cpu(unsigned int cpu)
{
	rcutree_set_ffmask(cpu, true);
	return 0;
}

int rcutree_offline_cpu(unsigned int cpu)
{
	rcutree_set_ffmask(cpu, false);
	return 0;
}

int rcutree_dying_cpu(unsigned int cpu)
{
	(void)cpu;
	return 0;
}

/* On the outgoing CPU at the very end: grace periods stop waiting for it. */
void rcu_report_dead(unsigned int cpu)
{
	unsigned long flags;
	unsigned long mask;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, (int)cpu);
	struct rcu_node *rnp = rdp->mynode;

	mask = rdp->grpmask;
	local_irq_save(flags);
	raw_spin_lock(&rcu_state.ofl_lock);
	raw_spin_lock(&rnp->lock);
	rdp->rcu_ofl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_ofl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (rnp->qsmask & mask) {
		/* Report the quiescent state this CPU owes before it disappears. */
		WRITE_ONCE(rdp->rcu_urgent_qs, false);
		WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		local_irq_save(flags);
		raw_spin_lock(&rnp->lock);
	}
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext & ~mask);
	raw_spin_unlock(&rnp->lock);
	raw_spin_unlock(&rcu_state.ofl_lock);
	local_irq_restore(flags);
	rdp->cpu_started = false;
}

/* The hot-plug core's name for the same step. */
void rcutree_report_cpu_dead(void)
{
	rcu_report_dead((unsigned int)smp_processor_id());
}

void rcutree_report_cpu_starting(unsigned int cpu)
{
	rcu_cpu_starting(cpu);
}

/* On a surviving CPU after cpu stopped: its callbacks join the survivor's. */
void rcutree_migrate_callbacks(int cpu)
{
	unsigned long flags;
	bool needwake;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_data *my_rdp;
	struct rcu_node *my_rnp;

	if (rcu_segcblist_empty(&rdp->cblist))
		return;

	raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
	WARN_ON_ONCE(READ_ONCE(rdp->mynode->qsmaskinitnext) & rdp->grpmask);
	/* A barrier in progress must still wait for the dead CPU's callbacks. */
	rcu_barrier_entrain(rdp);
	my_rdp = this_cpu_ptr(&rcu_data);
	my_rnp = my_rdp->mynode;
	raw_spin_lock(&my_rnp->lock);
	needwake = rcu_advance_cbs(my_rnp, rdp) || rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_merge(&my_rdp->cblist, &rdp->cblist);
	raw_spin_unlock(&rcu_state.barrier_lock);
	if (!needwake)
		needwake = rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_disable(&rdp->cblist);
	WARN_ON_ONCE(rcu_segcblist_empty(&my_rdp->cblist) != !rcu_segcblist_n_cbs(&my_rdp->cblist));
	check_cb_ovld_locked(my_rdp, my_rnp);
	raw_spin_unlock_irqrestore(&my_rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	WARN_ONCE(rcu_segcblist_n_cbs(&rdp->cblist) != 0 || !rcu_segcblist_empty(&rdp->cblist),
		  "rcu_cleanup_dead_cpu: Callbacks on offline CPU %d: qlen=%lu, 1stCB=%p\n", cpu,
		  (unsigned long)rcu_segcblist_n_cbs(&rdp->cblist), rcu_segcblist_first_cb(&rdp->cblist));
}

int rcutree_dead_cpu(unsigned int cpu)
{
	(void)cpu;
	WRITE_ONCE(rcu_state.n_online_cpus, rcu_state.n_online_cpus - 1);
	return 0;
}

bool rcu_cpu_beenfullyonline(int cpu)
{
	return smp_load_acquire(&per_cpu_ptr(&rcu_data, cpu)->beenonline);
}
