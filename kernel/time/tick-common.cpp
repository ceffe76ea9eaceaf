/*
 * Tick devices: each CPU's choice of clock event device, the CPU that
 * advances jiffies, and the periodic tick, run by a device in periodic
 * mode or emulated on a one-shot device. One period is one jiffy, 4 ms.
 *
 * Device choice and set-up run under clockevents_lock with interrupts off
 * on the CPU concerned; jiffies advance under jiffies_lock and its count.
 */
#include <vatok/bug.h>
#include <vatok/clockchips.h>
#include <vatok/hrtimer.h>
#include <vatok/init.h>
#include <vatok/profile.h>
#include <vatok/jiffies.h>
#include <vatok/module.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>
#include <vatok/timekeeping.h>
#include <vatok/timer.h>

#include "tick-internal.h"

DEFINE_PER_CPU(struct tick_device, tick_cpu_device);

ktime_t tick_next_period;
int tick_do_timer_cpu = TICK_DO_TIMER_BOOT;

static unsigned int tick_freeze_depth;
static DEFINE_RAW_SPINLOCK(tick_freeze_lock);

/* Hooks of the profiler, the soft-lockup watchdog and interrupt routing. */
void __weak profile_tick(int type)
{
}

void __weak touch_softlockup_watchdog_sched(void)
{
}

int __weak irq_can_set_affinity(unsigned int irq)
{
	return 0;
}

int __weak irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return -EINVAL;
}

/* Whether the interrupted context was user mode; no user mode exists yet. */
bool __weak tick_interrupted_user_mode(void)
{
	return false;
}

struct tick_device *tick_get_device(int cpu)
{
	return &per_cpu(tick_cpu_device, cpu);
}

int tick_is_oneshot_available(void)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;

	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return 0;
	if (!(dev->features & CLOCK_EVT_FEAT_C3STOP))
		return 1;
	return tick_broadcast_oneshot_available();
}

void tick_periodic_tick(int cpu)
{
	if (tick_do_timer_cpu == cpu) {
		raw_spin_lock(&jiffies_lock);
		write_seqcount_begin(&jiffies_seq);
		tick_next_period = ktime_add_ns(tick_next_period, TICK_PERIOD_NS);
		do_timer(1);
		write_seqcount_end(&jiffies_seq);
		raw_spin_unlock(&jiffies_lock);
		update_wall_time();
	}

	update_process_times(tick_interrupted_user_mode());
	profile_tick(CPU_PROFILING);
}

void tick_handle_periodic(struct clock_event_device *dev)
{
	int cpu = smp_processor_id();
	ktime_t next = dev->next_event;

	tick_periodic_tick(cpu);

	/* Only a one-shot device emulating the periodic tick needs reprogramming. */
	if (dev->event_handler != tick_handle_periodic || !clockevent_state_oneshot(dev))
		return;
	for (;;) {
		next = ktime_add_ns(next, TICK_PERIOD_NS);
		if (!clockevents_program_event(dev, next, false))
			return;
		/*
		 * The period passed already. With a jiffies clock source extra
		 * ticks would push time forward endlessly, so only run the
		 * missed tick when the clock source is a real counter.
		 */
		if (timekeeping_valid_for_hres())
			tick_periodic_tick(cpu);
	}
}

void tick_setup_periodic(struct clock_event_device *dev, int broadcast)
{
	dev->event_handler = tick_handle_periodic;

	if (!tick_device_is_functional(dev))
		return;

	if ((dev->features & CLOCK_EVT_FEAT_PERIODIC) && !tick_broadcast_oneshot_active()) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
	} else {
		unsigned int seq;
		ktime_t next;

		do {
			seq = read_seqcount_begin(&jiffies_seq);
			next = tick_next_period;
		} while (read_seqcount_retry(&jiffies_seq, seq));

		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
		for (;;) {
			if (!clockevents_program_event(dev, next, false))
				return;
			next = ktime_add_ns(next, TICK_PERIOD_NS);
		}
	}
}

static void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev, int cpu,
			      const struct cpumask *cpumask)
{
	void (*handler)(struct clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		/* The first CPU with a tick device takes the jiffies duty. */
		if (tick_do_timer_cpu == TICK_DO_TIMER_BOOT) {
			tick_do_timer_cpu = cpu;
			tick_next_period = ktime_get();
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}

	td->evtdev = newdev;

	if (!cpumask_equal(newdev->cpumask, cpumask))
		irq_set_affinity((unsigned int)newdev->irq, cpumask);

	if (tick_device_uses_broadcast(newdev, cpu))
		return;

	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

void tick_install_replacement(struct clock_event_device *newdev)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	int cpu = smp_processor_id();

	clockevents_exchange_device(td->evtdev, newdev);
	tick_setup_device(td, newdev, cpu, tick_cpumask_of(cpu));
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

static bool tick_check_percpu(struct clock_event_device *curdev, struct clock_event_device *newdev, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, newdev->cpumask))
		return false;
	if (cpumask_equal(newdev->cpumask, tick_cpumask_of(cpu)))
		return true;
	/* A global device must be able to route its interrupt here. */
	if (newdev->irq >= 0 && !irq_can_set_affinity((unsigned int)newdev->irq))
		return false;
	/* An existing CPU-local device is kept. */
	if (curdev && cpumask_equal(curdev->cpumask, tick_cpumask_of(cpu)))
		return false;
	return true;
}

static bool tick_check_preferred(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!(newdev->features & CLOCK_EVT_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CLOCK_EVT_FEAT_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}

	/* A CPU-local device wins even with a lower rating than a global one. */
	return !curdev || newdev->rating > curdev->rating || !cpumask_equal(curdev->cpumask, newdev->cpumask);
}

bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!tick_check_percpu(curdev, newdev, smp_processor_id()))
		return false;
	return tick_check_preferred(curdev, newdev);
}

void tick_check_new_device(struct clock_event_device *newdev)
{
	struct clock_event_device *curdev;
	struct tick_device *td;
	int cpu;

	cpu = smp_processor_id();
	td = &per_cpu(tick_cpu_device, cpu);
	curdev = td->evtdev;

	if (!tick_check_replacement(curdev, newdev)) {
		tick_install_broadcast_device(newdev, cpu);
		return;
	}

	if (!try_module_get(newdev->owner))
		return;

	if (tick_is_broadcast_device(curdev)) {
		clockevents_shutdown(curdev);
		curdev = nullptr;
	}
	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, cpu, tick_cpumask_of(cpu));
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

int tick_broadcast_oneshot_control(int state)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (!td->evtdev || !(td->evtdev->features & CLOCK_EVT_FEAT_C3STOP))
		return 0;
	/* No broadcast device: the CPU cannot go where its timer stops. */
	return -EBUSY;
}

void tick_handover_do_timer(void)
{
	if (tick_do_timer_cpu == smp_processor_id())
		tick_do_timer_cpu = (int)cpumask_first(cpu_online_mask);
}

void tick_shutdown(unsigned int cpu)
{
	struct tick_device *td = &per_cpu(tick_cpu_device, cpu);
	struct clock_event_device *dev = td->evtdev;

	td->mode = TICKDEV_MODE_PERIODIC;
	if (dev) {
		/* The CPU is dead: mark the device detached without touching the hardware. */
		clockevent_set_state(dev, CLOCK_EVT_STATE_DETACHED);
		clockevents_exchange_device(dev, nullptr);
		dev->event_handler = clockevents_handle_noop;
		td->evtdev = nullptr;
	}
}

void tick_suspend_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (td->evtdev)
		clockevents_shutdown(td->evtdev);
}

void tick_resume_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	bool broadcast = tick_resume_check_broadcast();

	if (td->evtdev) {
		clockevents_tick_resume(td->evtdev);
		if (!broadcast) {
			if (td->mode == TICKDEV_MODE_PERIODIC)
				tick_setup_periodic(td->evtdev, 0);
			else
				tick_resume_oneshot();
		}
	}
	hrtimers_resume_local();
}

void tick_suspend(void)
{
	tick_suspend_local();
}

void tick_resume(void)
{
	tick_resume_local();
}

void tick_freeze(void)
{
	raw_spin_lock(&tick_freeze_lock);
	tick_freeze_depth++;
	if (tick_freeze_depth == num_online_cpus()) {
		system_state = SYSTEM_SUSPEND;
		/* Suspending timekeeping itself belongs with the clock-setting code. */
		tick_suspend_local();
	} else {
		tick_suspend_local();
	}
	raw_spin_unlock(&tick_freeze_lock);
}

void tick_unfreeze(void)
{
	raw_spin_lock(&tick_freeze_lock);
	if (tick_freeze_depth == num_online_cpus()) {
		system_state = SYSTEM_RUNNING;
		tick_resume_local();
	} else {
		touch_softlockup_watchdog_sched();
		tick_resume_local();
	}
	tick_freeze_depth--;
	raw_spin_unlock(&tick_freeze_lock);
}

void __init tick_init(void)
{
	tick_broadcast_init();
}

/* One-shot services. */

int tick_program_event(ktime_t expires, int force)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;

	if (unlikely(expires == KTIME_MAX)) {
		/* Nothing wanted: stop the device until the next real expiry. */
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
		dev->next_event = KTIME_MAX;
		return 0;
	}

	if (unlikely(clockevent_state_oneshot_stopped(dev)))
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);

	return clockevents_program_event(dev, expires, force);
}

void tick_resume_oneshot(void)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(dev, ktime_get(), true);
}

void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t next_event)
{
	newdev->event_handler = handler;
	clockevents_switch_state(newdev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(newdev, next_event, true);
}

int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *))
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	struct clock_event_device *dev = td->evtdev;

	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT) || !tick_device_is_functional(dev)) {
		pr_info("Clockevents: could not switch to one-shot mode:");
		if (!dev)
			pr_cont(" no tick device\n");
		else if (!tick_device_is_functional(dev))
			pr_cont(" %s is not functional.\n", dev->name);
		else
			pr_cont(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}

	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	tick_broadcast_switch_to_oneshot();
	return 0;
}

int tick_oneshot_mode_active(void)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = this_cpu_ptr(&tick_cpu_device)->mode == TICKDEV_MODE_ONESHOT;
	local_irq_restore(flags);
	return ret;
}

int tick_init_highres(void)
{
	return tick_switch_to_oneshot(hrtimer_interrupt);
}
