/*
 * Quiescent-state detection: each CPU notes for itself when it passed a
 * quiescent state (a context switch, a tick taken in user mode or in the
 * idle loop, a voluntary resched point that was asked for, the end of a
 * softirq run) and decides from the tick whether core processing must
 * report it or handle callbacks. Everything here runs on the CPU it
 * concerns with interrupts or preemption off; only rcu_urgent_qs and
 * rcu_need_heavy_qs are also written by the FQS scan of another CPU.
 *
 * The read side of this flavour is a stretch of code that does not
 * schedule. A per-CPU nesting count lets rcu_read_lock_held() answer and
 * catches a reader that calls the scheduler.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <asm/irqflags.h>
#include <vatok/bug.h>
#include <vatok/context_tracking_state.h>
#include <vatok/interrupt.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/rcupdate.h>
#include <vatok/rcutree.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>

#include "rcu.h"
#include "tree.h"

static DEFINE_PER_CPU(int, rcu_read_nesting);

void __rcu_read_lock(void)
{
	preempt_disable();
	__this_cpu_write(rcu_read_nesting, __this_cpu_read(rcu_read_nesting) + 1);
	barrier();
}

void __rcu_read_unlock(void)
{
	barrier();
	__this_cpu_write(rcu_read_nesting, __this_cpu_read(rcu_read_nesting) - 1);
	WARN_ON_ONCE(__this_cpu_read(rcu_read_nesting) < 0);
	preempt_enable();
}

bool rcu_read_lock_held(void)
{
	return __this_cpu_read(rcu_read_nesting) > 0 || irqs_disabled() || preempt_count();
}

int rcu_dynticks_snap(int cpu)
{
	smp_mb(); /* everything before the snapshot */
	return __atomic_load_n(&per_cpu_ptr(&context_tracking, cpu)->state.counter, __ATOMIC_ACQUIRE) &
	       ~CT_STATE_MASK;
}

bool rcu_is_watching(void)
{
	return atomic_read(&this_cpu_ptr(&context_tracking)->state) & CT_RCU_WATCHING;
}

bool rcu_is_idle_cpu(int cpu)
{
	return !(rcu_dynticks_snap(cpu) & CT_RCU_WATCHING);
}

/*
 * Was cpu in one extended quiescent state all along, and *vp still zero?
 * True only if the counter did not move across the read of *vp.
 */
bool rcu_dynticks_zero_in_eqs(int cpu, int *vp)
{
	int snap = ct_dynticks_cpu(cpu) & ~(CT_STATE_MASK | CT_RCU_WATCHING);

	smp_rmb();
	if (READ_ONCE(*vp))
		return false;
	smp_rmb();
	return snap == ct_dynticks_cpu(cpu);
}

/*
 * Did this first-level interrupt arrive while the CPU was idle to RCU
 * (not a nested interrupt, not the idle task outside its idle window)?
 * Interrupts off.
 */
static bool rcu_is_cpu_rrupt_from_idle(void)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	if (ct->dynticks_nmi_nesting > 1)
		return false;
	/* Outside any interrupt only the idle task may ask. */
	WARN_ON_ONCE(!ct->dynticks_nmi_nesting && !is_idle_task(get_current()));
	/* The idle task too: only while it is inside its idle window, not while it runs softirqs. */
	return ct->dynticks_nesting == 0;
}

/*
 * Pretend to pass through an extended quiescent state: two steps of the
 * counter, so RCU keeps watching while any earlier snapshot differs now.
 */
void rcu_momentary_dyntick_idle(void)
{
	int seq;

	WRITE_ONCE(this_cpu_ptr(&rcu_data)->rcu_need_heavy_qs, false);
	seq = atomic_add_return(2 * CT_DYNTICKS_STEP, &this_cpu_ptr(&context_tracking)->state);
	WARN_ON_ONCE(!(seq & CT_RCU_WATCHING));
}

/* The tick or the scheduler asks for a reschedule of the running task. */
static void rcu_set_need_resched_local(void)
{
	set_tsk_thread_flag(get_current(), TIF_NEED_RESCHED);
	__atomic_fetch_and(raw_cpu_ptr(&__preempt_count), (int)~PREEMPT_NEED_RESCHED, __ATOMIC_RELAXED);
}

/* Does this CPU have work for core processing? Interrupts off. */
static int rcu_pending(int user)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;
	bool gp_in_progress = rcu_seq_state(READ_ONCE(rcu_state.gp_seq));

	(void)user;
	/* A quiescent state waits to be reported. */
	if (rdp->core_needs_qs && !rdp->cpu_no_qs.b.norm && gp_in_progress)
		return 1;
	/* Callbacks are ready to invoke. */
	if (rcu_segcblist_ready_cbs(&rdp->cblist))
		return 1;
	/* Callbacks need a grace period. */
	if (!gp_in_progress && rcu_segcblist_is_enabled(&rdp->cblist) &&
	    !rcu_segcblist_restempty(&rdp->cblist, SEG_WAIT))
		return 1;
	/* A grace period started or ended. */
	if (READ_ONCE(rnp->gp_seq) != rdp->gp_seq || unlikely(READ_ONCE(rdp->gpwrap)))
		return 1;
	return 0;
}

/*
 * The tick on this CPU, interrupts off; user is non-zero when the tick
 * interrupted user mode.
 */
void rcu_sched_clock_irq(int user)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	bool from_idle;

	if (!rdp->mynode)
		return; /* RCU is not set up yet */
	rdp->ticks_this_gp++;
	from_idle = rcu_is_cpu_rrupt_from_idle();
	if (smp_load_acquire(&rdp->rcu_urgent_qs)) {
		/* A grace period waits for this CPU: have it schedule soon. */
		if (!from_idle && !user)
			rcu_set_need_resched_local();
		WRITE_ONCE(rdp->rcu_urgent_qs, false);
	}
	if (user || from_idle)
		rcu_qs();
	if (rcu_pending(user))
		invoke_rcu_core();
}

/* The scheduler switches tasks on this CPU, interrupts off. */
void rcu_note_context_switch(bool preempt)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	WARN_ONCE(!preempt && __this_cpu_read(rcu_read_nesting) > 0,
		  "Voluntary context switch within RCU read-side critical section!");
	rcu_qs();
	if (smp_load_acquire(&rdp->rcu_urgent_qs)) {
		WRITE_ONCE(rdp->rcu_urgent_qs, false);
		if (READ_ONCE(rdp->rcu_need_heavy_qs))
			rcu_momentary_dyntick_idle();
	}
}

/* A voluntary resched point that did not reschedule: a quiescent state if one is urgently wanted. */
void rcu_all_qs(void)
{
	unsigned long flags;
	struct rcu_data *rdp;

	if (!raw_cpu_read(rcu_data.rcu_urgent_qs))
		return;
	preempt_disable();
	rdp = this_cpu_ptr(&rcu_data);
	if (!smp_load_acquire(&rdp->rcu_urgent_qs)) {
		preempt_enable();
		return;
	}
	WRITE_ONCE(rdp->rcu_urgent_qs, false);
	if (READ_ONCE(rdp->rcu_need_heavy_qs)) {
		local_irq_save(flags);
		rcu_momentary_dyntick_idle();
		local_irq_restore(flags);
	}
	rcu_qs();
	preempt_enable();
}

/* The end of a softirq run, or a long-polling thread: a quiescent state. */
void rcu_softirq_qs(void)
{
	rcu_qs();
}

/* 1 while this CPU has callbacks queued: its tick must keep running. */
int rcu_needs_cpu(void)
{
	return !rcu_segcblist_empty(&this_cpu_ptr(&rcu_data)->cblist);
}

/* Ask the CPU that t runs on for a quiescent state soon. */
void rcu_request_urgent_qs_task(struct task_struct *t)
{
	int cpu;

	barrier();
	cpu = (int)task_cpu(t);
	if (!READ_ONCE(t->on_cpu))
		return;
	smp_store_release(&per_cpu_ptr(&rcu_data, cpu)->rcu_urgent_qs, true);
}

/* A task exits: this flavour keeps no per-task reader state. */
void exit_rcu(void)
{
}
