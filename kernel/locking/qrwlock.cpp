/*
 * The queued read-write lock's slow paths. Waiters line up on the lock's
 * queued spinlock; the writer at the head of the line announces itself
 * with the waiting bit, which turns new readers away until the readers
 * already inside have drained.
 */
#include <vatok/atomic.h>
#include <vatok/lock_text.h>
#include <vatok/preempt.h>
#include <vatok/qspinlock.h>
#include <vatok/rwlock.h>
#include <vatok/trace/events/lock.h>

static __always_inline void wait_for_no_writer(struct qrwlock *lock)
{
	while (__atomic_load_n(&lock->wlocked, __ATOMIC_ACQUIRE))
		lock_relax();
}

/* Entered with this reader's bias already added. */
__lockfunc void queued_read_lock_slowpath(struct qrwlock *lock)
{
	/*
	 * An interrupt-context reader never queues: it waits only for a writer
	 * that holds the lock, keeping the bias it added, so a writer queued
	 * on the interrupted processor cannot deadlock it.
	 */
	if (unlikely(in_interrupt())) {
		wait_for_no_writer(lock);
		return;
	}
	__atomic_fetch_sub(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_RELAXED);

	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_READ);
	queued_spin_lock(&lock->wait_lock);
	__atomic_fetch_add(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_ACQUIRE);
	wait_for_no_writer(lock);
	queued_spin_unlock(&lock->wait_lock);
	trace_contention_end(lock, 0);
}

__lockfunc void queued_write_lock_slowpath(struct qrwlock *lock)
{
	int cnts;

	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_WRITE);
	queued_spin_lock(&lock->wait_lock);

	cnts = 0;
	if (!atomic_read(&lock->cnts) &&
	    __atomic_compare_exchange_n(&lock->cnts.counter, &cnts, (int)_QW_LOCKED, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED))
		goto unlock;

	__atomic_fetch_or(&lock->cnts.counter, (int)_QW_WAITING, __ATOMIC_RELAXED);
	for (;;) {
		cnts = (int)_QW_WAITING;
		if (atomic_read(&lock->cnts) == (int)_QW_WAITING &&
		    __atomic_compare_exchange_n(&lock->cnts.counter, &cnts, (int)_QW_LOCKED, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			break;
		lock_relax();
	}
unlock:
	queued_spin_unlock(&lock->wait_lock);
	trace_contention_end(lock, 0);
}
