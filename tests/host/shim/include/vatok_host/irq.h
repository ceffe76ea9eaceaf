/* Test controls of the host interrupt-affinity stand-in. */
#ifndef _VATOK_HOST_IRQ_H
#define _VATOK_HOST_IRQ_H

struct cpumask;

namespace vatok_host {

/* Interrupt numbers below this have descriptors (default 64). */
void set_nr_irqs(unsigned int nr);
/* Play an affinity change of irq: calls its notifier, if any, at once; false when none. */
bool irq_affinity_changed(unsigned int irq, const struct cpumask *mask);

} // namespace vatok_host

#endif
