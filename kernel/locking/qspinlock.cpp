/*
 * The queued spinlock's slow path.
 *
 * A contender first tries to become the single pending waiter, which
 * spins on the lock word itself; every later one queues on a per-CPU node
 * and spins on that node alone until its predecessor hands it the head of
 * the queue. Only the head watches the lock word, so a long queue does not
 * bounce the lock's cache line between processors.
 */
#include <vatok/atomic.h>
#include <vatok/lock_text.h>
#include <vatok/percpu.h>
#include <vatok/qspinlock.h>
#include <vatok/trace/events/lock.h>

/* Four nodes per processor: task, softirq, hard-interrupt and NMI context can nest. */
static DEFINE_PER_CPU_ALIGNED(struct qnode, qnodes[MAX_NODES]);

static __always_inline u32 lock_word(struct qspinlock *lock)
{
	return (u32)__atomic_load_n(&lock->val.counter, __ATOMIC_RELAXED);
}

static __always_inline bool lock_cmpxchg(struct qspinlock *lock, u32 old, u32 val)
{
	int o = (int)old;

	return __atomic_compare_exchange_n(&lock->val.counter, &o, (int)val, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

static __always_inline struct mcs_spinlock *decode_tail(u32 tail)
{
	int cpu = (int)(tail >> _Q_TAIL_CPU_OFFSET) - 1;
	int idx = (int)((tail & _Q_TAIL_IDX_MASK) >> _Q_TAIL_IDX_OFFSET);

	return &per_cpu_ptr(&qnodes[0], cpu)[idx].mcs;
}

/* Spin on a free word and take it; used by guests and by a fifth nesting level. */
static __always_inline void test_and_set_lock(struct qspinlock *lock)
{
	for (;;) {
		while (lock_word(lock))
			lock_relax();
		if (lock_cmpxchg(lock, 0, _Q_LOCKED_VAL))
			return;
	}
}

__lockfunc void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct mcs_spinlock *prev, *next, *node;
	u32 old, tail;
	int idx;

	if (READ_ONCE(virt_spin_lock_key)) {
		test_and_set_lock(lock);
		return;
	}

	/* A pending waiter is turning into the holder: give it a moment before queueing. */
	if (val == _Q_PENDING_VAL) {
		int cnt = _Q_PENDING_LOOPS;

		while ((val = lock_word(lock)) == _Q_PENDING_VAL && cnt--)
			lock_relax();
	}

	if (val & ~_Q_LOCKED_MASK)
		goto queue;

	/* Claim pending; whoever set it first keeps it. */
	val = (u32)__atomic_fetch_or(&lock->val.counter, (int)_Q_PENDING_VAL, __ATOMIC_ACQUIRE);
	if (unlikely(val & ~_Q_LOCKED_MASK)) {
		if (!(val & _Q_PENDING_MASK))
			__atomic_store_n(&lock->pending, (u8)0, __ATOMIC_RELAXED);
		goto queue;
	}

	/* This processor owns pending: wait for the holder, then become it. */
	if (val & _Q_LOCKED_MASK)
		while (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
			lock_relax();
	__atomic_store_n(&lock->locked_pending, (u16)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
	return;

queue:
	node = &raw_cpu_ptr(&qnodes[0])->mcs;
	idx = node->count++;
	tail = encode_tail(smp_processor_id(), idx);

	trace_contention_begin(lock, LCB_F_SPIN);

	/* Every node of this processor is busy: spin without queueing. */
	if (unlikely(idx >= MAX_NODES)) {
		test_and_set_lock(lock);
		goto release;
	}

	node = &raw_cpu_ptr(&qnodes[0])[idx].mcs;
	barrier();
	node->locked = 0;
	node->next = nullptr;

	if (queued_spin_trylock(lock))
		goto release;

	/* Node fields must be visible before the node can be found through the tail. */
	smp_wmb();
	old = (u32)__atomic_exchange_n(&lock->tail, (u16)(tail >> _Q_TAIL_OFFSET), __ATOMIC_ACQ_REL)
	      << _Q_TAIL_OFFSET;
	next = nullptr;

	if (old & _Q_TAIL_MASK) {
		prev = decode_tail(old);
		/* Release: the successor's initialised node is visible to whoever follows the link. */
		__atomic_store_n(&prev->next, node, __ATOMIC_RELEASE);
		while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			lock_relax();
		next = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);
		if (next)
			__builtin_prefetch(next, 1);
	}

	/* Head of the queue: wait for the holder and any pending waiter to leave. */
	while ((val = (u32)__atomic_load_n(&lock->val.counter, __ATOMIC_ACQUIRE)) & _Q_LOCKED_PENDING_MASK)
		lock_relax();

	/* Still the tail: nobody queued behind, so take the lock and empty the queue at once. */
	if ((val & _Q_TAIL_MASK) == tail) {
		if (lock_cmpxchg(lock, val, _Q_LOCKED_VAL))
			goto release;
	}

	__atomic_store_n(&lock->locked, (u8)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
	if (!next)
		while (!(next = __atomic_load_n(&node->next, __ATOMIC_ACQUIRE)))
			lock_relax();
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);

release:
	trace_contention_end(lock, 0);
	raw_cpu_ptr(&qnodes[0])->mcs.count--;
}
