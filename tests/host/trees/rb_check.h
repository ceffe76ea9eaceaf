/*
 * Structural checks of red-black trees shared by the tree tests and the
 * fuzz targets: colours, black heights, parent links, and the interval
 * tree's cached subtree maxima. Each returns "" when sound.
 */
#ifndef _TESTS_TREES_RB_CHECK_H
#define _TESTS_TREES_RB_CHECK_H

#include <vatok/interval_tree.h>
#include <vatok/rbtree_augmented.h>

namespace rb_test {

/* Colours, black heights and parent links; returns the black height or -1. */
inline int check_rb(struct rb_node *n, struct rb_node *parent, std::string &err)
{
	if (!n)
		return 1;
	if (rb_parent(n) != parent)
		return err = "bad parent link", -1;
	if (n->__rb_parent_color & 2)
		return err = "bit 1 of the parent word set", -1;
	if (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) || (n->rb_right && rb_is_red(n->rb_right))))
		return err = "red node with a red child", -1;
	int l = check_rb(n->rb_left, n, err), r = check_rb(n->rb_right, n, err);
	if (l < 0 || r < 0)
		return -1;
	if (l != r)
		return err = "black heights differ", -1;
	return l + (rb_is_black(n) ? 1 : 0);
}

inline std::string check_tree(struct rb_root *root)
{
	std::string err;
	if (root->rb_node && !rb_is_black(root->rb_node))
		return "red root";
	check_rb(root->rb_node, nullptr, err);
	return err;
}

/* Every interval node's __subtree_last is the largest last below it. */
inline unsigned long check_subtree_last(struct rb_node *n, std::string &err)
{
	if (!n)
		return 0;
	auto *it = rb_entry(n, struct interval_tree_node, rb);
	unsigned long m = std::max({ it->last, check_subtree_last(n->rb_left, err), check_subtree_last(n->rb_right, err) });
	if (m != it->__subtree_last)
		err = "stale __subtree_last";
	return m;
}

} // namespace rb_test

#endif
