/*
 * Work items run by kernel worker threads. Work queues belong to their own
 * subsystem; this is what other code calls.
 */
#ifndef _VATOK_WORKQUEUE_H
#define _VATOK_WORKQUEUE_H

#include <vatok/atomic.h>
#include <vatok/types.h>

struct work_struct;
struct workqueue_struct;
typedef void (*work_func_t)(struct work_struct *work);

/*
 * The data word of a work item. Queued form (WORK_STRUCT_PWQ set): the
 * pool work queue's address in bits 8..63, the flush colour in bits 4..7
 * and the flags below. Off-queue form: PENDING, CANCELING and the id of
 * the pool that last ran the item in bits 5..35.
 */
#define WORK_STRUCT_PENDING_BIT 0
#define WORK_STRUCT_INACTIVE_BIT 1
#define WORK_STRUCT_PWQ_BIT 2
#define WORK_STRUCT_LINKED_BIT 3
#define WORK_STRUCT_COLOR_SHIFT 4
#define WORK_STRUCT_COLOR_BITS 4
#define WORK_STRUCT_FLAG_BITS 8

#define WORK_STRUCT_PENDING (1UL << WORK_STRUCT_PENDING_BIT)
#define WORK_STRUCT_INACTIVE (1UL << WORK_STRUCT_INACTIVE_BIT)
#define WORK_STRUCT_PWQ (1UL << WORK_STRUCT_PWQ_BIT)
#define WORK_STRUCT_LINKED (1UL << WORK_STRUCT_LINKED_BIT)

#define WORK_NR_COLORS (1 << WORK_STRUCT_COLOR_BITS)
#define WORK_STRUCT_FLAG_MASK ((1UL << WORK_STRUCT_FLAG_BITS) - 1)
#define WORK_STRUCT_WQ_DATA_MASK (~WORK_STRUCT_FLAG_MASK)

#define __WORK_OFFQ_CANCELING 4
#define WORK_OFFQ_CANCELING (1UL << __WORK_OFFQ_CANCELING)
#define WORK_OFFQ_POOL_SHIFT 5
#define WORK_OFFQ_POOL_BITS 31
#define WORK_OFFQ_POOL_NONE ((1UL << WORK_OFFQ_POOL_BITS) - 1)

/* No pool, not pending: the data word of a fresh item. */
#define WORK_STRUCT_NO_POOL (WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT)
#define WORK_DATA_INIT() ATOMIC_LONG_INIT((long)WORK_STRUCT_NO_POOL)

/* Bits of work_busy(). */
#define WORK_BUSY_PENDING 1
#define WORK_BUSY_RUNNING 2

/* Work queue flags. */
#define WQ_UNBOUND 0x2
#define WQ_FREEZABLE 0x4
#define WQ_MEM_RECLAIM 0x8
#define WQ_HIGHPRI 0x10
#define WQ_CPU_INTENSIVE 0x20
#define WQ_SYSFS 0x40
#define WQ_POWER_EFFICIENT 0x80
#define __WQ_DRAINING 0x10000
#define __WQ_ORDERED 0x20000
#define __WQ_LEGACY 0x40000
#define __WQ_ORDERED_EXPLICIT 0x80000

#define WQ_MAX_ACTIVE 512
#define WQ_DFL_ACTIVE (WQ_MAX_ACTIVE / 2)
#define WQ_MAX_UNBOUND_PER_CPU 4
#define WQ_NAME_LEN 24

struct work_struct {
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
};

#define __WORK_INITIALIZER(n, f) { .data = WORK_DATA_INIT(), .entry = { &(n).entry, &(n).entry }, .func = (f) }

#define INIT_WORK(_work, _func)                                  \
	do {                                                     \
		(_work)->data.counter = (long)WORK_STRUCT_NO_POOL; \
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

/*
 * The limit of a queue's active items, bounded to 1..512 (bound queues)
 * or 1..max(512, 4 per possible CPU) (unbound ones); an out-of-range
 * request is logged and clamped.
 */
int wq_clamp_max_active(int max_active, unsigned int flags, const char *name);

/* Queues the work on the system work queue; false when it was already queued. */
bool schedule_work(struct work_struct *work);
/* Queues the work on the system work queue once delay jiffies have passed. */
bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay);
/* Cancels the work and waits for a running instance; true when it was pending. */
bool cancel_work_sync(struct work_struct *work);
bool flush_work(struct work_struct *work);

#endif
