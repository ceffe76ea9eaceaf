/*
 * Simple wait queues: a raw spinlock and a FIFO of sleeping tasks. A
 * wake-up wakes the first task and unlinks it; waking all of them drops
 * the lock between two wake-ups so that interrupts stay off briefly.
 */
#include <vatok/errno.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/swait.h>

#include "sched.h"

void __init_swait_queue_head(struct swait_queue_head *q, const char *name, struct lock_class_key *key)
{
	raw_spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

void swake_up_locked(struct swait_queue_head *q)
{
	struct swait_queue *curr;

	if (list_empty(&q->task_list))
		return;
	curr = list_first_entry(&q->task_list, struct swait_queue, task_list);
	wake_up_process(curr->task);
	list_del_init(&curr->task_list);
}

void swake_up_all_locked(struct swait_queue_head *q)
{
	while (!list_empty(&q->task_list))
		swake_up_locked(q);
}

void swake_up_one(struct swait_queue_head *q)
{
	raw_spin_guard_irqsave g(&q->lock);

	swake_up_locked(q);
}

void swake_up_all(struct swait_queue_head *q)
{
	struct swait_queue *curr;
	unsigned long flags;
	LIST_HEAD(tmp);

	raw_spin_lock_irqsave(&q->lock, flags);
	list_splice_init(&q->task_list, &tmp);
	while (!list_empty(&tmp)) {
		curr = list_first_entry(&tmp, struct swait_queue, task_list);
		wake_up_state(curr->task, TASK_NORMAL);
		list_del_init(&curr->task_list);
		if (list_empty(&tmp))
			break;
		raw_spin_unlock_irqrestore(&q->lock, flags);
		raw_spin_lock_irqsave(&q->lock, flags);
	}
	raw_spin_unlock_irqrestore(&q->lock, flags);
}

void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	wait->task = get_current();
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
}

void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	raw_spin_guard_irqsave g(&q->lock);

	__prepare_to_swait(q, wait);
	set_current_state((unsigned int)state);
}

long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	struct task_struct *curr = get_current();
	raw_spin_guard_irqsave g(&q->lock);

	if (signal_pending_state((unsigned int)state, curr)) {
		list_del_init(&wait->task_list);
		return -ERESTARTSYS;
	}
	__prepare_to_swait(q, wait);
	set_current_state((unsigned int)state);
	return 0;
}

void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}

void finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty_careful(&wait->task_list)) {
		raw_spin_guard_irqsave g(&q->lock);

		list_del_init(&wait->task_list);
	}
}
