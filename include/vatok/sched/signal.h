/* What other code asks of a task's pending signals; signals belong to the process core. */
#ifndef _VATOK_SCHED_SIGNAL_H
#define _VATOK_SCHED_SIGNAL_H

#include <vatok/sched.h>

/* A SIGKILL (or a group exit) is pending for the task. */
bool fatal_signal_pending(struct task_struct *p);
/* Any signal is pending for the task. */
bool signal_pending(struct task_struct *p);

#endif
