/*
 * The spinning lock types: a queued spinlock word under the raw and plain
 * lock. The word is read three ways: whole, as the locked and pending
 * bytes, and as the locked-pending and tail halves. The slow path relies on
 * the byte and half-word layout (a 16-bit store hands the lock from pending
 * to locked, a 16-bit exchange publishes a new tail).
 */
#ifndef _VATOK_SPINLOCK_TYPES_H
#define _VATOK_SPINLOCK_TYPES_H

#include <vatok/types.h>

typedef struct qspinlock {
	union {
		atomic_t val;
		struct {
			u8 locked;
			u8 pending;
		};
		struct {
			u16 locked_pending;
			u16 tail;
		};
	};
} arch_spinlock_t;

typedef struct raw_spinlock {
	arch_spinlock_t raw_lock;
} raw_spinlock_t;

typedef struct spinlock {
	struct raw_spinlock rlock;
} spinlock_t;

#define __ARCH_SPIN_LOCK_UNLOCKED { { .val = { 0 } } }
#define __RAW_SPIN_LOCK_UNLOCKED(name) { __ARCH_SPIN_LOCK_UNLOCKED }
#define __SPIN_LOCK_UNLOCKED(name) { __RAW_SPIN_LOCK_UNLOCKED(name) }
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED(x)

#endif
