/*
 * Notifier chains: priority-ordered lists of callbacks that one part of the
 * kernel calls to tell others about an event. The four kinds differ only
 * in how registration, removal and the walk are protected: atomic chains
 * (walked in any context under RCU, changed under a spinlock), blocking
 * chains (a reader-writer semaphore), raw chains (the owner serialises) and
 * SRCU chains (walkers may sleep, writers wait for them on removal).
 */
#ifndef _VATOK_NOTIFIER_H
#define _VATOK_NOTIFIER_H

#include <vatok/mutex.h>
#include <vatok/rwsem.h>
#include <vatok/spinlock_types.h>
#include <vatok/srcu.h>

#define NOTIFY_DONE 0x0000	/* not interested */
#define NOTIFY_OK 0x0001	/* handled */
#define NOTIFY_STOP_MASK 0x8000	/* end the walk here */
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority;			/* higher runs earlier */
};

struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block *head;
};

struct blocking_notifier_head {
	struct rw_semaphore rwsem;
	struct notifier_block *head;
};

struct raw_notifier_head {
	struct notifier_block *head;
};

struct srcu_notifier_head {
	struct mutex mutex;
	struct srcu_struct srcu;
	struct notifier_block *head;
};

#define ATOMIC_NOTIFIER_HEAD(name) \
	struct atomic_notifier_head name = { __SPIN_LOCK_UNLOCKED((name).lock), nullptr }
#define BLOCKING_NOTIFIER_HEAD(name) \
	struct blocking_notifier_head name = { __RWSEM_INITIALIZER((name).rwsem), nullptr }
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = { nullptr }

#define ATOMIC_INIT_NOTIFIER_HEAD(name)               \
	do {                                          \
		spin_lock_init(&(name)->lock);        \
		(name)->head = nullptr;               \
	} while (0)
#define BLOCKING_INIT_NOTIFIER_HEAD(name)             \
	do {                                          \
		init_rwsem(&(name)->rwsem);           \
		(name)->head = nullptr;               \
	} while (0)
#define RAW_INIT_NOTIFIER_HEAD(name) ((name)->head = nullptr)

/* An error number as a callback result that stops the walk, and back. */
static inline int notifier_from_errno(int err)
{
	if (err)
		return NOTIFY_STOP_MASK | (NOTIFY_OK - err);
	return NOTIFY_OK;
}

static inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

/* Register: 0, -EEXIST when the block is already on the chain, -EBUSY for a taken priority (unique forms). */
[[nodiscard]] int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
[[nodiscard]] int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh,
							     struct notifier_block *nb);
[[nodiscard]] int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
[[nodiscard]] int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh,
							       struct notifier_block *nb);
[[nodiscard]] int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
[[nodiscard]] int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_block *nb);

/* Unregister: 0 or -ENOENT. The atomic and SRCU forms wait for walkers that may still see the block. */
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_block *nb);

/* Walks: the result of the last callback called (0 when none ran). */
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v);

/*
 * Robust walks: when a callback stops the walk with val_up, every callback
 * that ran before it is called again with val_down, in chain order.
 */
int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v);
int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up, unsigned long val_down,
				   void *v);

/* Sets up the mutex, the SRCU domain and an empty chain; must run before first use. */
void srcu_init_notifier_head(struct srcu_notifier_head *nh);
void srcu_cleanup_notifier_head(struct srcu_notifier_head *nh);

#endif /* _VATOK_NOTIFIER_H */
