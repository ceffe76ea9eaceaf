/*
 * The register switch between two tasks and the first code of a new one.
 * TASK_threadsp is where the saved kernel stack pointer sits in the task
 * record; the C++ side checks it against the record's layout.
 */
#ifndef _ASM_X86_SWITCH_TO_H
#define _ASM_X86_SWITCH_TO_H

#define TASK_threadsp 1536

#ifndef __ASSEMBLER__
struct task_struct;

/*
 * Saves the callee-saved registers on prev's stack, switches to next's
 * stack and returns, in next's context, the task that ran before it.
 * Interrupts are off.
 */
extern "C" struct task_struct *__switch_to_asm(struct task_struct *prev, struct task_struct *next);
extern "C" struct task_struct *__switch_to(struct task_struct *prev, struct task_struct *next);

/* Where a new task's first switch returns to. */
extern "C" void ret_from_fork_asm(void);
extern "C" void ret_from_fork(struct task_struct *prev, int (*fn)(void *), void *fn_arg);

#define switch_to(prev, next, last) ((last) = __switch_to_asm((prev), (next)))
#endif

#endif /* _ASM_X86_SWITCH_TO_H */
