/*
 * Capturing call stacks as arrays of return addresses: the consumers the
 * architecture's walker feeds (count, skip, store), captures of the
 * current task, another task, a saved register frame and the user stack,
 * and the cut at the interrupt entry.
 */
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/sched/task_stack.h>
#include <vatok/stacktrace.h>

extern "C" char __entry_text_start[], __entry_text_end[];
extern "C" char __sched_text_start[], __sched_text_end[];

struct stacktrace_cookie {
	unsigned long *store;
	unsigned int size;
	unsigned int skip;
	unsigned int len;
};

static bool stack_trace_consume_entry(void *cookie, unsigned long addr)
{
	struct stacktrace_cookie *c = (struct stacktrace_cookie *)cookie;

	if (c->len >= c->size)
		return false;
	if (c->skip > 0) {
		c->skip--;
		return true;
	}
	c->store[c->len++] = addr;
	return c->len < c->size;
}

static bool in_sched_functions(unsigned long addr)
{
	return addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end;
}

/* Scheduler functions are passed over without counting against the skip. */
static bool stack_trace_consume_entry_nosched(void *cookie, unsigned long addr)
{
	if (in_sched_functions(addr))
		return true;
	return stack_trace_consume_entry(cookie, addr);
}

noinline unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr)
{
	struct stacktrace_cookie c = { .store = store, .size = size, .skip = skipnr + 1, .len = 0 };

	arch_stack_walk(stack_trace_consume_entry, &c, get_current(), nullptr);
	return c.len;
}

unsigned int stack_trace_save_tsk(struct task_struct *tsk, unsigned long *store, unsigned int size,
				  unsigned int skipnr)
{
	struct stacktrace_cookie c = {
		.store = store,
		.size = size,
		/* Skip this function too when the task is the current one. */
		.skip = skipnr + (tsk == get_current()),
		.len = 0,
	};

	if (!try_get_task_stack(tsk))
		return 0;
	arch_stack_walk(stack_trace_consume_entry_nosched, &c, tsk, nullptr);
	put_task_stack(tsk);
	return c.len;
}

unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
				   unsigned int skipnr)
{
	struct stacktrace_cookie c = { .store = store, .size = size, .skip = skipnr, .len = 0 };

	arch_stack_walk(stack_trace_consume_entry, &c, get_current(), regs);
	return c.len;
}

/* A negative error when the walk cannot be vouched for; a task without a stack is an empty trace. */
int stack_trace_save_tsk_reliable(struct task_struct *tsk, unsigned long *store, unsigned int size)
{
	struct stacktrace_cookie c = { .store = store, .size = size, .skip = 0, .len = 0 };
	int ret;

	if (!try_get_task_stack(tsk))
		return 0;
	ret = arch_stack_walk_reliable(stack_trace_consume_entry, &c, tsk);
	put_task_stack(tsk);
	return ret ? ret : (int)c.len;
}

unsigned int stack_trace_save_user(unsigned long *store, unsigned int size)
{
	struct stacktrace_cookie c = { .store = store, .size = size, .skip = 0, .len = 0 };
	struct task_struct *curr = get_current();

	/* Kernel threads have no user stack. */
	if (curr->flags & PF_KTHREAD)
		return 0;
	arch_stack_walk_user(stack_trace_consume_entry, &c, task_pt_regs(curr));
	return c.len;
}

static bool in_irqentry_text(unsigned long addr)
{
	return addr >= (unsigned long)__entry_text_start && addr < (unsigned long)__entry_text_end;
}

unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries)
{
	for (unsigned int i = 0; i < nr_entries; i++) {
		if (in_irqentry_text(entries[i]))
			return i + 1;
	}
	return nr_entries;
}
