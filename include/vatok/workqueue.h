/*
 * Work items run by kernel worker threads. Work queues belong to their own
 * subsystem; this is what other code calls.
 */
#ifndef _VATOK_WORKQUEUE_H
#define _VATOK_WORKQUEUE_H

#include <vatok/atomic.h>
#include <vatok/kernel.h>
#include <vatok/list.h>
#include <vatok/rcupdate.h>
#include <vatok/timer.h>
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
 * A work item queued once a delay has passed: the timer queues it on wq
 * (for cpu, or WORK_CPU_UNBOUND) when it fires.
 */
struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq;	/* where the work goes then */
	int cpu;
};

/* A work item queued after an RCU grace period. */
struct rcu_work {
	struct work_struct work;
	struct rcu_head rcu;
	struct workqueue_struct *wq;
};

/* For execute_in_process_context. */
struct execute_work {
	struct work_struct work;
};

/* "No particular CPU" for the queueing calls (the largest CPU count). */
#define WORK_CPU_UNBOUND 8192

/*
 * The timer function of every delayed item. Weak, so that code with a
 * statically initialised delayed item still links into an image without
 * work queues (it checks for them before queueing).
 */
void delayed_work_timer_fn(struct timer_list *t) __weak;

#define __DELAYED_WORK_INITIALIZER(n, f, tflags)                                                    \
	{ .work = __WORK_INITIALIZER((n).work, (f)),                                                \
	  .timer = { .entry = { nullptr, nullptr }, .expires = 0, .function = delayed_work_timer_fn, \
		     .flags = (tflags) | TIMER_IRQSAFE },                                           \
	  .wq = nullptr,                                                                            \
	  .cpu = 0 }
#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f, 0)

#define INIT_DELAYED_WORK(_work, _func)                                                      \
	do {                                                                                 \
		INIT_WORK(&(_work)->work, (_func));                                          \
		timer_setup(&(_work)->timer, delayed_work_timer_fn, TIMER_IRQSAFE);         \
		(_work)->wq = nullptr;                                                       \
		(_work)->cpu = 0;                                                            \
	} while (0)

#define INIT_RCU_WORK(_work, _func) INIT_WORK(&(_work)->work, (_func))

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return container_of(work, struct delayed_work, work);
}

static inline struct rcu_work *to_rcu_work(struct work_struct *work)
{
	return container_of(work, struct rcu_work, work);
}

#define work_data_bits(work) ((unsigned long *)(&(work)->data.counter))
#define work_pending(work) (!!(READ_ONCE((work)->data.counter) & (long)WORK_STRUCT_PENDING))
#define delayed_work_pending(w) work_pending(&(w)->work)

/*
 * The limit of a queue's active items, bounded to 1..512 (bound queues)
 * or 1..max(512, 4 per possible CPU) (unbound ones); an out-of-range
 * request is logged and clamped.
 */
int wq_clamp_max_active(int max_active, unsigned int flags, const char *name);

/* System-wide queues, usable from early start-up on. */
extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_highpri_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;
extern struct workqueue_struct *system_freezable_power_efficient_wq;

/* A new queue named by the format; max_active 0 means WQ_DFL_ACTIVE. Null on failure. */
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...) __printf(1, 4);
#define alloc_ordered_workqueue(fmt, flags, args...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | __WQ_ORDERED_EXPLICIT | (flags), 1, ##args)
#define create_workqueue(name) alloc_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, 1, (name))
void destroy_workqueue(struct workqueue_struct *wq);

/* Queueing: false when the item was already pending. Any context. */
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork);
int execute_in_process_context(work_func_t fn, struct execute_work *ew);

/* Waiting and taking back; these may sleep (the plain cancels do not). */
void __flush_workqueue(struct workqueue_struct *wq);
#define flush_workqueue(wq) __flush_workqueue(wq)
void drain_workqueue(struct workqueue_struct *wq);
bool flush_work(struct work_struct *work);
bool flush_delayed_work(struct delayed_work *dwork);
bool flush_rcu_work(struct rcu_work *rwork);
bool cancel_work(struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);
void __warn_flushing_systemwide_wq(void);

void workqueue_set_max_active(struct workqueue_struct *wq, int max_active);
unsigned int work_busy(struct work_struct *work);
bool workqueue_congested(int cpu, struct workqueue_struct *wq);
struct work_struct *current_work(void);
bool current_is_workqueue_rescuer(void);
void set_worker_desc(const char *fmt, ...) __printf(1, 2);
struct task_struct;
void wq_worker_comm(char *buf, size_t size, struct task_struct *task);
void print_worker_info(const char *log_lvl, struct task_struct *task);

/* Running a function on a given CPU, or on every online CPU. */
long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key);
long work_on_cpu_safe_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key);
#define work_on_cpu(cpu, fn, arg) work_on_cpu_key(cpu, fn, arg, nullptr)
#define work_on_cpu_safe(cpu, fn, arg) work_on_cpu_safe_key(cpu, fn, arg, nullptr)
int schedule_on_each_cpu(work_func_t func);

/* Start-up, hot-plug, freezing and dumps. */
void workqueue_init_early(void);
void workqueue_init(void);
int workqueue_prepare_cpu(unsigned int cpu);
int workqueue_online_cpu(unsigned int cpu);
int workqueue_offline_cpu(unsigned int cpu);
void freeze_workqueues_begin(void);
bool freeze_workqueues_busy(void);
void thaw_workqueues(void);
void show_all_workqueues(void);
void show_one_workqueue(struct workqueue_struct *wq);

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

static inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

static inline bool schedule_work_on(int cpu, struct work_struct *work)
{
	return queue_work_on(cpu, system_wq, work);
}

/* Queues the work on the system work queue; false when it was already queued. */
bool schedule_work(struct work_struct *work);
/* Queues the work on the system work queue once delay jiffies have passed. */
bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay);

static inline bool schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}

#endif
