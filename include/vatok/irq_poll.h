/*
 * Interrupt polling: a driver's completion interrupt schedules its poll
 * routine instead of doing the work itself; a softirq then runs the poll
 * routines scheduled on that processor, each up to its weight, within a
 * global budget and a one-tick window.
 */
#ifndef _VATOK_IRQ_POLL_H
#define _VATOK_IRQ_POLL_H

#include <vatok/list.h>

struct irq_poll;
/* Do up to budget units of work; return the work done. */
typedef int(irq_poll_fn)(struct irq_poll *, int);

struct irq_poll {
	struct list_head list;
	unsigned long state;
	int weight;
	irq_poll_fn *poll;
};

enum {
	/* Scheduled, or otherwise owned by whoever set it. */
	IRQ_POLL_F_SCHED = 0,
	/* Being disabled: do not schedule again. */
	IRQ_POLL_F_DISABLE = 1,
};

/* Total work one softirq run may do. */
extern int irq_poll_budget;

void irq_poll_init(struct irq_poll *iop, int weight, irq_poll_fn *poll_fn);
void irq_poll_sched(struct irq_poll *iop);
void irq_poll_complete(struct irq_poll *iop);
/* May sleep: waits until the poll loop has let go of the instance. */
void irq_poll_disable(struct irq_poll *iop);
void irq_poll_enable(struct irq_poll *iop);

/* Start-up at the subsys initcall level. */
int irq_poll_setup(void);

#endif /* _VATOK_IRQ_POLL_H */
