/*
 * The scheduler's private records: the per-CPU run queue, the fair run
 * queue, the table of scheduling classes and the flags the classes and
 * the core pass each other. Everything here runs under the run-queue
 * lock unless a comment says otherwise.
 */
#ifndef _KERNEL_SCHED_SCHED_H
#define _KERNEL_SCHED_SCHED_H

#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/rbtree.h>
#include <vatok/sched/task.h>
#include <vatok/spinlock.h>
#include <vatok/stop_machine.h>

/* Stored weights carry ten extra fractional bits. */
#define SCHED_FIXEDPOINT_SHIFT 10
#define NICE_0_LOAD_SHIFT (SCHED_FIXEDPOINT_SHIFT + SCHED_FIXEDPOINT_SHIFT)
#define NICE_0_LOAD (1UL << NICE_0_LOAD_SHIFT)
#define scale_load(w) ((w) << SCHED_FIXEDPOINT_SHIFT)
#define WMULT_CONST (~0U)
#define WMULT_SHIFT 32
#define SCHED_CAPACITY_SCALE 1024UL

#define WEIGHT_IDLEPRIO 3
#define WMULT_IDLEPRIO 1431655765

/* On-queue states of a task. */
#define TASK_ON_RQ_QUEUED 1
#define TASK_ON_RQ_MIGRATING 2

/* Clock-update flags. */
#define RQCF_REQ_SKIP 0x01
#define RQCF_ACT_SKIP 0x02
#define RQCF_UPDATED 0x04

#define ENQUEUE_WAKEUP 0x01
#define ENQUEUE_RESTORE 0x02
#define ENQUEUE_MOVE 0x04
#define ENQUEUE_NOCLOCK 0x08
#define ENQUEUE_HEAD 0x10
#define ENQUEUE_REPLENISH 0x20
#define ENQUEUE_MIGRATED 0x40

#define DEQUEUE_SLEEP 0x01
#define DEQUEUE_SAVE 0x02
#define DEQUEUE_MOVE 0x04
#define DEQUEUE_NOCLOCK 0x08

#define WF_EXEC 0x02
#define WF_FORK 0x04
#define WF_TTWU 0x08
#define WF_SYNC 0x10
#define WF_MIGRATED 0x20

/* Schedule modes. */
#define SM_NONE 0
#define SM_PREEMPT 1

#define RETRY_TASK ((struct task_struct *)-1UL)

/* Tunable scaling modes. */
#define SCHED_TUNABLESCALING_NONE 0
#define SCHED_TUNABLESCALING_LOG 1
#define SCHED_TUNABLESCALING_LINEAR 2

struct rq;

struct cfs_rq {
	struct load_weight load;
	unsigned int nr_running;
	unsigned int h_nr_running;
	unsigned int idle_nr_running;
	unsigned int idle_h_nr_running;
	u64 exec_clock;
	u64 min_vruntime;
	struct rb_root_cached tasks_timeline;
	struct sched_entity *curr;
	struct sched_entity *next;
	struct sched_entity *last;
	struct sched_entity *skip;
	unsigned int nr_spread_over;
	struct rq *rq;
	int idle;
};

/* One FIFO list per real-time priority; bit 100 is always set and ends every search. */
struct rt_prio_array {
	unsigned long bitmap[2];
	struct list_head queue[MAX_RT_PRIO];
};
static_assert(MAX_RT_PRIO + 1 <= 2 * 8 * sizeof(unsigned long), "the real-time bitmap holds the end marker");

/* A CPU's real-time run queue. No task groups: every entity belongs directly to it. */
struct rt_rq {
	struct rt_prio_array active;
	unsigned int rt_nr_running;
	unsigned int rr_nr_running;
	struct {
		int curr;
		int next;
	} highest_prio;
	unsigned int rt_nr_migratory;
	unsigned int rt_nr_total;
	int overloaded;
	struct list_head pushable_tasks;
	int rt_queued;
	int rt_throttled;
	u64 rt_time;
	u64 rt_runtime;
	raw_spinlock_t rt_runtime_lock;
};

struct rq_flags {
	unsigned long flags;
	unsigned int clock_update_flags;
};

struct balance_callback {
	struct balance_callback *next;
	void (*func)(struct rq *rq);
};

struct rq {
	raw_spinlock_t __lock;
	unsigned int nr_running;
	unsigned int ttwu_pending;
	u64 nr_switches;
	struct cfs_rq cfs;
	struct rt_rq rt;
	struct list_head leaf_cfs_rq_list;
	struct list_head *tmp_alone_branch;
	unsigned int nr_uninterruptible;
	struct task_struct *curr;
	struct task_struct *idle;
	struct task_struct *stop;
	struct mm_struct *prev_mm;
	unsigned int clock_update_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_pelt;
	u64 clock_idle;
	atomic_t nr_iowait;
	u64 last_seen_need_resched_ns;
	int ticks_without_resched;
	unsigned long cpu_capacity;
	unsigned long cpu_capacity_orig;
	struct balance_callback *balance_callback;
	unsigned char idle_balance;
	int cpu;
	int online;
	struct list_head cfs_tasks;
	u64 idle_stamp;
	u64 avg_idle;
	u64 wake_avg_idle;
	u64 max_idle_balance_cost;
	struct sched_info rq_sched_info;
	unsigned long long rq_cpu_time;
	unsigned int yld_count;
	unsigned int sched_count;
	unsigned int sched_goidle;
	unsigned int ttwu_count;
	unsigned int ttwu_local;
	struct rq *core;
	/* Placement: tasks switched out inside a migration-disabled section, the push stopper's work. */
	unsigned int nr_pinned;
	int push_busy;
	struct cpu_stop_work push_work;
	/* The hot-plug thread, while it waits for a dying queue to drain. */
	struct task_struct *hotplug_wait;
} __aligned(64);

/*
 * One scheduling class: the 26 operations in their fixed order. An empty
 * slot is null and the core tests it before calling.
 */
struct sched_class {
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p);
	void (*check_preempt_curr)(struct rq *rq, struct task_struct *p, int flags);
	struct task_struct *(*pick_next_task)(struct rq *rq);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p);
	void (*set_next_task)(struct rq *rq, struct task_struct *p, bool first);
	int (*balance)(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
	int (*select_task_rq)(struct task_struct *p, int task_cpu, int flags);
	struct task_struct *(*pick_task)(struct rq *rq);
	void (*migrate_task_rq)(struct task_struct *p, int new_cpu);
	void (*task_woken)(struct rq *this_rq, struct task_struct *task);
	void (*set_cpus_allowed)(struct task_struct *p, const struct cpumask *new_mask, u32 flags);
	void (*rq_online)(struct rq *rq);
	void (*rq_offline)(struct rq *rq);
	struct rq *(*find_lock_rq)(struct task_struct *p, struct rq *rq);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switched_from)(struct rq *this_rq, struct task_struct *task);
	void (*switched_to)(struct rq *this_rq, struct task_struct *task);
	void (*prio_changed)(struct rq *this_rq, struct task_struct *task, int oldprio);
	unsigned int (*get_rr_interval)(struct rq *rq, struct task_struct *task);
	void (*update_curr)(struct rq *rq);
	void (*task_change_group)(struct task_struct *p);
};

/* The five classes lie back to back in this order; a lower address is a higher class. */
extern const struct sched_class stop_sched_class;
extern const struct sched_class dl_sched_class;
extern const struct sched_class rt_sched_class;
extern const struct sched_class fair_sched_class;
extern const struct sched_class idle_sched_class;
extern "C" const struct sched_class __sched_class_highest[];
extern "C" const struct sched_class __sched_class_lowest[];

#define for_class_range(class, _from, _to) for (class = (_from); class < (_to); class++)
#define for_each_class(class) for_class_range(class, __sched_class_highest, __sched_class_lowest)

static inline bool sched_class_above(const struct sched_class *a, const struct sched_class *b)
{
	return a < b;
}

DECLARE_PER_CPU(struct rq, runqueues);

#define cpu_rq(cpu) (&per_cpu(runqueues, (cpu)))
#define this_rq() this_cpu_ptr(&runqueues)
#define task_rq(p) cpu_rq(task_cpu(p))
#define cpu_curr(cpu) (cpu_rq(cpu)->curr)

static inline int cpu_of(struct rq *rq)
{
	return rq->cpu;
}

static inline int task_on_rq_queued(struct task_struct *p)
{
	return p->on_rq == TASK_ON_RQ_QUEUED;
}

static inline int task_on_rq_migrating(struct task_struct *p)
{
	return READ_ONCE(p->on_rq) == TASK_ON_RQ_MIGRATING;
}

static inline int task_current(struct rq *rq, struct task_struct *p)
{
	return rq->curr == p;
}

static inline int task_on_cpu(struct rq *rq, struct task_struct *p)
{
	return p->on_cpu;
}

static inline bool idle_policy(int policy)
{
	return policy == SCHED_IDLE;
}

static inline bool fair_policy(int policy)
{
	return policy == SCHED_NORMAL || policy == SCHED_BATCH;
}

/* Run-queue locking. */
void raw_spin_rq_lock_nested(struct rq *rq, int subclass);
bool raw_spin_rq_trylock(struct rq *rq);
void raw_spin_rq_unlock(struct rq *rq);
static inline void raw_spin_rq_lock(struct rq *rq)
{
	raw_spin_rq_lock_nested(rq, 0);
}
static inline raw_spinlock_t *__rq_lockp(struct rq *rq)
{
	return &rq->__lock;
}

void rq_pin_lock(struct rq *rq, struct rq_flags *rf);
void rq_unpin_lock(struct rq *rq, struct rq_flags *rf);
void rq_repin_lock(struct rq *rq, struct rq_flags *rf);
void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf);
void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf);
void rq_lock(struct rq *rq, struct rq_flags *rf);
void rq_unlock(struct rq *rq, struct rq_flags *rf);
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf);
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf);
void __task_rq_unlock(struct rq *rq, struct rq_flags *rf);
void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf);

void update_rq_clock(struct rq *rq);
void rq_clock_warn_stale(void);
static inline u64 rq_clock(struct rq *rq)
{
	if (rq->clock_update_flags < RQCF_ACT_SKIP)
		rq_clock_warn_stale();
	return rq->clock;
}
static inline u64 rq_clock_task(struct rq *rq)
{
	if (rq->clock_update_flags < RQCF_ACT_SKIP)
		rq_clock_warn_stale();
	return rq->clock_task;
}
static inline void rq_clock_skip_update(struct rq *rq)
{
	rq->clock_update_flags |= RQCF_REQ_SKIP;
}
static inline void rq_clock_cancel_skipupdate(struct rq *rq)
{
	rq->clock_update_flags &= ~RQCF_REQ_SKIP;
}

void activate_task(struct rq *rq, struct task_struct *p, int flags);
void deactivate_task(struct rq *rq, struct task_struct *p, int flags);
void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags);
void resched_curr(struct rq *rq);
void resched_cpu(int cpu);
void add_nr_running(struct rq *rq, unsigned int count);
void sub_nr_running(struct rq *rq, unsigned int count);
void hrtick_start(struct rq *rq, u64 delay);
int select_fallback_rq(int cpu, struct task_struct *p);
void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask, u32 flags);
void set_task_cpu(struct task_struct *p, unsigned int new_cpu);
void smp_send_reschedule(int cpu);
void sched_clock_tick(void);
extern int scheduler_running;

/* Scheduler clock. */
u64 sched_clock_cpu(int cpu);
u64 sched_clock(void);

/* Fair class. */
extern unsigned int sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_idle_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity;
extern unsigned int sched_nr_latency;
extern unsigned int sysctl_sched_tunable_scaling;
extern unsigned int normalized_sysctl_sched_latency;
extern unsigned int normalized_sysctl_sched_min_granularity;
extern unsigned int normalized_sysctl_sched_wakeup_granularity;
extern unsigned int sysctl_sched_migration_cost;
extern unsigned int sysctl_sched_child_runs_first;

extern const int sched_prio_to_weight[40];
extern const u32 sched_prio_to_wmult[40];

void init_cfs_rq(struct cfs_rq *cfs_rq);
void set_load_weight(struct task_struct *p, bool update_load);
void reweight_task(struct task_struct *p, int prio);
void update_sysctl(void);
unsigned int get_update_sysctl_factor(unsigned int online_cpus);
int sched_update_scaling(void);
void sched_init_granularity(void);

/* Weighted time and placement (fair_time.cpp): pure functions of the records. */
u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw);
u64 calc_delta_fair(u64 delta, struct sched_entity *se);
u64 __sched_period(unsigned long nr_running);
u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se);
u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se);
void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial);
void update_min_vruntime(struct cfs_rq *cfs_rq);
int wakeup_preempt_entity(struct sched_entity *curr, struct sched_entity *se);
bool entity_before(const struct sched_entity *a, const struct sched_entity *b);
void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se);
void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se);
struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq);
struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq);
struct sched_entity *__pick_next_entity(struct sched_entity *se);
bool se_is_idle(struct sched_entity *se);
int sched_idle_cfs_rq(struct cfs_rq *cfs_rq);
void update_load_add(struct load_weight *lw, unsigned long inc);
void update_load_sub(struct load_weight *lw, unsigned long dec);
void update_load_set(struct load_weight *lw, unsigned long w);

/* Feature switches read by the fair class, with their defaults. */
struct sched_features_state {
	bool gentle_fair_sleepers;
	bool start_debit;
	bool next_buddy;
	bool last_buddy;
	bool wakeup_preemption;
	bool hrtick;
	bool double_tick;
	bool alt_period;
	bool base_slice;
	bool ttwu_queue;
	bool warn_double_clock;
};
extern struct sched_features_state sched_feat_state;

static inline bool entity_is_task(const struct sched_entity *se)
{
	return !se->my_q;
}

static inline struct rq *rq_of(struct cfs_rq *cfs_rq)
{
	return cfs_rq->rq;
}

static inline struct cfs_rq *cfs_rq_of(struct sched_entity *se)
{
	return se->cfs_rq;
}

struct task_struct *task_of(struct sched_entity *se);
struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
struct task_struct *pick_next_task_idle(struct rq *rq);

unsigned long long nr_context_switches(void);
unsigned long long task_sched_runtime(struct task_struct *p);

/* Real-time class. */
extern int sched_rr_timeslice;
extern int sysctl_sched_rr_timeslice;
void init_rt_rq(struct rt_rq *rt_rq);
struct ctl_table;
int sched_rr_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

static inline bool rt_prio(int prio)
{
	return prio < MAX_RT_PRIO;
}

static inline bool rt_policy(int policy)
{
	return policy == SCHED_FIFO || policy == SCHED_RR;
}

/* Enqueue and dequeue through the task's class, with the queue-delay accounting. */
void enqueue_task(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task(struct rq *rq, struct task_struct *p, int flags);

/* Policies and priorities. */
int __normal_prio(int policy, int rt_prio, int nice);

/* Affinity-change flags. */
#define SCA_CHECK 0x01
#define SCA_MIGRATE_DISABLE 0x02
#define SCA_MIGRATE_ENABLE 0x04
#define SCA_USER 0x08

/* migration_flags: a push was asked for while the task was pinned. */
#define MDF_PUSH 0x01

static inline bool is_migration_disabled(struct task_struct *p)
{
	return p->migration_disabled;
}

bool is_cpu_allowed(struct task_struct *p, int cpu);
/* The mask of cpu alone: what a pinned task switched out may use. */
DECLARE_PER_CPU(cpumask_t, cpu_self_mask);
static inline const struct cpumask *sched_cpu_self_mask(int cpu)
{
	return per_cpu_ptr(&cpu_self_mask, cpu);
}
struct rq *move_queued_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p, int new_cpu);
void __do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask, u32 flags);
int __set_cpus_allowed_ptr_locked(struct task_struct *p, const struct cpumask *new_mask, u32 flags, struct rq *rq,
				  struct rq_flags *rf);
int __set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask, u32 flags);
int push_cpu_stop(void *arg);
void queue_balance_callback(struct rq *rq, struct balance_callback *head, void (*func)(struct rq *rq));
void double_rq_lock(struct rq *rq1, struct rq *rq2);
void double_rq_unlock(struct rq *rq1, struct rq *rq2);
extern struct balance_callback balance_push_callback;
void set_rq_online(struct rq *rq);
void set_rq_offline(struct rq *rq);

/* Balancing on behalf of idle CPUs whose tick is stopped. */
struct nohz_state {
	cpumask_var_t idle_cpus_mask;
	atomic_t nr_cpus;
	int has_blocked;
	int needs_update;
	unsigned long next_balance;
	unsigned long next_blocked;
};
extern struct nohz_state nohz;
DECLARE_PER_CPU(cpumask_var_t, load_balance_mask);
DECLARE_PER_CPU(cpumask_var_t, select_rq_mask);
void init_sched_fair_class(void);

/* Idle and start-up. */
void init_idle(struct task_struct *idle, int cpu);
void __sched_fork(unsigned long clone_flags, struct task_struct *p);
void schedule_idle(void);
[[noreturn]] void do_task_dead(void);


#endif /* _KERNEL_SCHED_SCHED_H */
