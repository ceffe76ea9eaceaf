/*
 * Per-CPU counters. The exact value is count plus the deltas of the online
 * processors; a dying processor's delta is folded into count by the
 * hot-plug callback, which finds every counter through percpu_counters.
 * Lock order: percpu_counters_lock, then a counter's own lock.
 */
#include <vatok/init.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/percpu_counter.h>
#include <vatok/preempt.h>

static LIST_HEAD(percpu_counters);
static DEFINE_SPINLOCK(percpu_counters_lock);

int percpu_counter_batch __read_mostly = 32;

static s64 abs64(s64 v)
{
	return v < 0 ? -v : v;
}

void percpu_counter_set(struct percpu_counter *fbc, s64 amount)
{
	unsigned int cpu;
	raw_spin_guard_irqsave g(&fbc->lock);

	for_each_possible_cpu(cpu)
		*per_cpu_ptr(fbc->counters, cpu) = 0;
	fbc->count = amount;
}

/*
 * The common case is one processor-local add. Only a delta that reaches
 * the batch takes the lock; it then subtracts the delta it read rather than
 * zeroing it, so an interrupt that changed the delta in between is not lost.
 */
void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch)
{
	s64 count;

	preempt_disable();
	count = __this_cpu_read(*fbc->counters) + amount;
	if (abs64(count) >= batch) {
		raw_spin_guard_irqsave g(&fbc->lock);
		fbc->count += count;
		__this_cpu_sub(*fbc->counters, (s32)(count - amount));
	} else {
		this_cpu_add(*fbc->counters, (s32)amount);
	}
	preempt_enable();
}

/* Moves this processor's delta into count. */
void percpu_counter_sync(struct percpu_counter *fbc)
{
	s64 count;
	raw_spin_guard_irqsave g(&fbc->lock);

	count = __this_cpu_read(*fbc->counters);
	fbc->count += count;
	__this_cpu_sub(*fbc->counters, (s32)count);
}

/* Exact at this moment: count plus every online processor's delta. */
s64 __percpu_counter_sum(struct percpu_counter *fbc)
{
	s64 ret;
	unsigned int cpu;
	raw_spin_guard_irqsave g(&fbc->lock);

	ret = fbc->count;
	for_each_online_cpu(cpu)
		ret += *per_cpu_ptr(fbc->counters, cpu);
	return ret;
}

int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp, struct lock_class_key *key)
{
	s32 __percpu *counters;

	(void)key;
	counters = (s32 __percpu *)__alloc_percpu_gfp(sizeof(s32), __alignof__(s32), gfp);
	if (!counters)
		return -ENOMEM;

	raw_spin_lock_init(&fbc->lock);
	fbc->count = amount;
	fbc->counters = counters;
	INIT_LIST_HEAD(&fbc->list);
	{
		spin_guard_irqsave g(&percpu_counters_lock);
		list_add(&fbc->list, &percpu_counters);
	}
	return 0;
}

void percpu_counter_destroy(struct percpu_counter *fbc)
{
	if (!fbc->counters)
		return;

	{
		spin_guard_irqsave g(&percpu_counters_lock);
		list_del(&fbc->list);
	}
	free_percpu(fbc->counters);
	fbc->counters = nullptr;
}

int compute_batch_value(unsigned int cpu)
{
	int nr = (int)num_online_cpus();

	(void)cpu;
	percpu_counter_batch = max(32, nr * 2);
	return 0;
}

int percpu_counter_cpu_dead(unsigned int cpu)
{
	struct percpu_counter *fbc;

	compute_batch_value(cpu);

	spin_guard_irqsave g(&percpu_counters_lock);
	list_for_each_entry(fbc, &percpu_counters, list) {
		s32 *pcount;

		raw_spin_guard_irqsave cg(&fbc->lock);
		pcount = per_cpu_ptr(fbc->counters, cpu);
		fbc->count += *pcount;
		*pcount = 0;
	}
	return 0;
}

/*
 * Compare with rhs: the unlocked count decides when it is further from rhs
 * than all deltas together could be; otherwise the exact sum decides.
 */
int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count;

	count = percpu_counter_read(fbc);
	if (abs64(count - rhs) > (s64)(u32)((u32)batch * num_online_cpus())) {
		if (count > rhs)
			return 1;
		return -1;
	}
	count = percpu_counter_sum(fbc);
	if (count > rhs)
		return 1;
	if (count < rhs)
		return -1;
	return 0;
}

/* Start-up at the device initcall level. */
int percpu_counter_startup(void)
{
	int ret;

	ret = __cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "lib/percpu_cnt:online", true, compute_batch_value,
				  nullptr, false);
	WARN_ON(ret < 0);
	ret = __cpuhp_setup_state(CPUHP_PERCPU_CNT_DEAD, "lib/percpu_cnt:dead", false, nullptr,
				  percpu_counter_cpu_dead, false);
	WARN_ON(ret < 0);
	return 0;
}
device_initcall(percpu_counter_startup);
