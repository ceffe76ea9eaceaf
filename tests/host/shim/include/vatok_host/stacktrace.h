/* Test controls of the host stack-trace stand-ins. */
#ifndef _VATOK_HOST_STACKTRACE_H
#define _VATOK_HOST_STACKTRACE_H

namespace vatok_host {

/* Addresses in [start, end) count as interrupt entry code for filter_irq_stacks (default: none). */
void set_irq_entry_range(unsigned long start, unsigned long end);

} // namespace vatok_host

#endif
