/*
 * Context-tracking state of every CPU. A CPU starts out with RCU
 * watching it at process level; entries into and exits from extended
 * quiescent states advance the counter by one step each.
 *
 * Only idle is tracked: the idle loop leaves RCU's sight around its halt,
 * and an interrupt or NMI that wakes it brings RCU back for its duration.
 * Everything here runs on the CPU concerned with interrupts off (or in
 * NMI context); the state word changes by atomic additions only, so that
 * RCU on other CPUs can sample it.
 */
#include <asm/irqflags.h>
#include <vatok/bug.h>
#include <vatok/context_tracking.h>
#include <vatok/preempt.h>

DEFINE_PER_CPU(struct context_tracking, context_tracking) = {
	.state = ATOMIC_INIT(CT_RCU_WATCHING),
	.dynticks_nesting = 1,
	.dynticks_nmi_nesting = CT_NESTING_IRQ_NONIDLE,
};

void ct_kernel_exit_state(int offset)
{
	(void)atomic_add_return(offset, &this_cpu_ptr(&context_tracking)->state);
}

void ct_kernel_enter_state(int offset)
{
	(void)atomic_add_return(offset, &this_cpu_ptr(&context_tracking)->state);
}

/* Leave the kernel for idle: RCU stops watching unless a process-level section is still open. */
void ct_idle_enter(void)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct->dynticks_nmi_nesting != CT_NESTING_IRQ_NONIDLE);
	WRITE_ONCE(ct->dynticks_nmi_nesting, 0);
	if (ct->dynticks_nesting != 1) {
		WRITE_ONCE(ct->dynticks_nesting, ct->dynticks_nesting - 1);
		return;
	}
	WRITE_ONCE(ct->dynticks_nesting, 0);
	/* Watching bit off, context idle. */
	ct_kernel_exit_state(CT_DYNTICKS_STEP + CONTEXT_IDLE);
}

/* Back from idle: RCU watches again before any other kernel code runs. */
void ct_idle_exit(void)
{
	struct context_tracking *ct;
	unsigned long flags;

	local_irq_save(flags);
	ct = this_cpu_ptr(&context_tracking);
	if (ct->dynticks_nesting) {
		WRITE_ONCE(ct->dynticks_nesting, ct->dynticks_nesting + 1);
		local_irq_restore(flags);
		return;
	}
	/* Watching bit on, context back to kernel. */
	ct_kernel_enter_state(CT_DYNTICKS_STEP - CONTEXT_IDLE);
	WRITE_ONCE(ct->dynticks_nesting, 1);
	WARN_ON_ONCE(ct->dynticks_nmi_nesting);
	WRITE_ONCE(ct->dynticks_nmi_nesting, CT_NESTING_IRQ_NONIDLE);
	local_irq_restore(flags);
}

/*
 * Interrupt and NMI entries count in twos, so that a nesting of 1 marks
 * the outermost entry that found the CPU idle and must hand it back.
 */
void ct_nmi_enter(void)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);
	long incby = 2;

	WARN_ON_ONCE(ct->dynticks_nmi_nesting < 0);
	if (!(atomic_read(&ct->state) & CT_RCU_WATCHING)) {
		ct_kernel_enter_state(CT_DYNTICKS_STEP);
		incby = 1;
	}
	WRITE_ONCE(ct->dynticks_nmi_nesting, ct->dynticks_nmi_nesting + incby);
}

void ct_nmi_exit(void)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct->dynticks_nmi_nesting <= 0);
	WARN_ON_ONCE(!(atomic_read(&ct->state) & CT_RCU_WATCHING));
	if (ct->dynticks_nmi_nesting != 1) {
		WRITE_ONCE(ct->dynticks_nmi_nesting, ct->dynticks_nmi_nesting - 2);
		return;
	}
	WRITE_ONCE(ct->dynticks_nmi_nesting, 0);
	ct_kernel_exit_state(CT_DYNTICKS_STEP);
}

void ct_irq_enter(void)
{
	ct_nmi_enter();
}

void ct_irq_exit(void)
{
	ct_nmi_exit();
}

void ct_irq_enter_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	ct_irq_enter();
	local_irq_restore(flags);
}

void ct_irq_exit_irqson(void)
{
	unsigned long flags;

	local_irq_save(flags);
	ct_irq_exit();
	local_irq_restore(flags);
}
