/*
 * The optimistic spin queue: admits one spinner at a time to spin on a
 * sleeping lock's owner. Spinners queue on per-CPU nodes and may leave
 * the queue at any time when their CPU must reschedule.
 */
#ifndef _VATOK_OSQ_LOCK_H
#define _VATOK_OSQ_LOCK_H

#include <vatok/atomic.h>

struct optimistic_spin_queue {
	/* Encoded CPU number (CPU + 1) of the last node; 0 when empty. */
	atomic_t tail;
};

#define OSQ_UNLOCKED_VAL 0
#define OSQ_LOCK_UNLOCKED { ATOMIC_INIT(OSQ_UNLOCKED_VAL) }

static inline void osq_lock_init(struct optimistic_spin_queue *lock)
{
	atomic_set(&lock->tail, OSQ_UNLOCKED_VAL);
}

/* true: the caller heads the queue and may spin; false: it gave up, not queued. */
bool osq_lock(struct optimistic_spin_queue *lock);
void osq_unlock(struct optimistic_spin_queue *lock);

static inline bool osq_is_locked(struct optimistic_spin_queue *lock)
{
	return atomic_read(&lock->tail) != OSQ_UNLOCKED_VAL;
}

#endif /* _VATOK_OSQ_LOCK_H */
