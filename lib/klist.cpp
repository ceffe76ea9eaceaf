/*
 * Klists: reference-counted list members that survive removal while an
 * iterator still stands on them.
 *
 * A node's owner pointer carries the dead mark in bit 0. Deleting a node
 * marks it dead and drops the list's own reference; the node stays
 * linked (iterators step over it) until the last reference is dropped,
 * which unlinks it, wakes anyone waiting in klist_remove() and clears
 * the owner. The owner's put callback always runs without k_lock.
 */
#include <vatok/bug.h>
#include <vatok/kernel.h>
#include <vatok/klist.h>
#include <vatok/sched.h>

static constexpr unsigned long KNODE_DEAD = 1UL;
static_assert(alignof(struct klist) >= 2, "the dead mark lives in bit 0 of the owner pointer");

static struct klist *knode_klist(struct klist_node *knode)
{
	return (struct klist *)((unsigned long)knode->n_klist & ~KNODE_DEAD);
}

static bool knode_dead(struct klist_node *knode)
{
	return (unsigned long)knode->n_klist & KNODE_DEAD;
}

static void knode_set_klist(struct klist_node *knode, struct klist *klist)
{
	knode->n_klist = klist;
	/* No node starts its life dead. */
	WARN_ON(knode_dead(knode));
}

static void knode_kill(struct klist_node *knode)
{
	/* A node is killed once. */
	WARN_ON(knode_dead(knode));
	knode->n_klist = (void *)((unsigned long)knode->n_klist | KNODE_DEAD);
}

void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}

static void klist_node_init(struct klist *k, struct klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	kref_init(&n->n_ref);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

void klist_add_head(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add(&n->n_node, &k->k_list);
}

void klist_add_tail(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
}

void klist_add_behind(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add(&n->n_node, &pos->n_node);
}

void klist_add_before(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add_tail(&n->n_node, &pos->n_node);
}

/* A task sleeping in klist_remove() until its node is released. */
struct klist_waiter {
	struct list_head list;
	struct klist_node *node;
	struct task_struct *process;
	int woken;
};

static DEFINE_SPINLOCK(klist_remove_lock);
static LIST_HEAD(klist_remove_waiters);

/* The last reference is gone; called with the owner's k_lock held. */
static void klist_release(struct kref *kref)
{
	struct klist_node *n = container_of(kref, struct klist_node, n_ref);
	struct klist_waiter *waiter, *tmp;

	WARN_ON(!knode_dead(n));
	list_del(&n->n_node);
	{
		spin_guard g(&klist_remove_lock);
		list_for_each_entry_safe(waiter, tmp, &klist_remove_waiters, list) {
			if (waiter->node != n)
				continue;
			list_del(&waiter->list);
			WRITE_ONCE(waiter->woken, 1);
			smp_mb();
			/*
			 * The waiter may see woken and leave before this call,
			 * but it then takes klist_remove_lock before returning,
			 * so its record and task are still valid here.
			 */
			wake_up_process(waiter->process);
		}
	}
	knode_set_klist(n, nullptr);
}

/* Drop a reference; true when it was the last. Caller holds k_lock. */
static bool klist_dec_and_del(struct klist_node *n)
{
	return kref_put(&n->n_ref, klist_release);
}

static void klist_put(struct klist_node *n, bool kill)
{
	struct klist *k = knode_klist(n);
	void (*put)(struct klist_node *) = k->put;

	{
		spin_guard g(&k->k_lock);
		if (kill)
			knode_kill(n);
		if (!klist_dec_and_del(n))
			put = nullptr;
	}
	if (put)
		put(n);
}

void klist_del(struct klist_node *n)
{
	klist_put(n, true);
}

void klist_remove(struct klist_node *n)
{
	struct klist_waiter waiter;

	waiter.node = n;
	waiter.process = current;
	waiter.woken = 0;
	{
		spin_guard g(&klist_remove_lock);
		list_add(&waiter.list, &klist_remove_waiters);
	}

	klist_del(n);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(waiter.woken))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	/*
	 * The releaser wakes us while holding klist_remove_lock and may still
	 * be reading this record: wait until it has let go before the record
	 * leaves the stack.
	 */
	spin_guard g(&klist_remove_lock);
}

int klist_node_attached(struct klist_node *n)
{
	return READ_ONCE(n->n_klist) != nullptr;
}

void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n)
{
	i->i_klist = k;
	i->i_cur = nullptr;
	if (n && kref_get_unless_zero(&n->n_ref))
		i->i_cur = n;
}

void klist_iter_init(struct klist *k, struct klist_iter *i)
{
	klist_iter_init_node(k, i, nullptr);
}

void klist_iter_exit(struct klist_iter *i)
{
	if (i->i_cur) {
		klist_put(i->i_cur, false);
		i->i_cur = nullptr;
	}
}

static struct klist_node *to_klist_node(struct list_head *n)
{
	return container_of(n, struct klist_node, n_node);
}

/*
 * One step of an iteration in either direction. The reference on the old
 * current node is dropped under k_lock (it may be the last: the node is
 * released and put runs after unlocking); dead nodes are stepped over.
 */
static struct klist_node *klist_step(struct klist_iter *i, bool forward)
{
	void (*put)(struct klist_node *) = i->i_klist->put;
	struct klist_node *last = i->i_cur;
	struct klist_node *found = nullptr;
	struct list_head *head = &i->i_klist->k_list;
	struct list_head *pos;

	spin_guard_irqsave g(&i->i_klist->k_lock);
	if (last) {
		pos = forward ? last->n_node.next : last->n_node.prev;
		if (!klist_dec_and_del(last))
			put = nullptr;
	} else {
		pos = forward ? head->next : head->prev;
	}

	i->i_cur = nullptr;
	while (pos != head) {
		struct klist_node *n = to_klist_node(pos);

		if (!knode_dead(n)) {
			kref_get(&n->n_ref);
			found = n;
			break;
		}
		pos = forward ? pos->next : pos->prev;
	}
	i->i_cur = found;
	g.unlock();

	if (put && last)
		put(last);
	return found;
}

struct klist_node *klist_next(struct klist_iter *i)
{
	return klist_step(i, true);
}

struct klist_node *klist_prev(struct klist_iter *i)
{
	return klist_step(i, false);
}
