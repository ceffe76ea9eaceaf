/*
 * Shared state of the clock-event and tick files. The broadcast tick
 * (a stand-in device ticking CPUs whose timer stops in deep idle) does not
 * exist yet: its hooks here answer as on a machine without one.
 */
#ifndef _KERNEL_TIME_TICK_INTERNAL_H
#define _KERNEL_TIME_TICK_INTERNAL_H

#include <vatok/clockchips.h>
#include <vatok/errno.h>
#include <vatok/percpu.h>
#include <vatok/spinlock_types.h>
#include <vatok/tick.h>

#define TICK_PERIOD_NS ((s64)TICK_NSEC)

DECLARE_PER_CPU(struct tick_device, tick_cpu_device);
extern raw_spinlock_t clockevents_lock;

void tick_periodic_tick(int cpu);
int clockevents_program_min_delta(struct clock_event_device *dev);
int __clockevents_update_freq(struct clock_event_device *dev, u32 freq);
void clockevents_config(struct clock_event_device *dev, u32 freq);

/* A mask holding only cpu, for devices bound to one CPU. */
const struct cpumask *tick_cpumask_of(int cpu);

static inline bool tick_device_is_functional(struct clock_event_device *dev)
{
	return !(dev->features & CLOCK_EVT_FEAT_DUMMY);
}

/* Broadcast stand-ins: no broadcast device is ever installed. */
static inline int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu)
{
	return 0;
}

static inline void tick_install_broadcast_device(struct clock_event_device *dev, int cpu)
{
}

static inline bool tick_is_broadcast_device(struct clock_event_device *dev)
{
	return false;
}

static inline int tick_broadcast_oneshot_active(void)
{
	return 0;
}

static inline bool tick_broadcast_oneshot_available(void)
{
	return false;
}

static inline int tick_broadcast_update_freq(struct clock_event_device *dev, u32 freq)
{
	return -ENODEV;
}

static inline void tick_broadcast_switch_to_oneshot(void)
{
}

static inline int tick_resume_check_broadcast(void)
{
	return 0;
}

static inline void tick_broadcast_init(void)
{
}

/* Idle accounting and watchdog hooks of the scheduler. */
void touch_softlockup_watchdog_sched(void);
void profile_tick(int type);

#endif
