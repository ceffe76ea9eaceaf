/*
 * Sleeping until a high-resolution expiry: the caller's task sleeps in the
 * state it set until it is woken or an on-stack hrtimer (with the caller's
 * slack) fires. Everything here may sleep.
 */
#include <vatok/errno.h>
#include <vatok/hrtimer.h>
#include <vatok/ktime.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>

struct hrtimer_sleeper {
	struct hrtimer timer;
	struct task_struct *task;
};

static enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;

	/* Cleared first: the sleeper tells "fired" from "woken early" by it. */
	WRITE_ONCE(t->task, nullptr);
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, enum hrtimer_mode mode, clockid_t clock_id)
{
	struct hrtimer_sleeper t;

	if (expires && *expires == 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	if (!expires) {
		schedule();
		return -EINTR;
	}
	/* Real-time tasks get no slack. */
	if (get_current()->prio < MAX_RT_PRIO)
		delta = 0;

	hrtimer_init(&t.timer, clock_id, mode);
	t.timer.function = hrtimer_wakeup;
	t.task = get_current();
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_start_expires(&t.timer, mode);

	if (READ_ONCE(t.task))
		schedule();

	(void)hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return READ_ONCE(t.task) ? -EINTR : 0;
}

int schedule_hrtimeout_range(ktime_t *expires, u64 delta, enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

int schedule_hrtimeout(ktime_t *expires, enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}
