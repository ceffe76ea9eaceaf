/*
 * Maple tree store paths: classify a write into the cheapest sufficient
 * kind (slot replacement, append, slot store, node rewrite, big-node
 * rewrite), modify one leaf in place or copy-on-write, replace nodes under
 * RCU and keep the gap summaries of gap-tracking trees current. Writes that
 * do not fit in one leaf go to the split and spanning-store code.
 */
#include "maple_tree_internal.h"

/* A replaced node goes back to the stock, or after a grace period to the cache in RCU mode. */
void mas_free(struct ma_state *mas, struct maple_enode *used)
{
	struct maple_node *tmp = mte_to_node(used);

	if (mt_in_rcu(mas->tree))
		call_rcu(&tmp->rcu, mt_free_rcu);
	else
		mas_push_node(mas, tmp);
}

/* Largest NULL range of a leaf; neighbouring NULL slots never occur, so a gap's neighbour is skipped. */
unsigned long mas_leaf_max_gap(struct ma_state *mas)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node *mn = mas_mn(mas);
	void __rcu **slots = ma_slots(mn, mt);
	unsigned long *pivots, pstart, gap, max_gap = 0;
	unsigned char i, end;

	if (unlikely(ma_is_dense(mt))) {
		unsigned long run = 0;

		for (i = 0; i < mt_slots[mt]; i++) {
			if (slots[i]) {
				run = 0;
				continue;
			}
			if (++run > max_gap)
				max_gap = run;
		}
		return max_gap;
	}

	pivots = ma_pivots(mn, mt);
	end = ma_data_end(mn, mt, pivots, mas->max);
	if (unlikely(!end)) {
		if (slots[0])
			return 0;
		gap = mas->max - mas->min;
		return gap == ULONG_MAX ? gap : gap + 1;
	}
	if (likely(!slots[0])) {
		max_gap = pivots[0] - mas->min + 1;
		i = 2;
	} else {
		i = 1;
	}
	/* The slot after the last pivot can only be a gap in the rightmost leaf. */
	if (unlikely(mas->max == ULONG_MAX) && !slots[end]) {
		gap = ULONG_MAX - pivots[end - 1];
		if (gap > max_gap)
			max_gap = gap;
	}
	for (; i < end; i++) {
		if (likely(slots[i]))
			continue;
		pstart = pivots[i - 1];
		gap = pivots[i] - pstart;
		if (gap > max_gap)
			max_gap = gap;
		i++;
	}
	return max_gap;
}

static inline unsigned long ma_max_gap(struct maple_node *node, unsigned long *gaps, enum maple_type mt,
				       unsigned char *off)
{
	unsigned char offset, i;
	unsigned long max_gap = 0;

	i = offset = ma_meta_end(node, mt);
	do {
		if (gaps[i] > max_gap) {
			max_gap = gaps[i];
			offset = i;
		}
	} while (i--);
	*off = offset;
	return max_gap;
}

unsigned long mas_max_gap(struct ma_state *mas)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node *node;
	unsigned char offset;

	if (ma_is_leaf(mt))
		return mas_leaf_max_gap(mas);
	node = mas_mn(mas);
	offset = ma_meta_gap(node, mt);
	if (offset == MAPLE_ARANGE64_META_MAX)
		return 0;
	return ma_gaps(node, mt)[offset];
}

static void mas_parent_gap(struct ma_state *mas, unsigned char offset, unsigned long new_gap)
{
	unsigned long meta_gap;
	struct maple_node *pnode = mte_parent(mas->node);
	enum maple_type pmt = mas_parent_enum(mas, mas->node);
	struct maple_enode *penode = mt_mk_node(pnode, pmt);
	unsigned long *pgaps = ma_gaps(pnode, pmt);
	unsigned char meta_offset;

ascend:
	BUG_ON(pmt != maple_arange_64);
	meta_offset = ma_meta_gap(pnode, pmt);
	meta_gap = meta_offset == MAPLE_ARANGE64_META_MAX ? 0 : pgaps[meta_offset];

	pgaps[offset] = new_gap;
	if (meta_gap == new_gap)
		return;

	if (offset != meta_offset) {
		if (meta_gap > new_gap)
			return;
		ma_set_meta_gap(pnode, pmt, offset);
	} else if (new_gap < meta_gap) {
		new_gap = ma_max_gap(pnode, pgaps, pmt, &meta_offset);
		ma_set_meta_gap(pnode, pmt, meta_offset);
	}

	if (ma_is_root(pnode))
		return;

	pnode = mte_parent(penode);
	pmt = mas_parent_enum(mas, penode);
	pgaps = ma_gaps(pnode, pmt);
	offset = mte_parent_slot(penode);
	penode = mt_mk_node(pnode, pmt);
	goto ascend;
}

/* Propagate the largest gap of the state's node into its ancestors. */
void mas_update_gap(struct ma_state *mas)
{
	unsigned char pslot;
	unsigned long p_gap, max_gap;

	if (!mt_is_alloc(mas->tree))
		return;
	if (mte_is_root(mas->node))
		return;

	max_gap = mas_max_gap(mas);
	pslot = mte_parent_slot(mas->node);
	p_gap = ma_gaps(mte_parent(mas->node), mas_parent_enum(mas, mas->node))[pslot];
	if (p_gap != max_gap)
		mas_parent_gap(mas, pslot, max_gap);
}

static void mas_adopt_children(struct ma_state *mas, struct maple_enode *parent)
{
	enum maple_type type = mte_node_type(parent);
	struct maple_node *node = mas_mn(mas);
	void __rcu **slots = ma_slots(node, type);
	unsigned long *pivots = ma_pivots(node, type);
	unsigned char offset = ma_data_end(node, type, pivots, mas->max);

	do {
		struct maple_enode *child = (struct maple_enode *)mas_slot_locked(mas, slots, offset);

		mte_set_parent(child, parent, offset);
	} while (offset--);
}

/*
 * Put the state's node where the old node was (the root or the parent's
 * slot) with one publishing store. Unless advanced, adopt the children and
 * free the old node.
 */
void mas_replace(struct ma_state *mas, bool advanced)
{
	struct maple_node *mn = mas_mn(mas);
	struct maple_enode *old_enode;
	unsigned char offset = 0;
	void __rcu **slots = nullptr;

	if (ma_is_root(mn)) {
		old_enode = (struct maple_enode *)mas_root_locked(mas);
	} else {
		offset = mte_parent_slot(mas->node);
		slots = ma_slots(mte_parent(mas->node), mas_parent_enum(mas, mas->node));
		old_enode = (struct maple_enode *)mas_slot_locked(mas, slots, offset);
	}

	if (!advanced && !mte_is_leaf(mas->node))
		mas_adopt_children(mas, mas->node);

	if (mte_is_root(mas->node)) {
		mn->parent = ma_parent_ptr((void *)((unsigned long)mas->tree | MA_ROOT_PARENT));
		rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
		mas_set_height(mas);
	} else {
		rcu_assign_pointer(slots[offset], mas->node);
	}

	if (!advanced) {
		mte_set_node_dead(old_enode);
		mas_free(mas, old_enode);
	}
}

/* Expand a root entry (or an empty tree) into a leaf holding the write. */
static int mas_root_expand(struct ma_state *mas, void *entry)
{
	void *contents = mas_root_locked(mas);
	enum maple_type type = maple_leaf_64;
	struct maple_node *node;
	void __rcu **slots;
	unsigned long *pivots;
	int slot = 0;

	mas_node_count(mas, 1);
	if (unlikely(mas_is_err(mas)))
		return 0;

	node = mas_pop_node(mas);
	pivots = ma_pivots(node, type);
	slots = ma_slots(node, type);
	node->parent = ma_parent_ptr((void *)((unsigned long)mas->tree | MA_ROOT_PARENT));
	mas->node = mt_mk_node(node, type);

	if (mas->index) {
		if (contents) {
			rcu_assign_pointer(slots[slot], contents);
			if (likely(mas->index > 1))
				slot++;
		}
		pivots[slot++] = mas->index - 1;
	}

	rcu_assign_pointer(slots[slot], entry);
	mas->offset = slot;
	pivots[slot] = mas->last;
	if (mas->last != ULONG_MAX)
		pivots[++slot] = ULONG_MAX;
	mas->depth = 1;
	mas_set_height(mas);
	ma_set_meta(node, maple_leaf_64, 0, slot);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
	return slot;
}

/*
 * Store into an empty tree or one holding a root entry. Writing NULL where
 * everything is NULL already changes nothing; expanding for it would build
 * a leaf with neighbouring NULL ranges, which every gap computation
 * assumes cannot exist.
 */
void mas_store_root(struct ma_state *mas, void *entry)
{
	void *root = mas_root_locked(mas);

	if (!entry) {
		if (!root || mas->index) {
			mas->node = MAS_START;
			return;
		}
		/* The range covers index 0, the only index a root entry holds. */
		rcu_assign_pointer(mas->tree->ma_root, nullptr);
		mas->node = MAS_START;
		return;
	}
	if (likely(mas->last != 0 || mas->index != 0))
		mas_root_expand(mas, entry);
	else if (((unsigned long)entry & 3) == 2)
		mas_root_expand(mas, entry);
	else {
		rcu_assign_pointer(mas->tree->ma_root, entry);
		mas->node = MAS_START;
	}
}

/* A write over 0..ULONG_MAX: the tree becomes empty or one single-slot leaf. */
int mas_new_root(struct ma_state *mas, void *entry)
{
	void *root = mas_root_locked(mas);
	enum maple_type type = maple_leaf_64;
	struct maple_node *node;
	void __rcu **slots;
	unsigned long *pivots;

	if (!entry && !mas->index && mas->last == ULONG_MAX) {
		mas->depth = 0;
		mas_set_height(mas);
		rcu_assign_pointer(mas->tree->ma_root, entry);
		mas->node = MAS_START;
		goto done;
	}

	mas_node_count(mas, 1);
	if (mas_is_err(mas))
		return 0;

	node = mas_pop_node(mas);
	pivots = ma_pivots(node, type);
	slots = ma_slots(node, type);
	node->parent = ma_parent_ptr((void *)((unsigned long)mas->tree | MA_ROOT_PARENT));
	mas->node = mt_mk_node(node, type);
	rcu_assign_pointer(slots[0], entry);
	pivots[0] = mas->last;
	mas->depth = 1;
	mas->offset = 0;
	mas->min = 0;
	mas->max = ULONG_MAX;
	mas_set_height(mas);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));

done:
	if (xa_is_node(root))
		mte_destroy_walk(mte_safe_root(root), mas->tree);
	return 1;
}

/* Find the slot of the current node that holds mas->index, starting at mas->offset. */
void mas_wr_node_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char count, offset;
	unsigned long index, min, max;

	wr_mas->node = mas_mn(wr_mas->mas);
	wr_mas->pivots = ma_pivots(wr_mas->node, wr_mas->type);
	count = wr_mas->node_end = ma_data_end(wr_mas->node, wr_mas->type, wr_mas->pivots, mas->max);
	offset = mas->offset;
	min = mas_safe_min(mas, wr_mas->pivots, offset);
	if (unlikely(offset == count))
		goto max;

	max = wr_mas->pivots[offset];
	index = mas->index;
	if (unlikely(index <= max))
		goto done;
	if (unlikely(!max && offset))
		goto max;

	min = max + 1;
	while (++offset < count) {
		max = wr_mas->pivots[offset];
		if (index <= max)
			goto done;
		else if (unlikely(!max))
			break;
		min = max + 1;
	}
max:
	max = mas->max;
done:
	wr_mas->r_max = max;
	wr_mas->r_min = min;
	wr_mas->offset_end = mas->offset = offset;
}

/* Does the write reach beyond the current node (or end a leaf on NULL, which needs a rebalance)? */
bool mas_is_span_wr(struct ma_wr_state *wr_mas)
{
	unsigned long max;
	unsigned long last = wr_mas->mas->last;
	unsigned long piv = wr_mas->r_max;
	enum maple_type type = wr_mas->type;
	void *entry = wr_mas->entry;

	if (piv > last)
		return false;

	max = wr_mas->mas->max;
	if (unlikely(ma_is_leaf(type))) {
		if (last < max)
			return false;
		if (last == max && entry)
			return false;
		if (last == ULONG_MAX && last == max)
			return false;
	} else if (piv == last) {
		if (entry)
			return false;
		if (last == ULONG_MAX)
			return false;
	}

	trace_ma_write("mas_is_span_wr", wr_mas->mas, piv, entry);
	return true;
}

static inline void mas_wr_walk_descend(struct ma_wr_state *wr_mas)
{
	wr_mas->type = mte_node_type(wr_mas->mas->node);
	mas_wr_node_walk(wr_mas);
	wr_mas->slots = ma_slots(wr_mas->node, wr_mas->type);
}

static inline void mas_wr_walk_traverse(struct ma_wr_state *wr_mas)
{
	wr_mas->mas->max = wr_mas->r_max;
	wr_mas->mas->min = wr_mas->r_min;
	wr_mas->mas->node = (struct maple_enode *)wr_mas->content;
	wr_mas->mas->offset = 0;
	wr_mas->mas->depth++;
}

/* Walk down to the leaf for the write; false when the write spans nodes. */
bool mas_wr_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	while (true) {
		mas_wr_walk_descend(wr_mas);
		if (unlikely(mas_is_span_wr(wr_mas)))
			return false;
		wr_mas->content = mas_slot_locked(mas, wr_mas->slots, mas->offset);
		if (ma_is_leaf(wr_mas->type))
			return true;
		mas_wr_walk_traverse(wr_mas);
	}
}

bool mas_wr_walk_index(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	while (true) {
		mas_wr_walk_descend(wr_mas);
		wr_mas->content = mas_slot_locked(mas, wr_mas->slots, mas->offset);
		if (ma_is_leaf(wr_mas->type))
			return true;
		mas_wr_walk_traverse(wr_mas);
	}
}

/* In a bulk load, a node with enough entries does not need the end-of-load fix. */
void mas_bulk_rebalance(struct ma_state *mas, unsigned char end, enum maple_type mt)
{
	if (!(mas->mas_flags & MAS_FLAG_BULK))
		return;
	if (mte_is_root(mas->node))
		return;
	if (end > mt_min_slots[mt])
		mas->mas_flags &= ~MAS_FLAG_REBALANCE;
}

void mas_leaf_set_meta(struct ma_state *mas, struct maple_node *node, unsigned long *pivots, enum maple_type mt,
		       unsigned char end)
{
	if (mt_pivots[mt] <= end)
		return;
	if (pivots[end] && pivots[end] < mas->max)
		end++;
	if (end < mt_slots[mt] - 1)
		ma_set_meta(node, mt, 0, end);
}

/* Rebuild the leaf with the write applied: in a stack buffer, or a new node in RCU mode. */
static bool mas_wr_node_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	void __rcu **dst_slots;
	unsigned long *dst_pivots;
	unsigned char dst_offset, offset;
	unsigned char new_end = wr_mas->node_end;
	unsigned char node_slots = mt_slots[wr_mas->type];
	unsigned char copy_size, max_piv = mt_pivots[wr_mas->type];
	struct maple_node reuse, *newnode;
	bool in_rcu = mt_in_rcu(mas->tree);

	offset = mas->offset;
	if (mas->last == wr_mas->r_max) {
		/* Runs to the end of the range at offset_end, which is consumed. */
		if (mas->last == mas->max)
			new_end = offset;
		wr_mas->offset_end++;
	} else if (mas->last < wr_mas->r_max) {
		/* The new range ends inside an old one. */
		if (unlikely(wr_mas->r_max == ULONG_MAX))
			mas_bulk_rebalance(mas, wr_mas->node_end, wr_mas->type);
		new_end++;
	} else {
		if (wr_mas->end_piv == mas->last)
			wr_mas->offset_end++;
		new_end -= wr_mas->offset_end - offset - 1;
	}

	/* The new range starts inside an old one. */
	if (wr_mas->r_min < mas->index)
		new_end++;

	if (new_end >= node_slots)
		return false;
	if (!mte_is_root(mas->node) && new_end <= mt_min_slots[wr_mas->type] && !(mas->mas_flags & MAS_FLAG_BULK))
		return false;

	if (in_rcu) {
		mas_node_count(mas, 1);
		if (mas_is_err(mas))
			return false;
		newnode = mas_pop_node(mas);
	} else {
		memset(&reuse, 0, sizeof(struct maple_node));
		newnode = &reuse;
	}

	newnode->parent = mas_mn(mas)->parent;
	dst_pivots = ma_pivots(newnode, wr_mas->type);
	dst_slots = ma_slots(newnode, wr_mas->type);
	memcpy(dst_pivots, wr_mas->pivots, sizeof(unsigned long) * min(offset + 1, (int)max_piv));
	memcpy(dst_slots, wr_mas->slots, sizeof(void *) * (offset + 1));
	dst_offset = offset;

	if (wr_mas->r_min < mas->index) {
		mas->offset++;
		rcu_assign_pointer(dst_slots[dst_offset], wr_mas->content);
		dst_pivots[dst_offset++] = mas->index - 1;
	}

	if (dst_offset < max_piv)
		dst_pivots[dst_offset] = mas->last;
	mas->offset = dst_offset;
	rcu_assign_pointer(dst_slots[dst_offset], wr_mas->entry);

	/* The write reached the end of the node or overwrote the rest of it. */
	if (wr_mas->offset_end > wr_mas->node_end || mas->last >= mas->max) {
		new_end = dst_offset;
		goto done;
	}

	dst_offset++;
	copy_size = wr_mas->node_end - wr_mas->offset_end + 1;
	memcpy(dst_slots + dst_offset, wr_mas->slots + wr_mas->offset_end, sizeof(void *) * copy_size);
	if (dst_offset < max_piv) {
		if (copy_size > max_piv - dst_offset)
			copy_size = max_piv - dst_offset;
		memcpy(dst_pivots + dst_offset, wr_mas->pivots + wr_mas->offset_end, sizeof(unsigned long) * copy_size);
	}

	if (wr_mas->node_end == node_slots - 1 && new_end < node_slots - 1)
		dst_pivots[new_end] = mas->max;

done:
	mas_leaf_set_meta(mas, newnode, dst_pivots, maple_leaf_64, new_end);
	if (in_rcu) {
		mte_set_node_dead(mas->node);
		mas->node = mt_mk_node(newnode, wr_mas->type);
		mas_replace(mas, false);
	} else {
		memcpy(wr_mas->node, newnode, sizeof(struct maple_node));
	}
	trace_ma_write("mas_wr_node_store", mas, 0, wr_mas->entry);
	mas_update_gap(mas);
	return true;
}

/* Overwrite within two neighbouring slots with a few stores a concurrent reader can follow. */
static bool mas_wr_slot_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned long lmax;
	unsigned char offset = mas->offset;

	if (wr_mas->r_max > mas->last && (wr_mas->r_min != mas->index || offset != wr_mas->node_end))
		return false;
	/* Nothing follows the last slot: reading its neighbour's pivot would run past the node. */
	if (offset >= wr_mas->node_end)
		return false;

	if (offset == wr_mas->node_end - 1)
		lmax = mas->max;
	else
		lmax = wr_mas->pivots[offset + 1];

	if (lmax < mas->last)
		return false;

	if (wr_mas->r_min == mas->index) {
		if (lmax == mas->last)
			return false;
		/* All of offset and the head of offset + 1. */
		rcu_assign_pointer(wr_mas->slots[offset], wr_mas->entry);
		wr_mas->pivots[offset] = mas->last;
		goto done;
	}

	if (lmax != mas->last)
		return false;

	/* The tail of offset and all of offset + 1. */
	if (offset + 1 < mt_pivots[wr_mas->type] && (wr_mas->entry || wr_mas->pivots[offset + 1]))
		wr_mas->pivots[offset + 1] = mas->last;
	rcu_assign_pointer(wr_mas->slots[offset + 1], wr_mas->entry);
	wr_mas->pivots[offset] = mas->index - 1;
	mas->offset++;

done:
	trace_ma_write("mas_wr_slot_store", mas, 0, wr_mas->entry);
	mas_update_gap(mas);
	return true;
}

static inline void mas_wr_end_piv(struct ma_wr_state *wr_mas)
{
	while (wr_mas->offset_end < wr_mas->node_end && wr_mas->mas->last > wr_mas->pivots[wr_mas->offset_end])
		wr_mas->offset_end++;

	if (wr_mas->offset_end < wr_mas->node_end)
		wr_mas->end_piv = wr_mas->pivots[wr_mas->offset_end];
	else
		wr_mas->end_piv = wr_mas->mas->max;
}

/* Writing NULL: grow the write over neighbouring NULL ranges so gaps stay merged. */
static inline void mas_wr_extend_null(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	if (!wr_mas->slots[wr_mas->offset_end]) {
		mas->last = wr_mas->end_piv;
	} else if (mas->last == wr_mas->end_piv && wr_mas->node_end != wr_mas->offset_end &&
		   !wr_mas->slots[wr_mas->offset_end + 1]) {
		wr_mas->offset_end++;
		if (wr_mas->offset_end == wr_mas->node_end)
			mas->last = mas->max;
		else
			mas->last = wr_mas->pivots[wr_mas->offset_end];
		wr_mas->end_piv = mas->last;
	}

	if (!wr_mas->content) {
		mas->index = wr_mas->r_min;
	} else if (mas->index == wr_mas->r_min && mas->offset && !wr_mas->slots[mas->offset - 1]) {
		mas->offset--;
		wr_mas->r_min = mas->index = mas_safe_min(mas, wr_mas->pivots, mas->offset);
		wr_mas->r_max = wr_mas->pivots[mas->offset];
	}
}

/* Append at the end of a leaf in place; only outside RCU mode. */
static inline bool mas_wr_append(struct ma_wr_state *wr_mas)
{
	unsigned char end = wr_mas->node_end;
	unsigned char new_end = end + 1;
	struct ma_state *mas = wr_mas->mas;
	unsigned char node_pivots = mt_pivots[wr_mas->type];

	if (mas->index != wr_mas->r_min && mas->last == wr_mas->r_max) {
		if (new_end < node_pivots)
			wr_mas->pivots[new_end] = wr_mas->pivots[end];
		if (new_end < node_pivots)
			ma_set_meta(wr_mas->node, maple_leaf_64, 0, new_end);
		rcu_assign_pointer(wr_mas->slots[new_end], wr_mas->entry);
		mas->offset = new_end;
		wr_mas->pivots[end] = mas->index - 1;
		return true;
	}

	if (mas->index == wr_mas->r_min && mas->last < wr_mas->r_max) {
		if (new_end < node_pivots)
			wr_mas->pivots[new_end] = wr_mas->pivots[end];
		rcu_assign_pointer(wr_mas->slots[new_end], wr_mas->content);
		if (new_end < node_pivots)
			ma_set_meta(wr_mas->node, maple_leaf_64, 0, new_end);
		wr_mas->pivots[end] = mas->last;
		rcu_assign_pointer(wr_mas->slots[end], wr_mas->entry);
		return true;
	}
	return false;
}

void mas_wr_modify(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char node_slots, node_size;

	/* Direct replacement: one publishing store. */
	if (wr_mas->r_min == mas->index && wr_mas->r_max == mas->last) {
		rcu_assign_pointer(wr_mas->slots[mas->offset], wr_mas->entry);
		if (!!wr_mas->entry ^ !!wr_mas->content)
			mas_update_gap(mas);
		return;
	}

	node_slots = mt_slots[wr_mas->type];
	node_size = wr_mas->node_end - wr_mas->offset_end + mas->offset + 2;
	if (mas->max == ULONG_MAX)
		node_size++;
	if (node_size >= node_slots)
		goto slow_path;

	if (wr_mas->entry && wr_mas->node_end < node_slots - 1 && mas->offset == wr_mas->node_end &&
	    !mt_in_rcu(mas->tree) && mas_wr_append(wr_mas)) {
		if (!wr_mas->content || !wr_mas->entry)
			mas_update_gap(mas);
		return;
	}

	if (wr_mas->offset_end - mas->offset <= 1 && mas_wr_slot_store(wr_mas))
		return;
	else if (mas_wr_node_store(wr_mas))
		return;

	if (mas_is_err(mas))
		return;

slow_path:
	mas_wr_bnode(wr_mas);
}

void *mas_wr_store_entry(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	wr_mas->content = mas_start(mas);
	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		mas_store_root(mas, wr_mas->entry);
		return wr_mas->content;
	}

	if (unlikely(!mas_wr_walk(wr_mas))) {
		mas_wr_spanning_store(wr_mas);
		return wr_mas->content;
	}

	wr_mas->end_piv = wr_mas->r_max;
	mas_wr_end_piv(wr_mas);

	if (!wr_mas->entry)
		mas_wr_extend_null(wr_mas);

	if (unlikely(!mas->index && mas->last == ULONG_MAX)) {
		mas_new_root(mas, wr_mas->entry);
		return wr_mas->content;
	}

	mas_wr_modify(wr_mas);
	return wr_mas->content;
}

/* Reuse a positioned state unless the write would reach beyond its node. */
void mas_wr_store_setup(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	if (!mas_is_active(mas)) {
		mas_reset(mas);
		return;
	}
	wr_mas->r_max = mas->max;
	wr_mas->type = mte_node_type(mas->node);
	if (mas_is_span_wr(wr_mas))
		mas_reset(mas);
}

void *mas_store(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	trace_ma_write("mas_store", mas, 0, entry);
	mas_wr_store_setup(&wr_mas);
	mas_wr_store_entry(&wr_mas);
	return wr_mas.content;
}

int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp)
{
	MA_WR_STATE(wr_mas, mas, entry);

	mas_wr_store_setup(&wr_mas);
	trace_ma_write("mas_store_gfp", mas, 0, entry);
retry:
	mas_wr_store_entry(&wr_mas);
	if (unlikely(mas_nomem(mas, gfp)))
		goto retry;
	if (unlikely(mas_is_err(mas)))
		return xa_err(mas->node);
	return 0;
}

void mas_store_prealloc(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	mas_wr_store_setup(&wr_mas);
	trace_ma_write("mas_store_prealloc", mas, 0, entry);
	mas_wr_store_entry(&wr_mas);
	BUG_ON(mas_is_err(mas));
	mas_destroy(mas);
}

void *mas_insert(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	wr_mas.content = mas_start(mas);
	if (wr_mas.content)
		goto exists;

	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		mas_store_root(mas, entry);
		return nullptr;
	}

	/* A write across nodes always covers an entry. */
	if (!mas_wr_walk(&wr_mas))
		goto exists;

	wr_mas.offset_end = mas->offset;
	wr_mas.end_piv = wr_mas.r_max;
	if (wr_mas.content || mas->last > wr_mas.r_max)
		goto exists;
	if (!entry)
		return nullptr;

	mas_wr_modify(&wr_mas);
	return wr_mas.content;

exists:
	mas_set_err(mas, -EEXIST);
	return wr_mas.content;
}

int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	MA_STATE(ms, mt, first, last);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (first > last)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas_insert(&ms, entry);
	if (mas_nomem(&ms, gfp))
		goto retry;
	mtree_unlock(mt);
	if (mas_is_err(&ms))
		return xa_err(ms.node);
	return 0;
}

int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_insert_range(mt, index, index, entry, gfp);
}

int mtree_store_range(struct maple_tree *mt, unsigned long index, unsigned long last, void *entry, gfp_t gfp)
{
	MA_STATE(mas, mt, index, last);
	MA_WR_STATE(wr_mas, &mas, entry);

	trace_ma_write("mtree_store_range", &mas, 0, entry);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (index > last)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas_wr_store_entry(&wr_mas);
	if (mas_nomem(&mas, gfp))
		goto retry;
	mtree_unlock(mt);
	if (mas_is_err(&mas))
		return xa_err(mas.node);
	return 0;
}

int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_store_range(mt, index, index, entry, gfp);
}
