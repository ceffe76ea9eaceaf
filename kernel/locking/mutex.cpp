/*
 * Mutexes: the owner word holds the owning task and three flags. A free
 * mutex is taken with one compare-exchange; a contended one is spun on
 * while its owner runs, then waited for in FIFO order. A woken head
 * waiter that loses the race again asks for a hand-off, and the next
 * unlock passes the mutex straight to it.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/mutex.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/sched/wake_q.h>
#include <vatok/spinlock.h>

#define MUTEX_FLAG_WAITERS 0x01
#define MUTEX_FLAG_HANDOFF 0x02
#define MUTEX_FLAG_PICKUP 0x04
#define MUTEX_FLAGS 0x07

struct mutex_waiter {
	struct list_head list;
	struct task_struct *task;
	void *ww_ctx;
};

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&lock->owner, 0);
	raw_spin_lock_init(&lock->wait_lock);
	osq_lock_init(&lock->osq);
	INIT_LIST_HEAD(&lock->wait_list);
}

static struct task_struct *__owner_task(unsigned long owner)
{
	return (struct task_struct *)(owner & ~(unsigned long)MUTEX_FLAGS);
}

static unsigned long __owner_flags(unsigned long owner)
{
	return owner & MUTEX_FLAGS;
}

static struct task_struct *__mutex_owner(struct mutex *lock)
{
	return __owner_task((unsigned long)atomic_long_read(&lock->owner));
}

bool mutex_is_locked(struct mutex *lock)
{
	return (unsigned long)atomic_long_read(&lock->owner) > MUTEX_FLAGS;
}

/*
 * One pass at the owner word. With handoff the caller, the head waiter,
 * only sets the hand-off flag when the mutex is held. True when the
 * caller now owns the mutex.
 */
static bool __mutex_trylock_common(struct mutex *lock, bool handoff)
{
	struct task_struct *curr = get_current();
	s64 owner = atomic_long_read(&lock->owner);

	for (;;) {
		unsigned long flags = __owner_flags((unsigned long)owner);
		struct task_struct *task = __owner_task((unsigned long)owner);

		if (task) {
			if (flags & MUTEX_FLAG_PICKUP) {
				if (task != curr)
					return false;
				flags &= ~(unsigned long)MUTEX_FLAG_PICKUP;
			} else if (handoff) {
				if (flags & MUTEX_FLAG_HANDOFF)
					return false;
				flags |= MUTEX_FLAG_HANDOFF;
			} else {
				return false;
			}
		} else {
			task = curr;
		}

		if (atomic_long_try_cmpxchg(&lock->owner, &owner, (s64)((unsigned long)task | flags)))
			return task == curr;
	}
}

static bool __mutex_trylock(struct mutex *lock)
{
	return __mutex_trylock_common(lock, false);
}

static bool __mutex_trylock_fast(struct mutex *lock)
{
	s64 zero = 0;

	return atomic_long_try_cmpxchg(&lock->owner, &zero, (s64)(unsigned long)get_current());
}

static bool __mutex_unlock_fast(struct mutex *lock)
{
	s64 curr = (s64)(unsigned long)get_current();

	return atomic_long_try_cmpxchg(&lock->owner, &curr, 0);
}

static void __mutex_set_flag(struct mutex *lock, unsigned long flag)
{
	atomic_long_or((s64)flag, &lock->owner);
}

static void __mutex_clear_flags(struct mutex *lock)
{
	atomic_long_andnot((s64)MUTEX_FLAGS, &lock->owner);
}

static bool __mutex_waiter_is_first(struct mutex *lock, struct mutex_waiter *waiter)
{
	return list_first_entry(&lock->wait_list, struct mutex_waiter, list) == waiter;
}

static void __mutex_add_waiter(struct mutex *lock, struct mutex_waiter *waiter, struct list_head *list)
{
	list_add_tail(&waiter->list, list);
	if (__mutex_waiter_is_first(lock, waiter))
		__mutex_set_flag(lock, MUTEX_FLAG_WAITERS);
}

static void __mutex_remove_waiter(struct mutex *lock, struct mutex_waiter *waiter)
{
	list_del(&waiter->list);
	if (likely(list_empty(&lock->wait_list)))
		__mutex_clear_flags(lock);
}

/*
 * Hand the mutex to task without ever freeing it: the owner word names
 * task with pick-up set, and only task's trylock may clear it.
 */
static void __mutex_handoff(struct mutex *lock, struct task_struct *task)
{
	s64 owner = atomic_long_read(&lock->owner);

	for (;;) {
		unsigned long n = (unsigned long)owner & MUTEX_FLAG_WAITERS;

		n |= (unsigned long)task;
		if (task)
			n |= MUTEX_FLAG_PICKUP;
		if (atomic_long_try_cmpxchg(&lock->owner, &owner, (s64)n))
			break;
	}
}

/* Spin while owner still owns the mutex and runs: true when the owner word changed. */
static bool mutex_spin_on_owner(struct mutex *lock, struct task_struct *owner, struct mutex_waiter *waiter)
{
	bool ret = true;

	while (__mutex_owner(lock) == owner) {
		barrier();
		if (!READ_ONCE(owner->on_cpu) || test_tsk_need_resched(get_current())) {
			ret = false;
			break;
		}
		if (waiter && !__mutex_waiter_is_first(lock, waiter)) {
			ret = false;
			break;
		}
		cpu_relax();
	}
	return ret;
}

static bool mutex_can_spin_on_owner(struct mutex *lock)
{
	struct task_struct *owner;

	if (test_tsk_need_resched(get_current()))
		return false;
	owner = __mutex_owner(lock);
	return !owner || READ_ONCE(owner->on_cpu);
}

/*
 * Spin for the mutex while its owner runs. Without a waiter record only
 * the head of the spin queue spins; the head waiter spins with its record.
 */
static bool mutex_optimistic_spin(struct mutex *lock, struct mutex_waiter *waiter)
{
	if (!waiter) {
		if (!mutex_can_spin_on_owner(lock))
			goto fail;
		if (!osq_lock(&lock->osq))
			goto fail;
	}

	for (;;) {
		struct task_struct *owner;

		if (__mutex_trylock(lock)) {
			if (!waiter)
				osq_unlock(&lock->osq);
			return true;
		}
		owner = __mutex_owner(lock);
		if (owner && !mutex_spin_on_owner(lock, owner, waiter))
			break;
		cpu_relax();
	}

	if (!waiter)
		osq_unlock(&lock->osq);
fail:
	/* Do not get preempted right after taking the mutex: reschedule first. */
	if (test_tsk_need_resched(get_current())) {
		__set_current_state(TASK_RUNNING);
		schedule_preempt_disabled();
	}
	return false;
}

static int __mutex_lock(struct mutex *lock, unsigned int state)
{
	struct task_struct *curr = get_current();
	struct mutex_waiter waiter;
	int ret;

	if (__mutex_trylock(lock) || mutex_optimistic_spin(lock, nullptr))
		return 0;

	raw_spin_lock(&lock->wait_lock);
	if (__mutex_trylock(lock)) {
		raw_spin_unlock(&lock->wait_lock);
		return 0;
	}

	waiter.task = curr;
	waiter.ww_ctx = nullptr;
	__mutex_add_waiter(lock, &waiter, &lock->wait_list);
	set_current_state(state);

	for (;;) {
		bool first;

		if (__mutex_trylock(lock))
			goto acquired;
		if (signal_pending_state(state, curr)) {
			ret = -EINTR;
			goto err;
		}
		raw_spin_unlock(&lock->wait_lock);
		schedule_preempt_disabled();

		first = __mutex_waiter_is_first(lock, &waiter);
		set_current_state(state);

		if (__mutex_trylock_common(lock, first))
			break;
		if (first && mutex_optimistic_spin(lock, &waiter))
			break;
		raw_spin_lock(&lock->wait_lock);
	}
	raw_spin_lock(&lock->wait_lock);
acquired:
	__set_current_state(TASK_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
	raw_spin_unlock(&lock->wait_lock);
	return 0;

err:
	__set_current_state(TASK_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
	raw_spin_unlock(&lock->wait_lock);
	return ret;
}

void mutex_lock(struct mutex *lock)
{
	if (!__mutex_trylock_fast(lock))
		(void)__mutex_lock(lock, TASK_UNINTERRUPTIBLE);
}

int mutex_lock_interruptible(struct mutex *lock)
{
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock(lock, TASK_INTERRUPTIBLE);
}

int mutex_lock_killable(struct mutex *lock)
{
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock(lock, TASK_KILLABLE);
}

void mutex_lock_io(struct mutex *lock)
{
	int token = io_schedule_prepare();

	mutex_lock(lock);
	io_schedule_finish(token);
}

int mutex_trylock(struct mutex *lock)
{
	return __mutex_trylock(lock);
}

static void __mutex_unlock_slowpath(struct mutex *lock)
{
	struct task_struct *next = nullptr;
	DEFINE_WAKE_Q(wake_q);
	s64 owner = atomic_long_read(&lock->owner);

	/* Release, unless the head waiter asked for the mutex to be handed over. */
	for (;;) {
		if ((unsigned long)owner & MUTEX_FLAG_HANDOFF)
			break;
		if (atomic_long_try_cmpxchg(&lock->owner, &owner, (s64)__owner_flags((unsigned long)owner))) {
			if ((unsigned long)owner & MUTEX_FLAG_WAITERS)
				break;
			return;
		}
	}

	raw_spin_lock(&lock->wait_lock);
	if (!list_empty(&lock->wait_list)) {
		struct mutex_waiter *waiter = list_first_entry(&lock->wait_list, struct mutex_waiter, list);

		next = waiter->task;
		wake_q_add(&wake_q, next);
	}
	if ((unsigned long)owner & MUTEX_FLAG_HANDOFF)
		__mutex_handoff(lock, next);
	raw_spin_unlock(&lock->wait_lock);

	wake_up_q(&wake_q);
}

void mutex_unlock(struct mutex *lock)
{
	if (__mutex_unlock_fast(lock))
		return;
	__mutex_unlock_slowpath(lock);
}

int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}
