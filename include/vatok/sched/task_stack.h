/*
 * A task's kernel stack as other code may hold on to it: a reference
 * keeps the stack, and the register frame at its top, readable while the
 * task exits. The stacks themselves belong to process management.
 */
#ifndef _VATOK_SCHED_TASK_STACK_H
#define _VATOK_SCHED_TASK_STACK_H

struct task_struct;
struct pt_regs;

/* A reference on the task's stack, unless the stack is already gone (the task exited): the stack, or NULL. */
void *try_get_task_stack(struct task_struct *tsk);
/* Drops a reference; the last one after exit frees the stack. */
void put_task_stack(struct task_struct *tsk);

/*
 * The register frame saved at the top of the task's kernel stack on every
 * entry from user mode, or NULL when the task has none. The caller holds a
 * stack reference.
 */
struct pt_regs *task_pt_regs(struct task_struct *tsk);

#endif /* _VATOK_SCHED_TASK_STACK_H */
