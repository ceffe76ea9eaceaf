/*
 * Sleeping for jiffies and milliseconds on top of the timer wheel: the
 * caller's task sleeps until woken or until its on-stack timer fires.
 * Needs the scheduler: everything here may sleep.
 */
#include <vatok/delay.h>
#include <vatok/hrtimer.h>
#include <vatok/timekeeping.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/debug.h>
#include <vatok/sched/signal.h>
#include <vatok/timer.h>

/* Sleep states beyond the basic ones: woken by fatal signals, or not counted as load. */
#ifndef TASK_KILLABLE
#define TASK_KILLABLE 0x0102
#endif
#ifndef TASK_IDLE
#define TASK_IDLE 0x0402
#endif

struct process_timer {
	struct timer_list timer;
	struct task_struct *task;
};

static void process_timeout(struct timer_list *t)
{
	struct process_timer *timeout = from_timer(timeout, t, timer);

	wake_up_process(timeout->task);
}

long schedule_timeout(long timeout)
{
	struct process_timer timer;
	unsigned long expire;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		pr_err("schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}

	expire = (unsigned long)timeout + jiffies;

	timer.task = current;
	timer_setup(&timer.timer, process_timeout, 0);
	timer.timer.expires = expire;
	add_timer(&timer.timer);
	schedule();
	del_timer_sync(&timer.timer);

	timeout = (long)(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}

long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}

/* The extra jiffy covers the partial first one, so at least msecs pass. */
void msleep(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;

	while (timeout)
		timeout = (unsigned long)schedule_timeout_uninterruptible((long)timeout);
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;

	while (timeout && !signal_pending(current))
		timeout = (unsigned long)schedule_timeout_interruptible((long)timeout);
	return jiffies_to_msecs(timeout);
}

/*
 * Early wake-ups sleep again: the whole minimum passes before returning,
 * and the slack up to max lets the expiry share an interrupt with others.
 */
void usleep_range_state(unsigned long min, unsigned long max, unsigned int state)
{
	ktime_t exp = ktime_add_safe(ktime_get(), (ktime_t)(min * NSEC_PER_USEC));
	u64 delta = (u64)(max - min) * NSEC_PER_USEC;

	for (;;) {
		__set_current_state(state);
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_ABS))
			break;
	}
}
