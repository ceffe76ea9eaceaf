/*
 * Software interrupts as other code uses them: a fixed table of handlers,
 * each run on the processor that raised it, with interrupts enabled and
 * bottom halves disabled. The machinery belongs to the interrupt core.
 */
#ifndef _VATOK_INTERRUPT_H
#define _VATOK_INTERRUPT_H

#include <vatok/cpumask.h>
#include <vatok/kref.h>
#include <vatok/preempt.h>
#include <vatok/workqueue.h>

enum {
	TIMER_SOFTIRQ = 1,
	IRQ_POLL_SOFTIRQ = 5,
	HRTIMER_SOFTIRQ = 8,
};

struct softirq_action {
	void (*action)(struct softirq_action *);
};

/* Install the handler of softirq nr. */
void open_softirq(int nr, void (*action)(struct softirq_action *));
/* Mark nr pending on this processor and wake its thread; interrupts disabled by the caller. */
void raise_softirq_irqoff(unsigned int nr);
/* Only mark nr pending on this processor; interrupts disabled by the caller. */
void __raise_softirq_irqoff(unsigned int nr);

/*
 * A callback told of every change of an interrupt's affinity. The
 * interrupt core fills irq and kref when it is registered, calls notify
 * from a work item with the new mask, and drops the kref (release runs)
 * when the notifier is replaced or removed.
 */
struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	struct work_struct work;
	void (*notify)(struct irq_affinity_notify *, const cpumask_t *mask);
	void (*release)(struct kref *ref);
};

/* Register notify for irq (null unregisters); 0, or -EINVAL for no such or a per-CPU interrupt. */
int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);

#endif /* _VATOK_INTERRUPT_H */
