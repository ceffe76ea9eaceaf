/* Notifier chains: callbacks called in priority order when an event happens. */
#ifndef _VATOK_NOTIFIER_H
#define _VATOK_NOTIFIER_H

#include <vatok/rwsem.h>

#define NOTIFY_DONE 0x0000	/* not interested */
#define NOTIFY_OK 0x0001	/* handled */
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority;
};

/*
 * A chain whose callbacks run in process context and may sleep; a
 * reader-writer semaphore orders registration against calls. The chain
 * code belongs to the notifier core.
 */
struct blocking_notifier_head {
	struct rw_semaphore rwsem;
	struct notifier_block *head;
};

#define BLOCKING_NOTIFIER_HEAD(name) \
	struct blocking_notifier_head name = { __RWSEM_INITIALIZER((name).rwsem), nullptr }

#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
/* Calls each block in priority order until one answers with NOTIFY_STOP_MASK set; the last answer. */
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);

#endif
