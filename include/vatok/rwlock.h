/*
 * Reader-writer spinning locks: any number of readers or one writer. The
 * lock is queued (see rwlock_types.h): a writer that waits at the head of
 * the queue keeps new task-context readers out, so a stream of readers
 * cannot starve it; readers in interrupt context never wait for a writer
 * that only waits, so a handler cannot deadlock against a writer queued on
 * its own processor. Lock entry points are out of line in the lock text;
 * unlocks are inline.
 */
#ifndef _VATOK_RWLOCK_H
#define _VATOK_RWLOCK_H

#include <vatok/atomic.h>
#include <vatok/compiler.h>
#include <vatok/rwlock_types.h>
#include <vatok/types.h>

void queued_read_lock_slowpath(struct qrwlock *lock);
void queued_write_lock_slowpath(struct qrwlock *lock);

void _raw_read_lock(rwlock_t *lock);
void _raw_read_lock_irq(rwlock_t *lock);
unsigned long _raw_read_lock_irqsave(rwlock_t *lock);
void _raw_read_lock_bh(rwlock_t *lock);
int _raw_read_trylock(rwlock_t *lock);
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
void _raw_read_unlock_bh(rwlock_t *lock);
void _raw_read_unlock_irq(rwlock_t *lock);
void _raw_write_lock(rwlock_t *lock);
void _raw_write_lock_nested(rwlock_t *lock, int subclass);
void _raw_write_lock_irq(rwlock_t *lock);
unsigned long _raw_write_lock_irqsave(rwlock_t *lock);
void _raw_write_lock_bh(rwlock_t *lock);
int _raw_write_trylock(rwlock_t *lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
void _raw_write_unlock_bh(rwlock_t *lock);
void _raw_write_unlock_irq(rwlock_t *lock);

static __always_inline void _raw_read_unlock(rwlock_t *lock)
{
	__atomic_fetch_sub(&lock->raw_lock.cnts.counter, (int)_QR_BIAS, __ATOMIC_RELEASE);
}

static __always_inline void _raw_write_unlock(rwlock_t *lock)
{
	__atomic_store_n(&lock->raw_lock.wlocked, (u8)0, __ATOMIC_RELEASE);
}

static __always_inline void rwlock_init(rwlock_t *lock)
{
	atomic_set(&lock->raw_lock.cnts, 0);
	atomic_set(&lock->raw_lock.wait_lock.val, 0);
}

#define read_lock(l) _raw_read_lock(l)
#define read_lock_irq(l) _raw_read_lock_irq(l)
#define read_lock_bh(l) _raw_read_lock_bh(l)
#define read_lock_irqsave(l, flags) do { flags = _raw_read_lock_irqsave(l); } while (0)
#define read_trylock(l) _raw_read_trylock(l)
#define read_unlock(l) _raw_read_unlock(l)
#define read_unlock_irq(l) _raw_read_unlock_irq(l)
#define read_unlock_bh(l) _raw_read_unlock_bh(l)
#define read_unlock_irqrestore(l, flags) _raw_read_unlock_irqrestore(l, flags)
#define write_lock(l) _raw_write_lock(l)
#define write_lock_nested(l, subclass) _raw_write_lock_nested(l, subclass)
#define write_lock_irq(l) _raw_write_lock_irq(l)
#define write_lock_bh(l) _raw_write_lock_bh(l)
#define write_lock_irqsave(l, flags) do { flags = _raw_write_lock_irqsave(l); } while (0)
#define write_trylock(l) _raw_write_trylock(l)
#define write_unlock(l) _raw_write_unlock(l)
#define write_unlock_irq(l) _raw_write_unlock_irq(l)
#define write_unlock_bh(l) _raw_write_unlock_bh(l)
#define write_unlock_irqrestore(l, flags) _raw_write_unlock_irqrestore(l, flags)

/* Scoped holders, one per mode, with an early unlock(). */
class read_guard {
public:
	explicit read_guard(rwlock_t *lock) : lock_(lock) { read_lock(lock_); }
	~read_guard() { unlock(); }
	void unlock()
	{
		if (lock_) {
			read_unlock(lock_);
			lock_ = nullptr;
		}
	}
	read_guard(const read_guard &) = delete;
	read_guard &operator=(const read_guard &) = delete;

private:
	rwlock_t *lock_;
};

class write_guard {
public:
	explicit write_guard(rwlock_t *lock) : lock_(lock) { write_lock(lock_); }
	~write_guard() { unlock(); }
	void unlock()
	{
		if (lock_) {
			write_unlock(lock_);
			lock_ = nullptr;
		}
	}
	write_guard(const write_guard &) = delete;
	write_guard &operator=(const write_guard &) = delete;

private:
	rwlock_t *lock_;
};

#endif /* _VATOK_RWLOCK_H */
