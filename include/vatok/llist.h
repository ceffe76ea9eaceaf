/*
 * Lock-less singly linked lists: any number of producers push with
 * compare-and-exchange, from any context; one consumer at a time pops the
 * first node or takes the whole chain with one exchange.
 */
#ifndef _VATOK_LLIST_H
#define _VATOK_LLIST_H

#include <vatok/atomic.h>
#include <vatok/kernel.h>

struct llist_node {
	struct llist_node *next;
};

struct llist_head {
	struct llist_node *first;
};

#define LLIST_HEAD_INIT(name) { nullptr }
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

static inline void init_llist_head(struct llist_head *list)
{
	list->first = nullptr;
}

static inline bool llist_empty(const struct llist_head *head)
{
	return READ_ONCE(head->first) == nullptr;
}

#define llist_entry(ptr, type, member) container_of(ptr, type, member)

bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last, struct llist_head *head);
struct llist_node *llist_del_first(struct llist_head *head);
struct llist_node *llist_reverse_order(struct llist_node *head);

static inline bool llist_add(struct llist_node *node, struct llist_head *head)
{
	return llist_add_batch(node, node, head);
}

/* Take the whole chain; safe against concurrent adders. */
static inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return xchg(&head->first, (struct llist_node *)nullptr);
}

#endif /* _VATOK_LLIST_H */
