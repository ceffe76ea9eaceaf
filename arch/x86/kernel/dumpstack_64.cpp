/*
 * The stack areas of a processor and of the running task: the task's
 * 16 KiB stack, the exception stacks (looked up page by page, guard pages
 * excluded), the hard-interrupt stack and the entry stack. A stack that an
 * entry switched to records where the interrupted stack continues.
 */
#include <asm/cpu_entry_area.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <vatok/errno.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sched/task.h>

static const char *const exception_stack_names[] = {
	"#DF", "NMI", "#DB", "#MC", "#VC", "#VC2",
};

const char *stack_type_name(enum stack_type type)
{
	if (type >= STACK_TYPE_EXCEPTION && type <= STACK_TYPE_EXCEPTION_LAST)
		return exception_stack_names[type - STACK_TYPE_EXCEPTION];
	if (type == STACK_TYPE_IRQ)
		return "IRQ";
	if (type == STACK_TYPE_SOFTIRQ)
		return "SOFTIRQ";
	if (type == STACK_TYPE_ENTRY)
		return "ENTRY_TRAMPOLINE";
	if (type == STACK_TYPE_TASK)
		return "TASK";
	return nullptr;
}

/* Per page of the exception-stack block: which stack it belongs to (0 for guards). */
struct estack_pages {
	u32 offs;
	u16 size;
	u16 type;
};

#define EPAGERANGE(st, stype)                                                                          \
	[offsetof(struct cea_exception_stacks, st##_stack) / PAGE_SIZE ...(offsetof(                      \
		struct cea_exception_stacks, st##_stack) + EXCEPTION_STKSZ - 1) / PAGE_SIZE] = {          \
		.offs = offsetof(struct cea_exception_stacks, st##_stack),                                \
		.size = EXCEPTION_STKSZ,                                                                  \
		.type = (u16)(STACK_TYPE_EXCEPTION + (stype)),                                            \
	}

static const struct estack_pages estack_pages[ESTACKS_PAGES] = {
	EPAGERANGE(DF, 0), EPAGERANGE(NMI, 1), EPAGERANGE(DB, 2),
	EPAGERANGE(MCE, 3), EPAGERANGE(VC, 4), EPAGERANGE(VC2, 5),
};

static bool in_exception_stack(unsigned long *stack, struct stack_info *info)
{
	unsigned long begin, end, stk = (unsigned long)stack;
	const struct estack_pages *ep;
	struct pt_regs *regs;
	unsigned int k;
	struct cea_exception_stacks *estacks = this_cpu_read(cea_exception_stacks);

	if (!estacks)
		return false;
	begin = (unsigned long)estacks;
	end = begin + sizeof(struct cea_exception_stacks);
	if (stk < begin || stk >= end)
		return false;

	k = (stk - begin) >> PAGE_SHIFT;
	ep = &estack_pages[k];
	if (!ep->size)
		return false; /* a guard page */

	begin += (unsigned long)ep->offs;
	end = begin + (unsigned long)ep->size;
	regs = (struct pt_regs *)end - 1;

	info->type = (enum stack_type)ep->type;
	info->begin = (unsigned long *)begin;
	info->end = (unsigned long *)end;
	info->next_sp = (unsigned long *)regs->sp;
	return true;
}

/* The hard-interrupt stack of this processor, once the interrupt core sets one up. */
DEFINE_PER_CPU(unsigned long *, hardirq_stack_ptr);

static bool in_irq_stack(unsigned long *stack, struct stack_info *info)
{
	unsigned long *top = this_cpu_read(hardirq_stack_ptr);
	unsigned long *end, *begin;

	if (!top)
		return false;
	end = top + 1;
	begin = (unsigned long *)((char *)end - 16384);
	if (stack < begin || stack >= end)
		return false;

	info->type = STACK_TYPE_IRQ;
	info->begin = begin;
	info->end = end;
	/* The interrupted stack pointer, pushed when switching here. */
	info->next_sp = (unsigned long *)*top;
	return true;
}

/* The running task's stack ends where user-mode entries put their frame. */
unsigned long *task_stack_page(struct task_struct *task)
{
	if (task && task != get_current())
		return (unsigned long *)task->stack;
	return (unsigned long *)(current_top_of_stack() - THREAD_SIZE);
}

bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info)
{
	unsigned long *begin = task_stack_page(task);
	unsigned long *end = (unsigned long *)((char *)begin + THREAD_SIZE);

	if (stack < begin || stack >= end)
		return false;
	info->type = STACK_TYPE_TASK;
	info->begin = begin;
	info->end = end;
	info->next_sp = nullptr;
	return true;
}

bool in_entry_stack(unsigned long *stack, struct stack_info *info)
{
	struct entry_stack *ss = this_cpu_read(cpu_entry_stack);
	unsigned long *begin, *end;

	if (!ss)
		return false;
	begin = (unsigned long *)ss;
	end = (unsigned long *)(ss + 1);
	if (stack < begin || stack >= end)
		return false;
	info->type = STACK_TYPE_ENTRY;
	info->begin = begin;
	info->end = end;
	info->next_sp = nullptr;
	return true;
}

/* A null task is the running one; every other task shows only its stack. */
bool get_stack_info_noinstr(unsigned long *stack, struct task_struct *task, struct stack_info *info)
{
	if (in_task_stack(stack, task, info))
		return true;
	if (task)
		return false;
	if (in_exception_stack(stack, info))
		return true;
	if (in_irq_stack(stack, info))
		return true;
	if (in_entry_stack(stack, info))
		return true;
	return false;
}

int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
		   unsigned long *visit_mask)
{
	if (!stack)
		goto unknown;
	if (!get_stack_info_noinstr(stack, task, info))
		goto unknown;

	if (visit_mask) {
		if (*visit_mask & (1UL << info->type)) {
			static bool warned;

			if (!task && !warned) {
				warned = true;
				printk_deferred(KERN_WARNING "WARNING: stack recursion on stack type %d\n",
						info->type);
			}
			goto unknown;
		}
		*visit_mask |= 1UL << info->type;
	}
	return 0;

unknown:
	info->type = STACK_TYPE_UNKNOWN;
	return -EINVAL;
}
