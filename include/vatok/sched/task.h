/*
 * The task record: one per thread. Scheduling state, the fair-class
 * entity, the kernel stack and the architecture's saved registers live
 * here; the members other subsystems own are added as they arrive.
 */
#ifndef _VATOK_SCHED_TASK_H
#define _VATOK_SCHED_TASK_H

#include <asm/thread_info.h>
#include <vatok/cpumask.h>
#include <vatok/list.h>
#include <vatok/rbtree.h>
#include <vatok/rcupdate.h>
#include <vatok/refcount.h>
#include <vatok/sched.h>
#include <vatok/spinlock_types.h>
#include <vatok/types.h>

#define TASK_COMM_LEN 16

/* Task states beyond the plain sleeps of wait.h. */
#define __TASK_STOPPED 0x0004
#define __TASK_TRACED 0x0008
#define EXIT_DEAD 0x0010
#define EXIT_ZOMBIE 0x0020
#define TASK_PARKED 0x0040
#define TASK_DEAD 0x0080
#define TASK_WAKEKILL 0x0100
#define TASK_WAKING 0x0200
#define TASK_NOLOAD 0x0400
#define TASK_NEW 0x0800
#define TASK_RTLOCK_WAIT 0x1000
#define TASK_FROZEN 0x8000
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_IDLE (TASK_UNINTERRUPTIBLE | TASK_NOLOAD)

/* Task flags. */
#define PF_IDLE 0x00000002
#define PF_EXITING 0x00000004
#define PF_IO_WORKER 0x00000010
#define PF_WQ_WORKER 0x00000020
#define PF_FORKNOEXEC 0x00000040
#define PF_SUPERPRIV 0x00000100
#define PF_NPROC_EXCEEDED 0x00001000
#define PF_NOFREEZE 0x00008000
#define PF_KTHREAD 0x00200000
#define PF_RANDOMIZE 0x00400000 /* randomised address-space layout */
#define PF_NO_SETAFFINITY 0x04000000

/* The same flags under the names the credential code uses. */
#define TSKF_FORKNOEXEC PF_FORKNOEXEC
#define TSKF_SUPERPRIV PF_SUPERPRIV
#define TSKF_NPROC_EXCEEDED PF_NPROC_EXCEEDED

/* Scheduling policies. */
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5
#define SCHED_DEADLINE 6

#define MAX_NICE 19
#define MIN_NICE -20
#define NICE_WIDTH (MAX_NICE - MIN_NICE + 1)
#define MAX_RT_PRIO 100
#define MAX_PRIO (MAX_RT_PRIO + NICE_WIDTH)
#define DEFAULT_PRIO (MAX_RT_PRIO + NICE_WIDTH / 2)
#define NICE_TO_PRIO(nice) ((nice) + DEFAULT_PRIO)
#define PRIO_TO_NICE(prio) ((prio) - DEFAULT_PRIO)

struct sched_class;
struct cfs_rq;
struct mm_struct;
struct completion;
struct cred;
struct nsproxy;
struct fs_struct;
struct set_affinity_pending;

struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

struct sched_entity {
	struct load_weight load;
	struct rb_node run_node;
	struct list_head group_node;
	unsigned int on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;
	int depth;
	struct sched_entity *parent;
	struct cfs_rq *cfs_rq;
	struct cfs_rq *my_q;
	unsigned long runnable_weight;
};

/* A task's place in its CPU's real-time queue. */
struct sched_rt_entity {
	struct list_head run_list;
	unsigned long timeout;
	unsigned long watchdog_stamp;
	unsigned int time_slice;
	unsigned short on_rq;
	unsigned short on_list;
	struct sched_rt_entity *back;
};

struct sched_info {
	unsigned long pcount;
	unsigned long long run_delay;
	unsigned long long last_arrival;
	unsigned long long last_queued;
};

struct wake_q_node {
	struct wake_q_node *next;
};

struct task_struct {
	struct thread_info thread_info;
	unsigned int __state;
	void *stack;
	refcount_t usage;
	unsigned int flags;
	unsigned int ptrace;

	int on_cpu;
	unsigned int wakee_flips;
	int recent_used_cpu;
	int wake_cpu;
	int on_rq;
	int prio;
	int static_prio;
	int normal_prio;
	unsigned int rt_priority;
	struct sched_entity se;
	const struct sched_class *sched_class;
	struct sched_info sched_info;
	unsigned int policy;
	int nr_cpus_allowed;
	const cpumask_t *cpus_ptr;
	cpumask_t cpus_mask;
	unsigned short migration_disabled;
	unsigned sched_reset_on_fork : 1;
	unsigned sched_contributes_to_load : 1;
	unsigned sched_migrated : 1;
	unsigned sched_remote_wakeup : 1;
	unsigned in_iowait : 1;
	struct wake_q_node wake_q;

	struct list_head tasks;
	struct mm_struct *mm;
	struct mm_struct *active_mm;
	int exit_state;
	int exit_code;
	int exit_signal;
	pid_t pid;
	pid_t tgid;
	unsigned long stack_canary;
	struct task_struct *real_parent;
	struct task_struct *parent;
	struct list_head children;
	struct list_head sibling;
	struct task_struct *group_leader;
	struct completion *vfork_done;
	void *worker_private;
	unsigned long nvcsw;
	unsigned long nivcsw;
	u64 start_time;
	char comm[TASK_COMM_LEN];
	raw_spinlock_t pi_lock;
	union {
		refcount_t rcu_users;
		struct rcu_head rcu;
	};
	refcount_t stack_refcount;
	struct thread_struct thread;
	/* Members below the saved registers leave the switch assembly's offsets alone. */
	struct sched_rt_entity rt;
	struct callback_head *task_works;
	/* Objective and subjective credentials; only the task itself changes them. */
	const struct cred __rcu *real_cred;
	const struct cred __rcu *cred;
	struct nsproxy *nsproxy;
	/* Root and working directory. */
	struct fs_struct *fs;
	/* Personality: the low byte is the type, the rest flags; 0 is native. */
	unsigned int personality;
	int pdeath_signal;
	void *security;
	/* Page faults are not resolved while non-zero: user accesses fail through their fix-ups. */
	int pagefault_disabled;
	/* Lowest kernel-stack address seen since the last erase on the way to user mode. */
	unsigned long lowest_stack;
	/* The hung-task detector's record: the switch count seen last, and when it changed. */
	unsigned long last_switch_count;
	unsigned long last_switch_time;
	/* User address a machine check hit while the kernel copied from it. */
	void __attribute__((noderef)) *mce_vaddr;
	/* Per-task bits changed with atomic bit operations (speculation controls). */
	unsigned long atomic_flags;
	/* Placement: the user's own mask while the kernel narrows it, a push asked for while pinned, a pending move. */
	cpumask_t *user_cpus_ptr;
	unsigned short migration_flags;
	struct set_affinity_pending *migration_pending;
};

static inline struct thread_info *task_thread_info(struct task_struct *p)
{
	return &p->thread_info;
}

static inline unsigned int task_cpu(const struct task_struct *p)
{
	return READ_ONCE(p->thread_info.cpu);
}

static inline bool test_tsk_thread_flag(struct task_struct *p, int bit)
{
	return __atomic_load_n(&p->thread_info.flags, __ATOMIC_RELAXED) & (1UL << bit);
}

static inline void set_tsk_thread_flag(struct task_struct *p, int bit)
{
	__atomic_fetch_or(&p->thread_info.flags, 1UL << bit, __ATOMIC_SEQ_CST);
}

static inline void clear_tsk_thread_flag(struct task_struct *p, int bit)
{
	__atomic_fetch_and(&p->thread_info.flags, ~(1UL << bit), __ATOMIC_SEQ_CST);
}

static inline bool test_tsk_need_resched(struct task_struct *p)
{
	return test_tsk_thread_flag(p, TIF_NEED_RESCHED);
}

static inline bool is_idle_task(const struct task_struct *p)
{
	return !!(p->flags & PF_IDLE);
}

static inline struct task_struct *get_task_struct(struct task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}

/* The final release of a task record, after its last reference. */
void __put_task_struct(struct task_struct *t);

static inline void put_task_struct(struct task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		__put_task_struct(t);
}

/* Drops the scheduler's or the reaper's reference; the last frees the record after a grace period. */
void put_task_struct_rcu_user(struct task_struct *task);

/* Sets the task's command name (at most 15 characters). */
void set_task_comm(struct task_struct *tsk, const char *from);

/* The boot processor's first task, idle task once the scheduler is up. */
extern struct task_struct init_task;

/* Creates a kernel thread running fn(arg): its PID or a negative error. */
pid_t kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags);
/* A new idle task for cpu, bound to it and set up by the scheduler, or an error pointer. */
struct task_struct *fork_idle(int cpu);

/* The live task with thread ID nr, or null. */
struct task_struct *find_task_by_vpid(pid_t nr);

/* Ends the calling task; never returns. */
[[noreturn]] void do_exit(long code);

#endif /* _VATOK_SCHED_TASK_H */
