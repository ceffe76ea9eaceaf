/*
 * The boot processor's first task: the thread start_kernel runs on, on
 * the boot stack, which becomes that processor's idle task once the
 * scheduler is up. Statically initialised, since it exists before any
 * allocator.
 */
#include <vatok/cred.h>
#include <vatok/fs_struct.h>
#include <vatok/nsproxy.h>
#include <vatok/sched/task.h>

#include "../kernel/sched/sched.h"

extern "C" char init_stack[];

constinit struct task_struct init_task __aligned(64) = {
	.thread_info = { .flags = 0, .syscall_work = 0, .status = 0, .cpu = 0 },
	.__state = TASK_RUNNING,
	.stack = init_stack,
	.usage = REFCOUNT_INIT(2),
	.flags = PF_KTHREAD,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.se = { .load = { .weight = NICE_0_LOAD, .inv_weight = 4194304 } },
	.sched_class = &fair_sched_class,
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = 1,
	.cpus_ptr = &init_task.cpus_mask,
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.group_leader = &init_task,
	.comm = "swapper",
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.rcu_users = REFCOUNT_INIT(2),
	.stack_refcount = REFCOUNT_INIT(1),
	.real_cred = &init_cred,
	.cred = &init_cred,
	.nsproxy = &init_nsproxy,
	.fs = &init_fs,
};
