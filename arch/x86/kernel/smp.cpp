/*
 * The x86 side of multi-processor operation: the operations table the
 * generic code goes through, the handlers of the reschedule, function-call
 * and reboot vectors, and stopping every other processor before a reboot.
 */
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <asm/nmi.h>
#include <asm/ptrace.h>
#include <asm/smp.h>
#include <asm/special_insns.h>
#include <asm/delay.h>
#include <vatok/atomic.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/hardirq.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/reboot.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>

struct smp_ops smp_ops = {
	.smp_prepare_boot_cpu = native_smp_prepare_boot_cpu,
	.smp_prepare_cpus = native_smp_prepare_cpus,
	.smp_cpus_done = native_smp_cpus_done,
	.stop_other_cpus = native_stop_other_cpus,
	.crash_stop_other_cpus = nullptr,
	.smp_send_reschedule = native_smp_send_reschedule,
	.cpu_up = native_cpu_up,
	.cpu_disable = native_cpu_disable,
	.cpu_die = native_cpu_die,
	.play_dead = native_play_dead,
	.send_call_func_ipi = native_send_call_func_ipi,
	.send_call_func_single_ipi = native_send_call_func_single_ipi,
};

/* The generic code's calls ----------------------------------------------- */

void smp_prepare_boot_cpu(void)
{
	smp_ops.smp_prepare_boot_cpu();
}

void smp_prepare_cpus(unsigned int max_cpus)
{
	smp_ops.smp_prepare_cpus(max_cpus);
}

void smp_cpus_done(unsigned int max_cpus)
{
	smp_ops.smp_cpus_done(max_cpus);
}

int __cpu_up(unsigned int cpu, struct task_struct *tidle)
{
	return smp_ops.cpu_up(cpu, tidle);
}

int __cpu_disable(void)
{
	return smp_ops.cpu_disable();
}

void __cpu_die(unsigned int cpu)
{
	smp_ops.cpu_die(cpu);
}

void smp_send_reschedule(int cpu)
{
	smp_ops.smp_send_reschedule(cpu);
}

void arch_send_call_function_single_ipi(unsigned int cpu)
{
	smp_ops.send_call_func_single_ipi((int)cpu);
}

void arch_send_call_function_ipi_mask(const struct cpumask *mask)
{
	smp_ops.send_call_func_ipi(mask);
}

void stop_other_cpus(void)
{
	smp_ops.stop_other_cpus(1);
}

/* After every walk up or down: whether broadcasts may use the shorthands. */
void arch_smt_update(void)
{
	apic_smt_update();
}

/* Handlers --------------------------------------------------------------- */

/*
 * Reschedule: nothing to do here but to let the interrupt exit (or the
 * idle loop the processor woke in) see the request, which the preemption
 * counter carries inverted.
 */
extern "C" void sysvec_reschedule_ipi(struct pt_regs *regs)
{
	apic_eoi();
	inc_irq_stat(irq_resched_count);
	if (test_tsk_need_resched(get_current()))
		__atomic_fetch_and(raw_cpu_ptr(&__preempt_count), (int)~PREEMPT_NEED_RESCHED, __ATOMIC_RELAXED);
}

static void call_function_interrupt(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	apic_eoi();
	irq_enter_rcu();
	inc_irq_stat(irq_call_count);
	generic_smp_call_function_single_interrupt();
	irq_exit_rcu();
	set_irq_regs(old_regs);
}

extern "C" void sysvec_call_function(struct pt_regs *regs)
{
	call_function_interrupt(regs);
}

extern "C" void sysvec_call_function_single(struct pt_regs *regs)
{
	call_function_interrupt(regs);
}

/* Stopping the other processors ------------------------------------------ */

static atomic_t stopping_cpu = ATOMIC_INIT(-1);
static struct cpumask cpus_stop_mask;

/* This processor leaves the system for good: it no longer takes interrupts. */
[[noreturn]] static void stop_this_cpu_here(void)
{
	unsigned int cpu = (unsigned int)smp_processor_id();

	native_irq_disable();
	set_cpu_online(cpu, false);
	disable_local_APIC();
	cpumask_clear_cpu(cpu, &cpus_stop_mask);
	for (;;)
		native_halt();
}

extern "C" void sysvec_reboot(struct pt_regs *regs)
{
	apic_eoi();
	cpu_emergency_disable_virtualization();
	stop_this_cpu_here();
}

/* "nonmi_ipi": a processor that ignores the reboot vector is left running. */
static bool smp_no_nmi_ipi;

static int __init nonmi_ipi_setup(char *str)
{
	smp_no_nmi_ipi = true;
	return 1;
}
__setup("nonmi_ipi", nonmi_ipi_setup);

/* Local NMI handlers run on whichever processor takes the NMI. */
static int smp_stop_nmi_callback(unsigned int val, struct pt_regs *regs)
{
	if (smp_processor_id() == atomic_read(&stopping_cpu))
		return NMI_HANDLED;
	cpu_emergency_disable_virtualization();
	stop_this_cpu_here();
}

static struct nmiaction smp_stop_nmi_action = {
	.handler = smp_stop_nmi_callback,
	.flags = NMI_FLAG_FIRST,
	.name = "smp_stop",
};

void native_stop_other_cpus(int wait)
{
	unsigned int this_cpu = (unsigned int)smp_processor_id();
	int old = -1;
	unsigned long flags;

	if (!atomic_try_cmpxchg(&stopping_cpu, &old, (int)this_cpu))
		return;

	cpumask_copy(&cpus_stop_mask, cpu_online_mask);
	cpumask_clear_cpu(this_cpu, &cpus_stop_mask);
	if (!cpumask_empty(&cpus_stop_mask)) {
		apic_send_IPI_allbutself(REBOOT_VECTOR);
		for (unsigned long timeout = 1000000; !cpumask_empty(&cpus_stop_mask) && timeout; timeout--)
			udelay(1);
	}

	/* A processor spinning with interrupts off only answers an NMI. */
	if (!cpumask_empty(&cpus_stop_mask)) {
		if (!smp_no_nmi_ipi && !__register_nmi_handler(NMI_LOCAL, &smp_stop_nmi_action)) {
			unsigned int cpu;

			pr_emerg("Shutting down cpus with NMI\n");
			for_each_cpu(cpu, &cpus_stop_mask)
				apic->send_IPI((int)cpu, NMI_VECTOR);
		}
		for (unsigned long timeout = 10000; !cpumask_empty(&cpus_stop_mask) && (wait || timeout);
		     timeout -= timeout ? 1 : 0)
			udelay(1);
	}

	local_irq_save(flags);
	disable_local_APIC();
	local_irq_restore(flags);
	cpumask_clear(&cpus_stop_mask);
}
