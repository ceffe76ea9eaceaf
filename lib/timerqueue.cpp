/* Timer queue: insertion by expiry (equal times after existing ones) and removal. */
#include <vatok/bug.h>
#include <vatok/timerqueue.h>

static inline bool __timerqueue_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, struct timerqueue_node, node)->expires <
	       rb_entry(b, struct timerqueue_node, node)->expires;
}

/* Returns true when the node became the earliest timer. */
bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	/* A queued node would be linked twice: warn and leave the tree alone. */
	if (WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node)))
		return false;
	return rb_add_cached(&node->node, &head->rb_root, __timerqueue_less);
}

/* Returns true while the queue still holds timers. */
bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	/* Erasing a node that is not queued would rewrite its stale neighbours. */
	if (WARN_ON_ONCE(RB_EMPTY_NODE(&node->node)))
		return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
	rb_erase_cached(&node->node, &head->rb_root);
	RB_CLEAR_NODE(&node->node);
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	struct rb_node *next;

	if (!node)
		return nullptr;
	next = rb_next(&node->node);
	if (!next)
		return nullptr;
	return container_of(next, struct timerqueue_node, node);
}
