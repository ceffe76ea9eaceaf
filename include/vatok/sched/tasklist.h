/*
 * Walking the live tasks: the list headed by init_task, changed under the
 * task-list lock and read under RCU. A task taken off the list keeps its
 * forward link until a grace period has passed, so a walker standing on it
 * can go on; pid_alive says whether it still belongs to the list.
 */
#ifndef _VATOK_SCHED_TASKLIST_H
#define _VATOK_SCHED_TASKLIST_H

#include <vatok/list.h>
#include <vatok/poison.h>
#include <vatok/sched/task.h>

/* Under rcu_read_lock: every thread of every process. */
#define for_each_process_thread(p)                                                                   \
	for (p = list_entry(__atomic_load_n(&init_task.tasks.next, __ATOMIC_ACQUIRE), struct task_struct, \
			    tasks);                                                                  \
	     &p->tasks != &init_task.tasks;                                                          \
	     p = list_entry(__atomic_load_n(&p->tasks.next, __ATOMIC_ACQUIRE), struct task_struct, tasks))

/* Whether p is still on the task list (it has not been reaped). */
static inline bool pid_alive(const struct task_struct *p)
{
	return __atomic_load_n(&p->tasks.prev, __ATOMIC_RELAXED) != (struct list_head *)LIST_POISON2;
}

#endif /* _VATOK_SCHED_TASKLIST_H */
