/*
 * Completions: a count of "done" events that tasks sleep on. The
 * implementation belongs to the scheduler.
 */
#ifndef _VATOK_COMPLETION_H
#define _VATOK_COMPLETION_H

#include <vatok/swait.h>
#include <vatok/wait.h>

struct completion {
	unsigned int done;
	struct swait_queue_head wait;
};

#define COMPLETION_INITIALIZER(work) { 0, __SWAIT_QUEUE_HEAD_INITIALIZER((work).wait) }
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)

/* done at this value means complete_all() was called: every wait succeeds. */
#define COMPLETION_ALL_DONE (~0u)

void init_completion(struct completion *x);
/* Rearms a completion for another round (count back to zero). */
static inline void reinit_completion(struct completion *x)
{
	x->done = 0;
}
void complete(struct completion *x);
void complete_all(struct completion *x);
void wait_for_completion(struct completion *x);
/*
 * Sleeps until completed, a fatal signal or the timeout (in ticks): the
 * remaining ticks (at least 1) when completed, 0 on timeout, -ERESTARTSYS
 * when a fatal signal arrived.
 */
long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);
/* Sleeps until completed or a fatal signal: 0 or -ERESTARTSYS. */
int wait_for_completion_killable(struct completion *x);
/* 0 on timeout, else the ticks left (at least 1). */
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
void wait_for_completion_io(struct completion *x);
unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_interruptible(struct completion *x);
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_state(struct completion *x, unsigned int state);
/* Consume a signal without sleeping: false when none was there. */
bool try_wait_for_completion(struct completion *x);
/* A wait would not block; consumes nothing. */
bool completion_done(struct completion *x);

#endif
