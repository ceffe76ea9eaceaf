/*
 * The maple tree: a B-tree of 256-byte nodes that maps ranges of unsigned
 * long indices to pointer-sized entries. Every index belongs to exactly one
 * range; a NULL range is a gap. Readers walk it under RCU alone and check
 * every node they read for death; one writer at a time holds the tree's
 * lock. Operations named mtree_* take the lock themselves, operations named
 * mas_* expect the caller to hold it (or, for reads, an RCU read-side
 * section).
 */
#ifndef _VATOK_MAPLE_TREE_H
#define _VATOK_MAPLE_TREE_H

#include <vatok/compiler.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/rcupdate.h>
#include <vatok/spinlock.h>
#include <vatok/types.h>

#define MAPLE_NODE_SLOTS 31	/* dense leaf: 256 bytes minus the parent word */
#define MAPLE_RANGE64_SLOTS 16
#define MAPLE_ARANGE64_SLOTS 10
#define MAPLE_ALLOC_SLOTS (MAPLE_NODE_SLOTS - 1)
#define MAPLE_NODE_MASK 255UL

/* Opaque tags for encoded node and parent pointers; never dereferenced as such. */
struct maple_enode;
struct maple_pnode;

struct maple_metadata {
	unsigned char end;
	unsigned char gap;
};

struct maple_range_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_RANGE64_SLOTS - 1];
	union {
		void __rcu *slot[MAPLE_RANGE64_SLOTS];
		struct {
			void __rcu *pad[MAPLE_RANGE64_SLOTS - 1];
			struct maple_metadata meta;
		};
	};
};

struct maple_arange_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_ARANGE64_SLOTS - 1];
	void __rcu *slot[MAPLE_ARANGE64_SLOTS];
	unsigned long gap[MAPLE_ARANGE64_SLOTS];
	struct maple_metadata meta;
};

struct maple_alloc {
	unsigned long total;
	unsigned char node_count;
	unsigned int request_count;
	struct maple_alloc *slot[MAPLE_ALLOC_SLOTS];
};

struct maple_topiary {
	struct maple_pnode *parent;
	struct maple_enode *next;
};

enum maple_type {
	maple_dense,
	maple_leaf_64,
	maple_range_64,
	maple_arange_64,
};

struct maple_node {
	union {
		struct {
			struct maple_pnode *parent;
			void __rcu *slot[MAPLE_NODE_SLOTS];
		};
		struct {
			void *pad;
			struct rcu_head rcu;
			struct maple_enode *piv_parent;
			unsigned char parent_slot;
			enum maple_type type;
			unsigned char slot_len;
			unsigned int ma_flags;
		};
		struct maple_range_64 mr64;
		struct maple_arange_64 ma64;
		struct maple_alloc alloc;
	};
};
static_assert(sizeof(struct maple_node) == 256, "maple nodes are 256 bytes");

/* Tree flags. */
#define MT_FLAGS_ALLOC_RANGE	0x01
#define MT_FLAGS_USE_RCU	0x02
#define MT_FLAGS_HEIGHT_OFFSET	0x02
#define MT_FLAGS_HEIGHT_MASK	0x7C
#define MT_FLAGS_LOCK_MASK	0x300
#define MT_FLAGS_LOCK_IRQ	0x100
#define MT_FLAGS_LOCK_BH	0x200
#define MT_FLAGS_LOCK_EXTERN	0x300
#define MAPLE_HEIGHT_MAX	31

#define MT_FLAG_GAPS		MT_FLAGS_ALLOC_RANGE
#define MT_FLAG_RCU		MT_FLAGS_USE_RCU
#define MT_HEIGHT_MASK		MT_FLAGS_HEIGHT_MASK
#define MT_LOCK_MASK		MT_FLAGS_LOCK_MASK
#define MT_LOCK_EXTERNAL	MT_FLAGS_LOCK_EXTERN

struct lockdep_map {};

struct maple_tree {
	union {
		spinlock_t ma_lock;
		struct lockdep_map ma_external_lock;
	};
	void __rcu *ma_root;
	unsigned int ma_flags;
};

#define MTREE_INIT(name, __flags) { .ma_lock = __SPIN_LOCK_UNLOCKED((name).ma_lock), .ma_root = nullptr, .ma_flags = (__flags) }
#define DEFINE_MTREE(name) struct maple_tree name = MTREE_INIT(name, 0)

#define mtree_lock(mt) spin_lock(&(mt)->ma_lock)
#define mtree_unlock(mt) spin_unlock(&(mt)->ma_lock)

/* Scoped holder of a tree's own lock. */
class mtree_guard {
public:
	explicit mtree_guard(struct maple_tree *mt) : lock_(&mt->ma_lock) { spin_lock(lock_); }
	~mtree_guard() { spin_unlock(lock_); }
	mtree_guard(const mtree_guard &) = delete;
	mtree_guard &operator=(const mtree_guard &) = delete;

private:
	spinlock_t *lock_;
};

struct ma_state {
	struct maple_tree *tree;
	unsigned long index;
	unsigned long last;
	struct maple_enode *node;
	unsigned long min;
	unsigned long max;
	struct maple_alloc *alloc;
	unsigned char depth;
	unsigned char offset;
	unsigned char mas_flags;
};

struct ma_wr_state {
	struct ma_state *mas;
	struct maple_node *node;
	unsigned long r_min;
	unsigned long r_max;
	enum maple_type type;
	unsigned char offset_end;
	unsigned char node_end;
	unsigned long *pivots;
	unsigned long end_piv;
	void __rcu **slots;
	void *entry;
	void *content;
};

/* State markers held in ma_state.node (internal entries below 4096). */
#define MAS_START	((struct maple_enode *)1UL)
#define MAS_ROOT	((struct maple_enode *)5UL)
#define MAS_NONE	((struct maple_enode *)9UL)
#define MAS_PAUSE	((struct maple_enode *)17UL)
#define MAS_STATE_START MAS_START
#define MAS_STATE_ROOT MAS_ROOT
#define MAS_STATE_NONE MAS_NONE
#define MAS_STATE_PAUSE MAS_PAUSE
#define MA_ERROR(err) ((struct maple_enode *)(((unsigned long)(err) << 2) | 2UL))

#define MAS_FLAG_BULK		0x01
#define MAS_FLAG_REBALANCE	0x02
#define MAS_FLAG_PREALLOC	0x04

#define MA_STATE(name, mt, first, end)                \
	struct ma_state name = {                      \
		.tree = (mt),                         \
		.index = (first),                     \
		.last = (end),                        \
		.node = MAS_START,                    \
		.min = 0,                             \
		.max = ULONG_MAX,                     \
		.alloc = nullptr,                     \
		.depth = 0,                           \
		.offset = 0,                          \
		.mas_flags = 0,                       \
	}

#define MA_WR_STATE(name, ma_state, wr_entry) \
	struct ma_wr_state name = {           \
		.mas = (ma_state),            \
		.node = nullptr,              \
		.r_min = 0,                   \
		.r_max = 0,                   \
		.type = maple_dense,          \
		.offset_end = 0,              \
		.node_end = 0,                \
		.pivots = nullptr,            \
		.end_piv = 0,                 \
		.slots = nullptr,             \
		.entry = (wr_entry),          \
		.content = nullptr,           \
	}

static inline void mt_init_flags(struct maple_tree *mt, unsigned int flags)
{
	mt->ma_flags = flags;
	if (!(flags & MT_FLAGS_LOCK_EXTERN))
		spin_lock_init(&mt->ma_lock);
	rcu_assign_pointer(mt->ma_root, nullptr);
}

static inline void mt_init(struct maple_tree *mt)
{
	mt_init_flags(mt, 0);
}

static inline bool mt_in_rcu(struct maple_tree *mt)
{
	return mt->ma_flags & MT_FLAGS_USE_RCU;
}

static inline bool mt_external_lock(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_LOCK_MASK) == MT_FLAGS_LOCK_EXTERN;
}

static inline unsigned int mt_height(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_HEIGHT_MASK) >> MT_FLAGS_HEIGHT_OFFSET;
}

static inline bool mtree_empty(const struct maple_tree *mt)
{
	return mt->ma_root == nullptr;
}

static inline void mas_reset(struct ma_state *mas)
{
	mas->node = MAS_START;
}

static inline void mas_set_range(struct ma_state *mas, unsigned long start, unsigned long last)
{
	mas->index = start;
	mas->last = last;
	mas->node = MAS_START;
}

static inline void mas_set(struct ma_state *mas, unsigned long index)
{
	mas_set_range(mas, index, index);
}

static inline bool mas_is_none(const struct ma_state *mas)
{
	return mas->node == MAS_NONE;
}

static inline bool mas_is_paused(const struct ma_state *mas)
{
	return mas->node == MAS_PAUSE;
}

/* Lookup. */
void maple_tree_init(void);
void *mtree_load(struct maple_tree *mt, unsigned long index);
void *mas_walk(struct ma_state *mas);
bool mas_is_err(struct ma_state *mas);

/* Stores. */
void *mas_store(struct ma_state *mas, void *entry);
[[nodiscard]] int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp);
void mas_store_prealloc(struct ma_state *mas, void *entry);
[[nodiscard]] int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry,
				     gfp_t gfp);
[[nodiscard]] int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
[[nodiscard]] int mtree_store_range(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry,
				    gfp_t gfp);
[[nodiscard]] int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);

/* Node stock. */
[[nodiscard]] int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp);
bool mas_nomem(struct ma_state *mas, gfp_t gfp);
void mas_destroy(struct ma_state *mas);
[[nodiscard]] int mas_expected_entries(struct ma_state *mas, unsigned long nr_entries);

/* Iteration, erase, free ranges, destruction. */
void *mas_find(struct ma_state *mas, unsigned long max);
void *mas_find_rev(struct ma_state *mas, unsigned long min);
void *mas_next(struct ma_state *mas, unsigned long max);
void *mas_prev(struct ma_state *mas, unsigned long min);
void mas_pause(struct ma_state *mas);
void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max);
void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max);
void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max);
void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min);
void *mas_erase(struct ma_state *mas);
void *mtree_erase(struct maple_tree *mt, unsigned long index);
[[nodiscard]] int mas_empty_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size);
[[nodiscard]] int mas_empty_area_rev(struct ma_state *mas, unsigned long min, unsigned long max,
				     unsigned long size);
[[nodiscard]] int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
				    unsigned long min, unsigned long max, gfp_t gfp);
[[nodiscard]] int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry,
				     unsigned long size, unsigned long min, unsigned long max, gfp_t gfp);
void __mt_destroy(struct maple_tree *mt);
void mtree_destroy(struct maple_tree *mt);

#endif /* _VATOK_MAPLE_TREE_H */
