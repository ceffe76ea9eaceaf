/*
 * Work-queue records shared by the queueing, pool, flush and start-up
 * files, and the two scheduler hooks that keep a pool's count of running
 * workers. Nothing outside kernel/ looks inside these.
 */
#ifndef _KERNEL_WORKQUEUE_INTERNAL_H
#define _KERNEL_WORKQUEUE_INTERNAL_H

#include <vatok/completion.h>
#include <vatok/cpumask.h>
#include <vatok/idr.h>
#include <vatok/list.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/spinlock.h>
#include <vatok/timer.h>
#include <vatok/topology.h>
#include <vatok/workqueue.h>

struct task_struct;

/* Pool flags. */
#define POOL_MANAGER_ACTIVE 0x1
#define POOL_DISASSOCIATED 0x4

/* Worker flags. */
#define WORKER_DIE 0x2
#define WORKER_IDLE 0x4
#define WORKER_PREP 0x8
#define WORKER_CPU_INTENSIVE 0x40
#define WORKER_UNBOUND 0x80
#define WORKER_REBOUND 0x100
#define WORKER_NOT_RUNNING (WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND)

#define NR_STD_WORKER_POOLS 2
#define BUSY_WORKER_HASH_ORDER 6
#define WORKER_DESC_LEN 24

/* Timing, in jiffies at HZ 250. */
#define IDLE_WORKER_TIMEOUT (300 * HZ)
#define MAYDAY_INITIAL_TIMEOUT (HZ / 100 >= 2 ? HZ / 100 : 2)
#define MAYDAY_INTERVAL (HZ / 10)
#define CREATE_COOLDOWN HZ
#define MAX_IDLE_WORKERS_RATIO 4
#define RESCUER_NICE_LEVEL (-20)
#define HIGHPRI_NICE_LEVEL (-20)

/* Nice value and allowed CPUs of a pool's threads. */
struct workqueue_attrs {
	int nice;
	cpumask_var_t cpumask;
	bool no_numa;
};

struct worker_pool {
	raw_spinlock_t lock;
	int cpu;
	int node;
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;
	int nr_running;
	struct list_head worklist;
	int nr_workers;
	int nr_idle;
	struct list_head idle_list;
	struct timer_list idle_timer;
	struct timer_list mayday_timer;
	struct hlist_head busy_hash[1 << BUSY_WORKER_HASH_ORDER];
	struct worker *manager;
	struct list_head workers;
	struct completion *detach_completion;
	struct ida worker_ida;
	struct workqueue_attrs *attrs;
	struct hlist_node hash_node;
	int refcnt;
	struct rcu_head rcu;
};

struct alignas(1 << WORK_STRUCT_FLAG_BITS) pool_workqueue {
	struct worker_pool *pool;
	struct workqueue_struct *wq;
	int work_color;
	int flush_color;
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;
	struct list_head inactive_works;
	struct list_head pwqs_node;
	struct list_head mayday_node;
	struct work_struct unbound_release_work;
	struct rcu_head rcu;
};

/* One waiting __flush_workqueue call, on the caller's stack. */
struct wq_flusher {
	struct list_head list;
	int flush_color;
	struct completion done;
};

struct worker {
	union {
		struct list_head entry;		/* in idle_list while idle */
		struct hlist_node hentry;	/* in busy_hash while busy */
	};
	struct work_struct *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	unsigned int current_color;
	struct list_head scheduled;
	struct task_struct *task;
	struct worker_pool *pool;
	struct list_head node;
	unsigned long last_active;
	unsigned int flags;
	int id;
	int sleeping;
	char desc[WORKER_DESC_LEN];
	struct workqueue_struct *rescue_wq;
	work_func_t last_func;
};

struct workqueue_struct {
	struct list_head pwqs;
	struct list_head list;
	struct mutex mutex;
	int work_color;
	int flush_color;
	atomic_t nr_pwqs_to_flush;
	struct wq_flusher *first_flusher;
	struct list_head flusher_queue;
	struct list_head flusher_overflow;
	struct list_head maydays;
	struct worker *rescuer;
	int nr_drainers;
	int saved_max_active;
	struct workqueue_attrs *unbound_attrs;
	struct pool_workqueue *dfl_pwq;
	void *wq_dev;
	char name[WQ_NAME_LEN];
	struct rcu_head rcu;
	unsigned int flags;
	struct pool_workqueue *cpu_pwqs;
	struct pool_workqueue *numa_pwq_tbl[];
};

/*
 * The node count, once the memory core knows the topology; until then
 * the machine is one node.
 */
extern unsigned int nr_node_ids __weak;
static inline unsigned int wq_nr_nodes(void)
{
	return &nr_node_ids ? nr_node_ids : 1;
}

/* Shared state, kernel/workqueue.cpp. */
extern struct mutex wq_pool_mutex;
extern struct mutex wq_pool_attach_mutex;
extern raw_spinlock_t wq_mayday_lock;
extern struct list_head workqueues;
extern struct idr worker_pool_idr;
extern bool wq_online;
extern bool workqueue_freezing;
extern bool wq_numa_enabled;
extern cpumask_var_t wq_unbound_cpumask;
extern struct kmem_cache *pwq_cache;
extern struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
extern struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];
DECLARE_PER_CPU(struct worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);

#define for_each_cpu_worker_pool(pool, cpu) \
	for ((pool) = &per_cpu(cpu_worker_pools, cpu)[0]; (pool) < &per_cpu(cpu_worker_pools, cpu)[NR_STD_WORKER_POOLS]; (pool)++)
#define for_each_pwq(pwq, wq) list_for_each_entry((pwq), &(wq)->pwqs, pwqs_node)

static inline int work_color_to_flags(int color)
{
	return color << WORK_STRUCT_COLOR_SHIFT;
}

static inline int get_work_color(unsigned long work_data)
{
	return (int)((work_data >> WORK_STRUCT_COLOR_SHIFT) & ((1 << WORK_STRUCT_COLOR_BITS) - 1));
}

static inline int work_next_color(int color)
{
	return (color + 1) % WORK_NR_COLORS;
}

static inline unsigned long work_data(struct work_struct *work)
{
	return (unsigned long)atomic_long_read(&work->data);
}

/* Item data word (kernel/workqueue.cpp). */
void set_work_pwq(struct work_struct *work, struct pool_workqueue *pwq, unsigned long extra_flags);
void set_work_pool_and_keep_pending(struct work_struct *work, int pool_id);
void set_work_pool_and_clear_pending(struct work_struct *work, int pool_id);
void clear_work_data(struct work_struct *work);
struct pool_workqueue *get_work_pwq(struct work_struct *work);
struct worker_pool *get_work_pool(struct work_struct *work);
int get_work_pool_id(struct work_struct *work);
void mark_work_canceling(struct work_struct *work);
bool work_is_canceling(struct work_struct *work);

/* Queueing and accounting (kernel/workqueue.cpp); pool lock held where noted. */
void __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work);
void insert_work(struct pool_workqueue *pwq, struct work_struct *work, struct list_head *head,
		 unsigned int extra_flags);
void pwq_activate_inactive_work(struct work_struct *work);
void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, unsigned long work_data);
void pwq_adjust_max_active(struct pool_workqueue *pwq);
void get_pwq(struct pool_workqueue *pwq);
void put_pwq(struct pool_workqueue *pwq);
void put_pwq_unlocked(struct pool_workqueue *pwq);
void move_linked_works(struct work_struct *work, struct list_head *head, struct work_struct **nextp);
struct pool_workqueue *unbound_pwq_by_node(struct workqueue_struct *wq, int node);

/* Pools and workers (kernel/workqueue_pool.cpp). */
int init_worker_pool(struct worker_pool *pool);
struct worker *create_worker(struct worker_pool *pool);
struct worker *find_worker_executing_work(struct worker_pool *pool, struct work_struct *work);
void wake_up_worker(struct worker_pool *pool);
bool need_more_worker(struct worker_pool *pool);
int init_rescuer(struct workqueue_struct *wq);
struct worker *current_wq_worker(void);
struct workqueue_attrs *alloc_workqueue_attrs(void);
void free_workqueue_attrs(struct workqueue_attrs *attrs);
struct worker_pool *get_unbound_pool(const struct workqueue_attrs *attrs);
void put_unbound_pool(struct worker_pool *pool);
void for_each_unbound_pool(void (*fn)(struct worker_pool *pool, void *arg), void *arg);
int wq_set_cpus_allowed(struct task_struct *task, const struct cpumask *mask);

/* Flushing (kernel/workqueue_flush.cpp). */
bool flush_workqueue_prep_pwqs(struct workqueue_struct *wq, int flush_color, int work_color);
int try_to_grab_pending(struct work_struct *work, bool is_dwork, unsigned long *flags);

/* An item that completes done when the items ahead of it have run (flush_work). */
struct wq_barrier {
	struct work_struct work;
	struct completion done;
	struct task_struct *task;
};
void wq_barrier_func(struct work_struct *work);

/* Dumps (kernel/workqueue_init.cpp). */
void show_pwq(struct pool_workqueue *pwq);

/* Called by the scheduler for tasks flagged PF_WQ_WORKER. */
void wq_worker_running(struct task_struct *task);
void wq_worker_sleeping(struct task_struct *task);
work_func_t wq_worker_last_func(struct task_struct *task);

#endif
