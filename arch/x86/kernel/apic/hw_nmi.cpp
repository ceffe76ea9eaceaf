/*
 * Back-traces of other processors on x86: the generic service asks, an NMI
 * raised through the APIC reaches each processor even with interrupts
 * off, and its local NMI handler prints the stack it interrupted.
 */
#include <asm/apic.h>
#include <asm/irq_vectors.h>
#include <asm/nmi.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/nmi.h>

static void nmi_raise_cpu_backtrace(const struct cpumask *mask)
{
	apic->send_IPI_mask(mask, NMI_VECTOR);
}

void arch_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_self)
{
	nmi_trigger_cpumask_backtrace(mask, exclude_self, nmi_raise_cpu_backtrace);
}

/* Handled only when this processor owed, and printed, a back-trace. */
static int nmi_cpu_backtrace_handler(unsigned int cmd, struct pt_regs *regs)
{
	if (nmi_cpu_backtrace(regs))
		return NMI_HANDLED;
	return NMI_DONE;
}

static struct nmiaction nmi_cpu_backtrace_action = {
	.handler = nmi_cpu_backtrace_handler,
	.flags = 0,
	.name = "arch_bt",
};

static int __init register_nmi_cpu_backtrace_handler(void)
{
	return __register_nmi_handler(NMI_LOCAL, &nmi_cpu_backtrace_action);
}
early_initcall(register_nmi_cpu_backtrace_handler);
