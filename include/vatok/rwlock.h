/*
 * Reader-writer spinning locks: any number of readers or one writer. The
 * lock word counts readers in its low bits; a writer sets the top bit and
 * waits for the readers to leave. A steady stream of readers can keep a
 * writer waiting, which the short and rare sections that use it (the
 * resource trees) can afford. The locking core may replace the inline bodies
 * with a queued lock without changing the names.
 */
#ifndef _VATOK_RWLOCK_H
#define _VATOK_RWLOCK_H

#include <vatok/atomic.h>
#include <vatok/compiler.h>
#include <vatok/types.h>

typedef struct {
	atomic_t cnts;
} rwlock_t;

#define __RW_LOCK_UNLOCKED(name) { ATOMIC_INIT(0) }
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)
#define _RW_WRITER (1 << 30)

static __always_inline void rwlock_init(rwlock_t *lock)
{
	atomic_set(&lock->cnts, 0);
}

static __always_inline void read_lock(rwlock_t *lock)
{
	for (;;) {
		int v = atomic_read(&lock->cnts);

		if (!(v & _RW_WRITER) &&
		    __atomic_compare_exchange_n(&lock->cnts.counter, &v, v + 1, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return;
		__builtin_ia32_pause();
	}
}

static __always_inline void read_unlock(rwlock_t *lock)
{
	__atomic_fetch_sub(&lock->cnts.counter, 1, __ATOMIC_RELEASE);
}

static __always_inline void write_lock(rwlock_t *lock)
{
	for (;;) {
		int v = 0;

		if (__atomic_compare_exchange_n(&lock->cnts.counter, &v, _RW_WRITER, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return;
		__builtin_ia32_pause();
	}
}

static __always_inline void write_unlock(rwlock_t *lock)
{
	__atomic_store_n(&lock->cnts.counter, 0, __ATOMIC_RELEASE);
}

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
