/*
 * Clock event devices: the registry, the conversion of nanosecond deltas
 * into device cycles, state switching, and programming the next event
 * with a minimum delta that grows when the hardware keeps refusing it.
 *
 * clockevents_lock (raw, interrupts off) protects both lists and every
 * hand-over of a device to the tick layer. Programming and state changes
 * act on the calling CPU's own device with interrupts off and no lock.
 */
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/clockchips.h>
#include <vatok/clocksource.h>
#include <vatok/module.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>
#include <vatok/jiffies.h>
#include <vatok/timekeeping.h>

#include "tick-internal.h"

static LIST_HEAD(clockevent_devices);
static LIST_HEAD(clockevents_released);
DEFINE_RAW_SPINLOCK(clockevents_lock);

struct clock_event_device *global_clock_event;

static DEFINE_PER_CPU(struct cpumask, clockevent_cpu_mask);

const struct cpumask *tick_cpumask_of(int cpu)
{
	struct cpumask *mask = &per_cpu(clockevent_cpu_mask, cpu);

	if (!cpumask_test_cpu((unsigned int)cpu, mask))
		cpumask_set_cpu((unsigned int)cpu, mask);
	return mask;
}

static u64 cev_delta2ns(unsigned long latch, struct clock_event_device *evt, bool ismax)
{
	u64 clc = (u64)latch << evt->shift;
	u64 rnd;

	if (WARN_ON(!evt->mult))
		evt->mult = 1;
	rnd = (u64)evt->mult - 1;

	/* The shift overflowed. */
	if ((clc >> evt->shift) != (u64)latch)
		clc = ~0ULL;

	/*
	 * Round up for the lower bound; for the upper bound only when the
	 * device is not faster than 1 GHz, so converting back never exceeds
	 * the device's limit.
	 */
	if ((~0ULL - clc > rnd) && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;

	clc /= evt->mult;
	return clc > 1000 ? clc : 1000;
}

u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

static int __clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;

	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		if (dev->set_state_shutdown)
			return dev->set_state_shutdown(dev);
		return 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CLOCK_EVT_FEAT_PERIODIC))
			return -ENOSYS;
		if (dev->set_state_periodic)
			return dev->set_state_periodic(dev);
		return 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
			return -ENOSYS;
		if (dev->set_state_oneshot)
			return dev->set_state_oneshot(dev);
		return 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", clockevent_get_state(dev)))
			return -EINVAL;
		if (dev->set_state_oneshot_stopped)
			return dev->set_state_oneshot_stopped(dev);
		return -ENOSYS;
	default:
		return -ENOSYS;
	}
}

void clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (clockevent_get_state(dev) == state)
		return;
	if (__clockevents_switch_state(dev, state))
		return;

	clockevent_set_state(dev, state);

	if (clockevent_state_oneshot(dev)) {
		if (WARN_ON(!dev->mult))
			dev->mult = 1;
	}
}

void clockevents_shutdown(struct clock_event_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

int clockevents_tick_resume(struct clock_event_device *dev)
{
	int ret = 0;

	if (dev->tick_resume)
		ret = dev->tick_resume(dev);
	return ret;
}

#define MIN_DELTA_LIMIT (NSEC_PER_SEC / HZ)

static int clockevents_increase_min_delta(struct clock_event_device *dev)
{
	if (dev->min_delta_ns >= MIN_DELTA_LIMIT) {
		printk_deferred(KERN_WARNING "CE: Reprogramming failure. Giving up\n");
		dev->next_event = KTIME_MAX;
		return -ETIME;
	}

	if (dev->min_delta_ns < 5000)
		dev->min_delta_ns = 5000;
	else
		dev->min_delta_ns += dev->min_delta_ns >> 1;

	if (dev->min_delta_ns > MIN_DELTA_LIMIT)
		dev->min_delta_ns = MIN_DELTA_LIMIT;

	printk_deferred(KERN_WARNING "CE: %s increased min_delta_ns to %llu nsec\n", dev->name ? dev->name : "?",
			(unsigned long long)dev->min_delta_ns);
	return 0;
}

int clockevents_program_min_delta(struct clock_event_device *dev)
{
	unsigned long long clc;
	s64 delta;
	int i;

	for (i = 0;;) {
		delta = (s64)dev->min_delta_ns;
		dev->next_event = ktime_add_ns(ktime_get(), delta);

		if (clockevent_state_shutdown(dev))
			return 0;

		dev->retries++;
		clc = ((unsigned long long)delta * dev->mult) >> dev->shift;
		if (dev->set_next_event((unsigned long)clc, dev) == 0)
			return 0;

		if (++i > 2) {
			/* Three refusals: raise the minimum and try again, up to the limit. */
			if (clockevents_increase_min_delta(dev))
				return -ETIME;
			i = 0;
		}
	}
}

int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force)
{
	unsigned long long clc;
	s64 delta;
	int rc;

	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;

	dev->next_event = expires;

	if (clockevent_state_shutdown(dev))
		return 0;

	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", clockevent_get_state(dev));

	if (dev->features & CLOCK_EVT_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	delta = ktime_to_ns(ktime_sub(expires, ktime_get()));
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;

	if ((u64)delta > dev->max_delta_ns)
		delta = (s64)dev->max_delta_ns;
	if ((u64)delta < dev->min_delta_ns)
		delta = (s64)dev->min_delta_ns;

	clc = ((unsigned long long)delta * dev->mult) >> dev->shift;
	rc = dev->set_next_event((unsigned long)clc, dev);

	return (rc && force) ? clockevents_program_min_delta(dev) : rc;
}

/* Offers the released devices again after a new one arrived; lock held. */
static void clockevents_notify_released(void)
{
	struct clock_event_device *dev;

	while (!list_empty(&clockevents_released)) {
		dev = list_entry(clockevents_released.next, struct clock_event_device, list);
		list_move(&dev->list, &clockevent_devices);
		tick_check_new_device(dev);
	}
}

void clockevents_register_device(struct clock_event_device *dev)
{
	unsigned long flags;

	clockevent_set_state(dev, CLOCK_EVT_STATE_DETACHED);

	if (!dev->cpumask) {
		WARN_ON(num_possible_cpus() > 1);
		dev->cpumask = tick_cpumask_of(smp_processor_id());
	}

	if (bitmap_full(cpumask_bits(dev->cpumask), NR_CPUS)) {
		WARN(1, "%s cpumask == cpu_all_mask, using cpu_possible_mask instead\n", dev->name);
		dev->cpumask = cpu_possible_mask;
	}

	raw_spin_lock_irqsave(&clockevents_lock, flags);
	list_add(&dev->list, &clockevent_devices);
	tick_check_new_device(dev);
	clockevents_notify_released();
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}

void clockevents_config(struct clock_event_device *dev, u32 freq)
{
	u64 sec;

	if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return;

	/* The conversion needs to be accurate over the longest programmable delta, at most 600 s. */
	sec = dev->max_delta_ticks;
	sec /= freq;
	if (!sec)
		sec = 1;
	else if (sec > 600 && dev->max_delta_ticks > 0xffffffffUL)
		sec = 600;

	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, (u32)sec);
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

int __clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	clockevents_config(dev, freq);

	if (clockevent_state_oneshot(dev))
		return clockevents_program_event(dev, dev->next_event, false);

	if (clockevent_state_periodic(dev)) {
		if (dev->features & CLOCK_EVT_FEAT_DUMMY)
			return 0;
		if (!(dev->features & CLOCK_EVT_FEAT_PERIODIC))
			return -ENOSYS;
		return dev->set_state_periodic ? dev->set_state_periodic(dev) : 0;
	}
	return 0;
}

int clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = tick_broadcast_update_freq(dev, freq);
	if (ret == -ENODEV)
		ret = __clockevents_update_freq(dev, freq);
	local_irq_restore(flags);
	return ret;
}

void clockevents_handle_noop(struct clock_event_device *dev)
{
}

/* The tick layer replaces a CPU's device; clockevents_lock held. */
void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *new_)
{
	if (old) {
		module_put(old->owner);
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevents_released);
	}

	if (new_) {
		BUG_ON(!clockevent_state_detached(new_));
		clockevents_shutdown(new_);
	}
}

void clockevents_suspend(void)
{
	struct clock_event_device *dev;

	list_for_each_entry_reverse(dev, &clockevent_devices, list)
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
}

void clockevents_resume(void)
{
	struct clock_event_device *dev;

	list_for_each_entry(dev, &clockevent_devices, list)
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
}

/* Unbinds ced from the calling CPU, which must be cpu; clockevents_lock held. */
static int __clockevents_try_unbind(struct clock_event_device *ced, int cpu)
{
	struct clock_event_device *dev, *newdev = nullptr;

	if (clockevent_state_detached(ced)) {
		list_del_init(&ced->list);
		return 0;
	}
	if (ced != per_cpu(tick_cpu_device, cpu).evtdev)
		return -EBUSY;

	list_for_each_entry(dev, &clockevent_devices, list) {
		if (dev == ced || !clockevent_state_detached(dev))
			continue;
		if (!tick_check_replacement(newdev, dev))
			continue;
		if (!try_module_get(dev->owner))
			continue;
		if (newdev)
			module_put(newdev->owner);
		newdev = dev;
	}
	if (!newdev)
		return -EBUSY;
	tick_install_replacement(newdev);
	list_del_init(&ced->list);
	return 0;
}

/*
 * Only the boot CPU runs yet, so the unbind runs here; another CPU
 * cannot run the call and answers as an offline one.
 */
int clockevents_unbind_device(struct clock_event_device *ced, int cpu)
{
	unsigned long flags;
	int ret;

	if (cpu != smp_processor_id())
		return -ENODEV;
	raw_spin_lock_irqsave(&clockevents_lock, flags);
	ret = __clockevents_try_unbind(ced, cpu);
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
	return ret;
}

void tick_offline_cpu(unsigned int cpu)
{
}

int tick_cleanup_dead_cpu(int cpu)
{
	struct clock_event_device *dev, *tmp;
	unsigned long flags;

	raw_spin_lock_irqsave(&clockevents_lock, flags);
	tick_shutdown((unsigned int)cpu);
	list_for_each_entry_safe(dev, tmp, &clockevents_released, list)
		list_del(&dev->list);
	list_for_each_entry_safe(dev, tmp, &clockevent_devices, list) {
		if (cpumask_test_cpu((unsigned int)cpu, dev->cpumask) && cpumask_weight(dev->cpumask) == 1 &&
		    !tick_is_broadcast_device(dev)) {
			BUG_ON(!clockevent_state_detached(dev));
			list_del(&dev->list);
		}
	}
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
	return 0;
}
