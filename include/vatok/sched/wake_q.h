/*
 * Wake queues: tasks to wake collected while a lock is held and woken
 * after it is released. A head lives on one thread's stack; a task sits on
 * at most one queue at a time.
 */
#ifndef _VATOK_SCHED_WAKE_Q_H
#define _VATOK_SCHED_WAKE_Q_H

#include <vatok/sched/task.h>

struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};

#define WAKE_Q_TAIL ((struct wake_q_node *)0x01)

#define DEFINE_WAKE_Q(name) struct wake_q_head name = { WAKE_Q_TAIL, &name.first }

static inline void wake_q_init(struct wake_q_head *head)
{
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
}

static inline bool wake_q_empty(struct wake_q_head *head)
{
	return head->first == WAKE_Q_TAIL;
}

/* Queue task and take a reference; nothing if it is already on some queue. */
void wake_q_add(struct wake_q_head *head, struct task_struct *task);
/* The same for a caller that hands over its own reference. */
void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task);
/* Wake every queued task in order and drop the references; the head is not reset. */
void wake_up_q(struct wake_q_head *head);

#endif /* _VATOK_SCHED_WAKE_Q_H */
