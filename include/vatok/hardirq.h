/*
 * Entering and leaving hard-interrupt context: irq_enter and irq_exit
 * bracket every hard interrupt and move the hard-interrupt count of the
 * preemption count; irq_exit runs pending softirqs on the way out.
 */
#ifndef _VATOK_HARDIRQ_H
#define _VATOK_HARDIRQ_H

#include <vatok/preempt.h>
#include <vatok/types.h>

/* Enter and leave a hard interrupt; irq_exit runs pending softirqs on the way out. */
void irq_enter(void);
void irq_enter_rcu(void);
void irq_exit(void);
void irq_exit_rcu(void);

#endif /* _VATOK_HARDIRQ_H */
