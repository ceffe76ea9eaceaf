/*
 * Associative arrays.
 *
 * A 16-ary trie over the bits of the index key, 4 bits per level, keys
 * fetched a 64-bit chunk at a time through the user's operations. Leaves
 * may sit in any slot of the node their key leads to (a lookup checks all
 * 16), except that a slot holding a node or shortcut claims every key
 * whose segment at that level is the slot number. Shortcuts skip runs of
 * levels on which all keys below agree; they store the whole key prefix.
 *
 * Writers prepare an edit script (all allocation happens here) and apply
 * it as ordered pointer stores: the new leaf first, then parent slots,
 * back pointers, and last the pointer that makes the new structure
 * reachable, so an RCU reader sees either the old or the new structure.
 * Whatever the edit replaced is freed from an RCU callback.
 */
#include <vatok/assoc_array_priv.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/rcupdate.h>
#include <vatok/slab.h>
#include <vatok/string.h>

static size_t shortcut_size(int skip_to_level)
{
	int keylen = round_up(skip_to_level, ASSOC_ARRAY_KEY_CHUNK_SIZE) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;

	return sizeof(struct assoc_array_shortcut) + keylen * sizeof(unsigned long);
}

/* The key segment (slot number) of a stored object at level. */
static u8 object_segment(const struct assoc_array_ops *ops, const void *object, int level)
{
	unsigned long chunk = ops->get_object_key_chunk(object, level);

	return (chunk >> (level & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK;
}

static u8 key_segment(const struct assoc_array_ops *ops, const void *index_key, int level)
{
	unsigned long chunk = ops->get_key_chunk(index_key, level);

	return (chunk >> (level & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK;
}

/*
 * Iterate over the leaves of the subtree at root, not going above stop.
 * Each node is visited in two passes, leaves first: a node split while we
 * are in it can then only make leaves appear twice, never vanish. After
 * a node we continue at its parent slot + 1 through the back pointer.
 */
static int assoc_array_subtree_iterate(const struct assoc_array_ptr *root, const struct assoc_array_ptr *stop,
				       int (*iterator)(const void *leaf, void *iterator_data), void *iterator_data)
{
	const struct assoc_array_shortcut *shortcut;
	const struct assoc_array_node *node;
	const struct assoc_array_ptr *cursor, *ptr, *parent;
	unsigned long has_meta;
	int slot, ret;

	cursor = root;

begin_node:
	if (assoc_array_ptr_is_shortcut(cursor)) {
		shortcut = assoc_array_ptr_to_shortcut(cursor);
		cursor = READ_ONCE(shortcut->next_node);
	}

	node = assoc_array_ptr_to_node(cursor);
	has_meta = 0;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = __atomic_load_n(&node->slots[slot], __ATOMIC_ACQUIRE);
		has_meta |= (unsigned long)ptr;
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			ret = iterator(assoc_array_ptr_to_leaf(ptr), iterator_data);
			if (ret)
				return ret;
		}
	}

	if (!(has_meta & ASSOC_ARRAY_PTR_META_TYPE))
		goto finished_node;
	slot = 0;

continue_node:
	node = assoc_array_ptr_to_node(cursor);
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = __atomic_load_n(&node->slots[slot], __ATOMIC_ACQUIRE);
		if (assoc_array_ptr_is_meta(ptr)) {
			cursor = ptr;
			goto begin_node;
		}
	}

finished_node:
	/* Move up to the parent, stepping back over a shortcut. */
	parent = __atomic_load_n(&node->back_pointer, __ATOMIC_ACQUIRE);
	slot = READ_ONCE(node->parent_slot);
	if (parent == stop)
		return 0;

	if (assoc_array_ptr_is_shortcut(parent)) {
		shortcut = assoc_array_ptr_to_shortcut(parent);
		cursor = parent;
		parent = __atomic_load_n(&shortcut->back_pointer, __ATOMIC_ACQUIRE);
		slot = shortcut->parent_slot;
		if (parent == stop)
			return 0;
	}

	cursor = parent;
	slot++;
	goto continue_node;
}

int assoc_array_iterate(const struct assoc_array *array, int (*iterator)(const void *object, void *iterator_data),
			void *iterator_data)
{
	struct assoc_array_ptr *root = __atomic_load_n(&array->root, __ATOMIC_ACQUIRE);

	if (!root)
		return 0;
	return assoc_array_subtree_iterate(root, nullptr, iterator, iterator_data);
}

/*
 * Follow the key down to the node in which it belongs (an empty slot or a
 * leaf at its segment), or to a shortcut whose stored key differs.
 */
static enum assoc_array_walk_status assoc_array_walk(const struct assoc_array *array,
						     const struct assoc_array_ops *ops, const void *index_key,
						     struct assoc_array_walk_result *result)
{
	struct assoc_array_shortcut *shortcut;
	struct assoc_array_node *node;
	struct assoc_array_ptr *cursor, *ptr;
	unsigned long sc_segments, dissimilarity;
	unsigned long segments;
	int level, sc_level, next_sc_level;
	int slot;

	cursor = __atomic_load_n(&array->root, __ATOMIC_ACQUIRE);
	if (!cursor)
		return assoc_array_walk_tree_empty;

	level = 0;
	if (assoc_array_ptr_is_shortcut(cursor))
		goto follow_shortcut;

jumped:
	segments = ops->get_key_chunk(index_key, level);

consider_node:
	node = assoc_array_ptr_to_node(cursor);
	slot = (segments >> (level & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK;
	ptr = __atomic_load_n(&node->slots[slot], __ATOMIC_ACQUIRE);

	if (!ptr || assoc_array_ptr_is_leaf(ptr)) {
		result->terminal_node.node = node;
		result->terminal_node.level = level;
		result->terminal_node.slot = slot;
		return assoc_array_walk_found_terminal_node;
	}

	if (assoc_array_ptr_is_node(ptr)) {
		cursor = ptr;
		level += ASSOC_ARRAY_LEVEL_STEP;
		if ((level & ASSOC_ARRAY_KEY_CHUNK_MASK) != 0)
			goto consider_node;
		goto jumped;
	}

	/* A shortcut: follow it if its key matches ours up to where it skips to. */
	cursor = ptr;
	level += ASSOC_ARRAY_LEVEL_STEP;
follow_shortcut:
	/* level is now the level of the shortcut's first compared segment. */
	shortcut = assoc_array_ptr_to_shortcut(cursor);
	sc_level = level;
	do {
		int word_end = round_down(sc_level, ASSOC_ARRAY_KEY_CHUNK_SIZE) + ASSOC_ARRAY_KEY_CHUNK_SIZE;

		segments = ops->get_key_chunk(index_key, sc_level);
		sc_segments = shortcut->index_key[sc_level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT];
		dissimilarity = segments ^ sc_segments;
		/* Compare from sc_level only; ... */
		dissimilarity &= ULONG_MAX << (sc_level & ASSOC_ARRAY_KEY_CHUNK_MASK);

		if (word_end > shortcut->skip_to_level) {
			/* ...and only up to the shortcut's end. */
			int shift = shortcut->skip_to_level & ASSOC_ARRAY_KEY_CHUNK_MASK;

			dissimilarity &= ~(ULONG_MAX << shift);
			next_sc_level = shortcut->skip_to_level;
		} else {
			next_sc_level = word_end;
		}

		if (dissimilarity != 0) {
			result->wrong_shortcut.shortcut = shortcut;
			result->wrong_shortcut.level = level - ASSOC_ARRAY_LEVEL_STEP;
			result->wrong_shortcut.sc_level = sc_level;
			result->wrong_shortcut.sc_segments = sc_segments;
			result->wrong_shortcut.dissimilarity = dissimilarity;
			return assoc_array_walk_found_wrong_shortcut;
		}
		sc_level = next_sc_level;
	} while (sc_level < shortcut->skip_to_level);

	cursor = __atomic_load_n(&shortcut->next_node, __ATOMIC_ACQUIRE);
	level = sc_level;
	goto jumped;
}

void *assoc_array_find(const struct assoc_array *array, const struct assoc_array_ops *ops, const void *index_key)
{
	struct assoc_array_walk_result result;
	const struct assoc_array_node *node;
	const struct assoc_array_ptr *ptr;

	if (assoc_array_walk(array, ops, index_key, &result) != assoc_array_walk_found_terminal_node)
		return nullptr;

	/* A leaf may sit in any slot of its terminal node. */
	node = result.terminal_node.node;
	for (int slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = __atomic_load_n(&node->slots[slot], __ATOMIC_ACQUIRE);
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			void *leaf = assoc_array_ptr_to_leaf(ptr);

			if (ops->compare_object(leaf, index_key))
				return leaf;
		}
	}
	return nullptr;
}

/*
 * Free a subtree that no reader can reach any more (or never could),
 * with its objects when ops is given. Iterative over the back pointers,
 * stopping at root, so deep trees need no stack. A shortcut without a
 * target occurs only in a partial copy made by the garbage collector.
 */
static void assoc_array_destroy_subtree(struct assoc_array_ptr *root, const struct assoc_array_ops *ops)
{
	struct assoc_array_ptr *cursor, *parent, *ptr;
	struct assoc_array_node *node;
	int slot;

	if (!root)
		return;
	cursor = root;

descend:
	if (assoc_array_ptr_is_shortcut(cursor)) {
		struct assoc_array_shortcut *shortcut = assoc_array_ptr_to_shortcut(cursor);

		if (!shortcut->next_node) {
			parent = cursor;
			goto ascend;
		}
		cursor = shortcut->next_node;
	}
	node = assoc_array_ptr_to_node(cursor);
	slot = 0;

continue_node:
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = node->slots[slot];
		if (!ptr)
			continue;
		if (assoc_array_ptr_is_meta(ptr)) {
			cursor = ptr;
			goto descend;
		}
		if (ops)
			ops->free_object(assoc_array_ptr_to_leaf(ptr));
	}

	cursor = assoc_array_node_to_ptr(node);
	parent = node->back_pointer;
	slot = node->parent_slot;
	kfree(node);
	if (cursor == root)
		return;
	if (!assoc_array_ptr_is_shortcut(parent))
		goto resume_parent;

ascend:
	/* parent is a shortcut whose subtree is gone: free it and go on above it. */
	cursor = parent;
	parent = assoc_array_ptr_to_shortcut(cursor)->back_pointer;
	slot = assoc_array_ptr_to_shortcut(cursor)->parent_slot;
	kfree(assoc_array_ptr_to_shortcut(cursor));
	if (cursor == root)
		return;

resume_parent:
	node = assoc_array_ptr_to_node(parent);
	slot++;
	goto continue_node;
}

void assoc_array_destroy(struct assoc_array *array, const struct assoc_array_ops *ops)
{
	assoc_array_destroy_subtree(array->root, ops);
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

/* Where the pointer to a node or shortcut with this back pointer and parent slot lives. */
static struct assoc_array_ptr **assoc_array_parent_link(struct assoc_array *array,
							 struct assoc_array_ptr *back_pointer, int parent_slot)
{
	if (!back_pointer)
		return &array->root;
	BUG_ON(assoc_array_ptr_is_leaf(back_pointer));
	if (assoc_array_ptr_is_node(back_pointer))
		return &assoc_array_ptr_to_node(back_pointer)->slots[parent_slot];
	return &assoc_array_ptr_to_shortcut(back_pointer)->next_node;
}

static bool assoc_array_insert_in_empty_tree(struct assoc_array_edit *edit)
{
	struct assoc_array_node *new_n0;

	new_n0 = (struct assoc_array_node *)kzalloc(sizeof(*new_n0), GFP_KERNEL);
	if (!new_n0)
		return false;

	edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
	edit->leaf_p = &new_n0->slots[0];
	edit->adjust_count_on = new_n0;
	edit->set[0].ptr = &edit->array->root;
	edit->set[0].to = assoc_array_node_to_ptr(new_n0);
	return true;
}

/*
 * Split the full node into n0 (its replacement) and n1 (a child of n0)
 * by the segment table: n1 takes the first segment value held by two or
 * more of the 17 entries, in that slot of n0, with every leaf of that
 * segment; metadata keeps its slots; other leaves fill n0's free slots.
 * n0's links and set[0] are the caller's.
 */
static void assoc_array_split_node(struct assoc_array_edit *edit, struct assoc_array_node *node,
				   struct assoc_array_node *new_n0, struct assoc_array_node *new_n1)
{
	struct assoc_array_ptr *ptr;
	int i, j, slot = -1, free_slot, next_slot;

	for (i = 0; i < ASSOC_ARRAY_FAN_OUT && slot < 0; i++) {
		int x = edit->segment_cache[i];

		/* 0xff marks metadata: two metadata slots are no cluster. */
		if (x == 0xff)
			continue;
		for (j = i + 1; j < ASSOC_ARRAY_FAN_OUT + 1; j++) {
			if (edit->segment_cache[j] == x) {
				slot = x;
				break;
			}
		}
	}
	/* Seventeen keys in at most sixteen free segments: two must share one. */
	BUG_ON(slot < 0);

	new_n1->back_pointer = assoc_array_node_to_ptr(new_n0);
	new_n1->parent_slot = slot;
	new_n1->nr_leaves_on_branch = 0;

	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		if (assoc_array_ptr_is_meta(node->slots[i]))
			new_n0->slots[i] = node->slots[i];
		else
			new_n0->slots[i] = nullptr;
	}
	BUG_ON(new_n0->slots[slot] != nullptr);
	new_n0->slots[slot] = assoc_array_node_to_ptr(new_n1);

	free_slot = -1;
	next_slot = 0;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		if (assoc_array_ptr_is_meta(node->slots[i]))
			continue;
		if (edit->segment_cache[i] == slot) {
			new_n1->slots[next_slot++] = node->slots[i];
			new_n1->nr_leaves_on_branch++;
		} else {
			do {
				free_slot++;
			} while (new_n0->slots[free_slot] != nullptr);
			new_n0->slots[free_slot] = node->slots[i];
		}
	}

	if (edit->segment_cache[ASSOC_ARRAY_FAN_OUT] == slot) {
		edit->leaf_p = &new_n1->slots[next_slot++];
		edit->adjust_count_on = new_n1;
	} else {
		do {
			free_slot++;
		} while (new_n0->slots[free_slot] != nullptr);
		edit->leaf_p = &new_n0->slots[free_slot];
		edit->adjust_count_on = new_n0;
	}
	BUG_ON(next_slot <= 1);
	new_n0->nr_leaves_on_branch = node->nr_leaves_on_branch;

	/* The old node's children move under n0. */
	edit->set_backpointers_to = assoc_array_node_to_ptr(new_n0);
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		ptr = node->slots[i];
		if (!assoc_array_ptr_is_meta(ptr))
			continue;
		if (assoc_array_ptr_is_shortcut(ptr))
			edit->set_backpointers[i] = &assoc_array_ptr_to_shortcut(ptr)->back_pointer;
		else
			edit->set_backpointers[i] = &assoc_array_ptr_to_node(ptr)->back_pointer;
	}
	edit->excised_meta[0] = assoc_array_node_to_ptr(node);
}

static bool assoc_array_insert_into_terminal_node(struct assoc_array_edit *edit, const struct assoc_array_ops *ops,
						  const void *index_key, struct assoc_array_walk_result *result)
{
	struct assoc_array_shortcut *new_s0;
	struct assoc_array_node *node, *new_n0, *new_n1;
	struct assoc_array_ptr *ptr;
	unsigned long dissimilarity, base_seg;
	int level, i, free_slot, keylen;
	bool have_meta = false;

	node = result->terminal_node.node;
	level = result->terminal_node.level;
	edit->segment_cache[ASSOC_ARRAY_FAN_OUT] = result->terminal_node.slot;

	/* The key is either here already (replace it) or belongs here. */
	free_slot = -1;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		ptr = node->slots[i];
		if (!ptr) {
			free_slot = i;
			continue;
		}
		if (assoc_array_ptr_is_leaf(ptr) && ops->compare_object(assoc_array_ptr_to_leaf(ptr), index_key)) {
			edit->dead_leaf = node->slots[i];
			edit->leaf_p = &node->slots[i];
			edit->adjust_count_by = 0;
			return true;
		}
	}

	if (free_slot >= 0) {
		edit->leaf_p = &node->slots[free_slot];
		edit->adjust_count_on = node;
		return true;
	}

	/* The node is full: it is replaced by two nodes, maybe behind a shortcut. */
	new_n0 = (struct assoc_array_node *)kzalloc(sizeof(*new_n0), GFP_KERNEL);
	if (!new_n0)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
	new_n1 = (struct assoc_array_node *)kzalloc(sizeof(*new_n1), GFP_KERNEL);
	if (!new_n1)
		return false;
	edit->new_meta[1] = assoc_array_node_to_ptr(new_n1);

	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		ptr = node->slots[i];
		if (assoc_array_ptr_is_meta(ptr)) {
			edit->segment_cache[i] = 0xff;
			have_meta = true;
			continue;
		}
		edit->segment_cache[i] = object_segment(ops, assoc_array_ptr_to_leaf(ptr), level);
	}

	edit->set[0].ptr = assoc_array_parent_link(edit->array, node->back_pointer, node->parent_slot);

	if (!have_meta) {
		dissimilarity = 0;
		base_seg = edit->segment_cache[0];
		for (i = 1; i < ASSOC_ARRAY_FAN_OUT; i++)
			dissimilarity |= edit->segment_cache[i] ^ base_seg;
		if (dissimilarity == 0 && edit->segment_cache[ASSOC_ARRAY_FAN_OUT] == base_seg)
			goto all_leaves_cluster_together;
	}

	new_n0->back_pointer = node->back_pointer;
	new_n0->parent_slot = node->parent_slot;
	edit->set[0].to = assoc_array_node_to_ptr(new_n0);
	assoc_array_split_node(edit, node, new_n0, new_n1);
	return true;

all_leaves_cluster_together:
	/*
	 * All 17 keys agree on this segment: a shortcut replaces the node,
	 * skipping to the first 4-bit level at which any of them differ; n0
	 * follows it and the split is done there. Checking the 16 old keys
	 * against the new one suffices: two old keys differing at bit X
	 * means one of them differs from the new key at or before X.
	 */
	keylen = INT_MAX;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		int x = ops->diff_objects(assoc_array_ptr_to_leaf(node->slots[i]), index_key);

		if (x < keylen)
			keylen = x;
	}
	level = keylen & ~ASSOC_ARRAY_LEVEL_STEP_MASK;
	BUG_ON(level <= result->terminal_node.level);

	new_s0 = (struct assoc_array_shortcut *)kzalloc(shortcut_size(level), GFP_KERNEL);
	if (!new_s0)
		return false;
	edit->new_meta[2] = assoc_array_shortcut_to_ptr(new_s0);
	edit->set[0].to = assoc_array_shortcut_to_ptr(new_s0);
	new_s0->back_pointer = node->back_pointer;
	new_s0->parent_slot = node->parent_slot;
	new_s0->next_node = assoc_array_node_to_ptr(new_n0);
	new_s0->skip_to_level = level;
	new_n0->back_pointer = assoc_array_shortcut_to_ptr(new_s0);
	new_n0->parent_slot = 0;

	keylen = round_up(level, ASSOC_ARRAY_KEY_CHUNK_SIZE) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
	for (i = 0; i < keylen; i++)
		new_s0->index_key[i] = ops->get_key_chunk(index_key, i * ASSOC_ARRAY_KEY_CHUNK_SIZE);
	if (level & ASSOC_ARRAY_KEY_CHUNK_MASK)
		new_s0->index_key[keylen - 1] &= ~(ULONG_MAX << (level & ASSOC_ARRAY_KEY_CHUNK_MASK));

	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++)
		edit->segment_cache[i] = object_segment(ops, assoc_array_ptr_to_leaf(node->slots[i]), level);
	edit->segment_cache[ASSOC_ARRAY_FAN_OUT] = key_segment(ops, index_key, level);

	assoc_array_split_node(edit, node, new_n0, new_n1);
	return true;
}

/*
 * The key leaves a shortcut's path at the first differing 4-bit level
 * diff: a new node takes the shortcut's place there, holding the new
 * leaf and the old target, with new shortcuts before and after it where
 * levels are still skipped.
 */
static bool assoc_array_insert_mid_shortcut(struct assoc_array_edit *edit, const struct assoc_array_ops *ops,
					    struct assoc_array_walk_result *result)
{
	struct assoc_array_shortcut *shortcut, *new_s0, *new_s1;
	struct assoc_array_node *node, *new_n0;
	unsigned long sc_segments, dissimilarity;
	int level, sc_level, diff, sc_slot, keylen;

	(void)ops;
	shortcut = result->wrong_shortcut.shortcut;
	level = result->wrong_shortcut.level;
	sc_level = result->wrong_shortcut.sc_level;
	sc_segments = result->wrong_shortcut.sc_segments;
	dissimilarity = result->wrong_shortcut.dissimilarity;

	diff = __ffs(dissimilarity);
	diff &= ~ASSOC_ARRAY_LEVEL_STEP_MASK;
	diff += sc_level & ~ASSOC_ARRAY_KEY_CHUNK_MASK;

	new_n0 = (struct assoc_array_node *)kzalloc(sizeof(*new_n0), GFP_KERNEL);
	if (!new_n0)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
	new_n0->back_pointer = shortcut->back_pointer;
	new_n0->parent_slot = shortcut->parent_slot;

	edit->set[0].ptr = assoc_array_parent_link(edit->array, shortcut->back_pointer, shortcut->parent_slot);

	if (level + ASSOC_ARRAY_LEVEL_STEP < diff) {
		/* A leading shortcut from the parent to n0. */
		new_s0 = (struct assoc_array_shortcut *)kzalloc(shortcut_size(diff), GFP_KERNEL);
		if (!new_s0)
			return false;
		edit->new_meta[1] = assoc_array_shortcut_to_ptr(new_s0);
		edit->set[0].to = assoc_array_shortcut_to_ptr(new_s0);
		new_s0->back_pointer = shortcut->back_pointer;
		new_s0->parent_slot = shortcut->parent_slot;
		new_s0->next_node = assoc_array_node_to_ptr(new_n0);
		new_s0->skip_to_level = diff;
		new_n0->back_pointer = assoc_array_shortcut_to_ptr(new_s0);
		new_n0->parent_slot = 0;

		keylen = round_up(diff, ASSOC_ARRAY_KEY_CHUNK_SIZE) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
		memcpy(new_s0->index_key, shortcut->index_key, keylen * sizeof(unsigned long));
		if (diff & ASSOC_ARRAY_KEY_CHUNK_MASK)
			new_s0->index_key[keylen - 1] &= ~(ULONG_MAX << (diff & ASSOC_ARRAY_KEY_CHUNK_MASK));
	} else {
		edit->set[0].to = assoc_array_node_to_ptr(new_n0);
	}

	/* The slot of n0 that continues towards the old target. */
	sc_slot = (sc_segments >> (diff & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK;

	node = assoc_array_ptr_to_node(shortcut->next_node);
	if (diff + ASSOC_ARRAY_LEVEL_STEP < shortcut->skip_to_level) {
		/* A trailing shortcut from n0 to the old target. */
		new_s1 = (struct assoc_array_shortcut *)kzalloc(shortcut_size(shortcut->skip_to_level), GFP_KERNEL);
		if (!new_s1)
			return false;
		edit->new_meta[2] = assoc_array_shortcut_to_ptr(new_s1);
		new_s1->back_pointer = assoc_array_node_to_ptr(new_n0);
		new_s1->parent_slot = sc_slot;
		new_s1->next_node = shortcut->next_node;
		new_s1->skip_to_level = shortcut->skip_to_level;
		memcpy(new_s1->index_key, shortcut->index_key,
		       (shortcut_size(shortcut->skip_to_level) - sizeof(*shortcut)));
		new_n0->slots[sc_slot] = assoc_array_shortcut_to_ptr(new_s1);
		edit->set_backpointers[0] = &node->back_pointer;
		edit->set_backpointers_to = assoc_array_shortcut_to_ptr(new_s1);
	} else {
		/*
		 * The target hangs straight off n0: its parent slot changes
		 * before its back pointer (the slot means nothing under the
		 * old shortcut).
		 */
		new_n0->slots[sc_slot] = shortcut->next_node;
		edit->set_parent_slot[0].p = &node->parent_slot;
		edit->set_parent_slot[0].to = sc_slot;
		edit->set_backpointers[0] = &node->back_pointer;
		edit->set_backpointers_to = assoc_array_node_to_ptr(new_n0);
	}

	/* The new leaf's segment at diff differs from sc_slot: any other slot will do. */
	edit->leaf_p = &new_n0->slots[sc_slot == 0 ? 1 : 0];
	edit->excised_meta[0] = assoc_array_shortcut_to_ptr(shortcut);
	new_n0->nr_leaves_on_branch = node->nr_leaves_on_branch;
	edit->adjust_count_on = new_n0;
	return true;
}

struct assoc_array_edit *assoc_array_insert(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key, void *object)
{
	struct assoc_array_walk_result result;
	struct assoc_array_edit *edit;
	bool ok = false;

	/* Bit 0 of a stored pointer marks metadata. */
	BUG_ON(assoc_array_ptr_is_meta(assoc_array_leaf_to_ptr(object)));

	edit = (struct assoc_array_edit *)kzalloc(sizeof(*edit), GFP_KERNEL);
	if (!edit)
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->leaf = assoc_array_leaf_to_ptr(object);
	edit->adjust_count_by = 1;

	switch (assoc_array_walk(array, ops, index_key, &result)) {
	case assoc_array_walk_tree_empty:
		ok = assoc_array_insert_in_empty_tree(edit);
		break;
	case assoc_array_walk_found_terminal_node:
		ok = assoc_array_insert_into_terminal_node(edit, ops, index_key, &result);
		break;
	case assoc_array_walk_found_wrong_shortcut:
		ok = assoc_array_insert_mid_shortcut(edit, ops, &result);
		break;
	}
	if (!ok) {
		assoc_array_cancel_edit(edit);
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	}
	return edit;
}

void assoc_array_insert_set_object(struct assoc_array_edit *edit, void *object)
{
	BUG_ON(!object);
	BUG_ON(assoc_array_ptr_is_meta(assoc_array_leaf_to_ptr(object)));
	edit->leaf = assoc_array_leaf_to_ptr(object);
}

struct assoc_array_delete_collapse_context {
	struct assoc_array_node *node;
	const void *skip_leaf;
	int slot;
};

static int assoc_array_delete_collapse_iterator(const void *leaf, void *iterator_data)
{
	struct assoc_array_delete_collapse_context *collapse =
		(struct assoc_array_delete_collapse_context *)iterator_data;

	if (leaf == collapse->skip_leaf)
		return 0;
	BUG_ON(collapse->slot >= ASSOC_ARRAY_FAN_OUT);
	collapse->node->slots[collapse->slot++] = assoc_array_leaf_to_ptr(leaf);
	return 0;
}

struct assoc_array_edit *assoc_array_delete(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key)
{
	struct assoc_array_delete_collapse_context collapse;
	struct assoc_array_walk_result result;
	struct assoc_array_node *node, *new_n0;
	struct assoc_array_edit *edit;
	struct assoc_array_ptr *ptr;
	bool has_meta;
	int slot, i;

	edit = (struct assoc_array_edit *)kzalloc(sizeof(*edit), GFP_KERNEL);
	if (!edit)
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->adjust_count_by = -1;

	if (assoc_array_walk(array, ops, index_key, &result) != assoc_array_walk_found_terminal_node) {
		assoc_array_cancel_edit(edit);
		return nullptr;
	}

	node = result.terminal_node.node;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = node->slots[slot];
		if (ptr && assoc_array_ptr_is_leaf(ptr) &&
		    ops->compare_object(assoc_array_ptr_to_leaf(ptr), index_key))
			goto found_leaf;
	}
	assoc_array_cancel_edit(edit);
	return nullptr;

found_leaf:
	BUG_ON(array->nr_leaves_on_tree == 0);

	edit->dead_leaf = node->slots[slot];
	edit->set[0].ptr = &node->slots[slot];
	edit->set[0].to = nullptr;
	edit->adjust_count_on = node;

	/* The last object: the whole tree goes. */
	if (array->nr_leaves_on_tree == 1) {
		edit->set[1].ptr = &array->root;
		edit->set[1].to = nullptr;
		edit->adjust_count_on = nullptr;
		edit->excised_subtree = array->root;
		edit->ops_for_excised_subtree = ops;
		return edit;
	}

	/*
	 * Collapse a small subtree into one node: climb while the ancestors
	 * (past shortcuts) hold at most 17 objects too.
	 */
	if (node->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT + 1) {
		struct assoc_array_node *parent;

		has_meta = false;
		for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			if (assoc_array_ptr_is_meta(node->slots[i])) {
				has_meta = true;
				break;
			}
		}

		parent = node;
		for (;;) {
			ptr = parent->back_pointer;
			if (!ptr)
				break;
			if (assoc_array_ptr_is_shortcut(ptr)) {
				ptr = assoc_array_ptr_to_shortcut(ptr)->back_pointer;
				if (!ptr)
					break;
			}
			if (assoc_array_ptr_to_node(ptr)->nr_leaves_on_branch > ASSOC_ARRAY_FAN_OUT + 1)
				break;
			parent = assoc_array_ptr_to_node(ptr);
		}

		if (has_meta || parent != node) {
			node = parent;

			new_n0 = (struct assoc_array_node *)kzalloc(sizeof(*new_n0), GFP_KERNEL);
			if (!new_n0) {
				assoc_array_cancel_edit(edit);
				return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
			}
			edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
			new_n0->back_pointer = node->back_pointer;
			new_n0->parent_slot = node->parent_slot;
			new_n0->nr_leaves_on_branch = node->nr_leaves_on_branch;
			edit->adjust_count_on = new_n0;

			collapse.node = new_n0;
			collapse.skip_leaf = assoc_array_ptr_to_leaf(edit->dead_leaf);
			collapse.slot = 0;
			assoc_array_subtree_iterate(assoc_array_node_to_ptr(node), node->back_pointer,
						    assoc_array_delete_collapse_iterator, &collapse);
			BUG_ON((unsigned long)collapse.slot != new_n0->nr_leaves_on_branch - 1);

			edit->set[1].ptr = assoc_array_parent_link(array, node->back_pointer, node->parent_slot);
			edit->set[1].to = assoc_array_node_to_ptr(new_n0);
			edit->excised_subtree = assoc_array_node_to_ptr(node);
		}
	}
	return edit;
}

struct assoc_array_edit *assoc_array_clear(struct assoc_array *array, const struct assoc_array_ops *ops)
{
	struct assoc_array_edit *edit;

	if (!array->root)
		return nullptr;

	edit = (struct assoc_array_edit *)kzalloc(sizeof(*edit), GFP_KERNEL);
	if (!edit)
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->set[1].ptr = &array->root;
	edit->set[1].to = nullptr;
	edit->excised_subtree = array->root;
	edit->ops_for_excised_subtree = ops;
	return edit;
}

static void assoc_array_rcu_cleanup(struct rcu_head *head)
{
	struct assoc_array_edit *edit = container_of(head, struct assoc_array_edit, rcu);

	if (edit->dead_leaf)
		edit->ops->free_object(assoc_array_ptr_to_leaf(edit->dead_leaf));
	for (auto *meta : edit->excised_meta)
		if (meta)
			kfree((void *)__assoc_array_ptr_to_meta(meta));

	if (edit->excised_subtree) {
		BUG_ON(assoc_array_ptr_is_leaf(edit->excised_subtree));
		if (assoc_array_ptr_is_node(edit->excised_subtree))
			assoc_array_ptr_to_node(edit->excised_subtree)->back_pointer = nullptr;
		else
			assoc_array_ptr_to_shortcut(edit->excised_subtree)->back_pointer = nullptr;
		assoc_array_destroy_subtree(edit->excised_subtree, edit->ops_for_excised_subtree);
	}
	kfree(edit);
}

void assoc_array_apply_edit(struct assoc_array_edit *edit)
{
	struct assoc_array_node *node;
	struct assoc_array_ptr *ptr;

	if (edit->leaf_p)
		__atomic_store_n(edit->leaf_p, edit->leaf, __ATOMIC_RELEASE);

	smp_wmb();
	for (auto &s : edit->set_parent_slot)
		if (s.p)
			__atomic_store_n(s.p, s.to, __ATOMIC_RELEASE);

	smp_wmb();
	for (auto *bp : edit->set_backpointers)
		if (bp)
			__atomic_store_n(bp, edit->set_backpointers_to, __ATOMIC_RELEASE);

	smp_wmb();
	for (auto &s : edit->set)
		if (s.ptr)
			__atomic_store_n(s.ptr, s.to, __ATOMIC_RELEASE);

	if (!edit->array->root) {
		edit->array->nr_leaves_on_tree = 0;
	} else if (edit->adjust_count_on) {
		node = edit->adjust_count_on;
		for (;;) {
			node->nr_leaves_on_branch += edit->adjust_count_by;
			ptr = node->back_pointer;
			if (!ptr)
				break;
			if (assoc_array_ptr_is_shortcut(ptr)) {
				ptr = assoc_array_ptr_to_shortcut(ptr)->back_pointer;
				if (!ptr)
					break;
			}
			BUG_ON(!assoc_array_ptr_is_node(ptr));
			node = assoc_array_ptr_to_node(ptr);
		}
		edit->array->nr_leaves_on_tree += edit->adjust_count_by;
	}

	call_rcu(&edit->rcu, assoc_array_rcu_cleanup);
}

void assoc_array_cancel_edit(struct assoc_array_edit *edit)
{
	for (auto *meta : edit->new_meta)
		if (meta)
			kfree((void *)__assoc_array_ptr_to_meta(meta));
	kfree(edit);
}

/*
 * Garbage collection: copy the tree top-down, keeping only the objects
 * the iterator accepts, and compact the copy on the way back up: fold
 * children that fit into their parent's free slots, remove nodes left
 * holding a single shortcut and shortcuts leading to nodes of at most 16
 * objects. The copy replaces the root in one store; the old tree goes
 * after the grace period.
 */
int assoc_array_gc(struct assoc_array *array, const struct assoc_array_ops *ops,
		   bool (*iterator)(void *object, void *iterator_data), void *iterator_data)
{
	struct assoc_array_shortcut *shortcut, *new_s;
	struct assoc_array_node *node, *new_n;
	struct assoc_array_edit *edit;
	struct assoc_array_ptr *cursor, *ptr;
	struct assoc_array_ptr *new_root, *new_parent, **new_ptr_pp;
	unsigned long nr_leaves_on_tree;
	bool retained;
	int slot, nr_free, next_slot, i;

	if (!array->root)
		return 0;

	edit = (struct assoc_array_edit *)kzalloc(sizeof(*edit), GFP_KERNEL);
	if (!edit)
		return -ENOMEM;
	edit->array = array;
	edit->ops = ops;
	edit->ops_for_excised_subtree = ops;
	edit->set[0].ptr = &array->root;
	edit->excised_subtree = array->root;

	new_root = new_parent = nullptr;
	new_ptr_pp = &new_root;
	cursor = array->root;

descend:
	if (assoc_array_ptr_is_shortcut(cursor)) {
		shortcut = assoc_array_ptr_to_shortcut(cursor);
		new_s = (struct assoc_array_shortcut *)kmalloc(shortcut_size(shortcut->skip_to_level), GFP_KERNEL);
		if (!new_s)
			goto enomem;
		memcpy(new_s, shortcut, shortcut_size(shortcut->skip_to_level));
		/* Not the old target: a failed copy must not reach into the live tree. */
		new_s->next_node = nullptr;
		new_s->back_pointer = new_parent;
		new_s->parent_slot = shortcut->parent_slot;
		*new_ptr_pp = new_parent = assoc_array_shortcut_to_ptr(new_s);
		new_ptr_pp = &new_s->next_node;
		cursor = shortcut->next_node;
	}

	node = assoc_array_ptr_to_node(cursor);
	new_n = (struct assoc_array_node *)kzalloc(sizeof(*new_n), GFP_KERNEL);
	if (!new_n)
		goto enomem;
	new_n->back_pointer = new_parent;
	new_n->parent_slot = node->parent_slot;
	*new_ptr_pp = new_parent = assoc_array_node_to_ptr(new_n);
	new_ptr_pp = nullptr;
	slot = 0;

continue_node:
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = node->slots[slot];
		if (!ptr)
			continue;
		if (assoc_array_ptr_is_leaf(ptr)) {
			if (iterator(assoc_array_ptr_to_leaf(ptr), iterator_data))
				new_n->slots[slot] = ptr;
			continue;
		}
		new_ptr_pp = &new_n->slots[slot];
		cursor = ptr;
		goto descend;
	}

retry_compress:
	new_n->nr_leaves_on_branch = 0;
	nr_free = 0;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = new_n->slots[slot];
		if (!ptr)
			nr_free++;
		else if (assoc_array_ptr_is_leaf(ptr))
			new_n->nr_leaves_on_branch++;
	}

	/* Fold in the children that fit. */
	retained = false;
	next_slot = 0;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		struct assoc_array_shortcut *s;
		struct assoc_array_node *child;

		ptr = new_n->slots[slot];
		if (!ptr || assoc_array_ptr_is_leaf(ptr))
			continue;

		s = nullptr;
		if (assoc_array_ptr_is_shortcut(ptr)) {
			s = assoc_array_ptr_to_shortcut(ptr);
			ptr = s->next_node;
		}

		child = assoc_array_ptr_to_node(ptr);
		new_n->nr_leaves_on_branch += child->nr_leaves_on_branch;

		if (child->nr_leaves_on_branch <= (unsigned long)nr_free + 1) {
			/* A shortcut to so small a node was removed on the way up. */
			BUG_ON(s);
			new_n->slots[slot] = nullptr;
			nr_free++;
			if (slot < next_slot)
				next_slot = slot;
			for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
				struct assoc_array_ptr *p = child->slots[i];

				if (!p)
					continue;
				BUG_ON(assoc_array_ptr_is_meta(p));
				while (new_n->slots[next_slot])
					next_slot++;
				BUG_ON(next_slot >= ASSOC_ARRAY_FAN_OUT);
				new_n->slots[next_slot++] = p;
				nr_free--;
			}
			kfree(child);
		} else {
			retained = true;
		}
	}

	if (retained && new_n->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT)
		goto retry_compress;

	nr_leaves_on_tree = new_n->nr_leaves_on_branch;

	/* A node holding nothing but one shortcut is removed. */
	if (nr_free == ASSOC_ARRAY_FAN_OUT - 1) {
		for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++)
			if ((ptr = new_n->slots[slot]))
				break;

		if (assoc_array_ptr_is_shortcut(ptr)) {
			new_s = assoc_array_ptr_to_shortcut(ptr);
			new_parent = new_n->back_pointer;
			slot = new_n->parent_slot;
			kfree(new_n);
			if (!new_parent) {
				new_s->back_pointer = nullptr;
				new_s->parent_slot = 0;
				new_root = ptr;
				goto gc_complete;
			}

			if (assoc_array_ptr_is_shortcut(new_parent)) {
				/* The preceding shortcut goes as well: ours holds the whole key. */
				struct assoc_array_shortcut *s = assoc_array_ptr_to_shortcut(new_parent);

				new_parent = new_s->back_pointer = s->back_pointer;
				slot = new_s->parent_slot = s->parent_slot;
				kfree(s);
				if (!new_parent) {
					new_s->back_pointer = nullptr;
					new_s->parent_slot = 0;
					new_root = ptr;
					goto gc_complete;
				}
			}

			new_s->back_pointer = new_parent;
			new_s->parent_slot = slot;
			new_n = assoc_array_ptr_to_node(new_parent);
			new_n->slots[slot] = ptr;
			goto ascend_old_tree;
		}
	}

	/* A shortcut leading to a node of at most 16 objects is removed. */
	ptr = new_n->back_pointer;
	if (!ptr)
		goto gc_complete;

	if (assoc_array_ptr_is_shortcut(ptr)) {
		new_s = assoc_array_ptr_to_shortcut(ptr);
		new_parent = new_s->back_pointer;
		slot = new_s->parent_slot;

		if (new_n->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT) {
			new_n->back_pointer = new_parent;
			new_n->parent_slot = slot;
			kfree(new_s);
			if (!new_parent) {
				new_root = assoc_array_node_to_ptr(new_n);
				goto gc_complete;
			}
			assoc_array_ptr_to_node(new_parent)->slots[slot] = assoc_array_node_to_ptr(new_n);
		}
	} else {
		new_parent = ptr;
	}
	new_n = assoc_array_ptr_to_node(new_parent);

ascend_old_tree:
	ptr = node->back_pointer;
	if (assoc_array_ptr_is_shortcut(ptr)) {
		shortcut = assoc_array_ptr_to_shortcut(ptr);
		slot = shortcut->parent_slot;
		cursor = shortcut->back_pointer;
		if (!cursor)
			goto gc_complete;
	} else {
		slot = node->parent_slot;
		cursor = ptr;
	}
	BUG_ON(!cursor);
	node = assoc_array_ptr_to_node(cursor);
	slot++;
	goto continue_node;

gc_complete:
	/* Nothing kept: the array becomes empty rather than one bare node. */
	if (nr_leaves_on_tree == 0) {
		assoc_array_destroy_subtree(new_root, nullptr);
		new_root = nullptr;
	}
	edit->set[0].to = new_root;
	assoc_array_apply_edit(edit);
	array->nr_leaves_on_tree = nr_leaves_on_tree;
	return 0;

enomem:
	/* The kept objects still belong to the live tree: free only the copy's metadata. */
	assoc_array_destroy_subtree(new_root, nullptr);
	kfree(edit);
	return -ENOMEM;
}
