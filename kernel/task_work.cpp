/*
 * Task work: a lock-free LIFO list of callbacks per task, headed by
 * task_works. Anyone may push; only the task itself takes the list, with
 * one exchange of the head. When an exiting task finds its list empty it
 * closes it with a marker, after which additions fail.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/spinlock.h>
#include <vatok/task_work.h>


/* The end marker of a task that has finished its exit-time work; never run. */
static struct callback_head work_exited;

static inline struct callback_head *load_head(struct task_struct *task)
{
	return __atomic_load_n(&task->task_works, __ATOMIC_ACQUIRE);
}

static inline bool cmpxchg_link(struct callback_head **link, struct callback_head **old, struct callback_head *nv)
{
	return __atomic_compare_exchange_n(link, old, nv, false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE);
}

static inline bool test_and_set_flag(struct task_struct *task, int bit)
{
	return __atomic_fetch_or(&task->thread_info.flags, 1UL << bit, __ATOMIC_SEQ_CST) & (1UL << bit);
}

int task_work_add(struct task_struct *task, struct callback_head *work, enum task_work_notify_mode notify)
{
	struct callback_head *head = load_head(task);

	do {
		if (unlikely(head == &work_exited))
			return -ESRCH;
		work->next = head;
	} while (!cmpxchg_link(&task->task_works, &head, work));

	switch (notify) {
	case TWA_NONE:
		break;
	case TWA_RESUME:
		if (!test_and_set_flag(task, TIF_NOTIFY_RESUME))
			kick_process(task);
		break;
	case TWA_SIGNAL:
		if (!test_and_set_flag(task, TIF_NOTIFY_SIGNAL) && !wake_up_state(task, TASK_INTERRUPTIBLE))
			kick_process(task);
		break;
	case TWA_SIGNAL_NO_IPI:
		if (!test_and_set_flag(task, TIF_NOTIFY_SIGNAL))
			wake_up_state(task, TASK_INTERRUPTIBLE);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	return 0;
}

struct callback_head *task_work_cancel_match(struct task_struct *task,
					     bool (*match)(struct callback_head *, void *data), void *data)
{
	struct callback_head **pprev = &task->task_works;
	struct callback_head *work;
	unsigned long flags;

	if (!load_head(task))
		return nullptr;

	/*
	 * The runner takes the whole list with one exchange of the head, which
	 * fails if we changed it; an inner entry is safe because the runner
	 * waits for pi_lock before it walks what it took.
	 */
	raw_spin_lock_irqsave(&task->pi_lock, flags);
	work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
	while (work) {
		if (!match(work, data)) {
			pprev = &work->next;
			work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
		} else if (cmpxchg_link(pprev, &work, work->next)) {
			break;
		}
		/* A failed exchange left the link's new value in work: look again from there. */
	}
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
	return work;
}

static bool task_work_func_match(struct callback_head *cb, void *data)
{
	return cb->func == (void (*)(struct callback_head *))data;
}

struct callback_head *task_work_cancel(struct task_struct *task, void (*func)(struct callback_head *))
{
	return task_work_cancel_match(task, task_work_func_match, (void *)func);
}

void task_work_run(void)
{
	struct task_struct *task = get_current();
	struct callback_head *work, *head, *next;

	for (;;) {
		/* Take everything queued; an exiting task with nothing left closes its list. */
		work = load_head(task);
		if (unlikely(work == &work_exited))
			return;
		do {
			head = nullptr;
			if (!work) {
				if (task->flags & PF_EXITING)
					head = &work_exited;
				else
					break;
			}
		} while (!cmpxchg_link(&task->task_works, &work, head));

		if (!work)
			break;
		/* Wait out a cancel that may still be unlinking an entry we just took. */
		raw_spin_lock_irq(&task->pi_lock);
		raw_spin_unlock_irq(&task->pi_lock);

		do {
			next = work->next;
			work->func(work);
			work = next;
			cond_resched();
		} while (work);
	}
}
