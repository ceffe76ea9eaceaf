/* Notifier chains: callbacks called in priority order when an event happens. */
#ifndef _VATOK_NOTIFIER_H
#define _VATOK_NOTIFIER_H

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

#endif
