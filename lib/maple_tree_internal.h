/*
 * Private helpers of the maple tree, shared by its source files: node and
 * pointer encodings, node tables, state tests and the internal operations
 * one file calls in another. Not part of the tree's interface.
 */
#ifndef _LIB_MAPLE_TREE_INTERNAL_H
#define _LIB_MAPLE_TREE_INTERNAL_H

#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/maple_tree.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/trace/maple.h>
#include <vatok/xarray.h>

#define MA_ROOT_PARENT 1
#define MAPLE_PARENT_ROOT 0x01
#define MAPLE_PARENT_SLOT_SHIFT 0x03
#define MAPLE_PARENT_16B_SLOT_SHIFT 0x02
#define MAPLE_PARENT_SLOT_MASK 0xFC
#define MAPLE_PARENT_NOT_RANGE16 0x02
#define MAPLE_PARENT_RANGE64 0x06
#define MAPLE_NODE_TYPE_MASK 0x0F
#define MAPLE_NODE_TYPE_SHIFT 0x03
#define MAPLE_ENODE_NULL 0x04
#define MAPLE_ROOT_NODE 0x02
#define MAPLE_RESERVED_RANGE 4096
#define MAPLE_BIG_NODE_SLOTS (MAPLE_RANGE64_SLOTS * 2 + 2)
#define MAPLE_BIG_NODE_GAPS (MAPLE_ARANGE64_SLOTS * 2 + 1)
#define MAPLE_ARANGE64_META_MAX 15
#define MAPLE_HEIGHT_LEVELS (MAPLE_HEIGHT_MAX + 2)

extern struct kmem_cache *maple_node_cache;
extern const unsigned char mt_slots[];
extern const unsigned char mt_pivots[];
extern const unsigned char mt_min_slots[];

/* A big node: the contents of up to two nodes plus a write, during a rebuild. */
struct maple_big_node {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_BIG_NODE_SLOTS - 1];
	union {
		struct maple_enode *slot[MAPLE_BIG_NODE_SLOTS];
		struct {
			unsigned long padding[MAPLE_BIG_NODE_GAPS];
			unsigned long gap[MAPLE_BIG_NODE_GAPS];
		};
	};
	unsigned char b_end;
	enum maple_type type;
};

/* A list of dead nodes, linked through the nodes themselves. */
struct ma_topiary {
	struct maple_enode *head;
	struct maple_enode *tail;
	struct maple_tree *mtree;
};
#define MA_TOPIARY(name, tree) struct ma_topiary name = { nullptr, nullptr, tree }

static inline struct maple_node *mte_to_node(const struct maple_enode *entry)
{
	return (struct maple_node *)((unsigned long)entry & ~MAPLE_NODE_MASK);
}
static inline struct maple_topiary *mte_to_mat(const struct maple_enode *entry)
{
	return (struct maple_topiary *)((unsigned long)entry & ~MAPLE_NODE_MASK);
}
static inline enum maple_type mte_node_type(const struct maple_enode *entry)
{
	return (enum maple_type)(((unsigned long)entry >> MAPLE_NODE_TYPE_SHIFT) & MAPLE_NODE_TYPE_MASK);
}
static inline bool ma_is_dense(enum maple_type type)
{
	return type < maple_leaf_64;
}
static inline bool ma_is_leaf(enum maple_type type)
{
	return type < maple_range_64;
}
static inline bool mte_is_leaf(const struct maple_enode *entry)
{
	return ma_is_leaf(mte_node_type(entry));
}
static inline bool mt_is_reserved(const void *entry)
{
	return (unsigned long)entry < MAPLE_RESERVED_RANGE && xa_is_internal(entry);
}
static inline struct maple_enode *mt_mk_node(const struct maple_node *node, enum maple_type type)
{
	return (struct maple_enode *)((unsigned long)node | ((unsigned long)type << MAPLE_NODE_TYPE_SHIFT) |
				      MAPLE_ENODE_NULL);
}
static inline void *mte_mk_root(const struct maple_enode *node)
{
	return (void *)((unsigned long)node | MAPLE_ROOT_NODE);
}
static inline struct maple_enode *mte_safe_root(const void *node)
{
	return (struct maple_enode *)((unsigned long)node & ~MAPLE_ROOT_NODE);
}
static inline struct maple_pnode *ma_parent_ptr(const void *node)
{
	return (struct maple_pnode *)node;
}
static inline struct maple_node *mas_mn(const struct ma_state *mas)
{
	return mte_to_node(mas->node);
}
static inline bool mt_is_alloc(const struct maple_tree *mt)
{
	return mt->ma_flags & MT_FLAGS_ALLOC_RANGE;
}
static inline unsigned int mas_mt_height(const struct ma_state *mas)
{
	return mt_height(mas->tree);
}

/* State tests. */
static inline bool mas_is_ptr(const struct ma_state *mas)
{
	return mas->node == MAS_ROOT;
}
static inline bool mas_is_start(const struct ma_state *mas)
{
	return mas->node == MAS_START;
}
static inline bool mas_is_active(const struct ma_state *mas)
{
	/* Encoded nodes have their two low bits clear; markers and errors do not. */
	return ((unsigned long)mas->node & 3) == 0;
}
static inline void mas_set_err(struct ma_state *mas, long err)
{
	mas->node = MA_ERROR(err);
}
static inline bool mas_searchable(const struct ma_state *mas)
{
	return !mas_is_none(mas) && !mas_is_ptr(mas);
}

/* Parent words. */
static inline bool ma_is_root(const struct maple_node *node)
{
	return (unsigned long)node->parent & MA_ROOT_PARENT;
}
static inline bool mte_is_root(const struct maple_enode *node)
{
	return ma_is_root(mte_to_node(node));
}
static inline bool mas_is_root_limits(const struct ma_state *mas)
{
	return !mas->min && mas->max == ULONG_MAX;
}
static inline struct maple_node *mte_parent(const struct maple_enode *enode)
{
	return (struct maple_node *)((unsigned long)mte_to_node(enode)->parent & ~MAPLE_NODE_MASK);
}
static inline unsigned long mte_parent_shift(unsigned long parent)
{
	if (likely(parent & MAPLE_PARENT_NOT_RANGE16))
		return MAPLE_PARENT_SLOT_SHIFT;
	return MAPLE_PARENT_16B_SLOT_SHIFT;
}
static inline unsigned int mte_parent_slot(const struct maple_enode *enode)
{
	unsigned long val = (unsigned long)mte_to_node(enode)->parent;

	if (val & MA_ROOT_PARENT)
		return 0;
	return (val & MAPLE_PARENT_SLOT_MASK) >> mte_parent_shift(val);
}
static inline enum maple_type mte_parent_enum(const struct maple_enode *p_enode, const struct maple_tree *mt)
{
	unsigned long p_type = (unsigned long)p_enode;

	if (p_type & MAPLE_PARENT_ROOT)
		return maple_dense;
	p_type &= MAPLE_NODE_MASK;
	p_type &= ~(MAPLE_PARENT_ROOT | (MAPLE_PARENT_SLOT_MASK & ~7UL));
	if (p_type == MAPLE_PARENT_RANGE64)
		return mt_is_alloc(mt) ? maple_arange_64 : maple_range_64;
	return maple_dense;
}
static inline enum maple_type mas_parent_enum(const struct ma_state *mas, const struct maple_enode *enode)
{
	return mte_parent_enum((const struct maple_enode *)mte_to_node(enode)->parent, mas->tree);
}
static inline void mte_set_parent(struct maple_enode *enode, const struct maple_enode *parent, unsigned char slot)
{
	unsigned long val = (unsigned long)parent & ~MAPLE_NODE_MASK;

	val |= ((unsigned long)slot << MAPLE_PARENT_SLOT_SHIFT) | MAPLE_PARENT_RANGE64;
	mte_to_node(enode)->parent = ma_parent_ptr((void *)val);
}
static inline bool ma_dead_node(const struct maple_node *node)
{
	struct maple_node *parent = (struct maple_node *)((unsigned long)READ_ONCE(node->parent) & ~MAPLE_NODE_MASK);

	smp_rmb();
	return parent == node;
}
static inline bool mte_dead_node(const struct maple_enode *enode)
{
	return ma_dead_node(mte_to_node(enode));
}
static inline void mte_set_node_dead(struct maple_enode *mn)
{
	mte_to_node(mn)->parent = ma_parent_ptr(mte_to_node(mn));
	smp_wmb();
}

/* Node layout accessors. */
static inline unsigned long *ma_pivots(struct maple_node *node, enum maple_type type)
{
	switch (type) {
	case maple_arange_64:
		return node->ma64.pivot;
	case maple_range_64:
	case maple_leaf_64:
		return node->mr64.pivot;
	case maple_dense:
		return nullptr;
	}
	return nullptr;
}
static inline unsigned long *ma_gaps(struct maple_node *node, enum maple_type type)
{
	return type == maple_arange_64 ? node->ma64.gap : nullptr;
}
static inline void __rcu **ma_slots(struct maple_node *mn, enum maple_type mt)
{
	switch (mt) {
	case maple_arange_64:
		return mn->ma64.slot;
	case maple_range_64:
	case maple_leaf_64:
		return mn->mr64.slot;
	case maple_dense:
		return mn->slot;
	}
	return nullptr;
}
static inline struct maple_metadata *ma_meta(struct maple_node *mn, enum maple_type mt)
{
	return mt == maple_arange_64 ? &mn->ma64.meta : &mn->mr64.meta;
}
static inline void ma_set_meta(struct maple_node *mn, enum maple_type mt, unsigned char offset, unsigned char end)
{
	struct maple_metadata *meta = ma_meta(mn, mt);

	meta->gap = offset;
	meta->end = end;
}
static inline unsigned char ma_meta_end(struct maple_node *mn, enum maple_type mt)
{
	return ma_meta(mn, mt)->end;
}
static inline unsigned char ma_meta_gap(struct maple_node *mn, enum maple_type mt)
{
	return mn->ma64.meta.gap;
}
static inline void ma_set_meta_gap(struct maple_node *mn, enum maple_type mt, unsigned char offset)
{
	ma_meta(mn, mt)->gap = offset;
}
static inline void *mt_slot(const struct maple_tree *mt, void __rcu **slots, unsigned char offset)
{
	return rcu_dereference(slots[offset]);
}
static inline void *mas_slot(const struct ma_state *mas, void __rcu **slots, unsigned char offset)
{
	return mt_slot(mas->tree, slots, offset);
}
static inline void *mas_slot_locked(const struct ma_state *mas, void __rcu **slots, unsigned char offset)
{
	return slots[offset];
}
static inline void *mas_root(const struct ma_state *mas)
{
	return rcu_dereference(mas->tree->ma_root);
}
static inline void *mas_root_locked(const struct ma_state *mas)
{
	return mas->tree->ma_root;
}
static inline unsigned char mt_slot_count(const struct maple_enode *mte)
{
	return mt_slots[mte_node_type(mte)];
}
static inline unsigned char mt_min_slot_count(const struct maple_enode *mte)
{
	return mt_min_slots[mte_node_type(mte)];
}
static inline unsigned long mas_safe_pivot(const struct ma_state *mas, unsigned long *pivots, unsigned char piv,
					   enum maple_type type)
{
	if (piv >= mt_pivots[type])
		return mas->max;
	return pivots[piv];
}
static inline unsigned long mas_safe_min(const struct ma_state *mas, unsigned long *pivots, unsigned char offset)
{
	if (likely(offset))
		return pivots[offset - 1] + 1;
	return mas->min;
}
static inline unsigned long mas_logical_pivot(const struct ma_state *mas, unsigned long *pivots,
					      unsigned char offset, enum maple_type type)
{
	unsigned long lpiv = mas_safe_pivot(mas, pivots, offset, type);

	if (likely(lpiv))
		return lpiv;
	if (likely(offset))
		return mas->max;
	return lpiv;
}
static inline unsigned char ma_data_end(struct maple_node *node, enum maple_type type, unsigned long *pivots,
					unsigned long max)
{
	unsigned char offset;

	if (type == maple_arange_64)
		return ma_meta_end(node, type);
	offset = mt_pivots[type] - 1;
	if (likely(!pivots[offset]))
		return ma_meta_end(node, type);
	if (likely(pivots[offset] == max))
		return offset;
	return mt_pivots[type];
}
static inline unsigned char mas_data_end(struct ma_state *mas)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots;
	unsigned char offset;

	if (type == maple_arange_64)
		return ma_meta_end(node, type);
	pivots = ma_pivots(node, type);
	if (unlikely(ma_dead_node(node)))
		return 0;
	offset = mt_pivots[type] - 1;
	if (likely(!pivots[offset]))
		return ma_meta_end(node, type);
	if (likely(pivots[offset] == mas->max))
		return offset;
	return mt_pivots[type];
}

static inline void mas_set_height(struct ma_state *mas)
{
	unsigned int new_flags = mas->tree->ma_flags;

	new_flags &= ~MT_FLAGS_HEIGHT_MASK;
	BUG_ON(mas->depth > MAPLE_HEIGHT_MAX);
	new_flags |= (unsigned int)mas->depth << MT_FLAGS_HEIGHT_OFFSET;
	mas->tree->ma_flags = new_flags;
}

/* Shared internal operations. */
void *mas_start(struct ma_state *mas);
void *mtree_range_walk(struct ma_state *mas);
void *mas_state_walk(struct ma_state *mas);
int mas_ascend(struct ma_state *mas);
void mas_descend(struct ma_state *mas);
void mas_rewalk(struct ma_state *mas, unsigned long index);

unsigned long mas_allocated(const struct ma_state *mas);
void mas_node_count_gfp(struct ma_state *mas, int count, gfp_t gfp);
void mas_node_count(struct ma_state *mas, int count);
void mas_alloc_nodes(struct ma_state *mas, gfp_t gfp);
struct maple_node *mas_pop_node(struct ma_state *mas);
void mas_push_node(struct ma_state *mas, struct maple_node *used);
void mas_set_alloc_req(struct ma_state *mas, unsigned long count);
void mt_free_rcu(struct rcu_head *head);
void mt_free_walk(struct rcu_head *head);
void mte_destroy_walk(struct maple_enode *enode, struct maple_tree *mt);

void mas_free(struct ma_state *mas, struct maple_enode *used);
void mas_wr_store_setup(struct ma_wr_state *wr_mas);
void *mas_wr_store_entry(struct ma_wr_state *wr_mas);
bool mas_wr_walk(struct ma_wr_state *wr_mas);
void mas_wr_node_walk(struct ma_wr_state *wr_mas);
bool mas_is_span_wr(struct ma_wr_state *wr_mas);
void mas_wr_modify(struct ma_wr_state *wr_mas);
void mas_replace(struct ma_state *mas, bool advanced);
void mas_update_gap(struct ma_state *mas);
unsigned long mas_leaf_max_gap(struct ma_state *mas);
unsigned long mas_max_gap(struct ma_state *mas);
void mas_store_root(struct ma_state *mas, void *entry);
int mas_new_root(struct ma_state *mas, void *entry);
void mas_bulk_rebalance(struct ma_state *mas, unsigned char end, enum maple_type mt);
void mas_leaf_set_meta(struct ma_state *mas, struct maple_node *node, unsigned long *pivots, enum maple_type mt,
		       unsigned char end);
void *mas_insert(struct ma_state *mas, void *entry);

void mas_wr_bnode(struct ma_wr_state *wr_mas);
int mas_wr_spanning_store(struct ma_wr_state *wr_mas);
void mas_destroy_rebalance(struct ma_state *mas, unsigned char end);
bool mas_prev_sibling(struct ma_state *mas);
bool mas_next_sibling(struct ma_state *mas);

#endif /* _LIB_MAPLE_TREE_INTERNAL_H */
