/*
 * Maple tree writes that do not fit in one leaf: splitting an overflowing
 * leaf upward (pushing into a sibling with room when one exists), merging
 * an under-full node with a neighbour, and spanning stores that combine the
 * two edge leaves of a write and drop everything between them. New nodes
 * are built aside, replaced nodes are marked dead before the new subtree is
 * published with one store, and they are freed only after that (after a
 * grace period in RCU mode).
 */
#include "maple_tree_internal.h"

/* Nodes created by one rebuild, so that their children can be adopted after publishing. */
#define MAST_MAX_NEW (3 * MAPLE_HEIGHT_LEVELS + 3)

struct maple_subtree_state {
	struct ma_state *orig_l;
	struct ma_state *orig_r;
	struct ma_state *l;
	struct ma_state *m;
	struct ma_state *r;
	struct ma_topiary *free;
	struct ma_topiary *destroy;
	struct maple_big_node *bn;
	unsigned char nr_new;
	struct maple_enode *new_nodes[MAST_MAX_NEW];
};

static inline void mast_init(struct maple_subtree_state *mast)
{
	memset(mast, 0, sizeof(*mast));
}

static inline struct maple_enode *mas_new_ma_node(struct ma_state *mas, struct maple_subtree_state *mast,
						  enum maple_type type)
{
	struct maple_enode *enode = mt_mk_node(mas_pop_node(mas), type);

	if (!ma_is_leaf(type)) {
		BUG_ON(mast->nr_new >= MAST_MAX_NEW);
		mast->new_nodes[mast->nr_new++] = enode;
	}
	return enode;
}

/* Mark a node dead and queue it; a node already dead is already queued somewhere. */
static inline void mat_add(struct ma_topiary *mat, struct maple_enode *dead_enode)
{
	if (mte_dead_node(dead_enode))
		return;
	mte_set_node_dead(dead_enode);
	mte_to_mat(dead_enode)->next = nullptr;
	if (!mat->tail) {
		mat->tail = mat->head = dead_enode;
		return;
	}
	mte_to_mat(mat->tail)->next = dead_enode;
	mat->tail = dead_enode;
}

static void mas_mat_free(struct ma_state *mas, struct ma_topiary *mat)
{
	struct maple_enode *next;

	while (mat->head) {
		next = mte_to_mat(mat->head)->next;
		mas_free(mas, mat->head);
		mat->head = next;
	}
}

static void mas_mat_destroy(struct ma_state *mas, struct ma_topiary *mat)
{
	struct maple_enode *next;

	while (mat->head) {
		next = mte_to_mat(mat->head)->next;
		mte_destroy_walk(mat->head, mat->mtree);
		mat->head = next;
	}
}

/* Copy slots mas_start..mas_end of the state's node into the big node at mab_start. */
static void mas_mab_cp(struct ma_state *mas, unsigned char mas_start, unsigned char mas_end,
		       struct maple_big_node *b_node, unsigned char mab_start)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, mt);
	void __rcu **slots;
	int i = mas_start, j = mab_start;
	unsigned char piv_end;

	if (!i) {
		b_node->pivot[j] = pivots[i++];
		if (unlikely(i > mas_end))
			goto complete;
		j++;
	}

	piv_end = min(mas_end, mt_pivots[mt]);
	for (; i < piv_end; i++, j++) {
		b_node->pivot[j] = pivots[i];
		if (unlikely(!b_node->pivot[j]))
			break;
		if (unlikely(mas->max == b_node->pivot[j]))
			goto complete;
	}

	if (likely(i <= mas_end))
		b_node->pivot[j] = mas_safe_pivot(mas, pivots, i, mt);

complete:
	b_node->b_end = ++j;
	j -= mab_start;
	slots = ma_slots(node, mt);
	memcpy(b_node->slot + mab_start, slots + mas_start, sizeof(void *) * j);
	if (!ma_is_leaf(mt) && mt_is_alloc(mas->tree))
		memcpy(b_node->gap + mab_start, ma_gaps(node, mt) + mas_start, sizeof(unsigned long) * j);
}

/* Copy big-node offsets mab_start..mab_end into the state's (new) node. */
static void mab_mas_cp(struct maple_big_node *b_node, unsigned char mab_start, unsigned char mab_end,
		       struct ma_state *mas, bool new_max)
{
	int i, j = 0;
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node *node = mte_to_node(mas->node);
	void __rcu **slots = ma_slots(node, mt);
	unsigned long *pivots = ma_pivots(node, mt);
	unsigned char end;

	if (mab_end - mab_start > mt_pivots[mt])
		mab_end--;

	if (!pivots[mt_pivots[mt] - 1])
		slots[mt_pivots[mt]] = nullptr;

	i = mab_start;
	do {
		if (j < mt_pivots[mt])
			pivots[j] = b_node->pivot[i];
		j++;
		i++;
	} while (i <= mab_end && likely(b_node->pivot[i]));

	memcpy(slots, b_node->slot + mab_start, sizeof(void *) * (i - mab_start));

	if (new_max)
		mas->max = b_node->pivot[i - 1];

	end = j - 1;
	if (likely(!ma_is_leaf(mt) && mt_is_alloc(mas->tree))) {
		unsigned long max_gap = 0;
		unsigned char offset = MAPLE_ARANGE64_META_MAX;
		unsigned long *gaps = ma_gaps(node, mt);

		do {
			gaps[--j] = b_node->gap[--i];
			if (gaps[j] > max_gap) {
				offset = j;
				max_gap = gaps[j];
			}
		} while (j);
		ma_set_meta(node, mt, offset, end);
	} else {
		mas_leaf_set_meta(mas, node, pivots, mt, end);
	}
}

static inline void mab_shift_right(struct maple_big_node *b_node, unsigned char shift)
{
	unsigned long size = b_node->b_end * sizeof(unsigned long);

	memmove(b_node->pivot + shift, b_node->pivot, size);
	memmove(b_node->slot + shift, b_node->slot, size);
	if (b_node->type == maple_arange_64)
		memmove(b_node->gap + shift, b_node->gap, size);
}

static inline void mab_set_b_end(struct maple_big_node *b_node, struct ma_state *mas, void *entry)
{
	if (!entry)
		return;
	b_node->slot[b_node->b_end] = (struct maple_enode *)entry;
	if (mt_is_alloc(mas->tree))
		b_node->gap[b_node->b_end] = mas_max_gap(mas);
	b_node->pivot[b_node->b_end++] = mas->max;
}

/* Assemble the leaf with the write applied into the big node; b_end ends at the last offset used. */
static void mas_store_b_node(struct ma_wr_state *wr_mas, struct maple_big_node *b_node, unsigned char offset_end)
{
	unsigned char slot, b_end = 0;
	unsigned long piv;
	struct ma_state *mas = wr_mas->mas;

	b_node->type = wr_mas->type;
	slot = mas->offset;
	if (slot) {
		mas_mab_cp(mas, 0, slot - 1, b_node, 0);
		b_end = b_node->b_end;
		piv = b_node->pivot[b_end - 1];
	} else {
		piv = mas->min - 1;
	}

	if (piv + 1 < mas->index) {
		/* The new range starts inside the old one. */
		b_node->slot[b_end] = (struct maple_enode *)wr_mas->content;
		b_node->pivot[b_end++] = mas->index - 1;
	}

	mas->offset = b_end;
	b_node->slot[b_end] = (struct maple_enode *)wr_mas->entry;
	b_node->pivot[b_end] = mas->last;

	if (mas->last >= mas->max)
		goto b_end;

	/* The new range ends inside an old one: keep its tail. */
	piv = mas_logical_pivot(mas, wr_mas->pivots, offset_end, wr_mas->type);
	if (piv > mas->last) {
		if (piv == ULONG_MAX)
			mas_bulk_rebalance(mas, b_node->b_end, wr_mas->type);
		if (offset_end != slot)
			wr_mas->content = mas_slot_locked(mas, wr_mas->slots, offset_end);
		b_node->slot[++b_end] = (struct maple_enode *)wr_mas->content;
		b_node->pivot[b_end] = piv;
	}

	slot = offset_end + 1;
	if (slot > wr_mas->node_end)
		goto b_end;

	mas_mab_cp(mas, slot, wr_mas->node_end + 1, b_node, ++b_end);
	b_node->b_end--;
	return;

b_end:
	b_node->b_end = b_end;
}

bool mas_prev_sibling(struct ma_state *mas)
{
	unsigned int p_slot = mte_parent_slot(mas->node);

	if (mte_is_root(mas->node))
		return false;
	if (!p_slot)
		return false;
	mas_ascend(mas);
	mas->offset = p_slot - 1;
	mas_descend(mas);
	return true;
}

bool mas_next_sibling(struct ma_state *mas)
{
	struct ma_state parent = *mas;

	if (mte_is_root(mas->node))
		return false;
	mas_ascend(&parent);
	parent.offset = mte_parent_slot(mas->node) + 1;
	if (parent.offset > mas_data_end(&parent))
		return false;
	*mas = parent;
	mas_descend(mas);
	return true;
}

/* A node must not end on a NULL slot (the rightmost leaf excepted): move the split off one. */
static inline int mab_no_null_split(struct maple_big_node *b_node, unsigned char split, unsigned char slot_count)
{
	if (!b_node->slot[split]) {
		if (split < slot_count - 1 && (b_node->b_end - split) > mt_min_slots[b_node->type])
			split++;
		else
			split--;
	}
	return split;
}

static inline bool mab_middle_node(struct maple_big_node *b_node, int split, unsigned char slot_count)
{
	unsigned char size = b_node->b_end;

	if (size >= slot_count * 2)
		return true;
	if (!b_node->slot[split] && size >= slot_count * 2 - 1)
		return true;
	return false;
}

static int mab_calc_split(struct ma_state *mas, struct maple_big_node *bn, unsigned char *mid_split,
			  unsigned long min)
{
	unsigned char b_end = bn->b_end;
	int split = b_end / 2;
	unsigned char slot_min, slot_count = mt_slots[bn->type];

	if (unlikely(mas->mas_flags & MAS_FLAG_BULK)) {
		/* In-order loading: fill the left node as far as the right one allows. */
		*mid_split = 0;
		split = b_end - mt_min_slots[bn->type];
		if (!ma_is_leaf(bn->type))
			return split;
		mas->mas_flags |= MAS_FLAG_REBALANCE;
		if (!bn->slot[split])
			split--;
		return split;
	}

	if (unlikely(mab_middle_node(bn, split, slot_count))) {
		split = b_end / 3;
		*mid_split = split * 2;
	} else {
		slot_min = mt_min_slots[bn->type];
		*mid_split = 0;
		/* Keep densely numbered ranges together unless a node would become deficient. */
		while ((bn->pivot[split] - min) < (unsigned long)(slot_count - 1) && split < slot_count - 1 &&
		       b_end - split > slot_min)
			split++;
	}

	split = mab_no_null_split(bn, split, slot_count);
	if (unlikely(*mid_split))
		*mid_split = mab_no_null_split(bn, *mid_split, slot_count);
	return split;
}

/*
 * Publish a rebuilt subtree: the replaced nodes are all dead already, so
 * after the barrier one store makes the new top reachable; then the
 * children of every new node learn their parent and the old nodes are freed.
 */
static void mas_wmb_replace(struct ma_state *mas, struct maple_subtree_state *mast, struct ma_topiary *free,
			    struct ma_topiary *destroy)
{
	smp_wmb();
	mas_replace(mas, true);

	/* Re-parent the children of the new nodes, top level first. */
	for (int i = mast->nr_new - 1; i >= 0; i--) {
		struct maple_enode *enode = mast->new_nodes[i];
		struct maple_node *node = mte_to_node(enode);
		enum maple_type type = mte_node_type(enode);
		void __rcu **slots = ma_slots(node, type);

		for (unsigned char off = 0; off < mt_slots[type]; off++) {
			struct maple_enode *child = (struct maple_enode *)slots[off];

			/* Unused slots are NULL, or the metadata word in a node's last slot. */
			if (!((unsigned long)child & ~MAPLE_NODE_MASK))
				break;
			mte_set_parent(child, enode, off);
		}
	}

	mas_mat_free(mas, free);
	if (destroy)
		mas_mat_destroy(mas, destroy);
	if (mte_is_leaf(mas->node))
		return;
	mas_update_gap(mas);
}

static inline void mas_set_split_parent(struct ma_state *mas, struct maple_enode *left, struct maple_enode *right,
					unsigned char *slot, unsigned char split)
{
	if (mas_is_none(mas))
		return;
	if (*slot <= split)
		mte_set_parent(mas->node, left, *slot);
	else if (right)
		mte_set_parent(mas->node, right, *slot - split - 1);
	(*slot)++;
}

/* Split the big node into the new left and right nodes of this level. */
static void mast_split_data(struct maple_subtree_state *mast, struct ma_state *mas, unsigned char split)
{
	unsigned char p_slot;

	mab_mas_cp(mast->bn, 0, split, mast->l, true);
	ma_pivots(mte_to_node(mast->r->node), mte_node_type(mast->r->node))[0] = mast->r->max;
	mab_mas_cp(mast->bn, split + 1, mast->bn->b_end, mast->r, false);
	mast->l->offset = mte_parent_slot(mas->node);
	mast->l->max = mast->bn->pivot[split];
	mast->r->min = mast->l->max + 1;
	if (mte_is_leaf(mas->node))
		return;

	p_slot = mast->orig_l->offset;
	mas_set_split_parent(mast->orig_l, mast->l->node, mast->r->node, &p_slot, split);
	mas_set_split_parent(mast->orig_r, mast->l->node, mast->r->node, &p_slot, split);
}

/* Rebuild the parent level's content with the new left and right nodes in place of skip old children. */
static void mast_fill_bnode(struct maple_subtree_state *mast, struct ma_state *mas, unsigned char skip)
{
	bool cp = true;
	struct maple_enode *old = mas->node;
	unsigned char split;

	memset(mast->bn, 0, sizeof(*mast->bn));
	if (mte_is_root(mas->node)) {
		cp = false;
	} else {
		mas_ascend(mas);
		mat_add(mast->free, old);
	}

	if (cp && mast->l->offset)
		mas_mab_cp(mas, 0, mast->l->offset - 1, mast->bn, 0);

	split = mast->bn->b_end;
	mab_set_b_end(mast->bn, mast->l, mast->l->node);
	mast->r->offset = mast->bn->b_end;
	mab_set_b_end(mast->bn, mast->r, mast->r->node);
	if (mast->bn->pivot[mast->bn->b_end - 1] == mas->max)
		cp = false;

	if (cp)
		mas_mab_cp(mas, split + skip, mt_slot_count(mas->node) - 1, mast->bn, mast->bn->b_end);

	mast->bn->b_end--;
	mast->bn->type = mte_node_type(mas->node);
}

/* The content now fits in one node: it becomes the parent of this level's new nodes. */
static void mas_split_final_node(struct maple_subtree_state *mast, struct ma_state *mas, int height)
{
	struct maple_enode *ancestor;

	if (mte_is_root(mas->node)) {
		mast->bn->type = mt_is_alloc(mas->tree) ? maple_arange_64 : maple_range_64;
		mas->depth = height;
	}
	ancestor = mas_new_ma_node(mas, mast, mast->bn->type);
	mte_set_parent(mast->l->node, ancestor, mast->l->offset);
	mte_set_parent(mast->r->node, ancestor, mast->r->offset);
	mte_to_node(ancestor)->parent = mas_mn(mas)->parent;

	mast->l->node = ancestor;
	mab_mas_cp(mast->bn, 0, mt_slots[mast->bn->type] - 1, mast->l, true);
	mas->offset = mast->bn->b_end - 1;
}

/* Try to stop the split here by sharing the content with a sibling that has room. */
static bool mas_push_data(struct ma_state *mas, int height, struct maple_subtree_state *mast, bool left)
{
	unsigned char slot_total = mast->bn->b_end;
	unsigned char end, space, split;
	struct ma_state tmp_mas = *mas;

	tmp_mas.depth = mast->l->depth;
	if (left && !mas_prev_sibling(&tmp_mas))
		return false;
	if (!left && !mas_next_sibling(&tmp_mas))
		return false;

	end = mas_data_end(&tmp_mas);
	slot_total += end;
	space = 2 * mt_slot_count(mas->node) - 2;
	if (ma_is_leaf(mast->bn->type))
		space--;
	if (mas->max == ULONG_MAX)
		space--;
	if (slot_total >= space)
		return false;

	mast->bn->b_end++;
	if (left) {
		mab_shift_right(mast->bn, end + 1);
		mas_mab_cp(&tmp_mas, 0, end, mast->bn, 0);
	} else {
		mas_mab_cp(&tmp_mas, 0, end, mast->bn, mast->bn->b_end);
	}
	mast->bn->b_end = slot_total + 1;

	split = mt_slots[mast->bn->type] - 2;
	if (left) {
		mat_add(mast->free, mas->node);
		*mas = tmp_mas;
		tmp_mas.node = mast->l->node;
		*mast->l = tmp_mas;
	} else {
		mat_add(mast->free, tmp_mas.node);
		tmp_mas.node = mast->r->node;
		*mast->r = tmp_mas;
		split = slot_total - split;
	}
	split = mab_no_null_split(mast->bn, split, mt_slots[mast->bn->type]);
	if (left)
		mast->orig_l->offset += end + 1;

	mast_split_data(mast, mas, split);
	mast_fill_bnode(mast, mas, 2);
	mas_split_final_node(mast, mas, height + 1);
	return true;
}

/* Split an overflowing leaf, rippling upward only as far as needed. */
static int mas_split(struct ma_state *mas, struct maple_big_node *b_node)
{
	struct maple_subtree_state mast;
	int height = 0;
	unsigned char mid_split, split = 0;
	struct ma_state l_mas, r_mas, prev_l_mas, prev_r_mas;
	MA_TOPIARY(mat, mas->tree);

	trace_ma_op("mas_split", mas);
	mas->depth = mas_mt_height(mas);
	mas_node_count(mas, 1 + mas->depth * 2);
	if (mas_is_err(mas))
		return 0;

	mast_init(&mast);
	l_mas = r_mas = prev_l_mas = prev_r_mas = *mas;
	prev_l_mas.node = prev_r_mas.node = MAS_NONE;
	mast.l = &l_mas;
	mast.r = &r_mas;
	mast.orig_l = &prev_l_mas;
	mast.orig_r = &prev_r_mas;
	mast.free = &mat;
	mast.bn = b_node;

	while (height++ <= mas->depth) {
		if (mt_slots[b_node->type] > b_node->b_end) {
			mas_split_final_node(&mast, mas, height);
			break;
		}

		l_mas = r_mas = *mas;
		l_mas.node = mas_new_ma_node(mas, &mast, b_node->type);
		r_mas.node = mas_new_ma_node(mas, &mast, b_node->type);
		if (mas_push_data(mas, height, &mast, true))
			break;
		if (mas_push_data(mas, height, &mast, false))
			break;

		split = mab_calc_split(mas, b_node, &mid_split, prev_l_mas.min);
		mast_split_data(&mast, mas, split);
		mast.r->max = mas->max;
		mast_fill_bnode(&mast, mas, 1);
		prev_l_mas = *mast.l;
		prev_r_mas = *mast.r;
	}

	mat_add(mast.free, mas->node);
	mas->node = l_mas.node;
	mas_wmb_replace(mas, &mast, mast.free, nullptr);
	mtree_range_walk(mas);
	return 1;
}

/*
 * Dropping children of an edge node: everything between the two edges is
 * replaced; subtrees already dead were queued when an edge moved.
 */
static void mas_topiary_range(struct ma_state *mas, struct ma_topiary *destroy, int start, int end)
{
	void __rcu **slots = ma_slots(mas_mn(mas), mte_node_type(mas->node));

	for (int offset = start; offset <= end; offset++) {
		struct maple_enode *enode = (struct maple_enode *)slots[offset];

		if (mte_dead_node(enode))
			continue;
		mat_add(destroy, enode);
	}
}

/* The edges moved up one level: queue what lies strictly between the old edges. */
static void mast_topiary(struct maple_subtree_state *mast)
{
	struct ma_state *l = mast->orig_l, *r = mast->orig_r;

	if (l->node == r->node) {
		mas_topiary_range(l, mast->destroy, l->offset + 1, (int)r->offset - 1);
		return;
	}
	mas_topiary_range(l, mast->destroy, l->offset + 1, mas_data_end(l));
	mas_topiary_range(r, mast->destroy, 0, (int)r->offset - 1);
}

/* Move both old edges up a level; the nodes they leave are replaced and queued. */
static void mast_ascend_free(struct maple_subtree_state *mast)
{
	struct maple_enode *left = mast->orig_l->node;
	struct maple_enode *right = mast->orig_r->node;

	mas_ascend(mast->orig_l);
	mas_ascend(mast->orig_r);
	mat_add(mast->free, left);
	if (left != right)
		mat_add(mast->free, right);
	mast->bn->type = mte_node_type(mast->orig_l->node);
}

/*
 * Pull a neighbour into an insufficient level: ascend both edges until one
 * has a further slot, walk down to the neighbour at this level and merge
 * its content. The path the moved edge leaves is queued node by node, with
 * the subtrees beside it that fall between the edges.
 */
static bool mast_spanning_rebalance(struct maple_subtree_state *mast)
{
	struct ma_state r_tmp = *mast->orig_r, l_tmp = *mast->orig_l;
	struct maple_enode *l_path[MAPLE_HEIGHT_LEVELS], *r_path[MAPLE_HEIGHT_LEVELS];
	unsigned char depth = 0, end;
	bool right;

	l_path[0] = l_tmp.node;
	r_path[0] = r_tmp.node;
	do {
		if (mte_is_root(mast->orig_r->node))
			break;
		mas_ascend(mast->orig_r);
		mas_ascend(mast->orig_l);
		depth++;
		l_path[depth] = mast->orig_l->node;
		r_path[depth] = mast->orig_r->node;

		if (mast->orig_r->offset < mas_data_end(mast->orig_r))
			right = true;
		else if (mast->orig_l->offset != 0)
			right = false;
		else
			continue;

		if (right) {
			struct ma_state *r = mast->orig_r;

			r->offset++;
			for (unsigned char d = depth; d; d--) {
				mas_descend(r);
				r->offset = 0;
			}
			/* Queue the abandoned right path below the turning node. */
			for (unsigned char d = 0; d < depth; d++) {
				struct ma_state up;

				if (r_path[d] == l_path[d])
					break;
				up = r_tmp;
				up.node = r_path[d];
				mas_ascend(&up);
				if (r_path[d + 1] != l_path[d + 1] && d + 1 < depth)
					mas_topiary_range(&up, mast->destroy, 0, (int)up.offset - 1);
				mat_add(mast->free, r_path[d]);
			}
			end = mas_data_end(r);
			mas_mab_cp(r, 0, end, mast->bn, mast->bn->b_end);
			r->index = r->last = r->max;
			*mast->orig_l = l_tmp;
		} else {
			struct ma_state *l = mast->orig_l;
			unsigned char shift;

			l->offset--;
			for (unsigned char d = depth; d; d--) {
				mas_descend(l);
				l->offset = mas_data_end(l);
			}
			for (unsigned char d = 0; d < depth; d++) {
				struct ma_state up;

				if (r_path[d] == l_path[d])
					break;
				up = l_tmp;
				up.node = l_path[d];
				mas_ascend(&up);
				if (r_path[d + 1] != l_path[d + 1] && d + 1 < depth)
					mas_topiary_range(&up, mast->destroy, up.offset + 1, mas_data_end(&up));
				mat_add(mast->free, l_path[d]);
			}
			unsigned char count = mast->bn->b_end;

			shift = mas_data_end(l) + 1;
			mab_shift_right(mast->bn, shift);
			mas_mab_cp(l, 0, shift - 1, mast->bn, 0);
			mast->bn->b_end = shift + count;
			/* The new nodes of the level below moved up with the content. */
			if (!mas_is_none(mast->l))
				mast->l->offset += shift;
			if (!mas_is_none(mast->m))
				mast->m->offset += shift;
			if (!mas_is_none(mast->r))
				mast->r->offset += shift;
			l->index = l->last = l->min;
			*mast->orig_r = r_tmp;
		}
		return true;
	} while (true);

	*mast->orig_r = r_tmp;
	*mast->orig_l = l_tmp;
	return false;
}

/* Build 1, 2 or 3 nodes of this level from the big node. */
static unsigned char mas_mab_to_node(struct ma_state *mas, struct maple_subtree_state *mast,
				     struct maple_enode **left, struct maple_enode **right,
				     struct maple_enode **middle, unsigned char *mid_split, unsigned long min)
{
	struct maple_big_node *b_node = mast->bn;
	unsigned char split = 0;
	unsigned char slot_count = mt_slots[b_node->type];

	*left = mas_new_ma_node(mas, mast, b_node->type);
	*right = nullptr;
	*middle = nullptr;
	*mid_split = 0;

	if (b_node->b_end < slot_count) {
		split = b_node->b_end;
	} else {
		split = mab_calc_split(mas, b_node, mid_split, min);
		*right = mas_new_ma_node(mas, mast, b_node->type);
	}
	if (*mid_split)
		*middle = mas_new_ma_node(mas, mast, b_node->type);
	return split;
}

/* Give the new nodes of the level below (l, m, r, at their big-node offsets) their new parents. */
static void mast_set_split_parents(struct maple_subtree_state *mast, struct maple_enode *left,
				   struct maple_enode *middle, struct maple_enode *right, unsigned char split,
				   unsigned char mid_split)
{
	struct ma_state *below[3] = { mast->l, mast->m, mast->r };

	for (int i = 0; i < 3; i++) {
		unsigned char off;

		if (mas_is_none(below[i]) || !below[i]->node)
			continue;
		off = below[i]->offset;
		if (off <= split)
			mte_set_parent(below[i]->node, left, off);
		else if (middle && off <= mid_split)
			mte_set_parent(below[i]->node, middle, off - split - 1);
		else
			mte_set_parent(below[i]->node, right, off - (middle ? mid_split : split) - 1);
	}
}

static void mast_cp_to_nodes(struct maple_subtree_state *mast, struct maple_enode *left,
			     struct maple_enode *middle, struct maple_enode *right, unsigned char split,
			     unsigned char mid_split)
{
	bool new_lmax = true;

	mast->l->node = left;
	mast->m->node = middle ? middle : MAS_NONE;
	mast->r->node = right ? right : MAS_NONE;

	mast->l->min = mast->orig_l->min;
	if (split == mast->bn->b_end) {
		mast->l->max = mast->orig_r->max;
		new_lmax = false;
	}
	mab_mas_cp(mast->bn, 0, split, mast->l, new_lmax);

	if (middle) {
		mab_mas_cp(mast->bn, 1 + split, mid_split, mast->m, true);
		mast->m->min = mast->bn->pivot[split] + 1;
		split = mid_split;
	}

	mast->r->max = mast->orig_r->max;
	if (right) {
		mab_mas_cp(mast->bn, 1 + split, mast->bn->b_end, mast->r, false);
		mast->r->min = mast->bn->pivot[split] + 1;
	}
}

static inline bool mast_sufficient(struct maple_subtree_state *mast)
{
	return mast->bn->b_end > mt_min_slot_count(mast->orig_l->node);
}

static inline bool mast_overflow(struct maple_subtree_state *mast)
{
	return mast->bn->b_end >= mt_slot_count(mast->orig_l->node);
}

/* The new left node covers the whole tree: it becomes the root; free the old levels above it. */
static void mast_new_root(struct maple_subtree_state *mast, struct ma_state *mas)
{
	mas_mn(mast->l)->parent = ma_parent_ptr((void *)((unsigned long)mas->tree | MA_ROOT_PARENT));
	while (!mte_is_root(mast->orig_l->node)) {
		mast_ascend_free(mast);
		mast_topiary(mast);
	}
}

/*
 * Rebuild the tree from the edge leaves up: each level's big node becomes
 * one to three new nodes, which go with the untouched slots beside the
 * edges into the next level's big node. An insufficient level first pulls
 * in a neighbour. count is the number of levels to rebuild.
 */
static int mas_spanning_rebalance(struct ma_state *mas, struct maple_subtree_state *mast, unsigned char count)
{
	unsigned char split, mid_split;
	unsigned char slot = 0;
	struct maple_enode *left = nullptr, *middle = nullptr, *right = nullptr;
	struct ma_state l_mas = *mas, r_mas = *mas, m_mas = *mas;
	MA_TOPIARY(free, mas->tree);
	MA_TOPIARY(destroy, mas->tree);

	mast->l = &l_mas;
	mast->m = &m_mas;
	mast->r = &r_mas;
	mast->free = &free;
	mast->destroy = &destroy;
	l_mas.node = r_mas.node = m_mas.node = MAS_NONE;

	if ((mast->orig_l->min != 0 || mast->orig_r->max != ULONG_MAX) &&
	    unlikely(mast->bn->b_end <= mt_min_slots[mast->bn->type]))
		mast_spanning_rebalance(mast);

	mast->orig_l->depth = 0;
	while (count--) {
		mast->bn->b_end--;
		mast->bn->type = mte_node_type(mast->orig_l->node);
		split = mas_mab_to_node(mas, mast, &left, &right, &middle, &mid_split, mast->orig_l->min);
		mast_set_split_parents(mast, left, middle, right, split, mid_split);
		mast_cp_to_nodes(mast, left, middle, right, split, mid_split);

		memset(mast->bn, 0, sizeof(struct maple_big_node));
		mast->bn->type = mte_node_type(left);
		mast->orig_l->depth++;

		if (mas_is_root_limits(mast->l))
			goto new_root;

		mast_ascend_free(mast);
		/* The parent's slots left of the left edge, the new nodes, then those right of the right edge. */
		if (mast->orig_l->offset)
			mas_mab_cp(mast->orig_l, 0, mast->orig_l->offset - 1, mast->bn, 0);
		l_mas.offset = mast->bn->b_end;
		mab_set_b_end(mast->bn, &l_mas, left);
		m_mas.offset = mast->bn->b_end;
		mab_set_b_end(mast->bn, &m_mas, middle);
		r_mas.offset = mast->bn->b_end;
		mab_set_b_end(mast->bn, &r_mas, right);
		if (mast->bn->pivot[mast->bn->b_end - 1] < mast->orig_r->max)
			mas_mab_cp(mast->orig_r, mast->orig_r->offset + 1, mt_slot_count(mast->orig_r->node),
				   mast->bn, mast->bn->b_end);
		mast_topiary(mast);

		if (mast_sufficient(mast))
			continue;
		if (mast_overflow(mast))
			continue;
		if (mas_is_root_limits(mast->orig_l))
			break;

		mast_spanning_rebalance(mast);
		/* Pulling in a neighbour may need one more level. */
		if (!count)
			count++;
	}

	l_mas.node = mas_new_ma_node(mas, mast, mte_node_type(mast->orig_l->node));
	mast->orig_l->depth++;
	mab_mas_cp(mast->bn, 0, mt_slots[mast->bn->type] - 1, &l_mas, true);
	mte_set_parent(left, l_mas.node, slot);
	if (middle)
		mte_set_parent(middle, l_mas.node, ++slot);
	if (right)
		mte_set_parent(right, l_mas.node, ++slot);

	if (mas_is_root_limits(mast->l)) {
new_root:
		mast_new_root(mast, mas);
	} else {
		mas_mn(&l_mas)->parent = mas_mn(mast->orig_l)->parent;
	}

	mat_add(&free, mast->orig_l->node);
	mas->depth = mast->orig_l->depth;
	l_mas.depth = mas->depth;
	l_mas.alloc = mas->alloc;
	*mas = l_mas;
	mas_wmb_replace(mas, mast, &free, &destroy);
	mtree_range_walk(mas);
	return mast->bn->b_end;
}

/* Merge an under-full node with its right neighbour, or the left one for the last node. */
static int mas_rebalance(struct ma_state *mas, struct maple_big_node *b_node)
{
	char empty_count = mas_mt_height(mas);
	struct maple_subtree_state mast;
	unsigned char shift, b_end = ++b_node->b_end;
	struct ma_state l_mas, r_mas;

	trace_ma_op("mas_rebalance", mas);
	mas_node_count(mas, 1 + empty_count * 3);
	if (mas_is_err(mas))
		return 0;

	mast_init(&mast);
	mast.orig_l = &l_mas;
	mast.orig_r = &r_mas;
	mast.bn = b_node;
	mast.bn->type = mte_node_type(mas->node);

	l_mas = r_mas = *mas;
	if (mas_next_sibling(&r_mas)) {
		mas_mab_cp(&r_mas, 0, mt_slot_count(r_mas.node), b_node, b_end);
		r_mas.last = r_mas.index = r_mas.max;
	} else {
		mas_prev_sibling(&l_mas);
		shift = mas_data_end(&l_mas) + 1;
		mab_shift_right(b_node, shift);
		mas->offset += shift;
		mas_mab_cp(&l_mas, 0, shift - 1, b_node, 0);
		b_node->b_end = shift + b_end;
		l_mas.index = l_mas.last = l_mas.min;
	}
	return mas_spanning_rebalance(mas, &mast, empty_count);
}

static bool mas_reuse_node(struct ma_wr_state *wr_mas, struct maple_big_node *bn, unsigned char end)
{
	if (mt_in_rcu(wr_mas->mas->tree))
		return false;

	if (end > bn->b_end) {
		int clear = mt_slots[wr_mas->type] - bn->b_end;

		memset(wr_mas->slots + bn->b_end, 0, sizeof(void *) * clear--);
		memset(wr_mas->pivots + bn->b_end, 0, sizeof(void *) * clear);
	}
	mab_mas_cp(bn, 0, bn->b_end, wr_mas->mas, false);
	return true;
}

static int mas_commit_b_node(struct ma_wr_state *wr_mas, struct maple_big_node *b_node, unsigned char end)
{
	struct maple_node *node;
	unsigned char b_end = b_node->b_end;
	enum maple_type b_type = b_node->type;

	if (b_end < mt_min_slots[b_type] && !mte_is_root(wr_mas->mas->node) && mas_mt_height(wr_mas->mas) > 1)
		return mas_rebalance(wr_mas->mas, b_node);

	if (b_end >= mt_slots[b_type])
		return mas_split(wr_mas->mas, b_node);

	if (mas_reuse_node(wr_mas, b_node, end))
		goto reuse_node;

	mas_node_count(wr_mas->mas, 1);
	if (mas_is_err(wr_mas->mas))
		return 0;

	node = mas_pop_node(wr_mas->mas);
	node->parent = mas_mn(wr_mas->mas)->parent;
	wr_mas->mas->node = mt_mk_node(node, b_type);
	mab_mas_cp(b_node, 0, b_end, wr_mas->mas, false);
	mas_replace(wr_mas->mas, false);
reuse_node:
	mas_update_gap(wr_mas->mas);
	return 1;
}

void mas_wr_bnode(struct ma_wr_state *wr_mas)
{
	struct maple_big_node b_node;

	trace_ma_write("mas_wr_bnode", wr_mas->mas, 0, wr_mas->entry);
	memset(&b_node, 0, sizeof(struct maple_big_node));
	mas_store_b_node(wr_mas, &b_node, wr_mas->offset_end);
	mas_commit_b_node(wr_mas, &b_node, wr_mas->node_end);
}

/* Writing NULL across nodes: grow the write over the NULL ranges at both edges. */
static void mas_extend_spanning_null(struct ma_wr_state *l_wr_mas, struct ma_wr_state *r_wr_mas)
{
	struct ma_state *r_mas = r_wr_mas->mas;
	struct ma_state *l_mas = l_wr_mas->mas;
	unsigned char l_slot = l_mas->offset;

	if (!l_wr_mas->content)
		l_mas->index = l_wr_mas->r_min;

	if (l_mas->index == l_wr_mas->r_min && l_slot && !mas_slot_locked(l_mas, l_wr_mas->slots, l_slot - 1)) {
		if (l_slot > 1)
			l_mas->index = l_wr_mas->pivots[l_slot - 2] + 1;
		else
			l_mas->index = l_mas->min;
		l_mas->offset = l_slot - 1;
	}

	if (!r_wr_mas->content) {
		if (r_mas->last < r_wr_mas->r_max)
			r_mas->last = r_wr_mas->r_max;
		r_mas->offset++;
	} else if (r_mas->last == r_wr_mas->r_max && r_mas->last < r_mas->max &&
		   !mas_slot_locked(r_mas, r_wr_mas->slots, r_mas->offset + 1)) {
		r_mas->last = mas_safe_pivot(r_mas, r_wr_mas->pivots, r_mas->offset + 1, r_wr_mas->type);
		r_mas->offset++;
	}
}

bool mas_wr_walk_index(struct ma_wr_state *wr_mas);

int mas_wr_spanning_store(struct ma_wr_state *wr_mas)
{
	struct maple_subtree_state mast;
	struct maple_big_node b_node;
	struct ma_state *mas = wr_mas->mas;
	unsigned char height;
	struct ma_state l_mas, r_mas;
	MA_WR_STATE(r_wr_mas, &r_mas, wr_mas->entry);
	MA_WR_STATE(l_wr_mas, &l_mas, wr_mas->entry);

	trace_ma_op("mas_wr_spanning_store", mas);
	if (unlikely(!mas->index && mas->last == ULONG_MAX))
		return mas_new_root(mas, wr_mas->entry);

	height = mas_mt_height(mas);
	mas_node_count(mas, 1 + height * 3);
	if (mas_is_err(mas))
		return 0;

	/* The right edge: the leaf holding the first index after the write. */
	r_mas = *mas;
	if (r_mas.last + 1)
		r_mas.last++;
	r_mas.index = r_mas.last;
	mas_wr_walk_index(&r_wr_mas);
	r_mas.last = r_mas.index = mas->last;

	l_mas = *mas;
	mas_wr_walk_index(&l_wr_mas);

	if (!wr_mas->entry) {
		mas_extend_spanning_null(&l_wr_mas, &r_wr_mas);
		mas->offset = l_mas.offset;
		mas->index = l_mas.index;
		mas->last = l_mas.last = r_mas.last;
	}
	/* A write that runs to ULONG_MAX keeps nothing of the right leaf. */
	if (mas->last == ULONG_MAX)
		r_mas.offset = r_wr_mas.node_end + 1;

	if (!l_mas.index && r_mas.last == ULONG_MAX) {
		mas_set_range(mas, 0, ULONG_MAX);
		return mas_new_root(mas, wr_mas->entry);
	}

	memset(&b_node, 0, sizeof(struct maple_big_node));
	mas_store_b_node(&l_wr_mas, &b_node, l_wr_mas.node_end);
	/*
	 * When the write ends on the maximum of the node where the spanning
	 * walk stopped, the first index after it lies outside that node: the
	 * right-edge walk then stops on the node's own last slot, whose range
	 * the write covers whole. Nothing of such a leaf is kept.
	 */
	if (r_mas.offset <= r_wr_mas.node_end && r_mas.last < r_mas.max)
		mas_mab_cp(&r_mas, r_mas.offset, r_wr_mas.node_end, &b_node, b_node.b_end + 1);
	else
		b_node.b_end++;

	l_mas.index = l_mas.last = mas->index;

	mast_init(&mast);
	mast.bn = &b_node;
	mast.orig_l = &l_mas;
	mast.orig_r = &r_mas;
	return mas_spanning_rebalance(mas, &mast, height + 1);
}

/*
 * End of a bulk load: the last leaf may hold too few entries. Move the
 * upper part of its left sibling into it.
 */
void mas_destroy_rebalance(struct ma_state *mas, unsigned char end)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node reuse, *newnode, *parent, *new_left, *left, *node;
	struct maple_enode *eparent, *old_eparent;
	unsigned char offset, tmp, split = mt_slots[mt] / 2;
	void __rcu **l_slots, **slots;
	unsigned long *l_pivs, *pivs, gap;
	bool in_rcu = mt_in_rcu(mas->tree);
	struct ma_state l_mas = *mas;

	if (!mas_prev_sibling(&l_mas))
		return;

	left = mas_mn(&l_mas);
	node = mas_mn(mas);
	l_slots = ma_slots(left, mt);
	l_pivs = ma_pivots(left, mt);
	if (!l_slots[split])
		split++;
	tmp = mas_data_end(&l_mas);
	if (tmp <= split)
		return;
	tmp = tmp - split;

	if (in_rcu) {
		mas_node_count(mas, 3);
		if (mas_is_err(mas))
			return;
		newnode = mas_pop_node(mas);
	} else {
		memset(&reuse, 0, sizeof(struct maple_node));
		newnode = &reuse;
	}
	newnode->parent = node->parent;
	slots = ma_slots(newnode, mt);
	pivs = ma_pivots(newnode, mt);

	/* The sibling's tail first; its last pivot is the sibling's maximum. */
	memcpy(slots, l_slots + split + 1, sizeof(void *) * tmp);
	memcpy(pivs, l_pivs + split + 1, sizeof(unsigned long) * (tmp - 1));
	pivs[tmp - 1] = l_mas.max;
	memcpy(slots + tmp, ma_slots(node, mt), sizeof(void *) * end);
	memcpy(pivs + tmp, ma_pivots(node, mt), sizeof(unsigned long) * min((int)end, mt_pivots[mt] - tmp));
	l_mas.max = l_pivs[split];
	mas->min = l_mas.max + 1;
	old_eparent = mt_mk_node(mte_parent(l_mas.node), mas_parent_enum(&l_mas, l_mas.node));
	offset = mte_parent_slot(mas->node);
	mas_leaf_set_meta(mas, newnode, pivs, mt, end + tmp - 1);

	if (!in_rcu) {
		unsigned char max_p = mt_pivots[mt];
		unsigned char max_s = mt_slots[mt];

		memcpy(node, newnode, sizeof(struct maple_node));
		/* The sibling keeps slots 0..split and now ends at pivot[split]. */
		if (split < max_p - 1)
			memset(l_pivs + split + 1, 0, sizeof(unsigned long) * (max_p - split - 1));
		memset(l_slots + split + 1, 0, sizeof(void *) * (max_s - split - 1));
		ma_set_meta(left, mt, 0, split);
		eparent = old_eparent;
		ma_pivots(mte_parent(eparent), mte_node_type(eparent))[offset - 1] = l_pivs[split];
		goto done;
	}

	/* RCU mode: new leaf, new sibling and new parent, then replace the parent. */
	new_left = mas_pop_node(mas);
	new_left->parent = left->parent;
	memcpy(ma_slots(new_left, mt), l_slots, sizeof(void *) * (split + 1));
	memcpy(ma_pivots(new_left, mt), l_pivs, sizeof(unsigned long) * (split + 1));
	ma_set_meta(new_left, mt, 0, split);
	parent = mas_pop_node(mas);
	memcpy(parent, mte_parent(old_eparent), sizeof(struct maple_node));
	ma_pivots(parent, mte_node_type(old_eparent))[offset - 1] = l_pivs[split];
	slots = ma_slots(parent, mte_node_type(old_eparent));
	rcu_assign_pointer(slots[offset], mt_mk_node(newnode, mt));
	rcu_assign_pointer(slots[offset - 1], mt_mk_node(new_left, mt));
	eparent = mt_mk_node(parent, mte_node_type(old_eparent));
	{
		struct ma_state p_mas = *mas;

		mas_ascend(&p_mas);
		mte_set_node_dead(mas->node);
		mte_set_node_dead(l_mas.node);
		p_mas.node = eparent;
		p_mas.depth = mas_mt_height(mas);
		mas_replace(&p_mas, false);
		mas->alloc = p_mas.alloc;
	}
	mas_free(mas, mas->node);
	mas_free(mas, l_mas.node);
	mas->node = mt_mk_node(newnode, mt);
	l_mas.node = mt_mk_node(new_left, mt);

done:
	if (mt_is_alloc(mas->tree)) {
		unsigned long *gaps = ma_gaps(mte_to_node(eparent), mte_node_type(eparent));
		unsigned char max_off;

		gap = mas_leaf_max_gap(&l_mas);
		gaps[offset - 1] = gap;
		gap = mas_leaf_max_gap(mas);
		gaps[offset] = gap;
		unsigned long best = 0;
		struct maple_node *pn = mte_to_node(eparent);
		enum maple_type pt = mte_node_type(eparent);

		max_off = MAPLE_ARANGE64_META_MAX;
		for (int i = ma_meta_end(pn, pt); i >= 0; i--) {
			if (gaps[i] > best) {
				best = gaps[i];
				max_off = i;
			}
		}
		ma_set_meta_gap(pn, pt, max_off);
	}
	mas_ascend(mas);
	if (mt_is_alloc(mas->tree))
		mas_update_gap(mas);
	(void)gap;
}
