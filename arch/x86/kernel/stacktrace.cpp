/*
 * The architecture's stack walks for the generic stack-trace service: any
 * task's kernel stack, a reliable form that refuses every doubtful frame,
 * and (once user programs run) the user stack through frame pointers.
 */
#include <asm/stacktrace.h>
#include <asm/unwind.h>
#include <vatok/errno.h>
#include <vatok/sched/task.h>
#include <vatok/uaccess.h>

void arch_stack_walk(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task,
		     struct pt_regs *regs)
{
	struct unwind_state state;
	unsigned long addr;

	/* The running task's walk starts at this function's return: the helpers it calls add no frames. */
	unsigned long *first_frame =
		!regs && (!task || task == get_current()) ? (unsigned long *)__builtin_frame_address(0) : nullptr;

	if (regs && !consume_entry(cookie, regs->ip))
		return;

	for (unwind_start(&state, task, regs, first_frame); !unwind_done(&state); unwind_next_frame(&state)) {
		addr = unwind_get_return_address(&state);
		if (!addr || !consume_entry(cookie, addr))
			break;
	}
}

/* A frame of user code built with frame pointers. */
struct stack_frame_user {
	const void __user *next_fp;
	unsigned long ret_addr;
};

/*
 * The user stack of the frame regs through its frame pointers, in any
 * context: frames are read without faulting pages in, must lie below the
 * top of user space and go only upwards.
 */
void arch_stack_walk_user(stack_trace_consume_fn consume_entry, void *cookie, const struct pt_regs *regs)
{
	const void __user *fp = (const void __user *)regs->bp;

	if (!consume_entry(cookie, regs->ip))
		return;

	for (;;) {
		struct stack_frame_user frame = {};

		if (copy_from_user_nofault(&frame, fp, sizeof(frame)))
			break;
		if ((unsigned long)fp < regs->sp)
			break;
		if (!frame.ret_addr)
			break;
		if (!consume_entry(cookie, frame.ret_addr))
			break;
		fp = frame.next_fp;
	}
}

/* For a task that is not running: 0 for a complete, trustworthy trace, else -EINVAL. */
int arch_stack_walk_reliable(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task)
{
	struct unwind_state state;
	struct pt_regs *regs;
	unsigned long addr;

	for (unwind_start(&state, task, nullptr, nullptr); !unwind_done(&state) && !unwind_error(&state);
	     unwind_next_frame(&state)) {
		regs = unwind_get_entry_regs(&state, nullptr);
		if (regs) {
			/* The user-mode frame ends a complete trace. */
			if (user_mode(regs))
				return 0;
			/* An interrupt or exception inside the kernel: frame pointers may be stale. */
			return -EINVAL;
		}

		addr = unwind_get_return_address(&state);
		if (!addr)
			return -EINVAL;
		if (!consume_entry(cookie, addr))
			return -EINVAL;
	}

	if (unwind_error(&state))
		return -EINVAL;
	return 0;
}
