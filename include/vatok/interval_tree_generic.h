/*
 * The interval-tree scheme for any node type: an augmented red-black tree
 * ordered by start in which every node also keeps the largest last of its
 * subtree, so that overlap queries prune whole subtrees. INTERVAL_TREE_DEFINE
 * expands the insert, remove and query functions for one node type.
 */
#ifndef _VATOK_INTERVAL_TREE_GENERIC_H
#define _VATOK_INTERVAL_TREE_GENERIC_H

#include <vatok/rbtree_augmented.h>

/* The augment callbacks: the subtree value is the maximum of compute over the subtree. */
#define RB_DECLARE_CALLBACKS_MAX(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBTYPE, RBAUGMENTED, RBCOMPUTE)      \
	static inline bool RBNAME##_compute_max(RBSTRUCT *node, bool exit)                                  \
	{                                                                                                    \
		RBSTRUCT *child;                                                                             \
		RBTYPE max = RBCOMPUTE(node);                                                                \
		if (node->RBFIELD.rb_left) {                                                                 \
			child = rb_entry(node->RBFIELD.rb_left, RBSTRUCT, RBFIELD);                          \
			if (child->RBAUGMENTED > max)                                                        \
				max = child->RBAUGMENTED;                                                    \
		}                                                                                            \
		if (node->RBFIELD.rb_right) {                                                                \
			child = rb_entry(node->RBFIELD.rb_right, RBSTRUCT, RBFIELD);                         \
			if (child->RBAUGMENTED > max)                                                        \
				max = child->RBAUGMENTED;                                                    \
		}                                                                                            \
		if (exit && node->RBAUGMENTED == max)                                                        \
			return true;                                                                         \
		node->RBAUGMENTED = max;                                                                     \
		return false;                                                                                \
	}                                                                                                    \
	static inline void RBNAME##_propagate(struct rb_node *rb, struct rb_node *stop)                      \
	{                                                                                                    \
		while (rb != stop) {                                                                         \
			RBSTRUCT *node = rb_entry(rb, RBSTRUCT, RBFIELD);                                    \
			if (RBNAME##_compute_max(node, true))                                                \
				break;                                                                       \
			rb = rb_parent(&node->RBFIELD);                                                      \
		}                                                                                            \
	}                                                                                                    \
	static inline void RBNAME##_copy(struct rb_node *rb_old, struct rb_node *rb_new)                     \
	{                                                                                                    \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                                         \
		RBSTRUCT *newn = rb_entry(rb_new, RBSTRUCT, RBFIELD);                                        \
		newn->RBAUGMENTED = old->RBAUGMENTED;                                                        \
	}                                                                                                    \
	static void RBNAME##_rotate(struct rb_node *rb_old, struct rb_node *rb_new)                          \
	{                                                                                                    \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                                         \
		RBSTRUCT *newn = rb_entry(rb_new, RBSTRUCT, RBFIELD);                                        \
		newn->RBAUGMENTED = old->RBAUGMENTED;                                                        \
		RBNAME##_compute_max(old, false);                                                            \
	}                                                                                                    \
	RBSTATIC const struct rb_augment_callbacks RBNAME = {                                                \
		.propagate = RBNAME##_propagate,                                                             \
		.copy = RBNAME##_copy,                                                                       \
		.rotate = RBNAME##_rotate,                                                                   \
	};

#define INTERVAL_TREE_DEFINE(ITSTRUCT, ITRB, ITTYPE, ITSUBTREE, ITSTART, ITLAST, ITSTATIC, ITPREFIX)            \
	RB_DECLARE_CALLBACKS_MAX(static, ITPREFIX##_augment, ITSTRUCT, ITRB, ITTYPE, ITSUBTREE, ITLAST)         \
                                                                                                                \
	ITSTATIC void ITPREFIX##_insert(ITSTRUCT *node, struct rb_root_cached *root)                            \
	{                                                                                                       \
		struct rb_node **link = &root->rb_root.rb_node, *rb_parent = nullptr;                           \
		ITTYPE start = ITSTART(node), last = ITLAST(node);                                              \
		ITSTRUCT *parent;                                                                               \
		bool leftmost = true;                                                                           \
                                                                                                                \
		while (*link) {                                                                                 \
			rb_parent = *link;                                                                      \
			parent = rb_entry(rb_parent, ITSTRUCT, ITRB);                                           \
			if (parent->ITSUBTREE < last)                                                           \
				parent->ITSUBTREE = last;                                                       \
			if (start < ITSTART(parent)) {                                                          \
				link = &parent->ITRB.rb_left;                                                   \
			} else {                                                                                \
				link = &parent->ITRB.rb_right;                                                  \
				leftmost = false;                                                               \
			}                                                                                       \
		}                                                                                               \
		node->ITSUBTREE = last;                                                                         \
		rb_link_node(&node->ITRB, rb_parent, link);                                                     \
		rb_insert_augmented_cached(&node->ITRB, root, leftmost, &ITPREFIX##_augment);                   \
	}                                                                                                       \
                                                                                                                \
	ITSTATIC void ITPREFIX##_remove(ITSTRUCT *node, struct rb_root_cached *root)                            \
	{                                                                                                       \
		rb_erase_augmented_cached(&node->ITRB, root, &ITPREFIX##_augment);                              \
	}                                                                                                       \
                                                                                                                \
	/* The overlapping node with the smallest start in the subtree of node, or NULL. */                    \
	static ITSTRUCT *ITPREFIX##_subtree_search(ITSTRUCT *node, ITTYPE start, ITTYPE last)                   \
	{                                                                                                       \
		while (true) {                                                                                  \
			if (node->ITRB.rb_left) {                                                               \
				ITSTRUCT *left = rb_entry(node->ITRB.rb_left, ITSTRUCT, ITRB);                  \
				if (start <= left->ITSUBTREE) {                                                 \
					node = left;                                                            \
					continue;                                                               \
				}                                                                               \
			}                                                                                       \
			if (ITSTART(node) <= last) {                                                            \
				if (start <= ITLAST(node))                                                      \
					return node;                                                            \
				if (node->ITRB.rb_right) {                                                      \
					node = rb_entry(node->ITRB.rb_right, ITSTRUCT, ITRB);                   \
					if (start <= node->ITSUBTREE)                                           \
						continue;                                                       \
				}                                                                               \
			}                                                                                       \
			return nullptr;                                                                         \
		}                                                                                               \
	}                                                                                                       \
                                                                                                                \
	ITSTATIC ITSTRUCT *ITPREFIX##_iter_first(struct rb_root_cached *root, ITTYPE start, ITTYPE last)        \
	{                                                                                                       \
		ITSTRUCT *node, *leftmost;                                                                      \
                                                                                                                \
		if (!root->rb_root.rb_node)                                                                     \
			return nullptr;                                                                         \
		node = rb_entry(root->rb_root.rb_node, ITSTRUCT, ITRB);                                         \
		if (node->ITSUBTREE < start)                                                                    \
			return nullptr;                                                                         \
		leftmost = rb_entry(root->rb_leftmost, ITSTRUCT, ITRB);                                         \
		if (ITSTART(leftmost) > last)                                                                   \
			return nullptr;                                                                         \
		return ITPREFIX##_subtree_search(node, start, last);                                            \
	}                                                                                                       \
                                                                                                                \
	ITSTATIC ITSTRUCT *ITPREFIX##_iter_next(ITSTRUCT *node, ITTYPE start, ITTYPE last)                      \
	{                                                                                                       \
		struct rb_node *rb = node->ITRB.rb_right, *prev;                                                \
                                                                                                                \
		while (true) {                                                                                  \
			if (rb) {                                                                               \
				ITSTRUCT *right = rb_entry(rb, ITSTRUCT, ITRB);                                 \
				if (start <= right->ITSUBTREE)                                                  \
					return ITPREFIX##_subtree_search(right, start, last);                   \
			}                                                                                       \
			do {                                                                                    \
				rb = rb_parent(&node->ITRB);                                                    \
				if (!rb)                                                                        \
					return nullptr;                                                         \
				prev = &node->ITRB;                                                             \
				node = rb_entry(rb, ITSTRUCT, ITRB);                                            \
				rb = node->ITRB.rb_right;                                                       \
			} while (prev == rb);                                                                   \
			if (last < ITSTART(node))                                                               \
				return nullptr;                                                                 \
			else if (start <= ITLAST(node))                                                         \
				return node;                                                                    \
		}                                                                                               \
	}

#endif /* _VATOK_INTERVAL_TREE_GENERIC_H */
