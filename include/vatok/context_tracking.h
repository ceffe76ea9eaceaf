/*
 * Telling RCU when a CPU leaves the kernel for idle and when an
 * interrupt or NMI brings it back. Callers have interrupts off, except
 * for ct_idle_exit and the _irqson forms, which save the flag themselves.
 */
#ifndef _VATOK_CONTEXT_TRACKING_H
#define _VATOK_CONTEXT_TRACKING_H

#include <vatok/context_tracking_state.h>

void ct_idle_enter(void);
void ct_idle_exit(void);
void ct_irq_enter(void);
void ct_irq_exit(void);
void ct_nmi_enter(void);
void ct_nmi_exit(void);
void ct_irq_enter_irqson(void);
void ct_irq_exit_irqson(void);
void ct_kernel_enter_state(int offset);
void ct_kernel_exit_state(int offset);

#endif /* _VATOK_CONTEXT_TRACKING_H */
