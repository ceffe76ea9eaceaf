/*
 * Counting semaphores: a count of available units and a FIFO of
 * sleepers under one raw spinlock. No owner: any task, or an interrupt,
 * may release a unit.
 */
#ifndef _VATOK_SEMAPHORE_H
#define _VATOK_SEMAPHORE_H

#include <vatok/list.h>
#include <vatok/spinlock.h>

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;
	struct list_head wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n) { __RAW_SPIN_LOCK_UNLOCKED((name).lock), n, LIST_HEAD_INIT((name).wait_list) }
#define DEFINE_SEMAPHORE(name, n) struct semaphore name = __SEMAPHORE_INITIALIZER(name, n)

static inline void sema_init(struct semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = (unsigned int)val;
	INIT_LIST_HEAD(&sem->wait_list);
}

void down(struct semaphore *sem);
[[nodiscard]] int down_interruptible(struct semaphore *sem);
[[nodiscard]] int down_killable(struct semaphore *sem);
/* 0 when a unit was taken, 1 when none was available. */
[[nodiscard]] int down_trylock(struct semaphore *sem);
/* 0, or -ETIME after timeout ticks. */
[[nodiscard]] int down_timeout(struct semaphore *sem, long timeout);
void up(struct semaphore *sem);

#endif /* _VATOK_SEMAPHORE_H */
