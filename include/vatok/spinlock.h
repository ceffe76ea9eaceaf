/*
 * Spinning locks. The lock functions belong to the locking core; the
 * unlocks are inline release stores. RAII guards at the end write the
 * interrupt choice at the call site.
 */
#ifndef _VATOK_SPINLOCK_H
#define _VATOK_SPINLOCK_H

#include <vatok/atomic.h>
#include <vatok/compiler.h>
#include <vatok/spinlock_types.h>

void _raw_spin_lock(raw_spinlock_t *lock);
int _raw_spin_trylock(raw_spinlock_t *lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags);
void _raw_spin_lock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_irq(raw_spinlock_t *lock);

#ifndef VATOK_HOST
#include <vatok/percpu.h>
/*
 * Spinning locks this CPU holds: a lock is never held across a sleep, so
 * outside any lock the count is 0 (the test framework checks it after
 * every case).
 */
DECLARE_PER_CPU(int, spin_locks_held);
#define spin_locks_held_inc() (raw_cpu_ptr(&spin_locks_held)[0]++)
#define spin_locks_held_dec() (raw_cpu_ptr(&spin_locks_held)[0]--)
#else
#define spin_locks_held_inc() ((void)0)
#define spin_locks_held_dec() ((void)0)
#endif

static __always_inline void _raw_spin_unlock(raw_spinlock_t *lock)
{
	__atomic_store_n(&lock->raw_lock.locked, (u8)0, __ATOMIC_RELEASE);
	spin_locks_held_dec();
}

static __always_inline bool raw_spin_is_locked(raw_spinlock_t *lock)
{
	return atomic_read(&lock->raw_lock.val) != 0;
}

#define raw_spin_lock_init(l) do { atomic_set(&(l)->raw_lock.val, 0); } while (0)
#define raw_spin_lock(l) _raw_spin_lock(l)
#define raw_spin_trylock(l) _raw_spin_trylock(l)
#define raw_spin_unlock(l) _raw_spin_unlock(l)
#define raw_spin_lock_irq(l) _raw_spin_lock_irq(l)
#define raw_spin_unlock_irq(l) _raw_spin_unlock_irq(l)
#define raw_spin_lock_irqsave(l, flags) do { flags = _raw_spin_lock_irqsave(l); } while (0)
#define raw_spin_unlock_irqrestore(l, flags) _raw_spin_unlock_irqrestore(l, flags)

static __always_inline void spin_lock_init(spinlock_t *lock)
{
	raw_spin_lock_init(&lock->rlock);
}
static __always_inline void spin_lock(spinlock_t *lock)
{
	_raw_spin_lock(&lock->rlock);
}
static __always_inline int spin_trylock(spinlock_t *lock)
{
	return _raw_spin_trylock(&lock->rlock);
}
static __always_inline void spin_unlock(spinlock_t *lock)
{
	_raw_spin_unlock(&lock->rlock);
}
static __always_inline void spin_lock_irq(spinlock_t *lock)
{
	_raw_spin_lock_irq(&lock->rlock);
}
static __always_inline void spin_unlock_irq(spinlock_t *lock)
{
	_raw_spin_unlock_irq(&lock->rlock);
}
static __always_inline void spin_lock_bh(spinlock_t *lock)
{
	_raw_spin_lock_bh(&lock->rlock);
}
static __always_inline int spin_trylock_bh(spinlock_t *lock)
{
	return _raw_spin_trylock_bh(&lock->rlock);
}
static __always_inline void spin_unlock_bh(spinlock_t *lock)
{
	_raw_spin_unlock_bh(&lock->rlock);
}
#define spin_lock_irqsave(lock, flags) do { flags = _raw_spin_lock_irqsave(&(lock)->rlock); } while (0)
static __always_inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	_raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
static __always_inline bool spin_is_locked(spinlock_t *lock)
{
	return raw_spin_is_locked(&lock->rlock);
}
#define assert_spin_locked(lock) ((void)0)
#define lockdep_assert_held(lock) ((void)0)

/* Scoped holders: one per acquisition mode, with an early unlock(). */
class spin_guard {
public:
	explicit spin_guard(spinlock_t *lock) : lock_(lock) { spin_lock(lock_); }
	~spin_guard() { unlock(); }
	void unlock()
	{
		if (lock_) {
			spin_unlock(lock_);
			lock_ = nullptr;
		}
	}
	spin_guard(const spin_guard &) = delete;
	spin_guard &operator=(const spin_guard &) = delete;

private:
	spinlock_t *lock_;
};

class spin_guard_irqsave {
public:
	explicit spin_guard_irqsave(spinlock_t *lock) : lock_(lock) { flags_ = _raw_spin_lock_irqsave(&lock_->rlock); }
	~spin_guard_irqsave() { unlock(); }
	void unlock()
	{
		if (lock_) {
			spin_unlock_irqrestore(lock_, flags_);
			lock_ = nullptr;
		}
	}
	spin_guard_irqsave(const spin_guard_irqsave &) = delete;
	spin_guard_irqsave &operator=(const spin_guard_irqsave &) = delete;

private:
	spinlock_t *lock_;
	unsigned long flags_;
};

class raw_spin_guard_irqsave {
public:
	explicit raw_spin_guard_irqsave(raw_spinlock_t *lock) : lock_(lock) { flags_ = _raw_spin_lock_irqsave(lock_); }
	~raw_spin_guard_irqsave() { unlock(); }
	void unlock()
	{
		if (lock_) {
			_raw_spin_unlock_irqrestore(lock_, flags_);
			lock_ = nullptr;
		}
	}
	raw_spin_guard_irqsave(const raw_spin_guard_irqsave &) = delete;
	raw_spin_guard_irqsave &operator=(const raw_spin_guard_irqsave &) = delete;

private:
	raw_spinlock_t *lock_;
	unsigned long flags_;
};

#endif /* _VATOK_SPINLOCK_H */
