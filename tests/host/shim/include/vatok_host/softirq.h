/* Test controls of the host softirq stand-in. */
#ifndef _VATOK_HOST_SOFTIRQ_H
#define _VATOK_HOST_SOFTIRQ_H

namespace vatok_host {

/* Whether softirq nr is pending on simulated processor cpu. */
bool softirq_pending(unsigned int cpu, unsigned int nr);
/* Clear all pending softirqs of cpu (between tests). */
void softirq_clear(unsigned int cpu);
/*
 * Run the softirqs pending on the calling thread's processor once, in
 * number order, each with its pending mark cleared first (as the interrupt
 * core does); returns how many handlers ran. Marks raised while running
 * stay pending for the next call.
 */
int run_softirqs();
/* Times raise_softirq_irqoff (which wakes the softirq thread) was called. */
unsigned long softirq_wakeups();

} // namespace vatok_host

#endif
