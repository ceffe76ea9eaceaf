/*
 * Task work: callbacks a task runs itself, in process context, on its
 * way back to user mode or when it exits. Entries are embedded in the
 * caller's objects; adding never locks or allocates.
 */
#ifndef _VATOK_TASK_WORK_H
#define _VATOK_TASK_WORK_H

#include <vatok/types.h>

struct task_struct;

enum task_work_notify_mode {
	TWA_NONE = 0,
	TWA_RESUME = 1,
	TWA_SIGNAL = 2,
	TWA_SIGNAL_NO_IPI = 3,
};

static inline void init_task_work(struct callback_head *twork, void (*func)(struct callback_head *))
{
	twork->func = func;
}

/* Queue work for task: 0, or -ESRCH once task has run its exit-time work. Any context. */
[[nodiscard]] int task_work_add(struct task_struct *task, struct callback_head *twork,
				enum task_work_notify_mode mode);
/* Remove and return the most recently queued entry match accepts, or null. Not from interrupts. */
struct callback_head *task_work_cancel_match(struct task_struct *task,
					     bool (*match)(struct callback_head *, void *data), void *data);
/* The same for the most recent entry with callback func. */
struct callback_head *task_work_cancel(struct task_struct *task, void (*func)(struct callback_head *));
/* Run the current task's work, newest first, until none is left. May sleep. */
void task_work_run(void);

static inline void exit_task_work(struct task_struct *task)
{
	task_work_run();
}

#endif /* _VATOK_TASK_WORK_H */
