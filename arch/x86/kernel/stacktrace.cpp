/*
 * The architecture's stack walks for the generic stack-trace service: any
 * task's kernel stack, a reliable form that refuses every doubtful frame,
 * and (once user programs run) the user stack through frame pointers.
 */
#include <asm/stacktrace.h>
#include <asm/unwind.h>
#include <vatok/errno.h>

void arch_stack_walk(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task,
		     struct pt_regs *regs)
{
	struct unwind_state state;
	unsigned long addr;

	if (regs && !consume_entry(cookie, regs->ip))
		return;

	for (unwind_start(&state, task, regs, nullptr); !unwind_done(&state); unwind_next_frame(&state)) {
		addr = unwind_get_return_address(&state);
		if (!addr || !consume_entry(cookie, addr))
			break;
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
