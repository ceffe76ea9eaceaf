/*
 * The radix tree: the older interface over the XArray's root and nodes,
 * for users that do their own locking and reserve nodes per CPU ahead of
 * an insertion, and the free-slot search behind the IDR. This file also
 * owns the node cache that the XArray, the radix tree and the IDR share.
 *
 * Writers hold the user's lock; readers run under RCU. A node leaves the
 * tree through call_rcu(), and a shrink leaves the retry entry behind in
 * the freed node so that a reader still inside it walks again.
 */
#include <vatok/cpuhotplug.h>
#include <vatok/err.h>
#include <vatok/radix-tree.h>
#include <vatok/slab.h>
#include <vatok/string.h>

struct kmem_cache *radix_tree_node_cachep;

DEFINE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);

#define IDR_FREE 0

namespace {

inline void *node_to_entry(void *ptr)
{
	return (void *)((unsigned long)ptr | RADIX_TREE_INTERNAL_NODE);
}

inline struct radix_tree_node *entry_to_node(void *ptr)
{
	return (struct radix_tree_node *)((unsigned long)ptr & ~RADIX_TREE_INTERNAL_NODE);
}

inline bool is_idr(const struct radix_tree_root *root)
{
	return root->xa_flags & ROOT_IS_IDR;
}

inline gfp_t root_gfp_mask(const struct radix_tree_root *root)
{
	return root->xa_flags & RADIX_TREE_GFP_MASK;
}

inline void tag_set(struct radix_tree_node *node, unsigned int tag, int offset)
{
	__atomic_fetch_or(&node->tags[tag][0], 1UL << offset, __ATOMIC_RELAXED);
}

inline void tag_clear(struct radix_tree_node *node, unsigned int tag, int offset)
{
	__atomic_fetch_and(&node->tags[tag][0], ~(1UL << offset), __ATOMIC_RELAXED);
}

inline int tag_get(const struct radix_tree_node *node, unsigned int tag, int offset)
{
	return (__atomic_load_n(&node->tags[tag][0], __ATOMIC_RELAXED) >> offset) & 1;
}

inline void root_tag_set(struct radix_tree_root *root, unsigned tag)
{
	WRITE_ONCE(root->xa_flags, root->xa_flags | (gfp_t)(1U << (tag + ROOT_TAG_SHIFT)));
}

inline void root_tag_clear(struct radix_tree_root *root, unsigned tag)
{
	WRITE_ONCE(root->xa_flags, root->xa_flags & ~(gfp_t)(1U << (tag + ROOT_TAG_SHIFT)));
}

inline void root_tag_clear_all(struct radix_tree_root *root)
{
	root->xa_flags &= (gfp_t)((1U << ROOT_TAG_SHIFT) - 1);
}

inline int root_tag_get(const struct radix_tree_root *root, unsigned tag)
{
	return (int)(READ_ONCE(root->xa_flags) & (1U << (tag + ROOT_TAG_SHIFT)));
}

inline unsigned root_tags_get(const struct radix_tree_root *root)
{
	return (unsigned)root->xa_flags >> ROOT_TAG_SHIFT;
}

inline void all_tag_set(struct radix_tree_node *node, unsigned int tag)
{
	__atomic_store_n(&node->tags[tag][0], ~0UL, __ATOMIC_RELAXED);
}

inline int any_tag_set(const struct radix_tree_node *node, unsigned int tag)
{
	return __atomic_load_n(&node->tags[tag][0], __ATOMIC_RELAXED) != 0;
}

/* The first set bit of a tag at or after offset in a node; RADIX_TREE_MAP_SIZE when none. */
inline unsigned long radix_tree_find_next_bit(struct radix_tree_node *node, unsigned int tag,
					      unsigned long offset)
{
	if (offset >= RADIX_TREE_MAP_SIZE)
		return RADIX_TREE_MAP_SIZE;
	unsigned long word = __atomic_load_n(&node->tags[tag][0], __ATOMIC_RELAXED) & (~0UL << offset);
	return word ? __builtin_ctzl(word) : RADIX_TREE_MAP_SIZE;
}

inline unsigned int iter_offset(const struct radix_tree_iter *iter)
{
	return iter->index & RADIX_TREE_MAP_MASK;
}

inline unsigned long shift_maxindex(unsigned int shift)
{
	return (RADIX_TREE_MAP_SIZE << shift) - 1;
}

inline unsigned long node_maxindex(const struct radix_tree_node *node)
{
	return shift_maxindex(node->shift);
}

inline unsigned long next_index(unsigned long index, const struct radix_tree_node *node, unsigned long offset)
{
	return (index & ~node_maxindex(node)) + (offset << node->shift);
}

inline unsigned int get_slot_offset(const struct radix_tree_node *parent, void __rcu **slot)
{
	return parent ? slot - parent->slots : 0;
}

unsigned int radix_tree_descend(const struct radix_tree_node *parent, struct radix_tree_node **nodep,
				unsigned long index)
{
	unsigned int offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;
	void __rcu **entry = (void __rcu **)rcu_dereference(const_cast<struct radix_tree_node *>(parent)->slots[offset]);

	*nodep = (struct radix_tree_node *)entry;
	return offset;
}

/*
 * Allocate a node. A caller that may not sleep and is not in interrupt
 * context tries the cache quietly first and then its CPU's reserve.
 */
struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, struct radix_tree_node *parent,
					      struct radix_tree_root *root, unsigned int shift, unsigned int offset,
					      unsigned int count, unsigned int nr_values)
{
	struct radix_tree_node *ret = nullptr;

	if (!gfpflags_allow_blocking(gfp_mask) && !in_interrupt()) {
		struct radix_tree_preload *rtp;

		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask | __GFP_NOWARN);
		if (ret)
			goto out;

		rtp = this_cpu_ptr(&radix_tree_preloads);
		if (rtp->nr) {
			ret = rtp->nodes;
			rtp->nodes = ret->parent;
			rtp->nr--;
		}
		goto out;
	}
	ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
out:
	BUG_ON(radix_tree_is_internal_node(ret));
	if (ret) {
		ret->shift = shift;
		ret->offset = offset;
		ret->count = count;
		ret->nr_values = nr_values;
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

void radix_tree_node_free(struct radix_tree_node *node)
{
	WARN_ON_ONCE(!list_empty(&node->private_list));
	node->array = (struct xarray *)1;
	call_rcu(&node->callback_head, radix_tree_node_rcu_free);
}

/*
 * Fill this CPU's reserve to nr nodes. Returns 0 with preemption disabled,
 * or -ENOMEM with preemption enabled.
 */
int __radix_tree_preload(gfp_t gfp_mask, unsigned nr)
{
	struct radix_tree_preload *rtp;
	struct radix_tree_node *node;

	/* Reserved nodes may serve any memory control group. */
	gfp_mask &= ~__GFP_ACCOUNT;

	local_lock(&radix_tree_preloads.lock);
	rtp = this_cpu_ptr(&radix_tree_preloads);
	while (rtp->nr < nr) {
		local_unlock(&radix_tree_preloads.lock);
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
		if (node == nullptr)
			return -ENOMEM;
		local_lock(&radix_tree_preloads.lock);
		rtp = this_cpu_ptr(&radix_tree_preloads);
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

int radix_tree_load_root(const struct radix_tree_root *root, struct radix_tree_node **nodep,
			 unsigned long *maxindex)
{
	struct radix_tree_node *node = (struct radix_tree_node *)rcu_dereference(
		const_cast<struct radix_tree_root *>(root)->xa_head);

	*nodep = node;

	if (likely(radix_tree_is_internal_node(node))) {
		node = entry_to_node(node);
		*maxindex = node_maxindex(node);
		return node->shift + RADIX_TREE_MAP_SHIFT;
	}

	*maxindex = 0;
	return 0;
}

/* Add top nodes until index fits; returns the new height shift or -ENOMEM. */
int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	void *entry;
	unsigned int maxshift;

	maxshift = shift;
	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	entry = root->xa_head;
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		goto out;

	do {
		struct radix_tree_node *node = radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);

		if (!node)
			return -ENOMEM;

		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}

		BUG_ON(shift > BITS_PER_LONG);
		if (radix_tree_is_internal_node(entry)) {
			entry_to_node(entry)->parent = node;
		} else if (xa_is_value(entry)) {
			node->nr_values = 1;
		}
		node->slots[0] = entry;
		entry = node_to_entry(node);
		rcu_assign_pointer(root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
out:
	return maxshift + RADIX_TREE_MAP_SHIFT;
}

/* Move a lone item at slot 0 of the top node up while the tree can be lower. */
bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		struct radix_tree_node *node = (struct radix_tree_node *)root->xa_head;
		struct radix_tree_node *child;

		if (!radix_tree_is_internal_node(node))
			break;
		node = entry_to_node(node);

		if (node->count != 1)
			break;
		child = (struct radix_tree_node *)node->slots[0];
		if (!child)
			break;
		/* An IDR keeps its last leaf: slot 0 of a leaf must stay taggable. */
		if (!node->shift && is_idr(root))
			break;

		if (radix_tree_is_internal_node(child))
			entry_to_node(child)->parent = nullptr;

		rcu_assign_pointer(root->xa_head, (void *)child);
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);

		node->count = 0;
		if (!radix_tree_is_internal_node(child))
			rcu_assign_pointer(node->slots[0], XA_RETRY_ENTRY);

		radix_tree_node_free(node);
		shrunk = true;
	}

	return shrunk;
}

bool delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;

	do {
		struct radix_tree_node *parent;

		if (node->count) {
			if (node_to_entry(node) == root->xa_head)
				deleted |= radix_tree_shrink(root);
			return deleted;
		}

		parent = node->parent;
		if (parent) {
			rcu_assign_pointer(parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			/* An IDR keeps its free tag: every ID is free again. */
			if (!is_idr(root))
				root_tag_clear_all(root);
			rcu_assign_pointer(root->xa_head, nullptr);
		}

		radix_tree_node_free(node);
		deleted = true;

		node = parent;
	} while (node);

	return deleted;
}

int __radix_tree_create(struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			void __rcu ***slotp)
{
	struct radix_tree_node *node = nullptr, *child;
	void __rcu **slot = (void __rcu **)&root->xa_head;
	unsigned long maxindex;
	unsigned int shift, offset = 0;
	unsigned long max = index;
	gfp_t gfp = root_gfp_mask(root);

	shift = radix_tree_load_root(root, &child, &maxindex);

	if (max > maxindex) {
		int error = radix_tree_extend(root, gfp, max, shift);

		if (error < 0)
			return error;
		shift = error;
		child = (struct radix_tree_node *)root->xa_head;
	}

	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == nullptr) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return -ENOMEM;
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}

	if (nodep)
		*nodep = node;
	if (slotp)
		*slotp = slot;
	return 0;
}

inline void replace_slot(void __rcu **slot, void *item, struct radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count += count;
		node->nr_values += values;
	}
	rcu_assign_pointer(*slot, item);
}

inline bool node_tag_get(const struct radix_tree_root *root, const struct radix_tree_node *node, unsigned int tag,
			 unsigned int offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

/*
 * How a replacement changes the node's count. In an IDR an allocated ID
 * counts even while its pointer is NULL: only a free slot gaining an item
 * adds one.
 */
int calculate_count(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot, void *item,
		    void *old)
{
	if (is_idr(root)) {
		unsigned offset = get_slot_offset(node, slot);
		bool free = node_tag_get(root, node, IDR_FREE, offset);

		if (!free)
			return 0;
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

void node_tag_set(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
		  unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
		    unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;

		offset = node->offset;
		node = node->parent;
	}

	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

void set_iter_tags(struct radix_tree_iter *iter, struct radix_tree_node *node, unsigned offset, unsigned tag)
{
	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = __atomic_load_n(&node->tags[tag][0], __ATOMIC_RELAXED) >> offset;
}

bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot)
{
	void *old = *slot;
	int values = xa_is_value(old) ? -1 : 0;
	unsigned offset = get_slot_offset(node, slot);

	if (is_idr(root))
		node_tag_set(root, node, IDR_FREE, offset);
	else
		for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);

	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

} // namespace

/* Nodes sit in the cache zeroed, with an empty private list. */
static void radix_tree_node_ctor(void *arg)
{
	struct xa_node *node = (struct xa_node *)arg;

	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

/*
 * Called a grace period after a node left the tree. Its slots may still
 * hold retry entries and its marks may be set: restore the constructed
 * state before the node goes back to the cache.
 */
void radix_tree_node_rcu_free(struct rcu_head *head)
{
	struct xa_node *node = container_of(head, struct xa_node, callback_head);

	memset(node->slots, 0, sizeof(node->slots));
	memset(node->marks, 0, sizeof(node->marks));
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

/* Fill this CPU's reserve for one insertion; may sleep. Returns with preemption disabled on success. */
int radix_tree_preload(gfp_t gfp_mask)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp_mask));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfpflags_allow_blocking(gfp_mask))
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	local_lock(&radix_tree_preloads.lock);
	return 0;
}

/* Preload for an ID allocation; preemption ends up disabled either way (a later allocation fails instead). */
void idr_preload(gfp_t gfp_mask)
{
	if (__radix_tree_preload(gfp_mask, IDR_PRELOAD_SIZE))
		local_lock(&radix_tree_preloads.lock);
}

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node;
	void __rcu **slot;
	int error;

	BUG_ON(radix_tree_is_internal_node(item));

	error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;

	if (*slot)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);
	if (node) {
		unsigned offset = get_slot_offset(node, slot);

		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
		BUG_ON(tag_get(node, 0, offset));
		BUG_ON(tag_get(node, 1, offset));
		BUG_ON(tag_get(node, 2, offset));
	} else {
		BUG_ON(root_tags_get(root));
	}

	return 0;
}

void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			  void __rcu ***slotp)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	void __rcu **slot;

restart:
	parent = nullptr;
	slot = (void __rcu **)&root->xa_head;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		unsigned offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (parent->shift == 0)
			break;
	}

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index)
{
	void __rcu **slot;

	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot, void *item)
{
	void *old = *slot;
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	/* Through the root form, only the head may change the number of items. */
	WARN_ON_ONCE(!node && (slot != (void __rcu **)&root->xa_head) && (count || values));
	replace_slot(slot, item, node, count, values);

	if (!node)
		return;

	delete_node(root, node);
}

void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void __rcu **slot,
			     void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);

	while (radix_tree_is_internal_node(node)) {
		unsigned offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		BUG_ON(!node);

		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);

	return node;
}

void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	unsigned int offset = 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	parent = nullptr;

	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
	}

	if (node)
		node_tag_clear(root, parent, tag, offset);

	return node;
}

void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter, unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, iter_offset(iter));
}

int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;

	while (radix_tree_is_internal_node(node)) {
		unsigned offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);

		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY)
			break;
	}

	return 1;
}

void __rcu **radix_tree_iter_resume(void __rcu **slot, struct radix_tree_iter *iter)
{
	iter->index++;
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

/*
 * Find the next chunk: the run of slots of one leaf from the first
 * occupied (or tagged) index at or after iter->next_index.
 */
void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned flags)
{
	unsigned tag = flags & RADIX_TREE_ITER_TAG_MASK;
	struct radix_tree_node *node, *child;
	unsigned long index, offset, maxindex;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	/* The previous chunk ended at the largest index: the iteration has wrapped. */
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;

	if (!radix_tree_is_internal_node(child)) {
		/* A single item at the head. */
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return (void __rcu **)&const_cast<struct radix_tree_root *>(root)->xa_head;
	}

	do {
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);

		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, offset) : !child) {
			/* A hole. */
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;

			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = radix_tree_find_next_bit(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE) {
					if (rcu_dereference(node->slots[offset]))
						break;
				}
			}
			index &= ~node_maxindex(node);
			index += offset << node->shift;
			/* Overflow after the largest index. */
			if (!index)
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = (struct radix_tree_node *)rcu_dereference(node->slots[offset]);
		}

		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && radix_tree_is_internal_node(child));

	iter->index = (index & ~node_maxindex(node)) | offset;
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;

	if (flags & RADIX_TREE_ITER_TAGGED)
		set_iter_tags(iter, node, offset, tag);

	return node->slots + offset;
}

unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}

	return ret;
}

unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}

	return ret;
}

unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void __rcu ***results,
					     unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}

	return ret;
}

void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void __rcu **slot)
{
	if (__radix_tree_delete(root, iter->node, slot))
		iter->index = iter->next_index;
}

void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = nullptr;
	void __rcu **slot = nullptr;
	void *entry;

	entry = __radix_tree_lookup(root, index, &node, &slot);
	if (!slot)
		return nullptr;
	if (!entry && (!is_idr(root) || node_tag_get(root, node, IDR_FREE, get_slot_offset(node, slot))))
		return nullptr;

	if (item && entry != item)
		return nullptr;

	__radix_tree_delete(root, node, slot);

	return entry;
}

void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

/*
 * Find the lowest free index at or after iter->next_index and not above
 * max, creating the nodes on the way; the iterator then describes its leaf.
 */
void __rcu **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp, unsigned long max)
{
	struct radix_tree_node *node = nullptr, *child;
	void __rcu **slot = (void __rcu **)&root->xa_head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;

grow:
	shift = radix_tree_load_root(root, &child, &maxindex);
	if (!radix_tree_tagged(root, IDR_FREE))
		start = start > maxindex + 1 ? start : maxindex + 1;
	if (start > max)
		return (void __rcu **)ERR_PTR(-ENOSPC);

	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, start, shift);

		if (error < 0)
			return (void __rcu **)ERR_PTR(error);
		shift = error;
		child = (struct radix_tree_node *)root->xa_head;
	}
	/* An IDR never keeps an ID in the head. */
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == nullptr) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return (void __rcu **)ERR_PTR(-ENOMEM);
			all_tag_set(child, IDR_FREE);
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = radix_tree_find_next_bit(node, IDR_FREE, offset + 1);
			start = next_index(start, node, offset);
			if (start > max || start == 0)
				return (void __rcu **)ERR_PTR(-ENOSPC);
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = (struct radix_tree_node *)node->slots[offset];
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node)
		iter->next_index = 1 + min(max, (start | node_maxindex(node)));
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);

	return slot;
}

/* Free every node below top through RCU; the items are the caller's. */
static void radix_tree_free_nodes(struct radix_tree_node *node)
{
	unsigned offset = 0;
	struct radix_tree_node *child = entry_to_node(node);

	for (;;) {
		void *entry = child->slots[offset];

		if (xa_is_node(entry) && child->shift) {
			child = entry_to_node(entry);
			offset = 0;
			continue;
		}
		offset++;
		while (offset == RADIX_TREE_MAP_SIZE) {
			struct radix_tree_node *old = child;

			offset = child->offset + 1;
			child = child->parent;
			radix_tree_node_free(old);
			if (old == entry_to_node(node))
				return;
		}
	}
}

void idr_destroy_root(struct radix_tree_root *root)
{
	struct radix_tree_node *node = (struct radix_tree_node *)root->xa_head;

	if (radix_tree_is_internal_node(node))
		radix_tree_free_nodes(node);
	rcu_assign_pointer(root->xa_head, nullptr);
	root_tag_set(root, IDR_FREE);
}

/* A processor went away: give its reserve back to the cache. */
int radix_tree_cpu_dead(unsigned int cpu)
{
	struct radix_tree_preload *rtp;
	struct radix_tree_node *node;

	rtp = &per_cpu(radix_tree_preloads, cpu);
	while (rtp->nr) {
		node = rtp->nodes;
		rtp->nodes = node->parent;
		node->parent = nullptr;
		kmem_cache_free(radix_tree_node_cachep, node);
		rtp->nr--;
	}
	return 0;
}

void radix_tree_init(void)
{
	int ret;

	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	ret = __cpuhp_setup_state(CPUHP_RADIX_DEAD, "lib/radix:dead", false, nullptr, radix_tree_cpu_dead, false);
	WARN_ON(ret < 0);
}
