/*
 * Controls of the host test shim: what tests use to inspect or steer the
 * services the shim stands in for (allocation failures, the message log,
 * warnings, RCU grace periods).
 */
#ifndef _VATOK_HOST_SHIM_H
#define _VATOK_HOST_SHIM_H

#include <string>

namespace vatok_host {

/* Make the n-th next allocation (0 = the very next) and all after it fail, until reset. */
void fail_allocations_after(long n);
void reset_allocation_failures();
/* Allocations made through the shim's allocators and not yet freed. */
long live_allocations();

/* Everything printk/pr_* wrote since the last call, then cleared. */
std::string take_log();

/* Warnings (WARN_ON and friends) reported since the last reset. */
int warning_count();
std::string last_warning();
void reset_warnings();

/* Wait for all RCU callbacks queued so far to have run. */
void rcu_drain();

/*
 * The memory-map mapper's stand-in: the n-th next population request (0 =
 * the very next) and all after it fail, n < 0 never; and the requests made
 * since.
 */
void fail_vmemmap_populate_after(long n);
unsigned long vmemmap_populate_calls();
struct memmap_request {
	unsigned long pfn, nr_pages;
	int nid;
};
/* The i-th request since the last fail_vmemmap_populate_after (the first 64 are kept). */
memmap_request vmemmap_populate_request(unsigned long i);

} // namespace vatok_host

#endif
