/*
 * The link that starts every request queued to another CPU's function-call
 * list: cross-CPU calls and irq_work items share one queue and so one node.
 */
#ifndef _VATOK_SMP_TYPES_H
#define _VATOK_SMP_TYPES_H

#include <vatok/atomic.h>
#include <vatok/llist.h>
#include <vatok/types.h>

struct __call_single_node {
	struct llist_node llist;
	union {
		unsigned int u_flags;
		atomic_t a_flags;
	};
	u16 src, dst;
};

#endif
