/*
 * Stand-in tasks for library code that asks about another task: its
 * scheduling state, its kernel stack with the saved register frame, and
 * waiting for it to get off its CPU. A test fills a fake_task and passes
 * as_task(&fake) where a struct task_struct * is wanted.
 */
#ifndef _VATOK_HOST_TASK_H
#define _VATOK_HOST_TASK_H

#include <asm/ptrace.h>

#include <functional>

struct task_struct;

namespace vatok_host {

struct fake_task {
	unsigned int state = 0;		/* scheduling state; 0 is running */
	unsigned long switches = 1;	/* context switches so far */
	bool stack_gone = false;	/* exited: no stack reference can be taken */
	bool no_frame = false;		/* task_pt_regs() finds no register frame */
	struct pt_regs regs = {};	/* the frame at the top of the stack */
	int stack_refs = 0;		/* references taken and not yet dropped */
	int waits = 0;			/* wait_task_inactive() calls */
	/* Runs inside each wait_task_inactive(), before the state is checked: the task "runs" here. */
	std::function<void(fake_task &)> on_wait;
};

struct task_struct *as_task(fake_task *t);

/* Whether capable() answers yes for the running test. */
void set_capable(bool has);

} // namespace vatok_host

#endif
