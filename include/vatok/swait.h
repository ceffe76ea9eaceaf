/*
 * Simple wait queues: a raw spinlock and a list of sleeping tasks, no
 * wake functions and no exclusivity, for waiters that need bounded lock
 * hold times (completions among them).
 */
#ifndef _VATOK_SWAIT_H
#define _VATOK_SWAIT_H

#include <vatok/list.h>
#include <vatok/spinlock.h>

struct task_struct;
struct lock_class_key;

struct swait_queue_head {
	raw_spinlock_t lock;
	struct list_head task_list;
};

struct swait_queue {
	struct task_struct *task;
	struct list_head task_list;
};

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name) { __RAW_SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT((name).task_list) }

void __init_swait_queue_head(struct swait_queue_head *q, const char *name, struct lock_class_key *key);
#define init_swait_queue_head(q) __init_swait_queue_head((q), #q, nullptr)

static inline bool swait_active(struct swait_queue_head *wq)
{
	return !list_empty(&wq->task_list);
}

/* The caller holds q->lock. */
void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait);
void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
void swake_up_locked(struct swait_queue_head *q);
void swake_up_all_locked(struct swait_queue_head *q);

void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state);
long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state);
void finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
void swake_up_one(struct swait_queue_head *q);
/* Interrupts must be enabled: they go back on between two wake-ups. */
void swake_up_all(struct swait_queue_head *q);

#endif /* _VATOK_SWAIT_H */
