/*
 * irq_work: queuing is an atomic claim of the item plus a push onto a
 * lock-free per-CPU list, so it is safe from NMI handlers and with any
 * lock held. The first push onto an empty list raises the self-interrupt
 * (lazy items wait for the tick); the interrupt runs the list, newest
 * item first, on the CPU that owns it.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/hardirq.h>
#include <vatok/init.h>
#include <vatok/irq_work.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>

#include <asm/irqflags.h>

static DEFINE_PER_CPU(struct llist_head, raised_list);
static DEFINE_PER_CPU(struct llist_head, lazy_list);

/* Whether the tick is stopped on this CPU; a running tick until the tickless code says otherwise. */
extern int tick_nohz_tick_stopped(void) __weak;

static bool tick_stopped(void)
{
	return tick_nohz_tick_stopped && tick_nohz_tick_stopped();
}

/* Claim the item for queuing; false when it is already pending. */
static bool irq_work_claim(struct irq_work *work)
{
	int oflags = atomic_fetch_or(IRQ_WORK_CLAIMED | CSD_TYPE_IRQ_WORK, &work->node.a_flags);

	return !(oflags & IRQ_WORK_PENDING);
}

static void __irq_work_queue_local(struct irq_work *work)
{
	struct llist_head *list;
	bool lazy_work = atomic_read(&work->node.a_flags) & IRQ_WORK_LAZY;

	list = lazy_work ? this_cpu_ptr(&lazy_list) : this_cpu_ptr(&raised_list);
	/* Only the push onto an empty list raises: a non-empty one has a raise outstanding. */
	if (!llist_add(&work->node.llist, list))
		return;
	if (!lazy_work || tick_stopped())
		arch_irq_work_raise();
}

bool irq_work_queue(struct irq_work *work)
{
	unsigned long flags;

	if (!irq_work_claim(work))
		return false;
	flags = native_irq_save();
	__irq_work_queue_local(work);
	native_irq_restore(flags);
	return true;
}

/* Only the local CPU can be reached until the cross-CPU function-call queue exists. */
bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	WARN_ON_ONCE(cpu != smp_processor_id() && !cpu_online(cpu));
	if (!irq_work_claim(work))
		return false;
	if (cpu != smp_processor_id()) {
		WARN_ON_ONCE(in_nmi());
		WARN_ON_ONCE(1);
	}
	unsigned long flags = native_irq_save();
	__irq_work_queue_local(work);
	native_irq_restore(flags);
	return true;
}

bool irq_work_needs_cpu(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);
	struct llist_head *lazy = this_cpu_ptr(&lazy_list);

	if (llist_empty(lazy)) {
		if (llist_empty(raised) || arch_irq_work_has_interrupt())
			return false;
	}
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	return true;
}

void irq_work_single(void *arg)
{
	struct irq_work *work = (struct irq_work *)arg;
	int flags;

	/* From here on the item may be queued again, even by its own callback. */
	flags = atomic_read(&work->node.a_flags);
	flags &= ~IRQ_WORK_PENDING;
	atomic_set(&work->node.a_flags, flags);
	smp_mb();

	work->func(work);

	/* Stays busy when it was claimed again meanwhile. */
	(void)atomic_cmpxchg(&work->node.a_flags, flags, flags & ~IRQ_WORK_BUSY);
}

static void irq_work_run_list(struct llist_head *list)
{
	struct llist_node *llnode;

	BUG_ON(!irqs_disabled());
	if (llist_empty(list))
		return;
	llnode = llist_del_all(list);
	while (llnode) {
		struct llist_node *next = llnode->next;

		irq_work_single(container_of(llnode, struct irq_work, node.llist));
		llnode = next;
	}
}

/* From the irq_work vector, interrupts off. */
void irq_work_run(void)
{
	irq_work_run_list(this_cpu_ptr(&raised_list));
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

/* From every tick. */
void irq_work_tick(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);

	if (!llist_empty(raised) && !arch_irq_work_has_interrupt())
		irq_work_run_list(raised);
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

/* Process context. With the self-interrupt the run comes soon: spin until the item is idle. */
void irq_work_sync(struct irq_work *work)
{
	while (irq_work_is_busy(work))
		cpu_relax();
}

static int __init irq_work_init_threads(void)
{
	return 0;
}
early_initcall(irq_work_init_threads);
