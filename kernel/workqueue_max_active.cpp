/*
 * The bound on a work queue's number of active items: shared by queue
 * creation and later limit changes.
 */
#define pr_fmt(fmt) "workqueue: " fmt

#include <vatok/cpumask.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/workqueue.h>

int wq_clamp_max_active(int max_active, unsigned int flags, const char *name)
{
	int lim = WQ_MAX_ACTIVE;

	if (flags & WQ_UNBOUND)
		lim = max_t(int, WQ_MAX_ACTIVE, WQ_MAX_UNBOUND_PER_CPU * (int)num_possible_cpus());
	if (max_active < 1 || max_active > lim)
		pr_warn("max_active %d requested for %s is out of range, clamping between %d and %d\n", max_active,
			name, 1, lim);
	return clamp_val(max_active, 1, lim);
}
