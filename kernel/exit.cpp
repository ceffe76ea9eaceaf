/*
 * The end of a kernel thread: what the generic exit path does for a task
 * that owns no address space, files or signal state. Reaping, reparenting
 * and the exit of user processes belong to the process core.
 */
#include <vatok/completion.h>
#include <vatok/sched/task.h>
#include <vatok/task_work.h>

#include "sched/sched.h"

void unhash_task(struct task_struct *p);

[[noreturn]] void do_exit(long code)
{
	struct task_struct *tsk = get_current();

	tsk->flags |= PF_EXITING;
	tsk->exit_code = (int)code;
	/*
	 * Deferred clean-up queued on this task runs now, and later additions
	 * are refused. It runs before the waiters are released: a stopper that
	 * frees what the work refers to must not get ahead of it.
	 */
	exit_task_work(tsk);
	if (tsk->vfork_done)
		complete_all(tsk->vfork_done);
	/* Nobody waits for a kernel thread: it is reaped at once. */
	tsk->exit_state = EXIT_DEAD;
	unhash_task(tsk);
	put_task_struct_rcu_user(tsk);
	do_task_dead();
}
