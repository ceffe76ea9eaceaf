/*
 * What library code sees of the scheduler: the running task, its sleep
 * state and waking a task. The task record and the scheduler itself
 * belong to the process scheduler.
 */
#ifndef _VATOK_SCHED_H
#define _VATOK_SCHED_H

#include <vatok/types.h>
#include <vatok/wait.h>

struct task_struct;

/* The task running on this processor. */
struct task_struct *get_current(void);
#define current get_current()

/* A task's thread ID: global, and as seen from the running task's PID namespace. */
pid_t task_pid_nr(struct task_struct *tsk);
pid_t task_pid_vnr(struct task_struct *tsk);

/* The running task's command name, as warnings about its requests print it. */
const char *current_comm(void);

/*
 * Set the running task's state before calling schedule(): the store is
 * ordered before any later load, so a waker that changes the condition
 * and then calls wake_up_process() cannot be missed.
 */
void set_current_state(unsigned int state);
/* The same without the barrier (setting the task running again). */
void __set_current_state(unsigned int state);

/* Make a sleeping task runnable: 1 if it was woken, 0 if it was running. */
int wake_up_process(struct task_struct *p);

/* The task's scheduling state (TASK_RUNNING is 0), read once without a lock: a snapshot. */
unsigned int task_get_state(struct task_struct *p);

/*
 * Waits until p is off every CPU while in match_state, and returns its
 * context-switch count with the top bit set (never 0); 0 when p is not,
 * or no longer, in that state. May sleep.
 */
unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state);

/*
 * Sleeps in the state set beforehand until woken or until timeout ticks
 * have passed, counted as waiting for I/O; returns the ticks left (0 when
 * the time ran out).
 */
long io_schedule_timeout(long timeout);

/* Gives the processor to another runnable task if one is due; may sleep. */
void cond_resched(void);

/* Wake p if its state has a bit of state: 1 when this call woke it. */
int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
int wake_up_state(struct task_struct *p, unsigned int state);

/* The wake function of ordinary wait entries: wakes the entry's task. */
int default_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);

void schedule_preempt_disabled(void);
/* Sleep counted as waiting for I/O. */
void io_schedule(void);
int io_schedule_prepare(void);
void io_schedule_finish(int token);

/* Largest timeout: sleep until woken. */
#ifndef MAX_SCHEDULE_TIMEOUT
#define MAX_SCHEDULE_TIMEOUT 0x7fffffffffffffffL
#endif
/* Sleep for at most timeout ticks in the state set beforehand: the ticks left, 0 when it expired. */
long schedule_timeout(long timeout);
long io_schedule_timeout(long timeout);

/* The per-CPU tick's entry into the scheduler, interrupts off. */
void scheduler_tick(void);

/* Make a task running on another CPU enter the kernel. */
void kick_process(struct task_struct *p);

/* The CPU runs its idle task with nothing queued. */
int idle_cpu(int cpu);
/* A reschedule is requested for the current task. */
bool need_resched(void);
/* The current task is this CPU's idle task. */
bool current_is_idle_task(void);
/* Make an idle CPU leave its idle loop and look at its next timer again. */
void wake_up_nohz_cpu(int cpu);
/* Whether a code address lies in the idle routines (where an idle CPU waits). */
bool cpu_in_idle(unsigned long pc);

struct sched_param;
struct sched_attr;
/* Policy changes for kernel callers (no permission checks): 0 or a negative error. May not run in interrupt context. */
[[nodiscard]] int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param);
[[nodiscard]] int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr);
/* First-in-first-out at priority 50 (or 1), or back to the normal policy at a nice level; warn once on failure. */
void sched_set_fifo(struct task_struct *p);
void sched_set_fifo_low(struct task_struct *p);
void sched_set_normal(struct task_struct *p, int nice);
/* The priority the process-status files show: -100..-2 real-time, 0..39 normal. */
int task_prio(const struct task_struct *p);

struct cpumask;
/*
 * Placement. A migration-disabled section pins the caller to its CPU
 * without disabling preemption; sections nest. An affinity change may
 * sleep until the task has left a CPU it may no longer use: 0, -EINVAL
 * (no usable CPU, or a task that refuses changes) or -EBUSY (the caller
 * pinned itself and asks to leave its own CPU).
 */
void migrate_disable(void);
void migrate_enable(void);
[[nodiscard]] int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask);
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask);
[[nodiscard]] int dup_user_cpus_ptr(struct task_struct *dst, struct task_struct *src, int node);
void release_user_cpus_ptr(struct task_struct *p);
void force_compatible_cpus_allowed_ptr(struct task_struct *p);
void relax_compatible_cpus_allowed_ptr(struct task_struct *p);
[[nodiscard]] long sched_setaffinity(pid_t pid, const struct cpumask *in_mask);
[[nodiscard]] long sched_getaffinity(pid_t pid, struct cpumask *mask);
/* Let other runnable tasks run; the caller stays runnable. */
void yield(void);
/* Hand the CPU to p (same class, runnable): 1 yielded, 0 not, -ESRCH nothing to yield to. */
int yield_to(struct task_struct *p, bool preempt);

#endif /* _VATOK_SCHED_H */
