/*
 * Bringing tree RCU up. rcu_init runs once on the boot CPU from the start
 * routine, interrupts off and no scheduler yet: it sizes and wires the node
 * tree, installs the RCU softirq and makes the boot CPU part of the tree.
 * Until the scheduler starts every synchronous grace period is satisfied
 * at once. rcu_scheduler_starting marks the switch just before the first
 * tasks are created, and the early initcall rcu_spawn_gp_kthread starts
 * the grace-period thread before the other CPUs come up; requests made
 * before it exists wait in gp_flags until it first runs.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <asm/irqflags.h>
#include <vatok/bug.h>
#include <vatok/context_tracking_state.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/jiffies.h>
#include <vatok/kthread.h>
#include <vatok/completion.h>
#include <vatok/mutex.h>
#include <vatok/swait.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/rcutree.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/spinlock.h>

#include "rcu.h"
#include "tree.h"

void rcu_core_si(struct softirq_action *h);
void rcupdate_announce_bootup_oddness(void);
void rcu_early_boot_tests(void);
void rcu_test_sync_prims(void);
unsigned long long nr_context_switches(void);

/* Per-CPU boot state that the tree's wiring does not set. */
static void rcu_boot_init_percpu_data(int cpu)
{
	struct context_tracking *ct = per_cpu_ptr(&context_tracking, cpu);

	WARN_ON_ONCE(cpu == smp_processor_id() && ct->dynticks_nesting != 1);
	WARN_ON_ONCE(cpu == smp_processor_id() && !(atomic_read(&ct->state) & CT_RCU_WATCHING));
}

void __init rcu_init(void)
{
	unsigned int c;
	int cpu = smp_processor_id();

	rcu_state_init_early();
	init_swait_queue_head(&rcu_state.gp_wq);
	mutex_init(&rcu_state.barrier_mutex);
	init_completion(&rcu_state.barrier_completion);
	rcu_early_boot_tests();

	rcu_bootup_announce_oddness();
	rcupdate_announce_bootup_oddness();
	sanitize_kthread_prio();

	rcu_init_geometry();
	rcu_init_one();
	for_each_possible_cpu(c)
		rcu_boot_init_percpu_data((int)c);
	if (dump_tree)
		rcu_dump_rcu_node_tree(rcu_state.node, rcu_num_nodes);

	/*
	 * Core processing runs as the RCU softirq unless per-CPU threads take
	 * it over; an image without the per-CPU thread framework keeps the
	 * softirq whatever the parameter says.
	 */
	if (!use_softirq && !rcu_core_kthreads_possible())
		use_softirq = true;
	if (use_softirq)
		open_softirq(RCU_SOFTIRQ, rcu_core_si);

	/* The boot CPU is the only one so far; bring it into the tree. */
	WARN_ON(num_online_cpus() > 1);
	rcutree_prepare_cpu((unsigned int)cpu);
	rcu_cpu_starting((unsigned int)cpu);
	rcutree_online_cpu((unsigned int)cpu);

	qovld_calc = rcu_calc_qovld();
}

/* Just before the first tasks are created: grace periods stop being vacuous soon. */
void rcu_scheduler_starting(void)
{
	unsigned long flags;
	struct rcu_node *rnp;

	WARN_ON(num_online_cpus() != 1);
	WARN_ON(nr_context_switches() > 0);
	rcu_test_sync_prims();
	/* Vacuous boot-time grace periods advanced the state; every node catches up. */
	local_irq_save(flags);
	rcu_for_each_node_breadth_first(rnp)
		rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
	local_irq_restore(flags);
	rcu_scheduler_active = RCU_SCHEDULER_INIT;
	rcu_test_sync_prims();
}

/* Start the grace-period thread: an early initcall, before the other CPUs. */
static int __init rcu_spawn_gp_kthread(void)
{
	unsigned long flags;
	unsigned int cpu;
	struct rcu_node *rnp;
	struct task_struct *t;

	rcu_scheduler_fully_active = 1;
	t = kthread_create(rcu_gp_kthread, nullptr, "%s", rcu_state.name);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start grace-period kthread, OOM is now expected behavior\n", __func__))
		return 0;
	/* A real-time priority (kthread_prio) needs the policy calls of the scheduler; it runs as a normal task. */
	rnp = rcu_get_root();
	raw_spin_lock_irqsave(&rnp->lock, flags);
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	smp_store_release(&rcu_state.gp_kthread, t);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	wake_up_process(t);
	WARN_ON(num_online_cpus() > 1);
	for_each_possible_cpu(cpu)
		per_cpu_ptr(&rcu_data, (int)cpu)->rcu_cpu_has_work = 0;
	if (!use_softirq)
		WARN_ONCE(rcu_spawn_core_kthreads(), "%s: Could not start rcuc kthread, OOM is now expected behavior\n",
			  __func__);
	return 0;
}
early_initcall(rcu_spawn_gp_kthread);
