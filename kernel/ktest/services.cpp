/*
 * Services the test image supplies until RCU exists: a single-processor
 * RCU whose grace period ends as soon as no read-side section is open,
 * with weak stand-ins for the services still on their way.
 */
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <asm/special_insns.h>
#include <vatok/completion.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/preempt.h>
#include <vatok/random.h>
#include <vatok/iomap.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/module.h>
#include <vatok/ktest.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/rcupdate.h>
#include <vatok/rwsem.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include "../sched/sched.h"
#include <vatok/slab.h>
#include <vatok/srcu.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/topology.h>
#include <vatok/workqueue.h>

/* One processor, possible and online for good. */
__weak unsigned int nr_cpu_ids = 1;
__weak struct cpumask __cpu_possible_mask = { { 1 } };

/* RCU on one processor without preemption. */
static int rcu_nesting;
static struct rcu_head *rcu_pending;

void __rcu_read_lock(void)
{
	rcu_nesting++;
}

void __rcu_read_unlock(void)
{
	rcu_nesting--;
}

bool rcu_read_lock_held(void)
{
	return rcu_nesting > 0;
}

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = rcu_pending;
	rcu_pending = head;
}

static void rcu_run_callbacks(void)
{
	while (rcu_pending) {
		struct rcu_head *list = rcu_pending;

		rcu_pending = nullptr;
		while (list) {
			struct rcu_head *next = list->next;

			list->func(list);
			list = next;
		}
	}
}

void synchronize_rcu(void)
{
	WARN_ON(rcu_nesting);
	if (!rcu_nesting)
		rcu_run_callbacks();
}

void rcu_barrier(void)
{
	synchronize_rcu();
}

void ktest_services_reset(void)
{
	rcu_nesting = 0;
}

const char *ktest_services_check(void)
{
	if (rcu_nesting)
		return "RCU read-side section left open";
	rcu_run_callbacks();
	return nullptr;
}

/*
 * What the processor hot-plug core stands on until the scheduler, the
 * sleeping locks, the interrupt core and the topology exist. Weak: the
 * real ones take over as they arrive. With one processor and one thread
 * nothing can ever wait: a wait on something not yet done is a bug.
 */
__weak unsigned long arch_local_irq_save(void)
{
	return native_irq_save();
}

__weak void arch_local_irq_restore(unsigned long flags)
{
	native_irq_restore(flags);
}

__weak void local_irq_disable(void)
{
	native_irq_disable();
}

/*
 * Stand-ins for services of subsystems that are still on their way: the
 * processor masks of one processor, sleeping for I/O, and signals that
 * are never sent. Each is weak, so the real one takes over when it lands.
 */
__weak struct cpumask __cpu_online_mask = { { 1 } };
__weak struct cpumask __cpu_present_mask = { { 1 } };
__weak struct cpumask __cpu_active_mask = { { 1 } };

/* One processor: nobody to send a reschedule interrupt to. */
__weak void smp_send_reschedule(int cpu)
{
}

/*
 * What the clock core and the timer drivers stand on until work queues and
 * the local APIC timer exist: deferred work is not queued, so the
 * refinement and watchdog work of the clock sources does not run.
 */
__weak bool schedule_work(struct work_struct *work)
{
	return false;
}

__weak bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return false;
}

/* The idle code's C1E check: without it no CPU needs the broadcast tick for C1E. */
void amd_e400_c1e_apic_setup(void);
__weak void amd_e400_c1e_apic_setup(void)
{
}

