/*
 * The queued read-write lock: a count word and a queued spinlock that
 * orders the waiters. The count's low byte is 0xff while a writer holds the
 * lock, bit 8 says a writer waits at the head of the queue, and every
 * reader adds 0x200.
 */
#ifndef _VATOK_RWLOCK_TYPES_H
#define _VATOK_RWLOCK_TYPES_H

#include <vatok/spinlock_types.h>
#include <vatok/types.h>

typedef struct qrwlock {
	union {
		atomic_t cnts;
		struct {
			u8 wlocked;
			u8 __lstate[3];
		};
	};
	arch_spinlock_t wait_lock;
} arch_rwlock_t;

typedef struct {
	arch_rwlock_t raw_lock;
} rwlock_t;

#define _QW_WAITING 0x100U
#define _QW_LOCKED 0x0ffU
#define _QW_WMASK 0x1ffU
#define _QR_SHIFT 9
#define _QR_BIAS (1U << _QR_SHIFT)

#define __ARCH_RW_LOCK_UNLOCKED { { .cnts = { 0 } }, __ARCH_SPIN_LOCK_UNLOCKED }
#define __RW_LOCK_UNLOCKED(name) { __ARCH_RW_LOCK_UNLOCKED }
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)

#endif /* _VATOK_RWLOCK_TYPES_H */
