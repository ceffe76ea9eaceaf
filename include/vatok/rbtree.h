/*
 * Intrusive red-black trees. The user embeds a struct rb_node in its own
 * object, walks down with its own comparison, links the new node at the
 * leaf it found (rb_link_node) and lets rb_insert_color rebalance. The
 * colour lives in bit 0 of the parent word, so a node is three words and
 * must be at least 4-byte aligned. Nothing here allocates or locks:
 * writers are serialised by the user; every child pointer is written with
 * one store in an order that never shows a concurrent reader a cycle.
 */
#ifndef _VATOK_RBTREE_H
#define _VATOK_RBTREE_H

#include <vatok/compiler.h>
#include <vatok/kernel.h>
#include <vatok/rcupdate.h>
#include <vatok/types.h>

struct rb_node {
	unsigned long __rb_parent_color;
	struct rb_node *rb_right;
	struct rb_node *rb_left;
} __attribute__((aligned(sizeof(long))));

struct rb_root {
	struct rb_node *rb_node;
};

struct rb_root_cached {
	struct rb_root rb_root;
	struct rb_node *rb_leftmost;
};

#define RB_ROOT (struct rb_root){ nullptr }
#define RB_ROOT_CACHED (struct rb_root_cached){ { nullptr }, nullptr }

#define rb_parent(r) ((struct rb_node *)((r)->__rb_parent_color & ~3UL))
#define rb_entry(ptr, type, member) container_of(ptr, type, member)
#define rb_entry_safe(ptr, type, member)                          \
	({                                                        \
		typeof(ptr) ____ptr = (ptr);                      \
		____ptr ? rb_entry(____ptr, type, member) : nullptr; \
	})

#define RB_EMPTY_ROOT(root) (READ_ONCE((root)->rb_node) == nullptr)
/* A node not in any tree points at itself. */
#define RB_EMPTY_NODE(node) ((node)->__rb_parent_color == (unsigned long)(node))
#define RB_CLEAR_NODE(node) ((node)->__rb_parent_color = (unsigned long)(node))

#define rb_first_cached(root) (root)->rb_leftmost

void rb_insert_color(struct rb_node *node, struct rb_root *root);
void rb_erase(struct rb_node *node, struct rb_root *root);

struct rb_node *rb_next(const struct rb_node *node);
struct rb_node *rb_prev(const struct rb_node *node);
struct rb_node *rb_first(const struct rb_root *root);
struct rb_node *rb_last(const struct rb_root *root);

struct rb_node *rb_first_postorder(const struct rb_root *root);
struct rb_node *rb_next_postorder(const struct rb_node *node);

void rb_replace_node(struct rb_node *victim, struct rb_node *newn, struct rb_root *root);
void rb_replace_node_rcu(struct rb_node *victim, struct rb_node *newn, struct rb_root *root);

static inline void rb_link_node(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	*rb_link = node;
}

static inline void rb_link_node_rcu(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	rcu_assign_pointer(*rb_link, node);
}

static inline void rb_insert_color_cached(struct rb_node *node, struct rb_root_cached *root, bool leftmost)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_color(node, &root->rb_root);
}

static inline struct rb_node *rb_erase_cached(struct rb_node *node, struct rb_root_cached *root)
{
	struct rb_node *leftmost = nullptr;

	if (root->rb_leftmost == node)
		leftmost = root->rb_leftmost = rb_next(node);
	rb_erase(node, &root->rb_root);
	return leftmost;
}

/*
 * Insert in the order given by less(); equal keys go after the existing
 * ones. Returns the node when it became the leftmost, else NULL.
 */
static __always_inline struct rb_node *rb_add_cached(struct rb_node *node, struct rb_root_cached *tree,
						     bool (*less)(struct rb_node *, const struct rb_node *))
{
	struct rb_node **link = &tree->rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		if (less(node, parent)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(node, parent, link);
	rb_insert_color_cached(node, tree, leftmost);
	return leftmost ? node : nullptr;
}

#endif /* _VATOK_RBTREE_H */
