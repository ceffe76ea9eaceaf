/* The one-letter form of a task's state, as task dumps print it. */
#ifndef _VATOK_SCHED_TASK_STATE_H
#define _VATOK_SCHED_TASK_STATE_H

#include <vatok/sched/task.h>
#include <vatok/wait.h>

#define TASK_REPORT 0x7f
/* The idle state's own report index, one above the reportable bits. */
#define TASK_REPORT_IDLE (TASK_REPORT + 1)
#define TASK_REPORT_MAX (TASK_REPORT_IDLE << 1)

/* Index into "RSDTtXZPI": the highest reportable state bit plus one, 0 for running. */
static inline unsigned int __task_state_index(unsigned int tsk_state, unsigned int tsk_exit_state)
{
	unsigned int state = (tsk_state | tsk_exit_state) & TASK_REPORT;

	/* An idle-style sleeper is not load and is told apart from a D sleeper. */
	if ((tsk_state & TASK_IDLE) == TASK_IDLE)
		state = TASK_REPORT_IDLE;
	/* Waiting for a sleeping real-time lock reports as an uninterruptible sleep. */
	if (tsk_state == TASK_RTLOCK_WAIT)
		state = TASK_UNINTERRUPTIBLE;

	return state ? 32 - (unsigned int)__builtin_clz(state) : 0;
}

static inline char task_index_to_char(unsigned int state)
{
	static const char state_char[] = "RSDTtXZPI";

	return state < sizeof(state_char) - 1 ? state_char[state] : '?';
}

static inline char task_state_to_char(struct task_struct *tsk)
{
	return task_index_to_char(__task_state_index(READ_ONCE(tsk->__state), (unsigned int)tsk->exit_state));
}

#endif /* _VATOK_SCHED_TASK_STATE_H */
