/*
 * Sending the inter-processor interrupts of the scheduler and of cross-CPU
 * function calls, and the choice whether broadcasts may use the local
 * APIC's destination shorthands (all, all-but-self): only once every
 * present processor has been started once, since a shorthand also reaches
 * processors the kernel does not run on yet.
 */
#include <asm/apic.h>
#include <asm/irq_vectors.h>
#include <asm/smp.h>
#include <vatok/bug.h>
#include <vatok/cmdline.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>

static bool apic_use_ipi_shorthand;
static int apic_ipi_shorthand_off __ro_after_init;

static int __init apic_ipi_shorthand(char *str)
{
	(void)get_option(&str, &apic_ipi_shorthand_off);
	return 1;
}
__setup("no_ipi_broadcast=", apic_ipi_shorthand);

static int __init print_ipi_mode(void)
{
	pr_info("IPI shorthand broadcast: %s\n", apic_ipi_shorthand_off ? "disabled" : "enabled");
	return 0;
}
late_initcall(print_ipi_mode);

void apic_smt_update(void)
{
	apic_use_ipi_shorthand = !apic_ipi_shorthand_off && num_online_cpus() > 1 &&
				 cpumask_subset(cpu_present_mask, &cpus_booted_once_mask);
}

void apic_send_IPI_allbutself(unsigned int vector)
{
	if (num_online_cpus() < 2)
		return;
	if (apic_use_ipi_shorthand)
		apic->send_IPI_allbutself((int)vector);
	else
		apic->send_IPI_mask_allbutself(cpu_online_mask, (int)vector);
}

void native_smp_send_reschedule(int cpu)
{
	if (unlikely(!cpu_online((unsigned int)cpu))) {
		WARN(1, "sched: Unexpected reschedule of offline CPU#%d!\n", cpu);
		return;
	}
	apic->send_IPI(cpu, RESCHEDULE_VECTOR);
}

void native_send_call_func_single_ipi(int cpu)
{
	apic->send_IPI(cpu, CALL_FUNCTION_SINGLE_VECTOR);
}

void native_send_call_func_ipi(const struct cpumask *mask)
{
	if (apic_use_ipi_shorthand) {
		unsigned int cpu = (unsigned int)smp_processor_id();
		struct cpumask with_self;

		cpumask_copy(&with_self, mask);
		cpumask_set_cpu(cpu, &with_self);
		if (cpumask_equal(&with_self, cpu_online_mask)) {
			if (cpumask_test_cpu(cpu, mask))
				apic->send_IPI_all(CALL_FUNCTION_VECTOR);
			else if (num_online_cpus() > 1)
				apic->send_IPI_allbutself(CALL_FUNCTION_VECTOR);
			return;
		}
	}
	apic->send_IPI_mask(mask, CALL_FUNCTION_VECTOR);
}
