/*
 * Timer queue: a time-ordered set on a cached red-black tree, with the
 * earliest timer read in O(1). Users hold their own lock.
 */
#ifndef _VATOK_TIMERQUEUE_H
#define _VATOK_TIMERQUEUE_H

#include <vatok/rbtree.h>

#ifndef _VATOK_KTIME_T
#define _VATOK_KTIME_T
typedef s64 ktime_t;
#endif

struct timerqueue_node {
	struct rb_node node;
	ktime_t expires;
};

struct timerqueue_head {
	struct rb_root_cached rb_root;
};

bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node);
bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node);
struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node);

static inline struct timerqueue_node *timerqueue_getnext(struct timerqueue_head *head)
{
	struct rb_node *leftmost = rb_first_cached(&head->rb_root);

	return leftmost ? rb_entry(leftmost, struct timerqueue_node, node) : nullptr;
}

static inline void timerqueue_init(struct timerqueue_node *node)
{
	RB_CLEAR_NODE(&node->node);
}

static inline bool timerqueue_node_queued(struct timerqueue_node *node)
{
	return !RB_EMPTY_NODE(&node->node);
}

static inline void timerqueue_init_head(struct timerqueue_head *head)
{
	head->rb_root = RB_ROOT_CACHED;
}

#endif /* _VATOK_TIMERQUEUE_H */
