/* The frame-pointer unwinder: walks RBP chains across the processor's stacks. */
#ifndef _ASM_X86_UNWIND_H
#define _ASM_X86_UNWIND_H

#include <asm/ptrace.h>
#include <asm/stacktrace.h>

struct unwind_state {
	struct stack_info stack_info;
	unsigned long stack_mask;
	struct task_struct *task;
	int graph_idx;
	struct llist_node *kr_cur;
	bool error;
	bool got_irq;
	unsigned long *bp, *orig_sp, ip;
	unsigned long *next_bp;
	struct pt_regs *regs;
};

void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame);
bool unwind_next_frame(struct unwind_state *state);
unsigned long unwind_get_return_address(struct unwind_state *state);
unsigned long *unwind_get_return_address_ptr(struct unwind_state *state);

static inline bool unwind_done(struct unwind_state *state)
{
	return state->stack_info.type == STACK_TYPE_UNKNOWN;
}

static inline bool unwind_error(struct unwind_state *state)
{
	return state->error;
}

static inline struct pt_regs *unwind_get_entry_regs(struct unwind_state *state, bool *partial)
{
	if (unwind_done(state))
		return nullptr;
	if (partial)
		*partial = false;
	return state->regs;
}

/* The current stack pointer of a task: the caller's own frame for the running one. */
unsigned long *get_stack_pointer(struct task_struct *task, struct pt_regs *regs);
unsigned long *get_frame_pointer(struct task_struct *task, struct pt_regs *regs);

static inline void unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
				unsigned long *first_frame)
{
	first_frame = first_frame ?: get_stack_pointer(task, regs);
	__unwind_start(state, task, regs, first_frame);
}

/* A kernel-mode register frame (the privilege level of the saved cs is 0). */
static inline bool user_mode(const struct pt_regs *regs)
{
	return !!(regs->cs & 3);
}

#endif
