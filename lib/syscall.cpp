/*
 * Which system call a task is in: its number and arguments and the user
 * instruction and stack pointers, read from the register frame the task
 * saved on entry from user mode. Backs proc's per-process "syscall" file.
 */
#include <asm/ptrace.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/ptrace.h>
#include <vatok/sched.h>
#include <vatok/sched/task_stack.h>

/*
 * The stack reference keeps the frame readable while the target exits
 * under us; a task whose stack is already gone is in no system call.
 */
static int collect_syscall(struct task_struct *target, struct syscall_info *info)
{
	struct pt_regs *regs;

	if (!try_get_task_stack(target)) {
		*info = {};
		info->data.nr = -1;
		return 0;
	}

	regs = task_pt_regs(target);
	if (unlikely(!regs)) {
		put_task_stack(target);
		return -EAGAIN;
	}

	*info = {};
	info->sp = regs->sp;
	info->data.instruction_pointer = regs->ip;
	info->data.nr = (int)regs->orig_ax;
	if (info->data.nr != -1) {
		info->data.args[0] = regs->di;
		info->data.args[1] = regs->si;
		info->data.args[2] = regs->dx;
		info->data.args[3] = regs->r10;
		info->data.args[4] = regs->r8;
		info->data.args[5] = regs->r9;
	}

	put_task_stack(target);
	return 0;
}

/*
 * Another task is read only while it sits off its CPU in one sleep: the
 * context-switch count taken before and after the read must match, or it
 * ran in between and the frame may be torn. The result is built aside and
 * copied out only when it is consistent.
 */
int task_current_syscall(struct task_struct *target, struct syscall_info *info)
{
	struct syscall_info found;
	unsigned long ncsw;
	unsigned int state;

	if (target == current)
		return collect_syscall(target, info);

	state = task_get_state(target);
	if (unlikely(!state))
		return -EAGAIN;

	ncsw = wait_task_inactive(target, state);
	if (unlikely(!ncsw) || unlikely(collect_syscall(target, &found)) ||
	    unlikely(wait_task_inactive(target, state) != ncsw))
		return -EAGAIN;

	*info = found;
	return 0;
}
