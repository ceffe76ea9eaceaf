/*
 * irq_work: a callback that any context, NMI handlers included, can ask
 * to have run soon in hard-interrupt context on a chosen CPU, without
 * locks or allocation. The item belongs to the caller.
 */
#ifndef _VATOK_IRQ_WORK_H
#define _VATOK_IRQ_WORK_H

#include <vatok/atomic.h>
#include <vatok/llist.h>
#include <vatok/smp_types.h>
#include <vatok/types.h>

enum {
	IRQ_WORK_PENDING = 1 << 0,
	IRQ_WORK_BUSY = 1 << 1,
	IRQ_WORK_CLAIMED = IRQ_WORK_PENDING | IRQ_WORK_BUSY,
	IRQ_WORK_LAZY = 1 << 2,
	IRQ_WORK_HARD_IRQ = 1 << 3,
};

#define CSD_FLAG_TYPE_MASK 0xf0
#define CSD_TYPE_IRQ_WORK 0x20


struct rcuwait {
	struct task_struct *task;
};

struct irq_work {
	struct __call_single_node node;
	void (*func)(struct irq_work *work);
	struct rcuwait irqwait;
};

#define IRQ_WORK_INIT_FLAGS(_func, _flags) { .node = { .llist = {}, .a_flags = ATOMIC_INIT(_flags), .src = 0, .dst = 0 }, .func = (_func), .irqwait = {} }
#define IRQ_WORK_INIT(_func) IRQ_WORK_INIT_FLAGS(_func, 0)
#define IRQ_WORK_INIT_LAZY(_func) IRQ_WORK_INIT_FLAGS(_func, IRQ_WORK_LAZY)
#define IRQ_WORK_INIT_HARD(_func) IRQ_WORK_INIT_FLAGS(_func, IRQ_WORK_HARD_IRQ)

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	work->node.llist.next = nullptr;
	atomic_set(&work->node.a_flags, 0);
	work->node.src = work->node.dst = 0;
	work->func = func;
	work->irqwait.task = nullptr;
}

static inline bool irq_work_is_pending(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_PENDING;
}
static inline bool irq_work_is_busy(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_BUSY;
}

bool irq_work_queue(struct irq_work *work);
bool irq_work_queue_on(struct irq_work *work, int cpu);
void irq_work_run(void);
void irq_work_tick(void);
bool irq_work_needs_cpu(void);
void irq_work_single(void *arg);
void irq_work_sync(struct irq_work *work);

/* The architecture's self-interrupt, and whether it has one. */
void arch_irq_work_raise(void);
bool arch_irq_work_has_interrupt(void);

#endif /* _VATOK_IRQ_WORK_H */
