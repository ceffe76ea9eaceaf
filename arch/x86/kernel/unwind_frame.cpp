/*
 * The frame-pointer unwinder. Every function keeps RBP pointing at a frame
 * of the caller's RBP and the return address; the entry code marks a
 * register frame by storing its address plus one in RBP. The walk follows
 * that chain across the stack areas of the processor, each entered at most
 * once and never downwards, and ends at the task's last frame.
 */
#include <asm/idtentry.h>
#include <asm/page_types.h>
#include <asm/unwind.h>
#include <vatok/kallsyms.h>
#include <vatok/printk.h>

#define FRAME_HEADER_SIZE (sizeof(long) * 2)

static bool unwind_warned, unwind_dumped;

unsigned long unwind_get_return_address(struct unwind_state *state)
{
	if (unwind_done(state))
		return 0;
	return kernel_text_address(state->ip) ? state->ip : 0;
}

unsigned long *unwind_get_return_address_ptr(struct unwind_state *state)
{
	if (unwind_done(state))
		return nullptr;
	return state->regs ? &state->regs->ip : state->bp + 1;
}

static void unwind_dump(struct unwind_state *state)
{
	bool prev_zero = false;
	struct stack_info stack_info = {};
	unsigned long visit_mask = 0;
	unsigned long *sp;

	if (unwind_dumped)
		return;
	unwind_dumped = true;

	printk_deferred("unwind stack type:%d next_sp:%p mask:0x%lx graph_idx:%d\n", state->stack_info.type,
			state->stack_info.next_sp, state->stack_mask, state->graph_idx);

	for (sp = (unsigned long *)((unsigned long)state->orig_sp & ~7UL); sp; sp = stack_info.next_sp) {
		if (get_stack_info(sp, state->task, &stack_info, &visit_mask))
			break;
		for (; sp < stack_info.end; sp++) {
			unsigned long word = *sp;

			if (!word) {
				if (!prev_zero)
					printk_deferred("%p: %0*x ...\n", sp, 16, 0);
				prev_zero = true;
				continue;
			}
			prev_zero = false;
			printk_deferred("%p: %0*lx (%pB)\n", sp, 16, word, (void *)word);
		}
	}
}

/* The register frame at the top of the task's stack, where user-mode entries save it. */
static unsigned long *last_frame(struct unwind_state *state)
{
	return (unsigned long *)((unsigned long)task_stack_page(state->task) + THREAD_SIZE) -
	       sizeof(struct pt_regs) / sizeof(long);
}

static bool is_last_frame(struct unwind_state *state)
{
	return state->bp == last_frame(state) - FRAME_HEADER_SIZE / sizeof(long);
}

/* A stack realigned by a function that pushed the return address twice. */
static bool is_last_aligned_frame(struct unwind_state *state)
{
	unsigned long *last_bp = last_frame(state) - FRAME_HEADER_SIZE / sizeof(long);
	unsigned long *aligned_bp = last_bp - 1;

	return state->bp == aligned_bp && *(aligned_bp + 1) == *(last_bp + 1);
}

/* The layout a tracing trampoline leaves at the bottom of the stack. */
static bool is_last_ftrace_frame(struct unwind_state *state)
{
	unsigned long *last_bp = last_frame(state) - FRAME_HEADER_SIZE / sizeof(long);
	unsigned long *last_ftrace_frame = last_bp - 3;

	return state->bp == last_ftrace_frame && *state->bp == *(state->bp + 2) &&
	       *(state->bp + 1) == *(state->bp + 4);
}

static bool is_last_task_frame(struct unwind_state *state)
{
	return is_last_frame(state) || is_last_aligned_frame(state) || is_last_ftrace_frame(state);
}

static struct pt_regs *decode_frame_pointer(unsigned long *bp)
{
	unsigned long regs = (unsigned long)bp;

	if (!(regs & 0x1))
		return nullptr;
	return (struct pt_regs *)(regs & ~0x1UL);
}

static bool update_stack_state(struct unwind_state *state, unsigned long *next_bp)
{
	struct stack_info *info = &state->stack_info;
	enum stack_type prev_type = info->type;
	struct pt_regs *regs;
	unsigned long *frame, *prev_frame_end, *addr_p;
	size_t len;

	if (state->regs)
		prev_frame_end = (unsigned long *)((char *)state->regs + sizeof(struct pt_regs));
	else
		prev_frame_end = (unsigned long *)((char *)state->bp + FRAME_HEADER_SIZE);

	regs = (unsigned long)next_bp != 1 ? decode_frame_pointer(next_bp) : nullptr;
	if (regs) {
		frame = (unsigned long *)regs;
		len = sizeof(*regs);
		state->got_irq = true;
	} else {
		frame = next_bp;
		len = FRAME_HEADER_SIZE;
	}

	/* Follow the chain of stacks until the frame lies wholly on one. */
	while (!on_stack(info, frame, len))
		if (get_stack_info(info->next_sp, state->task, info, &state->stack_mask))
			return false;

	/* Never go down, nor overlap the previous frame, on one stack. */
	if (state->orig_sp && state->stack_info.type == prev_type && frame < prev_frame_end)
		return false;

	if (regs) {
		state->regs = regs;
		state->bp = nullptr;
	} else {
		state->bp = next_bp;
		state->regs = nullptr;
	}

	if (state->regs && user_mode(state->regs)) {
		state->ip = 0;
	} else {
		addr_p = unwind_get_return_address_ptr(state);
		state->ip = *addr_p;
		/* No return-hook trampolines exist yet, so no address needs restoring. */
	}

	if (!state->orig_sp)
		state->orig_sp = frame;
	return true;
}

bool unwind_next_frame(struct unwind_state *state)
{
	struct pt_regs *regs;
	unsigned long *next_bp;

	if (unwind_done(state))
		return false;

	if (state->regs && user_mode(state->regs))
		goto the_end;

	if (is_last_task_frame(state)) {
		regs = (struct pt_regs *)last_frame(state);
		/* Kernel threads have a kernel-mode frame there: the end. */
		if (!user_mode(regs))
			goto the_end;
		state->regs = regs;
		state->bp = nullptr;
		state->ip = 0;
		return true;
	}

	if (state->next_bp) {
		next_bp = state->next_bp;
		state->next_bp = nullptr;
	} else if (state->regs) {
		next_bp = (unsigned long *)state->regs->bp;
	} else {
		next_bp = (unsigned long *)*state->bp;
	}

	if (update_stack_state(state, next_bp))
		return true;

	goto bad_address;

the_end:
	state->stack_info.type = STACK_TYPE_UNKNOWN;
	return false;

bad_address:
	state->error = true;

	/*
	 * Silent where the stack may legitimately look odd: another task's
	 * stack can change under us; an interrupt may hit entry code before it
	 * set up a frame pointer, or a function's prologue at the stack bottom.
	 */
	if (state->task)
		goto the_end;
	if (state->got_irq && (unsigned long)state->ip >= (unsigned long)__entry_text_start &&
	    (unsigned long)state->ip < (unsigned long)__entry_text_end)
		goto the_end;
	if (state->regs && state->regs->sp >= (unsigned long)last_frame(state) - 3 * sizeof(long) &&
	    state->regs->sp < (unsigned long)last_frame(state))
		goto the_end;

	if (!unwind_warned) {
		unwind_warned = true;
		if (state->regs)
			printk_deferred(KERN_WARNING
					"WARNING: kernel stack regs at %p in %s:%d has bad 'bp' value %p\n",
					state->regs, "swapper/0", 0, next_bp);
		else
			printk_deferred(KERN_WARNING
					"WARNING: kernel stack frame pointer at %p in %s:%d has bad value %p\n",
					state->bp, "swapper/0", 0, next_bp);
		unwind_dump(state);
	}
	goto the_end;
}

void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame)
{
	unsigned long *bp;

	*state = {};
	state->task = task;
	state->got_irq = regs != nullptr;

	if (regs && user_mode(regs)) {
		state->stack_info.type = STACK_TYPE_UNKNOWN;
		return;
	}

	bp = get_frame_pointer(task, regs);

	/*
	 * A call through a null function pointer: the stack top holds the
	 * return address, but no frame was built. Start one word below it.
	 */
	if (regs && regs->ip == 0 && (unsigned long *)regs->sp >= first_frame) {
		state->next_bp = bp;
		bp = ((unsigned long *)regs->sp) - 1;
	}

	get_stack_info(bp, state->task, &state->stack_info, &state->stack_mask);
	update_stack_state(state, bp);

	while (!unwind_done(state) &&
	       (!on_stack(&state->stack_info, first_frame, sizeof(long)) ||
		(state->next_bp == nullptr && state->bp < first_frame)))
		unwind_next_frame(state);
}
