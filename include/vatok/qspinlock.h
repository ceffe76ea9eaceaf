/*
 * The queued spinlock word and its slow path.
 *
 * Bits 0-7 are the locked byte, bits 8-15 the pending byte (only bit 8 is
 * ever set: the one processor that waits without queueing), bits 16-17 the
 * index of the tail processor's queue node and bits 18-31 that processor's
 * number plus one. A free lock is 0. Waiters beyond the pending one queue
 * on per-CPU nodes and spin on their own node, so only the head of the
 * queue watches the lock word.
 */
#ifndef _VATOK_QSPINLOCK_H
#define _VATOK_QSPINLOCK_H

#include <vatok/atomic.h>
#include <vatok/compiler.h>
#include <vatok/spinlock_types.h>
#include <vatok/types.h>

#define _Q_LOCKED_VAL 0x1U
#define _Q_LOCKED_MASK 0xffU
#define _Q_PENDING_VAL 0x100U
#define _Q_PENDING_MASK 0xff00U
#define _Q_LOCKED_PENDING_MASK (_Q_LOCKED_MASK | _Q_PENDING_MASK)
#define _Q_TAIL_IDX_OFFSET 16
#define _Q_TAIL_IDX_MASK 0x30000U
#define _Q_TAIL_CPU_OFFSET 18
#define _Q_TAIL_OFFSET 16
#define _Q_TAIL_MASK 0xffff0000U

/* One node per context that can spin at once on a processor: task, softirq, hard interrupt, NMI. */
#define MAX_NODES 4

/* How often a contender re-reads a pending hand-over (0x100) before it queues. */
#define _Q_PENDING_LOOPS 512

struct mcs_spinlock {
	struct mcs_spinlock *next;
	int locked;
	int count;
};

struct qnode {
	struct mcs_spinlock mcs;
};

/*
 * On while the kernel runs as a guest: contended locks then spin as plain
 * test-and-set locks, which behave better when the holder's virtual
 * processor can be descheduled. Cleared at boot on bare metal.
 */
extern bool virt_spin_lock_key;

void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);

#ifdef VATOK_HOST
extern "C" int sched_yield(void) noexcept;
#endif

/*
 * One turn of a waiting loop. Host test threads stand in for processors
 * but can be descheduled while they hold or head the queue; they yield so
 * that an oversubscribed machine still makes progress.
 */
static __always_inline void lock_relax(void)
{
#ifdef VATOK_HOST
	sched_yield();
#else
	cpu_relax();
#endif
}

static __always_inline u32 encode_tail(int cpu, int idx)
{
	return ((u32)(cpu + 1) << _Q_TAIL_CPU_OFFSET) | ((u32)idx << _Q_TAIL_IDX_OFFSET);
}

/* The fast path every lock entry point inlines: one compare-exchange from free to locked. */
static __always_inline void queued_spin_lock(struct qspinlock *lock)
{
	int val = 0;

	if (likely(__atomic_compare_exchange_n(&lock->val.counter, &val, (int)_Q_LOCKED_VAL, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	queued_spin_lock_slowpath(lock, (u32)val);
}

static __always_inline int queued_spin_trylock(struct qspinlock *lock)
{
	int val = __atomic_load_n(&lock->val.counter, __ATOMIC_RELAXED);

	if (unlikely(val))
		return 0;
	return __atomic_compare_exchange_n(&lock->val.counter, &val, (int)_Q_LOCKED_VAL, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void queued_spin_unlock(struct qspinlock *lock)
{
	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
}

#endif /* _VATOK_QSPINLOCK_H */
