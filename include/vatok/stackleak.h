/*
 * Kernel-stack erasing: on every return to user mode the part of the task
 * stack that the kernel used since the last return is overwritten with a
 * poison value, so no data of one system call stays readable on the stack
 * for the next.
 */
#ifndef _VATOK_STACKLEAK_H
#define _VATOK_STACKLEAK_H

#define STACKLEAK_POISON (-0xBEEFL)
#define STACKLEAK_SEARCH_DEPTH 128

#ifndef __ASSEMBLER__
struct task_struct;

/* A new task has used nothing yet: its lowest point is its register frame. */
void stackleak_task_init(struct task_struct *t);
/* Records how deep the stack went; called from functions with large frames. */
extern "C" void stackleak_track_stack(void);
/* From the exit path; erases up to the stack pointer on the task stack, else up to the frame. */
extern "C" void stackleak_erase(void);
extern "C" void stackleak_erase_on_task_stack(void);
extern "C" void stackleak_erase_off_task_stack(void);
#endif

#endif /* _VATOK_STACKLEAK_H */
