/*
 * Counting semaphores. up() never raises the count while someone sleeps:
 * it hands the unit to the first sleeper and marks it, so a sleeper that
 * wakes for another reason and finds no mark keeps waiting, and a handed
 * unit is never lost to a sleeper that is timing out.
 */
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/semaphore.h>

struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up;
};

/* Sleep for a unit with sem->lock held (interrupt state in *flags); the lock is dropped while asleep. */
static int ___down_common(struct semaphore *sem, unsigned int state, long timeout, unsigned long *flags)
{
	struct task_struct *curr = get_current();
	struct semaphore_waiter waiter;

	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = curr;
	waiter.up = false;

	for (;;) {
		if (signal_pending_state(state, curr))
			goto interrupted;
		if (unlikely(timeout <= 0))
			goto timed_out;
		__set_current_state(state);
		raw_spin_unlock_irqrestore(&sem->lock, *flags);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irqsave(&sem->lock, *flags);
		if (waiter.up)
			return 0;
	}

timed_out:
	list_del(&waiter.list);
	return -ETIME;

interrupted:
	list_del(&waiter.list);
	return -EINTR;
}

static int __down_common(struct semaphore *sem, unsigned int state, long timeout, unsigned long *flags)
{
	return ___down_common(sem, state, timeout, flags);
}

void down(struct semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		(void)__down_common(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT, &flags);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}

static int down_state(struct semaphore *sem, unsigned int state, long timeout)
{
	unsigned long flags;
	int result = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_common(sem, state, timeout, &flags);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

int down_interruptible(struct semaphore *sem)
{
	return down_state(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int down_killable(struct semaphore *sem)
{
	return down_state(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

int down_timeout(struct semaphore *sem, long timeout)
{
	return down_state(sem, TASK_UNINTERRUPTIBLE, timeout);
}

int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	int count;

	raw_spin_lock_irqsave(&sem->lock, flags);
	count = (int)sem->count - 1;
	if (likely(count >= 0))
		sem->count = (unsigned int)count;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return count < 0;
}

void up(struct semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list))) {
		sem->count++;
	} else {
		struct semaphore_waiter *waiter = list_first_entry(&sem->wait_list, struct semaphore_waiter, list);

		list_del(&waiter->list);
		waiter->up = true;
		wake_up_process(waiter->task);
	}
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}
