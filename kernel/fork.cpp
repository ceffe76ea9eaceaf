/*
 * Task records and kernel stacks: the "task_struct" cache, 16 KiB stacks
 * with a two-entry per-CPU cache of freed ones, the two reference counts
 * of a task and the road by which a dead task's memory goes back, and
 * kernel_thread(), which creates a kernel thread on these records.
 */
#include <asm/switch_to.h>
#include <vatok/bug.h>
#include <vatok/completion.h>
#include <vatok/cred.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/nsproxy.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/poison.h>
#include <vatok/rcupdate.h>
#include <vatok/security.h>
#include <vatok/sched/task.h>
#include <vatok/sched/task_stack.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/user_namespace.h>

#include "sched/sched.h"

int copy_thread_kernel(struct task_struct *p, int (*fn)(void *), void *arg);
void wake_up_new_task(struct task_struct *p);
int sched_fork(unsigned long clone_flags, struct task_struct *p);
void free_kthread_struct(struct task_struct *k);
bool set_kthread_struct(struct task_struct *p);

static struct kmem_cache *task_struct_cachep;

#define NR_CACHED_STACKS 2
static DEFINE_PER_CPU(void *, cached_stacks[NR_CACHED_STACKS]);

/*
 * The thread IDs handed out so far, and the list of live tasks headed by
 * init_task; the PID allocator and the full task list replace these.
 */
static DEFINE_SPINLOCK(pid_lock);
static pid_t last_pid;
static DEFINE_SPINLOCK(tasklist_lock);

struct task_struct *find_task_by_vpid(pid_t nr)
{
	struct task_struct *p, *found = nullptr;
	spin_guard_irqsave g(&tasklist_lock);

	list_for_each_entry(p, &init_task.tasks, tasks) {
		if (p->pid == nr) {
			found = p;
			break;
		}
	}
	return found;
}

/* Take a dead task off the list of live tasks. */
void unhash_task(struct task_struct *p)
{
	spin_guard_irqsave g(&tasklist_lock);

	/* Walkers under RCU may stand on p: its forward link stays until the record is freed. */
	__list_del(p->tasks.prev, p->tasks.next);
	WRITE_ONCE(p->tasks.prev, (struct list_head *)LIST_POISON2);
}

void __init fork_init(void)
{
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(struct task_struct), 64,
					       SLAB_PANIC, nullptr);
	if (!task_struct_cachep)
		panic("fork_init: cannot create the task_struct cache\n");
}

/* A zero-filled stack, from this CPU's cache when it holds one. */
static void *alloc_thread_stack(void)
{
	for (int i = 0; i < NR_CACHED_STACKS; i++) {
		void *s = this_cpu_xchg(cached_stacks[i], nullptr);

		if (s) {
			memset(s, 0, THREAD_SIZE);
			return s;
		}
	}
	return vzalloc(THREAD_SIZE);
}

static void free_thread_stack(void *stack)
{
	for (int i = 0; i < NR_CACHED_STACKS; i++) {
		if (this_cpu_cmpxchg(cached_stacks[i], (void *)nullptr, stack) == nullptr)
			return;
	}
	vfree(stack);
}

void *try_get_task_stack(struct task_struct *tsk)
{
	return refcount_inc_not_zero(&tsk->stack_refcount) ? tsk->stack : nullptr;
}

/* The last reference frees the stack, and only once the task is dead. */
void put_task_stack(struct task_struct *tsk)
{
	if (!refcount_dec_and_test(&tsk->stack_refcount))
		return;
	if (WARN_ON(READ_ONCE(tsk->__state) != TASK_DEAD))
		return;
	free_thread_stack(tsk->stack);
	tsk->stack = nullptr;
}

static void free_task_struct(struct task_struct *tsk)
{
	kmem_cache_free(task_struct_cachep, tsk);
}

/* Gives back the task's credentials, its process count and its security blob. */
static void release_task_creds(struct task_struct *tsk)
{
	dec_rlimit_ucounts(task_ucounts(tsk), UCOUNT_RLIMIT_NPROC, 1);
	exit_creds(tsk);
	security_task_free(tsk);
}

void free_task(struct task_struct *tsk)
{
	WARN_ON_ONCE(refcount_read(&tsk->stack_refcount) != 0);
	if (tsk->flags & PF_KTHREAD)
		free_kthread_struct(tsk);
	release_task_creds(tsk);
	free_task_struct(tsk);
}

void __put_task_struct(struct task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(refcount_read(&tsk->usage));
	WARN_ON(tsk == get_current());
	free_task(tsk);
}

static void delayed_put_task_struct(struct rcu_head *rhp)
{
	struct task_struct *tsk = container_of(rhp, struct task_struct, rcu);

	put_task_struct(tsk);
}

void put_task_struct_rcu_user(struct task_struct *task)
{
	if (refcount_dec_and_test(&task->rcu_users))
		call_rcu(&task->rcu, delayed_put_task_struct);
}

/* A copy of orig with its own stack, or null. */
static struct task_struct *dup_task_struct(struct task_struct *orig)
{
	struct task_struct *tsk = (struct task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	void *stack;

	if (!tsk)
		return nullptr;
	stack = alloc_thread_stack();
	if (!stack) {
		free_task_struct(tsk);
		return nullptr;
	}
	memcpy(tsk, orig, sizeof(*tsk));
	tsk->stack = stack;
	refcount_set(&tsk->stack_refcount, 1);
	clear_tsk_thread_flag(tsk, TIF_USER_RETURN_NOTIFY);
	clear_tsk_thread_flag(tsk, TIF_NEED_RESCHED);
	*(unsigned long *)stack = STACK_END_MAGIC;
	if (orig->cpus_ptr == &orig->cpus_mask)
		tsk->cpus_ptr = &tsk->cpus_mask;
	refcount_set(&tsk->rcu_users, 2);
	refcount_set(&tsk->usage, 1);
	tsk->wake_q.next = nullptr;
	tsk->worker_private = nullptr;
	return tsk;
}

void set_task_comm(struct task_struct *tsk, const char *from)
{
	strscpy(tsk->comm, from, sizeof(tsk->comm));
}

static pid_t alloc_pid_nr(void)
{
	spin_guard_irqsave g(&pid_lock);

	return ++last_pid;
}

/*
 * A new kernel task running fn(arg), a child of the caller, on no list and
 * not runnable yet, or an error pointer. An idle task keeps the parent's
 * CPU mask (the scheduler's idle set-up binds it) and gets no place in the
 * fair class: the idle class takes it.
 */
static struct task_struct *copy_kernel_task(int (*fn)(void *), void *arg, bool idle)
{
	struct task_struct *curr = get_current();
	struct task_struct *p = dup_task_struct(curr);
	int err;

	if (!p)
		return (struct task_struct *)ERR_PTR(-ENOMEM);

	/* Kernel threads act with the initial credentials, whatever their parent did. */
	kthread_init_creds(p);
	p->nsproxy = &init_nsproxy;
	p->security = nullptr;

	p->flags = (curr->flags & ~(PF_IDLE | PF_WQ_WORKER | PF_SUPERPRIV | PF_NO_SETAFFINITY)) | PF_FORKNOEXEC |
		   PF_KTHREAD;
	if (idle)
		p->flags |= PF_IDLE;
	p->__state = TASK_NEW;
	p->exit_state = 0;
	p->exit_code = 0;
	p->nvcsw = p->nivcsw = 0;
	p->vfork_done = nullptr;
	p->task_works = nullptr;
	p->mm = nullptr;
	p->active_mm = nullptr;
	raw_spin_lock_init(&p->pi_lock);
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	INIT_LIST_HEAD(&p->tasks);
	p->real_parent = p->parent = curr;
	p->group_leader = p;
	p->exit_signal = 17; /* SIGCHLD */
	/* Children of the idle task are not idle, and start with all CPUs allowed. */
	if ((curr->flags & PF_IDLE) && !idle)
		cpumask_copy(&p->cpus_mask, cpu_possible_mask);
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = (int)cpumask_weight(&p->cpus_mask);

	err = security_task_alloc(p, 0);
	if (err)
		goto free;
	if (!set_kthread_struct(p)) {
		err = -ENOMEM;
		goto free;
	}
	if (!idle) {
		err = sched_fork(0, p);
		if (err)
			goto free_kthread;
	}
	err = copy_thread_kernel(p, fn, arg);
	if (err)
		goto free_kthread;
	return p;

free_kthread:
	free_kthread_struct(p);
free:
	release_task_creds(p);
	p->__state = TASK_DEAD;
	p->exit_state = EXIT_DEAD;
	put_task_stack(p);
	free_task_struct(p);
	return (struct task_struct *)ERR_PTR(err);
}

/*
 * Creates a kernel thread running fn(arg), child of the caller, and makes
 * it runnable: its thread ID, or -ENOMEM. The full process creation
 * (address spaces, files, signals, clone flags) belongs to the process
 * core; a kernel thread needs none of it.
 */
pid_t kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags)
{
	struct task_struct *curr = get_current();
	struct task_struct *p = copy_kernel_task(fn, arg, false);
	pid_t nr;

	if (IS_ERR(p))
		return (pid_t)PTR_ERR(p);

	p->pid = p->tgid = alloc_pid_nr();
	set_task_comm(p, name ? name : curr->comm);
	{
		spin_guard_irqsave g(&tasklist_lock);

		/* Published with release order for walkers under RCU. */
		p->tasks.next = &init_task.tasks;
		p->tasks.prev = init_task.tasks.prev;
		__atomic_store_n(&init_task.tasks.prev->next, &p->tasks, __ATOMIC_RELEASE);
		init_task.tasks.prev = &p->tasks;
	}
	nr = p->pid;
	wake_up_new_task(p);
	return nr;
}

/* The idle task never enters its thread function: its CPU starts on its stack. */
static int idle_dummy(void *unused)
{
	return 0;
}

/*
 * A new idle task for cpu, handed to the scheduler's idle set-up, or an
 * error pointer. It has thread ID 0, like every idle task, and is on no
 * task list. May sleep.
 */
struct task_struct *fork_idle(int cpu)
{
	struct task_struct *p = copy_kernel_task(idle_dummy, nullptr, true);

	if (IS_ERR(p))
		return p;
	p->pid = p->tgid = 0;
	init_idle(p, cpu);
	return p;
}
