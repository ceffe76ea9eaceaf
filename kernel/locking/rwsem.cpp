/*
 * Read-write semaphores. The whole state is one word: writer bit,
 * waiters bit, hand-off bit and a reader count from bit 8 up, so that an
 * uncontended acquisition is one atomic operation. Writers spin on a
 * running owner; readers may steal a lock no writer holds; waiters queue
 * in FIFO order, and a head waiter that waited a jiffy may claim a
 * hand-off that stops the stealing until it is served.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/rwsem.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/sched/wake_q.h>
#include <vatok/spinlock.h>

#include "../sched/sched.h"

#define RWSEM_WRITER_LOCKED (1UL << 0)
#define RWSEM_FLAG_WAITERS (1UL << 1)
#define RWSEM_FLAG_HANDOFF (1UL << 2)
#define RWSEM_FLAG_READFAIL (1UL << 63)
#define RWSEM_READER_SHIFT 8
#define RWSEM_READER_BIAS (1UL << RWSEM_READER_SHIFT)
#define RWSEM_READER_MASK (~(RWSEM_READER_BIAS - 1))
#define RWSEM_WRITER_MASK RWSEM_WRITER_LOCKED
#define RWSEM_LOCK_MASK (RWSEM_WRITER_MASK | RWSEM_READER_MASK)
#define RWSEM_READ_FAILED_MASK (RWSEM_WRITER_MASK | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF | RWSEM_FLAG_READFAIL)

#define RWSEM_READER_OWNED (1UL << 0)
#define RWSEM_NONSPINNABLE (1UL << 1)
#define RWSEM_OWNER_FLAGS_MASK (RWSEM_READER_OWNED | RWSEM_NONSPINNABLE)

#define MAX_READERS_WAKEUP 0x100

enum rwsem_waiter_type {
	RWSEM_WAITING_FOR_WRITE,
	RWSEM_WAITING_FOR_READ,
};

enum rwsem_wake_type {
	RWSEM_WAKE_ANY,
	RWSEM_WAKE_READERS,
	RWSEM_WAKE_READ_OWNED,
};

enum owner_state {
	OWNER_NULL = 1 << 0,
	OWNER_WRITER = 1 << 1,
	OWNER_READER = 1 << 2,
	OWNER_NONSPINNABLE = 1 << 3,
};
#define OWNER_SPINNABLE (OWNER_NULL | OWNER_WRITER | OWNER_READER)

struct rwsem_waiter {
	struct list_head list;
	struct task_struct *task;
	enum rwsem_waiter_type type;
	unsigned long timeout;
	bool handoff_set;
};

static unsigned long count_read(struct rw_semaphore *sem)
{
	return (unsigned long)atomic_long_read(&sem->count);
}

static unsigned long owner_read(struct rw_semaphore *sem)
{
	return (unsigned long)atomic_long_read(&sem->owner);
}

static void rwsem_set_owner(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->owner, (s64)(unsigned long)get_current());
}

static void rwsem_clear_owner(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->owner, 0);
}

static void __rwsem_set_reader_owned(struct rw_semaphore *sem, struct task_struct *owner)
{
	unsigned long val = (unsigned long)owner | RWSEM_READER_OWNED | (owner_read(sem) & RWSEM_NONSPINNABLE);

	atomic_long_set(&sem->owner, (s64)val);
}

static void rwsem_set_reader_owned(struct rw_semaphore *sem)
{
	__rwsem_set_reader_owned(sem, get_current());
}

static bool is_rwsem_reader_owned(struct rw_semaphore *sem)
{
	return owner_read(sem) & RWSEM_READER_OWNED;
}

static void rwsem_set_nonspinnable(struct rw_semaphore *sem)
{
	s64 owner = atomic_long_read(&sem->owner);

	do {
		if (!((unsigned long)owner & RWSEM_READER_OWNED))
			break;
		if ((unsigned long)owner & RWSEM_NONSPINNABLE)
			break;
	} while (!atomic_long_try_cmpxchg(&sem->owner, &owner, (s64)((unsigned long)owner | RWSEM_NONSPINNABLE)));
}

static struct task_struct *rwsem_owner_flags(struct rw_semaphore *sem, unsigned long *pflags)
{
	unsigned long owner = owner_read(sem);

	*pflags = owner & RWSEM_OWNER_FLAGS_MASK;
	return (struct task_struct *)(owner & ~RWSEM_OWNER_FLAGS_MASK);
}

void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&sem->count, 0);
	atomic_long_set(&sem->owner, 0);
	osq_lock_init(&sem->osq);
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
}

void init_rwsem(struct rw_semaphore *sem)
{
	__init_rwsem(sem, "sem", nullptr);
}

static struct rwsem_waiter *rwsem_first_waiter(struct rw_semaphore *sem)
{
	return list_first_entry(&sem->wait_list, struct rwsem_waiter, list);
}

static bool rwsem_del_waiter(struct rw_semaphore *sem, struct rwsem_waiter *waiter)
{
	list_del(&waiter->list);
	if (likely(!list_empty(&sem->wait_list)))
		return true;
	atomic_long_andnot((s64)(RWSEM_FLAG_HANDOFF | RWSEM_FLAG_WAITERS), &sem->count);
	return false;
}

/*
 * Grant the lock to waiters at the head, with wait_lock held and the list
 * not empty: a writer is only woken to compete; readers get the lock
 * counted for them before any of them runs.
 */
static void rwsem_mark_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type, struct wake_q_head *wake_q)
{
	struct rwsem_waiter *waiter, *tmp;
	long oldcount, woken = 0, adjustment = 0;
	LIST_HEAD(wlist);

	waiter = rwsem_first_waiter(sem);

	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}

	if (unlikely(atomic_long_read(&sem->count) < 0))
		return;

	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		struct task_struct *owner;

		adjustment = (long)RWSEM_READER_BIAS;
		oldcount = atomic_long_fetch_add(adjustment, &sem->count);
		if (unlikely((unsigned long)oldcount & RWSEM_WRITER_MASK)) {
			/* A writer got in first; after a jiffy the head reader may claim the hand-off. */
			if (time_after(jiffies, waiter->timeout)) {
				if (!((unsigned long)oldcount & RWSEM_FLAG_HANDOFF))
					adjustment -= (long)RWSEM_FLAG_HANDOFF;
				waiter->handoff_set = true;
			}
			atomic_long_add(-adjustment, &sem->count);
			return;
		}
		owner = waiter->task;
		__rwsem_set_reader_owned(sem, owner);
	}

	list_for_each_entry_safe(waiter, tmp, &sem->wait_list, list) {
		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		woken++;
		list_move_tail(&waiter->list, &wlist);
		if (unlikely(woken >= MAX_READERS_WAKEUP))
			break;
	}

	adjustment = woken * (long)RWSEM_READER_BIAS - adjustment;
	oldcount = atomic_long_read(&sem->count);
	if (list_empty(&sem->wait_list)) {
		adjustment -= (long)RWSEM_FLAG_WAITERS;
		if ((unsigned long)oldcount & RWSEM_FLAG_HANDOFF)
			adjustment -= (long)RWSEM_FLAG_HANDOFF;
	} else if (woken) {
		if ((unsigned long)oldcount & RWSEM_FLAG_HANDOFF)
			adjustment -= (long)RWSEM_FLAG_HANDOFF;
	}
	if (adjustment)
		atomic_long_add(adjustment, &sem->count);

	list_for_each_entry_safe(waiter, tmp, &wlist, list) {
		struct task_struct *tsk = waiter->task;

		get_task_struct(tsk);
		/* Once task is clear the reader holds the lock and may return, freeing the record. */
		smp_store_release(&waiter->task, (struct task_struct *)nullptr);
		wake_q_add_safe(wake_q, tsk);
	}
}

static void rwsem_del_wake_waiter(struct rw_semaphore *sem, struct rwsem_waiter *waiter,
				  struct wake_q_head *wake_q, unsigned long flags)
{
	bool first = rwsem_first_waiter(sem) == waiter;

	wake_q_init(wake_q);
	if (rwsem_del_waiter(sem, waiter) && first)
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	if (!wake_q_empty(wake_q))
		wake_up_q(wake_q);
}

static void rwsem_cond_wake_waiter(struct rw_semaphore *sem, long count, struct wake_q_head *wake_q)
{
	enum rwsem_wake_type wake_type;

	if ((unsigned long)count & RWSEM_WRITER_MASK)
		return;
	if ((unsigned long)count & RWSEM_READER_MASK) {
		wake_type = RWSEM_WAKE_READERS;
	} else {
		wake_type = RWSEM_WAKE_ANY;
		atomic_long_andnot((s64)RWSEM_NONSPINNABLE, &sem->owner);
	}
	rwsem_mark_wake(sem, wake_type, wake_q);
}

static int rwsem_down_read_slowpath(struct rw_semaphore *sem, long count, unsigned int state)
{
	long adjustment = -(long)RWSEM_READER_BIAS;
	long rcnt = (long)((unsigned long)count >> RWSEM_READER_SHIFT);
	struct rwsem_waiter waiter;
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	/* Probably reader-owned with writers queued: do not steal. */
	if ((owner_read(sem) & RWSEM_READER_OWNED) && rcnt > 1 && !((unsigned long)count & RWSEM_WRITER_LOCKED))
		goto queue;

	if (!((unsigned long)count & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
		rwsem_set_reader_owned(sem);
		/* The first reader in wakes the other queued readers. */
		if ((rcnt == 1) && ((unsigned long)count & RWSEM_FLAG_WAITERS)) {
			raw_spin_lock_irqsave(&sem->wait_lock, flags);
			if (!list_empty(&sem->wait_list))
				rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
			raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
			wake_up_q(&wake_q);
		}
		return 0;
	}

queue:
	waiter.task = get_current();
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = jiffies + 1;
	waiter.handoff_set = false;

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (list_empty(&sem->wait_list)) {
		if (!(count_read(sem) & RWSEM_WRITER_MASK)) {
			/* The writer left meanwhile: our count stands. */
			rwsem_set_reader_owned(sem);
			raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
			return 0;
		}
		adjustment += (long)RWSEM_FLAG_WAITERS;
	}
	list_add_tail(&waiter.list, &sem->wait_list);
	count = atomic_long_add_return(adjustment, &sem->count);
	rwsem_cond_wake_waiter(sem, count, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	if (!wake_q_empty(&wake_q))
		wake_up_q(&wake_q);

	for (;;) {
		set_current_state(state);
		if (!smp_load_acquire(&waiter.task))
			break;
		if (signal_pending_state(state, get_current())) {
			raw_spin_lock_irqsave(&sem->wait_lock, flags);
			if (waiter.task)
				goto out_nolock;
			raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
			break;
		}
		schedule_preempt_disabled();
	}
	__set_current_state(TASK_RUNNING);
	return 0;

out_nolock:
	rwsem_del_wake_waiter(sem, &waiter, &wake_q, flags);
	__set_current_state(TASK_RUNNING);
	return -EINTR;
}

static bool rwsem_write_trylock_spin(struct rw_semaphore *sem)
{
	s64 count = atomic_long_read(&sem->count);

	while (!((unsigned long)count & (RWSEM_LOCK_MASK | RWSEM_FLAG_HANDOFF))) {
		if (atomic_long_try_cmpxchg(&sem->count, &count, (s64)((unsigned long)count | RWSEM_WRITER_LOCKED))) {
			rwsem_set_owner(sem);
			return true;
		}
	}
	return false;
}

static enum owner_state rwsem_owner_state(struct task_struct *owner, unsigned long flags)
{
	if (flags & RWSEM_NONSPINNABLE)
		return OWNER_NONSPINNABLE;
	if (flags & RWSEM_READER_OWNED)
		return OWNER_READER;
	return owner ? OWNER_WRITER : OWNER_NULL;
}

static enum owner_state rwsem_spin_on_owner(struct rw_semaphore *sem)
{
	struct task_struct *new_owner, *owner;
	unsigned long flags, new_flags;
	enum owner_state state;

	owner = rwsem_owner_flags(sem, &flags);
	state = rwsem_owner_state(owner, flags);
	if (state != OWNER_WRITER)
		return state;

	for (;;) {
		new_owner = rwsem_owner_flags(sem, &new_flags);
		if (new_owner != owner || new_flags != flags) {
			state = rwsem_owner_state(new_owner, new_flags);
			break;
		}
		barrier();
		if (test_tsk_need_resched(get_current()) || !READ_ONCE(owner->on_cpu)) {
			state = OWNER_NONSPINNABLE;
			break;
		}
		cpu_relax();
	}
	return state;
}

static bool rwsem_can_spin_on_owner(struct rw_semaphore *sem)
{
	struct task_struct *owner;
	unsigned long flags;

	if (test_tsk_need_resched(get_current()))
		return false;
	owner = rwsem_owner_flags(sem, &flags);
	if (flags & RWSEM_NONSPINNABLE)
		return false;
	if (flags & RWSEM_READER_OWNED)
		return true;
	return !owner || READ_ONCE(owner->on_cpu);
}

/* Reader-owned spinning is bounded: 10 us plus 0.5 us per reader, at most 25 us. */
static u64 rwsem_rspin_threshold(struct rw_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);
	int readers = (int)((unsigned long)count >> RWSEM_READER_SHIFT);

	if (readers > 30)
		readers = 30;
	return sched_clock() + (u64)((20 + readers) * 1000 / 2);
}

static bool rwsem_optimistic_spin(struct rw_semaphore *sem)
{
	bool taken = false;
	enum owner_state prev_owner_state = OWNER_NULL;
	int loop = 0;
	u64 rspin_threshold = 0;

	if (!osq_lock(&sem->osq))
		goto done;

	for (;;) {
		enum owner_state owner_state = rwsem_spin_on_owner(sem);

		if (!(owner_state & OWNER_SPINNABLE))
			break;
		taken = rwsem_write_trylock_spin(sem);
		if (taken)
			break;

		if (owner_state == OWNER_READER) {
			if (prev_owner_state != OWNER_READER) {
				if (owner_read(sem) & RWSEM_NONSPINNABLE)
					break;
				rspin_threshold = rwsem_rspin_threshold(sem);
				loop = 0;
			} else if (!(++loop & 0xf) && (sched_clock() > rspin_threshold)) {
				rwsem_set_nonspinnable(sem);
				break;
			}
		}
		if (owner_state != OWNER_WRITER) {
			if (test_tsk_need_resched(get_current()))
				break;
			if (get_current()->prio < MAX_RT_PRIO && prev_owner_state != OWNER_WRITER)
				break;
		}
		prev_owner_state = owner_state;
		cpu_relax();
	}
	osq_unlock(&sem->osq);
done:
	return taken;
}

/* With wait_lock held: take the lock as a queued writer, or claim the hand-off when due. */
static bool rwsem_try_write_lock(struct rw_semaphore *sem, struct rwsem_waiter *waiter)
{
	struct rwsem_waiter *first = rwsem_first_waiter(sem);
	s64 count = atomic_long_read(&sem->count);
	unsigned long new_count;

	do {
		bool has_handoff = (unsigned long)count & RWSEM_FLAG_HANDOFF;

		if (has_handoff) {
			if (first->handoff_set && (waiter != first))
				return false;
		}
		new_count = (unsigned long)count;
		if ((unsigned long)count & RWSEM_LOCK_MASK) {
			if (has_handoff ||
			    (get_current()->prio >= MAX_RT_PRIO && !time_after(jiffies, waiter->timeout)))
				return false;
			new_count |= RWSEM_FLAG_HANDOFF;
		} else {
			new_count |= RWSEM_WRITER_LOCKED;
			new_count &= ~RWSEM_FLAG_HANDOFF;
			if (list_is_singular(&sem->wait_list))
				new_count &= ~RWSEM_FLAG_WAITERS;
		}
	} while (!atomic_long_try_cmpxchg(&sem->count, &count, (s64)new_count));

	if (new_count & RWSEM_FLAG_HANDOFF) {
		first->handoff_set = true;
		return false;
	}
	list_del(&waiter->list);
	rwsem_set_owner(sem);
	return true;
}

static int rwsem_down_write_slowpath(struct rw_semaphore *sem, unsigned int state)
{
	struct rwsem_waiter waiter;
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	if (rwsem_can_spin_on_owner(sem) && rwsem_optimistic_spin(sem))
		return 0;

	waiter.task = get_current();
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = jiffies + 1;
	waiter.handoff_set = false;

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	list_add_tail(&waiter.list, &sem->wait_list);
	if (rwsem_first_waiter(sem) == &waiter) {
		atomic_long_or((s64)RWSEM_FLAG_WAITERS, &sem->count);
	} else {
		rwsem_cond_wake_waiter(sem, atomic_long_read(&sem->count), &wake_q);
		if (!wake_q_empty(&wake_q)) {
			raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
			wake_up_q(&wake_q);
			wake_q_init(&wake_q);
			raw_spin_lock_irqsave(&sem->wait_lock, flags);
		}
	}

	set_current_state(state);
	for (;;) {
		if (rwsem_try_write_lock(sem, &waiter))
			break;
		raw_spin_unlock_irqrestore(&sem->wait_lock, flags);

		if (signal_pending_state(state, get_current()))
			goto out_nolock;

		if (waiter.handoff_set) {
			enum owner_state owner_state = rwsem_spin_on_owner(sem);

			if (owner_state == OWNER_NULL)
				goto trylock_again;
		}
		schedule_preempt_disabled();
		set_current_state(state);
trylock_again:
		raw_spin_lock_irqsave(&sem->wait_lock, flags);
	}
	__set_current_state(TASK_RUNNING);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	return 0;

out_nolock:
	__set_current_state(TASK_RUNNING);
	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	rwsem_del_wake_waiter(sem, &waiter, &wake_q, flags);
	return -EINTR;
}

static void rwsem_wake(struct rw_semaphore *sem)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
}

static bool rwsem_read_trylock(struct rw_semaphore *sem, long *cntp)
{
	*cntp = atomic_long_add_return((long)RWSEM_READER_BIAS, &sem->count);
	if (WARN_ON_ONCE(*cntp < 0))
		rwsem_set_nonspinnable(sem);
	if (!((unsigned long)*cntp & RWSEM_READ_FAILED_MASK)) {
		rwsem_set_reader_owned(sem);
		return true;
	}
	return false;
}

static int __down_read_common(struct rw_semaphore *sem, unsigned int state)
{
	long count;

	if (!rwsem_read_trylock(sem, &count))
		return rwsem_down_read_slowpath(sem, count, state);
	return 0;
}

void down_read(struct rw_semaphore *sem)
{
	(void)__down_read_common(sem, TASK_UNINTERRUPTIBLE);
}

int down_read_interruptible(struct rw_semaphore *sem)
{
	return __down_read_common(sem, TASK_INTERRUPTIBLE);
}

int down_read_killable(struct rw_semaphore *sem)
{
	return __down_read_common(sem, TASK_KILLABLE);
}

int down_read_trylock(struct rw_semaphore *sem)
{
	s64 tmp = atomic_long_read(&sem->count);

	while (!((unsigned long)tmp & RWSEM_READ_FAILED_MASK)) {
		if (atomic_long_try_cmpxchg(&sem->count, &tmp, tmp + (s64)RWSEM_READER_BIAS)) {
			rwsem_set_reader_owned(sem);
			return 1;
		}
	}
	return 0;
}

static int __down_write_common(struct rw_semaphore *sem, unsigned int state)
{
	s64 zero = 0;

	if (atomic_long_try_cmpxchg(&sem->count, &zero, (s64)RWSEM_WRITER_LOCKED)) {
		rwsem_set_owner(sem);
		return 0;
	}
	return rwsem_down_write_slowpath(sem, state);
}

void down_write(struct rw_semaphore *sem)
{
	(void)__down_write_common(sem, TASK_UNINTERRUPTIBLE);
}

int down_write_killable(struct rw_semaphore *sem)
{
	return __down_write_common(sem, TASK_KILLABLE);
}

int down_write_trylock(struct rw_semaphore *sem)
{
	s64 zero = 0;

	if (atomic_long_try_cmpxchg(&sem->count, &zero, (s64)RWSEM_WRITER_LOCKED)) {
		rwsem_set_owner(sem);
		return 1;
	}
	return 0;
}

void up_read(struct rw_semaphore *sem)
{
	long tmp = atomic_long_add_return(-(long)RWSEM_READER_BIAS, &sem->count);

	if (unlikely(((unsigned long)tmp & (RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == RWSEM_FLAG_WAITERS)) {
		atomic_long_andnot((s64)RWSEM_NONSPINNABLE, &sem->owner);
		rwsem_wake(sem);
	}
}

void up_write(struct rw_semaphore *sem)
{
	long tmp;

	/* The owner goes first, so nobody spins on a task that no longer holds the lock. */
	rwsem_clear_owner(sem);
	tmp = atomic_long_fetch_add(-(long)RWSEM_WRITER_LOCKED, &sem->count);
	if (unlikely((unsigned long)tmp & RWSEM_FLAG_WAITERS))
		rwsem_wake(sem);
}

void downgrade_write(struct rw_semaphore *sem)
{
	long tmp = atomic_long_fetch_add(-(long)RWSEM_WRITER_LOCKED + (long)RWSEM_READER_BIAS, &sem->count);

	rwsem_set_reader_owned(sem);
	if ((unsigned long)tmp & RWSEM_FLAG_WAITERS) {
		DEFINE_WAKE_Q(wake_q);
		unsigned long flags;

		raw_spin_lock_irqsave(&sem->wait_lock, flags);
		if (!list_empty(&sem->wait_list))
			rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
		raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
		wake_up_q(&wake_q);
	}
}
