/*
 * Software interrupts as other code uses them: a fixed table of handlers,
 * each run on the processor that raised it, with interrupts enabled and
 * bottom halves disabled. The machinery belongs to the interrupt core.
 */
#ifndef _VATOK_INTERRUPT_H
#define _VATOK_INTERRUPT_H

#include <vatok/preempt.h>

enum {
	IRQ_POLL_SOFTIRQ = 5,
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

#endif /* _VATOK_INTERRUPT_H */
