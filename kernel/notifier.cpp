/*
 * Notifier chains. One sorted singly linked list per chain, highest
 * priority first, equal priorities in registration order. Insertion sets
 * the new block's link before publishing it and removal only relinks the
 * predecessor, so a walker that takes no lock (atomic chains under RCU,
 * SRCU chains under their domain) always sees a well-formed list; a
 * removed block may be reused only after the grace period the unregister
 * functions wait for.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kallsyms.h>
#include <vatok/notifier.h>
#include <vatok/rcupdate.h>
#include <vatok/spinlock.h>

/*
 * Shared by every kind: insert in priority order, refusing a second copy of
 * the block. The whole chain is searched for it first: a block whose
 * priority was changed after its first registration would otherwise be
 * linked in front of itself, and the chain would become a cycle.
 */
static int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n, bool unique_priority)
{
	for (struct notifier_block *b = *nl; b; b = b->next) {
		if (unlikely(b == n)) {
			WARN(1, "notifier callback %ps already registered", n->notifier_call);
			return -EEXIST;
		}
	}
	while (*nl) {
		if (n->priority > (*nl)->priority)
			break;
		if (n->priority == (*nl)->priority && unique_priority)
			return -EBUSY;
		nl = &((*nl)->next);
	}
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	return 0;
}

static int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n)
{
	while (*nl) {
		if (*nl == n) {
			rcu_assign_pointer(*nl, n->next);
			return 0;
		}
		nl = &((*nl)->next);
	}
	return -ENOENT;
}

/*
 * The walk shared by every call function. nr_to_call limits how many
 * callbacks run (-1: all); nr_calls, when given, counts those that ran.
 * The successor is read before each call so that a callback may remove
 * its own block. Must not be probed: trap handlers walk the die chain.
 */
static int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call,
			       int *nr_calls)
{
	int ret = NOTIFY_DONE;
	struct notifier_block *nb, *next_nb;

	nb = rcu_dereference_raw(*nl);

	while (nb && nr_to_call) {
		next_nb = rcu_dereference_raw(nb->next);

		if (unlikely(!func_ptr_is_kernel_text((void *)nb->notifier_call))) {
			WARN(1, "Invalid notifier called!");
			nb = next_nb;
			continue;
		}

		ret = nb->notifier_call(nb, val, v);

		if (nr_calls)
			(*nr_calls)++;

		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

/*
 * Forward walk with val_up; if a callback stops it, every callback that ran
 * before that one is told val_down, in chain order.
 */
static int notifier_call_chain_robust(struct notifier_block **nl, unsigned long val_up, unsigned long val_down,
				      void *v)
{
	int ret, nr = 0;

	ret = notifier_call_chain(nl, val_up, v, -1, &nr);
	if (ret & NOTIFY_STOP_MASK)
		notifier_call_chain(nl, val_down, v, nr - 1, nullptr);

	return ret;
}

/* Atomic chains: writers take the spinlock with interrupts off, walkers only RCU. */

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	spin_guard_irqsave g(&nh->lock);
	return notifier_chain_register(&nh->head, n, false);
}

int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	spin_guard_irqsave g(&nh->lock);
	return notifier_chain_register(&nh->head, n, true);
}

/* May sleep: waits for a grace period (also when the block was not found). */
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	int ret;

	{
		spin_guard_irqsave g(&nh->lock);
		ret = notifier_chain_unregister(&nh->head, n);
	}
	synchronize_rcu();
	return ret;
}

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	rcu_read_guard g;
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh)
{
	return !rcu_access_pointer(nh->head);
}

/*
 * Blocking chains: the semaphore orders registration against walks. While
 * the system is still booting only one thread runs, and the lock is not
 * taken (the semaphore may not work yet).
 */

static int blocking_register(struct blocking_notifier_head *nh, struct notifier_block *n, bool unique_priority)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_register(&nh->head, n, unique_priority);

	rwsem_write_guard g(&nh->rwsem);
	return notifier_chain_register(&nh->head, n, unique_priority);
}

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	return blocking_register(nh, n, false);
}

int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	return blocking_register(nh, n, true);
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_unregister(&nh->head, n);

	rwsem_write_guard g(&nh->rwsem);
	return notifier_chain_unregister(&nh->head, n);
}

/* An empty chain is walked without the semaphore, so early callers never touch it. */
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	if (!rcu_access_pointer(nh->head))
		return NOTIFY_DONE;

	rwsem_read_guard g(&nh->rwsem);
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v)
{
	if (!rcu_access_pointer(nh->head))
		return NOTIFY_DONE;

	rwsem_read_guard g(&nh->rwsem);
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

/* Raw chains: no protection; the owner serialises writers against walkers. */

int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_register(&nh->head, n, false);
}

int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up, unsigned long val_down,
				   void *v)
{
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

/* SRCU chains: writers serialise on the mutex, walkers may sleep inside the domain. */

int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_block *n)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_register(&nh->head, n, false);

	mutex_guard g(&nh->mutex);
	return notifier_chain_register(&nh->head, n, false);
}

/* May sleep: after dropping the mutex, waits for walkers that may still see the block. */
int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_block *n)
{
	int ret;

	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_unregister(&nh->head, n);

	{
		mutex_guard g(&nh->mutex);
		ret = notifier_chain_unregister(&nh->head, n);
	}
	synchronize_srcu(&nh->srcu);
	return ret;
}

int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v)
{
	int ret, idx;

	idx = srcu_read_lock(&nh->srcu);
	ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	srcu_read_unlock(&nh->srcu, idx);
	return ret;
}

/*
 * A head whose domain could not be set up would let walkers run with no
 * grace period to protect them; such a head is never handed out.
 */
void srcu_init_notifier_head(struct srcu_notifier_head *nh)
{
	mutex_init(&nh->mutex);
	BUG_ON(init_srcu_struct(&nh->srcu) < 0);
	nh->head = nullptr;
}

void srcu_cleanup_notifier_head(struct srcu_notifier_head *nh)
{
	cleanup_srcu_struct(&nh->srcu);
}
