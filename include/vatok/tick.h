/*
 * Tick devices and tickless idle: the per-CPU clock event device that
 * drives the tick, the CPU that advances jiffies, and stopping the tick
 * while a CPU idles.
 */
#ifndef _VATOK_TICK_H
#define _VATOK_TICK_H

#include <vatok/ktime.h>

struct clock_event_device;

enum tick_device_mode {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT = 1,
};

struct tick_device {
	struct clock_event_device *evtdev;
	enum tick_device_mode mode;
};

/* Holder of the jiffies duty: a CPU, or none / not yet chosen. */
#define TICK_DO_TIMER_NONE -1
#define TICK_DO_TIMER_BOOT -2

extern int tick_do_timer_cpu;
extern ktime_t tick_next_period;

struct tick_device *tick_get_device(int cpu);
void tick_check_new_device(struct clock_event_device *newdev);
bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev);
void tick_install_replacement(struct clock_event_device *newdev);
void tick_handle_periodic(struct clock_event_device *dev);
void tick_setup_periodic(struct clock_event_device *dev, int broadcast);
void tick_handover_do_timer(void);
void tick_shutdown(unsigned int cpu);
void tick_suspend_local(void);
void tick_resume_local(void);
void tick_suspend(void);
void tick_resume(void);
int tick_is_oneshot_available(void);
void tick_init(void);

int tick_program_event(ktime_t expires, int force);
void tick_resume_oneshot(void);
void tick_setup_oneshot(struct clock_event_device *newdev, void (*handler)(struct clock_event_device *),
			ktime_t next_event);
int tick_switch_to_oneshot(void (*handler)(struct clock_event_device *));
int tick_oneshot_mode_active(void);
int tick_init_highres(void);

/* Tickless idle. */
void tick_nohz_idle_enter(void);
void tick_nohz_idle_stop_tick(void);
void tick_nohz_idle_retain_tick(void);
void tick_nohz_idle_restart_tick(void);
void tick_nohz_idle_exit(void);
int tick_nohz_tick_stopped(void);
int tick_nohz_tick_stopped_cpu(int cpu);
void tick_irq_enter(void);
void tick_nohz_irq_exit(void);
ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next);
bool tick_nohz_idle_got_tick(void);
ktime_t tick_nohz_get_next_hrtimer(void);
u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time);
u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time);
unsigned long tick_nohz_get_idle_calls(void);
unsigned long tick_nohz_get_idle_calls_cpu(int cpu);
void tick_setup_sched_timer(void);
int tick_check_oneshot_change(int allow_nohz);
void tick_clock_notify(void);
void tick_oneshot_notify(void);
void tick_cancel_sched_timer(int cpu);
extern unsigned long tick_nohz_active;
extern bool tick_nohz_enabled;

#endif /* _VATOK_TICK_H */
