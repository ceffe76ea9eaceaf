/*
 * Maple tree iteration in both directions, erase, the free-range searches
 * that the address-space code places new mappings with, range allocation,
 * and tear-down of a whole tree (immediately, or after an RCU grace period
 * when readers may still be inside it). Lock-free steps that meet a dead
 * node re-walk from the root at the last known index.
 */
#include "maple_tree_internal.h"

void mas_pause(struct ma_state *mas)
{
	mas->node = MAS_PAUSE;
}

/* Move to the next leaf within max; 1 when a dead node was met. */
static int mas_next_node(struct ma_state *mas, struct maple_node *node, unsigned long max)
{
	unsigned long min, pivot;
	unsigned long *pivots;
	struct maple_enode *enode;
	int level = 0;
	unsigned char offset;
	enum maple_type mt;
	void __rcu **slots;

	if (mas->max >= max)
		goto no_entry;

	do {
		if (ma_is_root(node))
			goto no_entry;
		min = mas->max + 1;
		if (min > max)
			goto no_entry;
		if (unlikely(mas_ascend(mas)))
			return 1;
		offset = mas->offset;
		level++;
		node = mas_mn(mas);
		mt = mte_node_type(mas->node);
		pivots = ma_pivots(node, mt);
	} while (unlikely(offset == ma_data_end(node, mt, pivots, mas->max)));

	slots = ma_slots(node, mt);
	pivot = mas_safe_pivot(mas, pivots, ++offset, mt);
	while (unlikely(level > 1)) {
		enode = (struct maple_enode *)mas_slot(mas, slots, offset);
		if (unlikely(ma_dead_node(node)))
			return 1;
		mas->node = enode;
		level--;
		node = mas_mn(mas);
		mt = mte_node_type(mas->node);
		slots = ma_slots(node, mt);
		pivots = ma_pivots(node, mt);
		offset = 0;
		pivot = pivots[0];
	}

	enode = (struct maple_enode *)mas_slot(mas, slots, offset);
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->node = enode;
	mas->min = min;
	mas->max = pivot;
	return 0;

no_entry:
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->node = MAS_NONE;
	return 0;
}

/* The next non-NULL entry of this leaf from mas->offset on, up to max. */
static void *mas_next_nentry(struct ma_state *mas, struct maple_node *node, unsigned long max,
			     enum maple_type type)
{
	unsigned char count;
	unsigned long pivot;
	unsigned long *pivots;
	void __rcu **slots;
	void *entry;

	if (mas->last == mas->max) {
		mas->index = mas->max;
		return nullptr;
	}

	pivots = ma_pivots(node, type);
	slots = ma_slots(node, type);
	mas->index = mas_safe_min(mas, pivots, mas->offset);
	if (ma_dead_node(node))
		return nullptr;
	if (mas->index > max)
		return nullptr;

	count = ma_data_end(node, type, pivots, mas->max);
	if (mas->offset > count)
		return nullptr;

	while (mas->offset < count) {
		pivot = pivots[mas->offset];
		entry = mas_slot(mas, slots, mas->offset);
		if (ma_dead_node(node))
			return nullptr;
		if (entry)
			goto found;
		if (pivot >= max)
			return nullptr;
		mas->index = pivot + 1;
		mas->offset++;
	}

	if (mas->index > mas->max) {
		mas->index = mas->last;
		return nullptr;
	}

	pivot = mas_safe_pivot(mas, pivots, mas->offset, type);
	if (ma_dead_node(node))
		return nullptr;
	if (!pivot)
		return nullptr;
	entry = mas_slot(mas, slots, mas->offset);
	if (ma_dead_node(node))
		return nullptr;
	if (!entry)
		return nullptr;
found:
	mas->last = pivot;
	return entry;
}

static void *mas_next_entry(struct ma_state *mas, unsigned long limit)
{
	void *entry = nullptr;
	struct maple_enode *prev_node;
	struct maple_node *node;
	unsigned char offset;
	unsigned long last;
	enum maple_type mt;

	if (mas->index > limit) {
		mas->index = mas->last = limit;
		mas_pause(mas);
		return nullptr;
	}
	last = mas->last;
retry:
	offset = mas->offset;
	prev_node = mas->node;
	node = mas_mn(mas);
	mt = mte_node_type(mas->node);
	mas->offset++;
	if (unlikely(mas->offset >= mt_slots[mt])) {
		mas->offset = mt_slots[mt] - 1;
		goto next_node;
	}

	while (!mas_is_none(mas)) {
		entry = mas_next_nentry(mas, node, limit, mt);
		if (unlikely(ma_dead_node(node))) {
			mas_rewalk(mas, last);
			goto retry;
		}
		if (likely(entry))
			return entry;
		if (unlikely(mas->index > limit))
			break;
next_node:
		prev_node = mas->node;
		offset = mas->offset;
		if (unlikely(mas_next_node(mas, node, limit))) {
			mas_rewalk(mas, last);
			goto retry;
		}
		mas->offset = 0;
		if (mas_is_none(mas))
			break;
		node = mas_mn(mas);
		mt = mte_node_type(mas->node);
	}

	mas->index = mas->last = limit;
	mas->offset = offset;
	mas->node = prev_node;
	return nullptr;
}

void *mas_next(struct ma_state *mas, unsigned long max)
{
	if (mas_is_none(mas) || mas_is_paused(mas))
		mas->node = MAS_START;
	if (mas_is_start(mas))
		mas_walk(mas);

	if (mas_is_ptr(mas)) {
		if (!mas->index) {
			mas->index = 1;
			mas->last = ULONG_MAX;
		}
		return nullptr;
	}
	if (mas->last == ULONG_MAX || mas_is_none(mas))
		return nullptr;
	return mas_next_entry(mas, max);
}

void *mas_find(struct ma_state *mas, unsigned long max)
{
	if (unlikely(mas_is_paused(mas))) {
		if (unlikely(mas->last == ULONG_MAX)) {
			mas->node = MAS_NONE;
			return nullptr;
		}
		mas->node = MAS_START;
		mas->index = ++mas->last;
	}
	if (unlikely(mas_is_none(mas)))
		mas->node = MAS_START;

	if (unlikely(mas_is_start(mas))) {
		void *entry;

		if (mas->index > max)
			return nullptr;
		entry = mas_walk(mas);
		if (entry)
			return entry;
	}
	if (unlikely(!mas_searchable(mas)))
		return nullptr;
	return mas_next_entry(mas, max);
}

/* Move to the previous leaf at or above min; 1 when a dead node was met. */
static int mas_prev_node(struct ma_state *mas, unsigned long min)
{
	enum maple_type mt;
	int offset, level;
	void __rcu **slots;
	struct maple_node *node;
	struct maple_enode *enode;
	unsigned long *pivots;

	if (mas_is_none(mas))
		return 0;

	level = 0;
	do {
		node = mas_mn(mas);
		if (ma_is_root(node))
			goto no_entry;
		if (unlikely(mas_ascend(mas)))
			return 1;
		offset = mas->offset;
		level++;
	} while (!offset);

	offset--;
	mt = mte_node_type(mas->node);
	node = mas_mn(mas);
	slots = ma_slots(node, mt);
	pivots = ma_pivots(node, mt);
	if (unlikely(ma_dead_node(node)))
		return 1;

	mas->max = pivots[offset];
	if (offset)
		mas->min = pivots[offset - 1] + 1;
	if (unlikely(ma_dead_node(node)))
		return 1;
	if (mas->max < min)
		goto no_entry_min;

	while (level > 1) {
		level--;
		enode = (struct maple_enode *)mas_slot(mas, slots, offset);
		if (unlikely(ma_dead_node(node)))
			return 1;
		mas->node = enode;
		mt = mte_node_type(mas->node);
		node = mas_mn(mas);
		slots = ma_slots(node, mt);
		pivots = ma_pivots(node, mt);
		offset = ma_data_end(node, mt, pivots, mas->max);
		if (unlikely(ma_dead_node(node)))
			return 1;
		if (offset)
			mas->min = pivots[offset - 1] + 1;
		if (offset < mt_pivots[mt])
			mas->max = pivots[offset];
		if (mas->max < min)
			goto no_entry;
	}

	mas->node = (struct maple_enode *)mas_slot(mas, slots, offset);
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->offset = mas_data_end(mas);
	if (unlikely(mte_dead_node(mas->node)))
		return 1;
	return 0;

no_entry_min:
	mas->offset = offset;
	if (offset)
		mas->min = pivots[offset - 1] + 1;
no_entry:
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->node = MAS_NONE;
	return 0;
}

static void *mas_prev_nentry(struct ma_state *mas, unsigned long limit, unsigned long index)
{
	unsigned long pivot, min;
	unsigned char offset;
	struct maple_node *mn;
	enum maple_type mt;
	unsigned long *pivots;
	void __rcu **slots;
	void *entry;

retry:
	if (!mas->offset)
		return nullptr;

	mn = mas_mn(mas);
	mt = mte_node_type(mas->node);
	offset = mas->offset - 1;
	if (offset >= mt_slots[mt])
		offset = mt_slots[mt] - 1;

	slots = ma_slots(mn, mt);
	pivots = ma_pivots(mn, mt);
	if (offset == mt_pivots[mt])
		pivot = mas->max;
	else
		pivot = pivots[offset];

	if (unlikely(ma_dead_node(mn))) {
		mas_rewalk(mas, index);
		goto retry;
	}

	while (offset && ((!mas_slot(mas, slots, offset) && pivot >= limit) || !pivot))
		pivot = pivots[--offset];

	min = mas_safe_min(mas, pivots, offset);
	entry = mas_slot(mas, slots, offset);
	if (unlikely(ma_dead_node(mn))) {
		mas_rewalk(mas, index);
		goto retry;
	}

	if (likely(entry)) {
		mas->offset = offset;
		mas->last = pivot;
		mas->index = min;
	}
	return entry;
}

static void *mas_prev_entry(struct ma_state *mas, unsigned long min)
{
	void *entry;

	if (mas->index < min) {
		mas->index = mas->last = min;
		mas->node = MAS_NONE;
		return nullptr;
	}
retry:
	while (likely(!mas_is_none(mas))) {
		entry = mas_prev_nentry(mas, min, mas->index);
		if (unlikely(mas->last < min))
			goto not_found;
		if (likely(entry))
			return entry;
		if (unlikely(mas_prev_node(mas, min))) {
			mas_rewalk(mas, mas->index);
			goto retry;
		}
		mas->offset++;
	}
	mas->offset--;
not_found:
	mas->index = mas->last = min;
	return nullptr;
}

void *mas_prev(struct ma_state *mas, unsigned long min)
{
	if (!mas->index) {
		/* Nothing comes before 0. */
		mas->last = 0;
		mas->node = MAS_NONE;
		return nullptr;
	}
	if (unlikely(mas_is_ptr(mas)))
		return nullptr;
	if (mas_is_none(mas) || mas_is_paused(mas))
		mas->node = MAS_START;

	if (mas_is_start(mas)) {
		mas_walk(mas);
		if (mas_is_none(mas)) {
			mas->index = mas->last = min;
			return nullptr;
		}
		if (!mas->index)
			return nullptr;
	}

	if (mas_is_ptr(mas)) {
		if (!mas->index) {
			mas->last = 0;
			return nullptr;
		}
		mas->index = mas->last = 0;
		return mas_root(mas);
	}
	return mas_prev_entry(mas, min);
}

void *mas_find_rev(struct ma_state *mas, unsigned long min)
{
	if (unlikely(mas_is_paused(mas))) {
		if (unlikely(mas->index == 0)) {
			mas->node = MAS_NONE;
			return nullptr;
		}
		mas->node = MAS_START;
		mas->last = --mas->index;
	}

	if (unlikely(mas_is_start(mas))) {
		void *entry;

		if (mas->index < min)
			return nullptr;
		entry = mas_walk(mas);
		if (entry)
			return entry;
	}
	if (unlikely(!mas_searchable(mas)))
		return nullptr;
	if (mas->index < min)
		return nullptr;
	return mas_prev_entry(mas, min);
}

void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	MA_STATE(mas, mt, *index, *index);
	void *entry;

	trace_ma_read("mt_find", &mas);
	if (*index > max)
		return nullptr;

	rcu_read_lock();
retry:
	entry = mas_state_walk(&mas);
	if (mas_is_start(&mas))
		goto retry;
	if (unlikely(xa_is_zero(entry)))
		entry = nullptr;
	if (entry)
		goto unlock;

	while (mas_searchable(&mas) && mas.index < max) {
		entry = mas_next_entry(&mas, max);
		if (likely(entry && !xa_is_zero(entry)))
			break;
	}
	if (unlikely(xa_is_zero(entry)))
		entry = nullptr;
unlock:
	rcu_read_unlock();
	if (likely(entry))
		*index = mas.last + 1;
	return entry;
}

void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	if (!*index)
		return nullptr;
	return mt_find(mt, index, max);
}

void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max)
{
	void *entry;
	MA_STATE(mas, mt, index, index);

	rcu_read_lock();
	entry = mas_next(&mas, max);
	rcu_read_unlock();
	return entry;
}

void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min)
{
	void *entry;
	MA_STATE(mas, mt, index, index);

	rcu_read_lock();
	entry = mas_prev(&mas, min);
	rcu_read_unlock();
	return entry;
}

void *mas_erase(struct ma_state *mas)
{
	void *entry;
	MA_WR_STATE(wr_mas, mas, nullptr);

	if (!mas_is_active(mas))
		mas->node = MAS_START;
	entry = mas_walk(mas);
	if (!entry)
		return nullptr;

write_retry:
	/* Reset so that a write over the last slot of a node is seen as spanning. */
	mas_reset(mas);
	mas_wr_store_setup(&wr_mas);
	mas_wr_store_entry(&wr_mas);
	if (mas_nomem(mas, GFP_KERNEL))
		goto write_retry;
	return entry;
}

void *mtree_erase(struct maple_tree *mt, unsigned long index)
{
	void *entry;
	MA_STATE(mas, mt, index, index);

	trace_ma_op("mtree_erase", &mas);
	mtree_lock(mt);
	entry = mas_erase(&mas);
	mtree_unlock(mt);
	return entry;
}

/*
 * The free-range searches. Each step scans one node from mas->offset: an
 * internal node descends into a child whose recorded largest gap can hold
 * the size, a leaf reports a NULL slot that holds it inside the window
 * [mas->index, mas->last]. A node scanned without result hands the search
 * back to its parent, which goes on with its next (or previous) slot.
 */
enum awalk_step { AWALK_FOUND, AWALK_DESCEND, AWALK_UP, AWALK_BUSY };

static inline unsigned long clipped_len(unsigned long lo, unsigned long hi)
{
	unsigned long len = hi - lo + 1;

	return len ? len : ULONG_MAX;
}

static enum awalk_step mas_anode_descend(struct ma_state *mas, unsigned long size)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	unsigned char data_end = ma_data_end(node, type, pivots, mas->max);
	unsigned char offset = mas->offset;
	unsigned long smin, smax;

	for (; offset <= data_end; offset++) {
		smin = mas_safe_min(mas, pivots, offset);
		smax = mas_logical_pivot(mas, pivots, offset, type);
		/* Nothing that starts after the window can hold its start. */
		if (smin > mas->last)
			return AWALK_BUSY;
		if (smax < mas->index)
			continue;
		if (gaps) {
			if (gaps[offset] >= size) {
				mas->node = (struct maple_enode *)mas_slot(mas, slots, offset);
				mas->min = smin;
				mas->max = smax;
				mas->offset = 0;
				return AWALK_DESCEND;
			}
		} else if (!mas_slot(mas, slots, offset)) {
			unsigned long lo = max(mas->index, smin), hi = min(smax, mas->last);

			if (hi >= lo && clipped_len(lo, hi) >= size) {
				mas->offset = offset;
				mas->min = smin;
				mas->max = smax;
				return AWALK_FOUND;
			}
		}
		if (smax >= mas->last)
			return AWALK_BUSY;
	}
	return AWALK_UP;
}

/* Hand the search to the parent's next slot; false at the root. */
static bool mas_skip_node(struct ma_state *mas)
{
	do {
		if (mte_is_root(mas->node) || mas_ascend(mas)) {
			mas_set_err(mas, -EBUSY);
			return false;
		}
	} while (mas->offset >= mas_data_end(mas));
	mas->offset++;
	return true;
}

static void mas_awalk(struct ma_state *mas, unsigned long size)
{
	for (;;) {
		switch (mas_anode_descend(mas, size)) {
		case AWALK_FOUND:
			return;
		case AWALK_DESCEND:
			continue;
		case AWALK_BUSY:
			mas_set_err(mas, -EBUSY);
			return;
		case AWALK_UP:
			if (!mas_skip_node(mas))
				return;
			continue;
		}
	}
}

int mas_empty_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	if (min >= max || !size)
		return -EINVAL;

	if (mas_is_start(mas)) {
		mas_start(mas);
	} else if (mas_is_active(mas)) {
		/* Continue a search: from two slots back in the leaf, or after it. */
		if (mas->offset >= 2) {
			mas->offset -= 2;
		} else if (!mas_skip_node(mas)) {
			return -EBUSY;
		}
	} else {
		mas_reset(mas);
		mas_start(mas);
	}

	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		/* Index 0 is taken by a root entry. */
		unsigned long start = mas_is_ptr(mas) ? ::max(min, 1UL) : min;

		if (start + size - 1 < start || start + size - 1 > max)
			return -EBUSY;
		mas->index = start;
		mas->last = start + size - 1;
		return 0;
	}

	mas->index = min;
	mas->last = max;
	mas_awalk(mas, size);
	if (unlikely(mas_is_err(mas)))
		return xa_err(mas->node);

	if (mas->index < mas->min)
		mas->index = mas->min;
	mas->last = mas->index + size - 1;
	return 0;
}

static enum awalk_step mas_rev_awalk(struct ma_state *mas, unsigned long size)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	int offset = mas->offset;
	unsigned long smin, smax;

	for (; offset >= 0; offset--) {
		smin = mas_safe_min(mas, pivots, offset);
		smax = mas_logical_pivot(mas, pivots, offset, type);
		if (smin > mas->last)
			continue;
		/* Everything further left ends before the window. */
		if (smax < mas->index)
			return AWALK_BUSY;
		if (gaps) {
			if (gaps[offset] >= size) {
				mas->node = (struct maple_enode *)mas_slot(mas, slots, offset);
				mas->min = smin;
				mas->max = smax;
				mas->offset = mas_data_end(mas);
				return AWALK_DESCEND;
			}
		} else if (!mas_slot(mas, slots, offset)) {
			unsigned long lo = max(mas->index, smin), hi = min(smax, mas->last);

			if (hi >= lo && clipped_len(lo, hi) >= size) {
				mas->offset = offset;
				mas->min = smin;
				mas->max = smax;
				return AWALK_FOUND;
			}
		}
		if (smin <= mas->index)
			return AWALK_BUSY;
	}
	return AWALK_UP;
}

/* Hand the reverse search to the parent's previous slot; false at the root. */
static bool mas_rewind_node(struct ma_state *mas)
{
	do {
		if (mte_is_root(mas->node) || mas_ascend(mas)) {
			mas_set_err(mas, -EBUSY);
			return false;
		}
	} while (!mas->offset);
	mas->offset--;
	return true;
}

int mas_empty_area_rev(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	if (min >= max || !size)
		return -EINVAL;

	if (mas_is_start(mas)) {
		mas_start(mas);
		if (mas_is_active(mas))
			mas->offset = mas_data_end(mas);
	} else if (mas_is_active(mas)) {
		if (mas->offset >= 2) {
			mas->offset -= 2;
		} else if (!mas_rewind_node(mas)) {
			return -EBUSY;
		}
	} else {
		mas_reset(mas);
		mas_start(mas);
		if (mas_is_active(mas))
			mas->offset = mas_data_end(mas);
	}

	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		unsigned long lowest = mas_is_ptr(mas) ? ::max(min, 1UL) : min;

		if (max < lowest || max - lowest < size - 1)
			return -EBUSY;
		mas->last = max;
		mas->index = max - size + 1;
		return 0;
	}

	mas->index = min;
	mas->last = max;
	for (bool done = false; !done;) {
		switch (mas_rev_awalk(mas, size)) {
		case AWALK_FOUND:
			done = true;
			break;
		case AWALK_DESCEND:
			break;
		case AWALK_BUSY:
			mas_set_err(mas, -EBUSY);
			done = true;
			break;
		case AWALK_UP:
			if (!mas_rewind_node(mas))
				done = true;
			break;
		}
	}
	if (mas_is_err(mas))
		return xa_err(mas->node);

	mas->last = ::min(mas->last, mas->max);
	mas->index = mas->last - size + 1;
	return 0;
}

int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		      unsigned long min, unsigned long max, gfp_t gfp)
{
	int ret = 0;
	MA_STATE(mas, mt, min, max - size);

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;
	if (max < min)
		return -EINVAL;
	/* Also refuses size 0, whose size - 1 wraps. */
	if (size - 1 >= max)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas.offset = 0;
	mas.index = min;
	mas.last = max - size + 1;
	mas_reset(&mas);
	/* Search for a start inside [min, max - size + 1], so the range ends by max. */
	ret = mas_empty_area(&mas, min, max, size);
	if (!ret) {
		unsigned long start = mas.index;

		if (start + size - 1 > max) {
			ret = -EBUSY;
			goto unlock;
		}
		mas_set_range(&mas, start, start + size - 1);
		mas_store(&mas, entry);
		if (mas_nomem(&mas, gfp))
			goto retry;
		if (mas_is_err(&mas)) {
			ret = xa_err(mas.node);
			goto unlock;
		}
		*startp = start;
	}
unlock:
	mtree_unlock(mt);
	return ret;
}

int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		       unsigned long min, unsigned long max, gfp_t gfp)
{
	int ret = 0;
	MA_STATE(mas, mt, min, max - size);

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;
	if (min >= max)
		return -EINVAL;
	if (max < size - 1)
		return -EINVAL;
	if (!size)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas_reset(&mas);
	ret = mas_empty_area_rev(&mas, min, max, size);
	if (!ret) {
		unsigned long start = mas.index;

		mas_set_range(&mas, start, start + size - 1);
		mas_store(&mas, entry);
		if (mas_nomem(&mas, gfp))
			goto retry;
		if (mas_is_err(&mas)) {
			ret = xa_err(mas.node);
			goto unlock;
		}
		*startp = start;
	}
unlock:
	mtree_unlock(mt);
	return ret;
}

/*
 * Tear-down. The walk needs no stack: each internal node, once dead,
 * records its type, the parent it was reached from (piv_parent), its slot
 * there (parent_slot) and its number of children (slot_len); child
 * pointers are rewritten as plain node addresses. A reader still inside
 * sees every node dead and restarts.
 */
static inline bool mte_slot_is_node(const void *slot)
{
	return ((unsigned long)slot & ~MAPLE_NODE_MASK) != 0;
}

static void mt_mark_dead(struct maple_node *node, enum maple_type type, struct maple_enode *from,
			 unsigned char slot)
{
	node->parent = ma_parent_ptr(node);
	smp_wmb();
	node->type = type;
	node->piv_parent = from;
	node->parent_slot = slot;
	node->slot_len = 0;
	node->ma_flags = 0;
}

/* ma_flags of a dead internal node: its children are leaves. */
#define MT_DEAD_LEAF_CHILDREN 1

/* Mark a whole subtree dead and record its shape; free as we go when asked to. */
static void mt_destroy_walk(struct maple_enode *enode, bool free)
{
	struct maple_node *node = mte_to_node(enode), *cur;
	enum maple_type type = mte_node_type(enode);
	unsigned char offset = 0;

	if (ma_is_leaf(type)) {
		mt_mark_dead(node, type, nullptr, 0);
		if (free)
			kmem_cache_free(maple_node_cache, node);
		return;
	}

	/* Count the children before the overlay overwrites the first pivots. */
	mt_mark_dead(node, type, nullptr, 0);
	cur = node;
	for (;;) {
		void __rcu **slots = ma_slots(cur, cur->type);
		struct maple_enode *child = offset < mt_slots[cur->type] ? (struct maple_enode *)slots[offset] : nullptr;

		if (child && mte_slot_is_node(child) && offset >= cur->slot_len) {
			struct maple_node *cnode = mte_to_node(child);
			enum maple_type ctype = mte_node_type(child);

			/* A child still encoded has not been visited yet. */
			slots[offset] = cnode;
			cur->slot_len = offset + 1;
			if (ma_is_leaf(ctype)) {
				mt_mark_dead(cnode, ctype, nullptr, offset);
				cur->ma_flags = MT_DEAD_LEAF_CHILDREN;
				offset++;
				continue;
			}
			mt_mark_dead(cnode, ctype, (struct maple_enode *)cur, offset);
			cur = cnode;
			offset = 0;
			continue;
		}

		/* All children of cur are done. */
		if (free && (cur->ma_flags & MT_DEAD_LEAF_CHILDREN))
			kmem_cache_free_bulk(maple_node_cache, cur->slot_len, (void **)slots);
		if (cur == node) {
			if (free)
				kmem_cache_free(maple_node_cache, node);
			return;
		}
		{
			struct maple_node *up = (struct maple_node *)cur->piv_parent;

			offset = cur->parent_slot + 1;
			if (free)
				kmem_cache_free(maple_node_cache, cur);
			cur = up;
		}
	}
}

/* RCU callback: free a subtree whose shape mt_destroy_walk recorded. */
void mt_free_walk(struct rcu_head *head)
{
	struct maple_node *node = container_of(head, struct maple_node, rcu), *cur = node;
	unsigned char offset = 0;

	if (ma_is_leaf(node->type)) {
		kmem_cache_free(maple_node_cache, node);
		return;
	}
	for (;;) {
		void __rcu **slots = ma_slots(cur, cur->type);

		if (offset < cur->slot_len && !(cur->ma_flags & MT_DEAD_LEAF_CHILDREN)) {
			cur = (struct maple_node *)slots[offset];
			offset = 0;
			continue;
		}
		if (cur->ma_flags & MT_DEAD_LEAF_CHILDREN)
			kmem_cache_free_bulk(maple_node_cache, cur->slot_len, (void **)slots);
		if (cur == node) {
			kmem_cache_free(maple_node_cache, node);
			return;
		}
		{
			struct maple_node *up = (struct maple_node *)cur->piv_parent;

			offset = cur->parent_slot + 1;
			kmem_cache_free(maple_node_cache, cur);
			cur = up;
		}
	}
}

void mte_destroy_walk(struct maple_enode *enode, struct maple_tree *mt)
{
	struct maple_node *node = mte_to_node(enode);

	if (mt_in_rcu(mt)) {
		mt_destroy_walk(enode, false);
		call_rcu(&node->rcu, mt_free_walk);
	} else {
		mt_destroy_walk(enode, true);
	}
}

void __mt_destroy(struct maple_tree *mt)
{
	void *root = mt->ma_root;

	rcu_assign_pointer(mt->ma_root, nullptr);
	if (xa_is_node(root))
		mte_destroy_walk(mte_safe_root(root), mt);
	mt->ma_flags = 0;
}

void mtree_destroy(struct maple_tree *mt)
{
	mtree_lock(mt);
	__mt_destroy(mt);
	mtree_unlock(mt);
}
