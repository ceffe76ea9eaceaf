/*
 * Completions: a count of signals not yet consumed and a simple wait
 * queue whose lock also guards the count. complete() releases one waiter
 * or banks a signal; complete_all() releases everyone until the
 * completion is re-armed.
 */
#include <vatok/completion.h>
#include <vatok/errno.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>

#include "sched.h"

void init_completion(struct completion *x)
{
	x->done = 0;
	init_swait_queue_head(&x->wait);
}

void complete(struct completion *x)
{
	raw_spin_guard_irqsave g(&x->wait.lock);

	if (x->done != COMPLETION_ALL_DONE)
		x->done++;
	swake_up_locked(&x->wait);
}

void complete_all(struct completion *x)
{
	raw_spin_guard_irqsave g(&x->wait.lock);

	x->done = COMPLETION_ALL_DONE;
	swake_up_all_locked(&x->wait);
}

/*
 * The lock is taken with the interrupt state saved rather than assumed
 * on, so that waits during start-up leave interrupts off.
 *
 * Wait for a signal and consume it: the ticks left (1 if the signal came
 * as the time ran out), 0 on timeout, -ERESTARTSYS when a signal to the
 * task broke the sleep. Neither failure consumes anything.
 */
static long __wait_for_common(struct completion *x, long (*action)(long), long timeout, unsigned int state)
{
	struct task_struct *curr = get_current();
	unsigned long flags;

	raw_spin_lock_irqsave(&x->wait.lock, flags);
	if (!x->done) {
		struct swait_queue wait;

		INIT_LIST_HEAD(&wait.task_list);
		do {
			if (signal_pending_state(state, curr)) {
				timeout = -ERESTARTSYS;
				break;
			}
			__prepare_to_swait(&x->wait, &wait);
			__set_current_state(state);
			raw_spin_unlock_irqrestore(&x->wait.lock, flags);
			timeout = action(timeout);
			raw_spin_lock_irqsave(&x->wait.lock, flags);
		} while (!x->done && timeout);
		__finish_swait(&x->wait, &wait);
		if (!x->done) {
			raw_spin_unlock_irqrestore(&x->wait.lock, flags);
			return timeout;
		}
	}
	if (x->done != COMPLETION_ALL_DONE)
		x->done--;
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return timeout ?: 1;
}

void wait_for_completion(struct completion *x)
{
	(void)__wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)__wait_for_common(x, schedule_timeout, (long)timeout, TASK_UNINTERRUPTIBLE);
}

void wait_for_completion_io(struct completion *x)
{
	(void)__wait_for_common(x, io_schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)__wait_for_common(x, io_schedule_timeout, (long)timeout, TASK_UNINTERRUPTIBLE);
}

int wait_for_completion_interruptible(struct completion *x)
{
	long t = __wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);

	return t == -ERESTARTSYS ? (int)t : 0;
}

long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return __wait_for_common(x, schedule_timeout, (long)timeout, TASK_INTERRUPTIBLE);
}

int wait_for_completion_killable(struct completion *x)
{
	long t = __wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);

	return t == -ERESTARTSYS ? (int)t : 0;
}

int wait_for_completion_state(struct completion *x, unsigned int state)
{
	long t = __wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, state);

	return t == -ERESTARTSYS ? (int)t : 0;
}

long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return __wait_for_common(x, schedule_timeout, (long)timeout, TASK_KILLABLE);
}

bool try_wait_for_completion(struct completion *x)
{
	bool ret = true;

	if (!READ_ONCE(x->done))
		return false;

	raw_spin_guard_irqsave g(&x->wait.lock);
	if (!x->done)
		ret = false;
	else if (x->done != COMPLETION_ALL_DONE)
		x->done--;
	return ret;
}

/* Taking the lock waits out a complete() still touching x on another CPU, so the caller may free it. */
bool completion_done(struct completion *x)
{
	if (!READ_ONCE(x->done))
		return false;

	raw_spin_guard_irqsave g(&x->wait.lock);
	return true;
}
