/*
 * Keeping the caller on its processor: preemption and local interrupt
 * control. The implementations belong to the scheduler and the interrupt
 * core.
 */
#ifndef _VATOK_PREEMPT_H
#define _VATOK_PREEMPT_H

#include <vatok/compiler.h>

void preempt_disable(void);
void preempt_enable(void);
bool in_interrupt(void);
bool in_hardirq(void);
bool in_serving_softirq(void);
bool in_nmi(void);

unsigned long arch_local_irq_save(void);
void arch_local_irq_restore(unsigned long flags);
void local_irq_disable(void);
void local_irq_enable(void);
void local_bh_disable(void);
void local_bh_enable(void);

#define local_irq_save(flags) do { (flags) = arch_local_irq_save(); } while (0)
#define local_irq_restore(flags) arch_local_irq_restore(flags)

#endif /* _VATOK_PREEMPT_H */
