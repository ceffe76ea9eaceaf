/*
 * Interrupt polling. Each processor keeps a list of scheduled instances,
 * touched only with interrupts disabled on that processor (or, for a dead
 * processor, by the hot-plug callback). IRQ_POLL_F_SCHED is the ownership
 * token: whoever sets it owns the instance until it clears it. New
 * instances are only added at the tail with interrupts disabled, so the
 * poll loop may read the head with interrupts enabled.
 */
#include <vatok/init.h>
#include <vatok/atomic.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/interrupt.h>
#include <vatok/irq_poll.h>
#include <vatok/jiffies.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>

int irq_poll_budget = 256;

static DEFINE_PER_CPU(struct list_head, blk_cpu_iopoll);

void irq_poll_sched(struct irq_poll *iop)
{
	unsigned long flags;

	if (test_bit(IRQ_POLL_F_DISABLE, &iop->state))
		return;
	if (test_and_set_bit(IRQ_POLL_F_SCHED, &iop->state))
		return;

	local_irq_save(flags);
	list_add_tail(&iop->list, this_cpu_ptr(&blk_cpu_iopoll));
	raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);
	local_irq_restore(flags);
}

/* Interrupts disabled by the caller. */
static void __irq_poll_complete(struct irq_poll *iop)
{
	list_del(&iop->list);
	smp_mb__before_atomic();
	clear_bit_unlock(IRQ_POLL_F_SCHED, &iop->state);
}

void irq_poll_complete(struct irq_poll *iop)
{
	unsigned long flags;

	local_irq_save(flags);
	__irq_poll_complete(iop);
	local_irq_restore(flags);
}

static void irq_poll_softirq(struct softirq_action *h)
{
	struct list_head *list = this_cpu_ptr(&blk_cpu_iopoll);
	int rearm = 0, budget = irq_poll_budget;
	unsigned long start_time = jiffies;

	(void)h;
	local_irq_disable();

	while (!list_empty(list)) {
		struct irq_poll *iop;
		int work, weight;

		/* Out of budget or time: leave the rest for the next run. */
		if (budget <= 0 || time_after(jiffies, start_time)) {
			rearm = 1;
			break;
		}

		local_irq_enable();

		iop = list_entry(list->next, struct irq_poll, list);
		weight = iop->weight;
		work = 0;
		if (test_bit(IRQ_POLL_F_SCHED, &iop->state))
			work = iop->poll(iop, weight);
		budget -= work;

		local_irq_disable();

		/*
		 * An instance that used its whole weight is still owned by this
		 * loop: drop it when it is being disabled, else rotate it to the
		 * tail so the others get their turn. One that did less has
		 * completed itself.
		 */
		if (work >= weight) {
			if (test_bit(IRQ_POLL_F_DISABLE, &iop->state))
				__irq_poll_complete(iop);
			else
				list_move_tail(&iop->list, list);
		}
	}

	if (rearm)
		__raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);

	local_irq_enable();
}

void irq_poll_disable(struct irq_poll *iop)
{
	set_bit(IRQ_POLL_F_DISABLE, &iop->state);
	while (test_and_set_bit(IRQ_POLL_F_SCHED, &iop->state))
		msleep(1);
	clear_bit(IRQ_POLL_F_DISABLE, &iop->state);
}

void irq_poll_enable(struct irq_poll *iop)
{
	BUG_ON(!test_bit(IRQ_POLL_F_SCHED, &iop->state));
	smp_mb__before_atomic();
	clear_bit_unlock(IRQ_POLL_F_SCHED, &iop->state);
}

void irq_poll_init(struct irq_poll *iop, int weight, irq_poll_fn *poll_fn)
{
	INIT_LIST_HEAD(&iop->list);
	iop->state = 0;
	iop->weight = weight;
	iop->poll = poll_fn;
}

/* The instances of a dead processor continue on this one. */
static int irq_poll_cpu_dead(unsigned int cpu)
{
	local_bh_disable();
	local_irq_disable();
	list_splice_init(&per_cpu(blk_cpu_iopoll, cpu), this_cpu_ptr(&blk_cpu_iopoll));
	__raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);
	local_irq_enable();
	local_bh_enable();
	return 0;
}

int irq_poll_setup(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		INIT_LIST_HEAD(&per_cpu(blk_cpu_iopoll, cpu));

	open_softirq(IRQ_POLL_SOFTIRQ, irq_poll_softirq);
	(void)cpuhp_setup_state_nocalls(CPUHP_IRQ_POLL_DEAD, "irq_poll:dead", nullptr, irq_poll_cpu_dead);
	return 0;
}
subsys_initcall(irq_poll_setup);
