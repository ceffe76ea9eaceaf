/*
 * Klists: doubly linked lists whose members are reference counted, so an
 * iteration can go on while members are removed. An iterator holds a
 * reference on its current node; a deleted node is only marked dead and
 * stays linked, invisible to iterators, until its last reference goes.
 */
#ifndef _VATOK_KLIST_H
#define _VATOK_KLIST_H

#include <vatok/kref.h>
#include <vatok/list.h>
#include <vatok/spinlock.h>

struct klist_node;

struct klist {
	spinlock_t k_lock;
	struct list_head k_list;
	/* Called when a node is added, and after its last reference is gone. */
	void (*get)(struct klist_node *);
	void (*put)(struct klist_node *);
} __aligned(sizeof(void *));

#define KLIST_INIT(_name, _get, _put)                                                   \
	{ .k_lock = __SPIN_LOCK_UNLOCKED(_name.k_lock), .k_list = LIST_HEAD_INIT(_name.k_list), \
	  .get = _get, .put = _put }

#define DEFINE_KLIST(_name, _get, _put) struct klist _name = KLIST_INIT(_name, _get, _put)

void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *));

struct klist_node {
	/* The owning klist, bit 0 the dead mark; NULL once released. */
	void *n_klist;
	struct list_head n_node;
	struct kref n_ref;
};

void klist_add_tail(struct klist_node *n, struct klist *k);
void klist_add_head(struct klist_node *n, struct klist *k);
void klist_add_behind(struct klist_node *n, struct klist_node *pos);
void klist_add_before(struct klist_node *n, struct klist_node *pos);

void klist_del(struct klist_node *n);
/* Delete, then sleep until the last holder has let go. May sleep. */
void klist_remove(struct klist_node *n);

[[nodiscard]] int klist_node_attached(struct klist_node *n);

struct klist_iter {
	struct klist *i_klist;
	struct klist_node *i_cur;
};

void klist_iter_init(struct klist *k, struct klist_iter *i);
void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n);
void klist_iter_exit(struct klist_iter *i);
struct klist_node *klist_prev(struct klist_iter *i);
struct klist_node *klist_next(struct klist_iter *i);

#endif /* _VATOK_KLIST_H */
