/*
 * Work-queue events: an item queued (with the queue's name, the CPU asked
 * for, 8192 for any, and the CPU of the chosen pool, -1 for an unbound
 * one), an item becoming active, and the start and end of its function.
 * The tracing core attaches probes to them; until it exists they cost
 * nothing.
 */
#ifndef _VATOK_TRACE_EVENTS_WORKQUEUE_H
#define _VATOK_TRACE_EVENTS_WORKQUEUE_H

#include <vatok/compiler.h>

struct work_struct;
struct pool_workqueue;

static __always_inline void trace_workqueue_queue_work(int req_cpu, struct pool_workqueue *pwq,
						       struct work_struct *work)
{
	(void)req_cpu;
	(void)pwq;
	(void)work;
}

static __always_inline void trace_workqueue_activate_work(struct work_struct *work)
{
	(void)work;
}

static __always_inline void trace_workqueue_execute_start(struct work_struct *work)
{
	(void)work;
}

static __always_inline void trace_workqueue_execute_end(struct work_struct *work, void (*function)(struct work_struct *))
{
	(void)work;
	(void)function;
}

#endif /* _VATOK_TRACE_EVENTS_WORKQUEUE_H */
