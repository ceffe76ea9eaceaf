/* The processor's stack areas, as stack dumps and the unwinder see them. */
#ifndef _ASM_X86_STACKTRACE_H
#define _ASM_X86_STACKTRACE_H

#include <vatok/types.h>

struct task_struct;

enum stack_type {
	STACK_TYPE_UNKNOWN,
	STACK_TYPE_TASK,
	STACK_TYPE_IRQ,
	STACK_TYPE_SOFTIRQ,
	STACK_TYPE_ENTRY,
	STACK_TYPE_EXCEPTION,
	STACK_TYPE_EXCEPTION_LAST = STACK_TYPE_EXCEPTION + 5,
};

struct stack_info {
	enum stack_type type;
	unsigned long *begin, *end, *next_sp;
};

bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info);
bool in_entry_stack(unsigned long *stack, struct stack_info *info);
bool get_stack_info_noinstr(unsigned long *stack, struct task_struct *task, struct stack_info *info);
int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
		   unsigned long *visit_mask);
const char *stack_type_name(enum stack_type type);

static inline bool on_stack(struct stack_info *info, void *addr, size_t len)
{
	void *begin = info->begin;
	void *end = info->end;

	return info->type != STACK_TYPE_UNKNOWN && addr >= begin && addr < end &&
	       (char *)addr + len > (char *)begin && (char *)addr + len <= (char *)end;
}

struct pt_regs;

/* Takes one return address; false stops the walk. */
typedef bool (*stack_trace_consume_fn)(void *cookie, unsigned long addr);

void arch_stack_walk(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task,
		     struct pt_regs *regs);
int arch_stack_walk_reliable(stack_trace_consume_fn consume_entry, void *cookie, struct task_struct *task);

/* The base of a task's 16 KiB kernel stack; only the running task is known so far. */
unsigned long *task_stack_page(struct task_struct *task);

#endif
