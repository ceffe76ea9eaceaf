/*
 * Work items run by kernel worker threads. Work queues belong to their own
 * subsystem; this is what other code calls.
 */
#ifndef _VATOK_WORKQUEUE_H
#define _VATOK_WORKQUEUE_H

#include <vatok/types.h>

struct work_struct;
struct workqueue_struct;
typedef void (*work_func_t)(struct work_struct *work);

struct work_struct {
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
};

#define INIT_WORK(_work, _func)                                  \
	do {                                                     \
		(_work)->data.counter = 0;                       \
		(_work)->entry.next = &(_work)->entry;           \
		(_work)->entry.prev = &(_work)->entry;           \
		(_work)->func = (_func);                         \
	} while (0)

/*
 * A work item queued once a delay has passed. The work-queue subsystem
 * keeps the timing; users embed the record, set it up and queue it.
 */
struct delayed_work {
	struct work_struct work;
	unsigned long expires;		/* when the delay ends (jiffies) */
	struct workqueue_struct *wq;	/* where the work goes then */
	int cpu;
};

#define INIT_DELAYED_WORK(_work, _func)             \
	do {                                        \
		INIT_WORK(&(_work)->work, (_func)); \
		(_work)->expires = 0;               \
		(_work)->wq = nullptr;              \
		(_work)->cpu = 0;                   \
	} while (0)

/* "No particular CPU" for queue_delayed_work_on (the largest CPU count). */
#define WORK_CPU_UNBOUND 8192

/* Queues the work on the system work queue; false when it was already queued. */
bool schedule_work(struct work_struct *work);
/* Queues the work on the system work queue once delay jiffies have passed. */
bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay);
/* Cancels the work and waits for a running instance; true when it was pending. */
bool cancel_work_sync(struct work_struct *work);
bool flush_work(struct work_struct *work);

#endif
