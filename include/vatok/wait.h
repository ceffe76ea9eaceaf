/*
 * Wait queues: lists of sleeping tasks that a waker walks under the
 * queue's lock. The sleeping and waking belong to the scheduler; the
 * wait_event helpers below are written on its functions.
 */
#ifndef _VATOK_WAIT_H
#define _VATOK_WAIT_H

#include <vatok/list.h>
#include <vatok/spinlock.h>

#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

/* Wait-entry flags: an exclusive waiter is woken one (or nr) at a time. */
#define WQ_FLAG_EXCLUSIVE 0x01
#define WQ_FLAG_WOKEN 0x02
#define WQ_FLAG_BOOKMARK 0x04
#define WQ_FLAG_CUSTOM 0x08
#define WQ_FLAG_DONE 0x10
#define WQ_FLAG_PRIORITY 0x20

struct wait_queue_entry;
struct lock_class_key;
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);

struct wait_queue_entry {
	unsigned int flags;
	void *private_;
	wait_queue_func_t func;
	struct list_head entry;
};

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;
typedef struct wait_queue_entry wait_queue_entry_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), { &(name).head, &(name).head } }
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, struct lock_class_key *key);
#define init_waitqueue_head(wq_head) __init_waitqueue_head((wq_head), #wq_head, nullptr)

/* Prepare an on-stack entry for the current task with the default wake function. */
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);
/* Queue the entry (once) and set the task state; 0 for uninterruptible sleeps. */
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
/* Queue the entry at the tail as an exclusive waiter and set the task state. */
bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
/* Set the task running and dequeue the entry if still queued. */
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_priority(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
/* Queue the entry (after the priority entries) and set the task state. */
void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
/* The caller holds the queue's lock: sleep interruptibly once, or -ERESTARTSYS with the lock held. */
int do_wait_intr(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
int do_wait_intr_irq(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
/* Sleep unless the entry's woken flag is set; the remaining timeout. */
long wait_woken(struct wait_queue_entry *wq_entry, unsigned mode, long timeout);

int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key);
int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key);

/* Wakers for callers that hold the queue's lock, and the synchronous forms. */
void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr);
void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode, void *key,
				   struct wait_queue_entry *bookmark);
void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode);
void __wake_up_pollfree(struct wait_queue_head *wq_head);
/*
 * Wake the non-exclusive waiters and up to nr_exclusive exclusive ones (0:
 * all); returns the number of exclusive waiters woken.
 */
int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
/* Switch away until woken; the caller set its state beforehand. */
void schedule(void);

static inline bool waitqueue_active(struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, nullptr)
#define wake_up_nr(x, nr) __wake_up(x, TASK_NORMAL, nr, nullptr)
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, nullptr)
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, nullptr)

/* Sleep uninterruptibly until condition holds. */
#define wait_event(wq_head, condition)                                                  \
	do {                                                                            \
		struct wait_queue_entry __wq_entry;                                     \
		if (condition)                                                          \
			break;                                                          \
		init_wait_entry(&__wq_entry, 0);                                        \
		for (;;) {                                                              \
			prepare_to_wait_event(&(wq_head), &__wq_entry, TASK_UNINTERRUPTIBLE); \
			if (condition)                                                  \
				break;                                                  \
			schedule();                                                     \
		}                                                                       \
		finish_wait(&(wq_head), &__wq_entry);                                   \
	} while (0)

/*
 * The same, called with lock held by spin_lock_irq (or with interrupts
 * saved): the lock is dropped with interrupts enabled while asleep and
 * retaken after each wake-up.
 */
#define wait_event_lock_irq(wq_head, condition, lock)                                   \
	do {                                                                            \
		struct wait_queue_entry __wq_entry;                                     \
		if (condition)                                                          \
			break;                                                          \
		init_wait_entry(&__wq_entry, 0);                                        \
		for (;;) {                                                              \
			prepare_to_wait_event(&(wq_head), &__wq_entry, TASK_UNINTERRUPTIBLE); \
			if (condition)                                                  \
				break;                                                  \
			spin_unlock_irq(&(lock));                                       \
			schedule();                                                     \
			spin_lock_irq(&(lock));                                         \
		}                                                                       \
		finish_wait(&(wq_head), &__wq_entry);                                   \
	} while (0)

#endif /* _VATOK_WAIT_H */
