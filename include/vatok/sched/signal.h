/* What other code asks of a task's pending signals; signals belong to the process core. */
#ifndef _VATOK_SCHED_SIGNAL_H
#define _VATOK_SCHED_SIGNAL_H

#include <vatok/sched.h>

/* A SIGKILL (or a group exit) is pending for the task. */
bool fatal_signal_pending(struct task_struct *p);
/* Any signal is pending for the task. */
bool signal_pending(struct task_struct *p);

/*
 * A sleep in state would be broken now: any signal ends an interruptible
 * sleep, only a fatal one a killable sleep.
 */
static inline bool signal_pending_state(unsigned int state, struct task_struct *p)
{
	if ((state & 0x0001) && signal_pending(p))
		return true;
	return (state & 0x0100) && fatal_signal_pending(p);
}

#endif
