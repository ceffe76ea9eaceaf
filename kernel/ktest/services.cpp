/*
 * Weak stand-ins for services still on their way, linked into both images
 * until their subsystems land.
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
#include <vatok/err.h>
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

void ktest_services_reset(void)
{
}

/* A case must not leave an RCU read-side section open (the framework checks interrupts itself). */
const char *ktest_services_check(void)
{
	if (!irqs_disabled() && !preempt_count() && rcu_read_lock_held())
		return "RCU read-side section left open";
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

/* The idle code's C1E check: without it no CPU needs the broadcast tick for C1E. */
void amd_e400_c1e_apic_setup(void);
__weak void amd_e400_c1e_apic_setup(void)
{
}

