/*
 * Running the handler chain of a line: each action's primary handler in
 * list order, waking handler threads that are asked for, and the report
 * printed for an interrupt that has no flow handler.
 */
#include <vatok/bug.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/ratelimit.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>

#include "internals.h"

#include <asm/irqflags.h>

/* The handler of a line nobody set up: report, count and acknowledge. */
void handle_bad_irq(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);

	print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	ack_bad_irq(irq);
}

/* A placeholder primary handler that claims nothing. */
irqreturn_t no_action(int cpl, void *dev_id)
{
	return IRQ_NONE;
}

/*
 * Handler threads need the scheduler's threads; without them no action
 * has a thread and this wake-up is never reached.
 */
extern int wake_up_process(struct task_struct *p) __weak;

/* Descriptor lock held. */
void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	if (!action->thread || !wake_up_process)
		return;
	/* A dying thread will not run again: the interrupt counts as handled. */
	if (action->thread->flags & PF_EXITING)
		return;
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	desc->threads_oneshot |= action->thread_mask;
	atomic_inc(&desc->threads_active);
	wake_up_process(action->thread);
}

static void warn_no_thread(unsigned int irq, struct irqaction *action)
{
	if (test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
		return;
	printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.", irq,
	       action->name);
}

/* Every action's primary handler in list order, with the lock dropped. */
irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = IRQ_NONE;
	unsigned int irq = desc->irq_data.irq;

	for (struct irqaction *action = desc->action; action; action = action->next) {
		irqreturn_t res = action->handler((int)irq, action->dev_id);

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      (void *)action->handler))
			local_irq_disable();

		if (res == IRQ_WAKE_THREAD) {
			if (unlikely(!action->thread_fn))
				warn_no_thread(irq, action);
			else
				__irq_wake_thread(desc, action);
		}
		retval = (irqreturn_t)(retval | res);
	}
	return retval;
}

irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = __handle_irq_event_percpu(desc);

	add_interrupt_randomness((int)desc->irq_data.irq);
	return retval;
}

/* Called with the descriptor lock held and the interrupt counted. */
irqreturn_t handle_irq_event(struct irq_desc *desc)
{
	irqreturn_t ret;

	desc->istate &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);

	ret = handle_irq_event_percpu(desc);

	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	return ret;
}

/* The descriptor report, at most 5 copies per 1,250 jiffies. */
void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	static DEFINE_RATELIMIT_STATE(ratelimit, 1250, 5);
	static const struct {
		unsigned int bit;
		bool internal;
		const char *name;
	} flags[] = {
		{ IRQ_LEVEL, false, "IRQ_LEVEL" },	   { IRQ_PER_CPU, false, "IRQ_PER_CPU" },
		{ IRQ_NOPROBE, false, "IRQ_NOPROBE" },	   { IRQ_NOREQUEST, false, "IRQ_NOREQUEST" },
		{ IRQ_NOTHREAD, false, "IRQ_NOTHREAD" },   { IRQ_NOAUTOEN, false, "IRQ_NOAUTOEN" },
		{ IRQS_AUTODETECT, true, "IRQS_AUTODETECT" }, { IRQS_REPLAY, true, "IRQS_REPLAY" },
		{ IRQS_WAITING, true, "IRQS_WAITING" },	   { IRQS_PENDING, true, "IRQS_PENDING" },
	};

	if (!__ratelimit(&ratelimit))
		return;
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, (void *)desc, desc->depth,
	       desc->irq_count, desc->irqs_unhandled);
	printk("->handle_irq():  %p, %pS\n", (void *)desc->handle_irq, (void *)desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", (void *)desc->irq_data.chip, (void *)desc->irq_data.chip);
	printk("->action(): %p\n", (void *)desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", (void *)desc->action->handler, (void *)desc->action->handler);
	for (auto &f : flags) {
		unsigned int word = f.internal ? desc->istate : desc->status_use_accessors;

		if (word & f.bit)
			printk("%14s set\n", f.name);
	}
}
