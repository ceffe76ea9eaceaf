/*
 * Kernel-stack erasing. The lowest stack address a task reached is kept in
 * its lowest_stack (by explicit stackleak_track_stack calls; the compiler
 * has no instrumentation for it), and the erase first searches down from
 * there for where the poison already begins: 16 consecutive poison words
 * end the search. The stack's lowest word, its end marker, is never
 * touched. Runs on the way to user mode with interrupts off.
 */
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <vatok/compiler.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/sched/task_stack.h>
#include <vatok/stackleak.h>

/*
 * The stack whose top holds the user-mode register frame: the one the
 * entry code uses (cpu_current_top_of_stack), normally the task's own.
 */
static __always_inline unsigned long stack_low(void)
{
	return current_top_of_stack() - THREAD_SIZE + sizeof(unsigned long);
}

static __always_inline unsigned long stack_high(void)
{
	return current_top_of_stack() - sizeof(struct pt_regs);
}

void stackleak_task_init(struct task_struct *t)
{
	t->lowest_stack = (unsigned long)t->stack + THREAD_SIZE - sizeof(struct pt_regs);
}

static __always_inline unsigned long current_sp(void)
{
	unsigned long sp;

	asm volatile("movq %%rsp, %0" : "=r"(sp));
	return sp;
}

extern "C" void stackleak_track_stack(void)
{
	unsigned long sp = (current_sp() + 7) & ~7UL;
	struct task_struct *t = current;

	if (sp < t->lowest_stack && sp >= stack_low())
		t->lowest_stack = sp;
}

/* The lowest address still in use at or below high, searching no lower than low. */
static __always_inline unsigned long find_top_of_poison(unsigned long low, unsigned long high)
{
	const unsigned int depth = STACKLEAK_SEARCH_DEPTH / sizeof(unsigned long);
	unsigned int poison_count = 0;
	unsigned long poison_high = high;
	unsigned long sp = high;

	while (sp > low && poison_count < depth) {
		if (*(unsigned long *)sp == (unsigned long)STACKLEAK_POISON) {
			poison_count++;
		} else {
			poison_count = 0;
			poison_high = sp;
		}
		sp -= sizeof(unsigned long);
	}
	return poison_high;
}

static __always_inline void __stackleak_erase(bool on_task_stack)
{
	struct task_struct *t = current;
	const unsigned long low = stack_low(), high = stack_high();
	unsigned long lowest = t->lowest_stack;

	/* A task that never recorded a point (or a stale one) starts at its frame. */
	if (lowest < low || lowest > high)
		lowest = high;
	unsigned long erase_low = find_top_of_poison(low, lowest);
	unsigned long erase_high = on_task_stack ? current_sp() : high;

	for (; erase_low < erase_high; erase_low += sizeof(unsigned long))
		*(volatile unsigned long *)erase_low = (unsigned long)STACKLEAK_POISON;

	t->lowest_stack = high;
}

extern "C" void stackleak_erase_on_task_stack(void)
{
	__stackleak_erase(true);
}

extern "C" void stackleak_erase_off_task_stack(void)
{
	__stackleak_erase(false);
}

extern "C" void stackleak_erase(void)
{
	/* On the task stack when the distance from its top to the stack pointer is below its size. */
	if (current_top_of_stack() - current_sp() < THREAD_SIZE)
		__stackleak_erase(true);
	else
		__stackleak_erase(false);
}
