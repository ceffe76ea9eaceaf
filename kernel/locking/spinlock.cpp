/*
 * The out-of-line lock entry points: plain, interrupt-disabling,
 * interrupt-saving and softirq-disabling forms of spin, read and write
 * locking. Each is the inlined fast path (one atomic operation) with the
 * queued slow path behind it. All of them, and the slow paths, sit in the
 * lock text so that a sampled address inside lock code can be charged to
 * the caller.
 */
#include <asm/irqflags.h>
#include <vatok/lock_text.h>
#include <vatok/preempt.h>
#include <vatok/qspinlock.h>
#include <vatok/rwlock.h>
#include <vatok/spinlock.h>

/* Interrupts come back only if the saved flags had them on; a restore never turns them off. */
static __always_inline void irq_restore(unsigned long flags)
{
	if (flags & X86_EFLAGS_IF)
		native_irq_enable();
}

static __always_inline void irq_disable(void)
{
	asm volatile("cli" : : : "memory");
}

/*
 * Until the softirq core is linked in, re-enabling bottom halves only drops
 * the count: there are no pending vectors to run. The softirq core's
 * definition replaces this one.
 */
__weak void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	__preempt_count_sub((int)cnt);
}

static __always_inline void bh_enable(void)
{
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}

DEFINE_PER_CPU(int, spin_locks_held);

__lockfunc void _raw_spin_lock(raw_spinlock_t *lock)
{
	queued_spin_lock(&lock->raw_lock);
	spin_locks_held_inc();
}

__lockfunc void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	irq_disable();
	queued_spin_lock(&lock->raw_lock);
	spin_locks_held_inc();
}

__lockfunc unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags = native_irq_save();

	queued_spin_lock(&lock->raw_lock);
	spin_locks_held_inc();
	return flags;
}

__lockfunc void _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	__preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	queued_spin_lock(&lock->raw_lock);
	spin_locks_held_inc();
}

__lockfunc int _raw_spin_trylock(raw_spinlock_t *lock)
{
	if (!queued_spin_trylock(&lock->raw_lock))
		return 0;
	spin_locks_held_inc();
	return 1;
}

__lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	__preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	if (queued_spin_trylock(&lock->raw_lock)) {
		spin_locks_held_inc();
		return 1;
	}
	bh_enable();
	return 0;
}

__lockfunc void _raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	queued_spin_unlock(&lock->raw_lock);
	spin_locks_held_dec();
	native_irq_enable();
}

__lockfunc void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	queued_spin_unlock(&lock->raw_lock);
	spin_locks_held_dec();
	irq_restore(flags);
}

__lockfunc void _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	queued_spin_unlock(&lock->raw_lock);
	spin_locks_held_dec();
	bh_enable();
}

/* Read side: register as a reader; any writer bit seen in the same operation sends us to wait. */
static __always_inline void queued_read_lock(struct qrwlock *lock)
{
	int cnts = __atomic_add_fetch(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_ACQUIRE);

	if (likely(!((unsigned int)cnts & _QW_WMASK)))
		return;
	queued_read_lock_slowpath(lock);
}

static __always_inline void queued_write_lock(struct qrwlock *lock)
{
	int cnts = 0;

	if (likely(__atomic_compare_exchange_n(&lock->cnts.counter, &cnts, (int)_QW_LOCKED, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	queued_write_lock_slowpath(lock);
}

__lockfunc void _raw_read_lock(rwlock_t *lock)
{
	queued_read_lock(&lock->raw_lock);
}

__lockfunc void _raw_read_lock_irq(rwlock_t *lock)
{
	irq_disable();
	queued_read_lock(&lock->raw_lock);
}

__lockfunc unsigned long _raw_read_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags = native_irq_save();

	queued_read_lock(&lock->raw_lock);
	return flags;
}

__lockfunc void _raw_read_lock_bh(rwlock_t *lock)
{
	__preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	queued_read_lock(&lock->raw_lock);
}

__lockfunc int _raw_read_trylock(rwlock_t *lock)
{
	struct qrwlock *l = &lock->raw_lock;
	int cnts = atomic_read(&l->cnts);

	if (likely(!((unsigned int)cnts & _QW_WMASK))) {
		cnts = __atomic_add_fetch(&l->cnts.counter, (int)_QR_BIAS, __ATOMIC_ACQUIRE);
		if (likely(!((unsigned int)cnts & _QW_WMASK)))
			return 1;
		__atomic_fetch_sub(&l->cnts.counter, (int)_QR_BIAS, __ATOMIC_RELAXED);
	}
	return 0;
}

__lockfunc void _raw_read_unlock_irq(rwlock_t *lock)
{
	_raw_read_unlock(lock);
	native_irq_enable();
}

__lockfunc void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	_raw_read_unlock(lock);
	irq_restore(flags);
}

__lockfunc void _raw_read_unlock_bh(rwlock_t *lock)
{
	_raw_read_unlock(lock);
	bh_enable();
}

__lockfunc void _raw_write_lock(rwlock_t *lock)
{
	queued_write_lock(&lock->raw_lock);
}

/* Nesting subclasses only matter to lock debugging, which this kernel does not have. */
__lockfunc void _raw_write_lock_nested(rwlock_t *lock, int subclass)
{
	(void)subclass;
	queued_write_lock(&lock->raw_lock);
}

__lockfunc void _raw_write_lock_irq(rwlock_t *lock)
{
	irq_disable();
	queued_write_lock(&lock->raw_lock);
}

__lockfunc unsigned long _raw_write_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags = native_irq_save();

	queued_write_lock(&lock->raw_lock);
	return flags;
}

__lockfunc void _raw_write_lock_bh(rwlock_t *lock)
{
	__preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	queued_write_lock(&lock->raw_lock);
}

__lockfunc int _raw_write_trylock(rwlock_t *lock)
{
	int cnts = atomic_read(&lock->raw_lock.cnts);

	if (unlikely(cnts))
		return 0;
	return __atomic_compare_exchange_n(&lock->raw_lock.cnts.counter, &cnts, (int)_QW_LOCKED, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

__lockfunc void _raw_write_unlock_irq(rwlock_t *lock)
{
	_raw_write_unlock(lock);
	native_irq_enable();
}

__lockfunc void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	_raw_write_unlock(lock);
	irq_restore(flags);
}

__lockfunc void _raw_write_unlock_bh(rwlock_t *lock)
{
	_raw_write_unlock(lock);
	bh_enable();
}

int in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}
