/*
 * The XArray: an unsigned-long-indexed array of pointer-sized entries, kept
 * as a 64-ary radix tree. Readers walk it under RCU alone; writers hold
 * xa_lock. The node layout and the entry encoding are shared with the radix
 * tree, the IDR and the maple tree.
 *
 * Entries carry a two-bit tag in their low bits:
 *   00  a pointer to a user object (at least 4-byte aligned); NULL is empty
 *   x1  a value entry: an integer in the upper 63 bits
 *   10  an internal entry: sibling, retry, zero, node or error
 */
#ifndef _VATOK_XARRAY_H
#define _VATOK_XARRAY_H

#include <vatok/bug.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/list.h>
#include <vatok/rcupdate.h>
#include <vatok/spinlock.h>
#include <vatok/types.h>

/* Value entries. */
static __always_inline void *xa_mk_value(unsigned long v)
{
	WARN_ON((long)v < 0);
	return (void *)((v << 1) | 1);
}
static __always_inline unsigned long xa_to_value(const void *entry)
{
	return (unsigned long)entry >> 1;
}
static __always_inline bool xa_is_value(const void *entry)
{
	return (unsigned long)entry & 1;
}

/* Tagged pointers: a small tag in the low two bits of a real pointer. */
static __always_inline void *xa_tag_pointer(void *p, unsigned long tag)
{
	return (void *)((unsigned long)p | tag);
}
static __always_inline void *xa_untag_pointer(void *entry)
{
	return (void *)((unsigned long)entry & ~3UL);
}
static __always_inline unsigned int xa_pointer_tag(void *entry)
{
	return (unsigned long)entry & 3UL;
}

/* Internal entries. */
static __always_inline void *xa_mk_internal(unsigned long v)
{
	return (void *)((v << 2) | 2);
}
static __always_inline unsigned long xa_to_internal(const void *entry)
{
	return (unsigned long)entry >> 2;
}
static __always_inline bool xa_is_internal(const void *entry)
{
	return ((unsigned long)entry & 3) == 2;
}

#define XA_ZERO_ENTRY xa_mk_internal(257)
#define XA_RETRY_ENTRY xa_mk_internal(256)

static __always_inline bool xa_is_zero(const void *entry)
{
	return unlikely(entry == XA_ZERO_ENTRY);
}
static __always_inline bool xa_is_retry(const void *entry)
{
	return unlikely(entry == XA_RETRY_ENTRY);
}
static __always_inline bool xa_is_err(const void *entry)
{
	return unlikely(xa_is_internal(entry) && entry >= xa_mk_internal(-MAX_ERRNO));
}
/* The error number held by an error entry; 0 for any other entry. */
static __always_inline int xa_err(void *entry)
{
	if (xa_is_err(entry))
		return (long)entry >> 2;
	return 0;
}
static __always_inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && (entry <= XA_RETRY_ENTRY);
}

/* The range of IDs for allocation, both ends inclusive. */
struct xa_limit {
	u32 max;
	u32 min;
};
#define XA_LIMIT(_min, _max) (struct xa_limit){ .max = (_max), .min = (_min) }
#define xa_limit_32b XA_LIMIT(0, 0xffffffffu)
#define xa_limit_31b XA_LIMIT(0, 0x7fffffffu)
#define xa_limit_16b XA_LIMIT(0, 0xffffu)

typedef unsigned int xa_mark_t;
#define XA_MARK_0 ((xa_mark_t)0U)
#define XA_MARK_1 ((xa_mark_t)1U)
#define XA_MARK_2 ((xa_mark_t)2U)
#define XA_PRESENT ((xa_mark_t)8U)
#define XA_MARK_MAX XA_MARK_2
#define XA_FREE_MARK XA_MARK_0

enum xa_lock_type {
	XA_LOCK_IRQ = 1,
	XA_LOCK_BH = 2,
};

/* Flags kept in xa_flags. The marks of the root live in the top bits. */
#define XA_FLAGS_LOCK_IRQ ((gfp_t)XA_LOCK_IRQ)
#define XA_FLAGS_LOCK_BH ((gfp_t)XA_LOCK_BH)
#define XA_FLAGS_TRACK_FREE ((gfp_t)4U)
#define XA_FLAGS_ZERO_BUSY ((gfp_t)8U)
#define XA_FLAGS_ALLOC_WRAPPED ((gfp_t)16U)
#define XA_FLAGS_ACCOUNT ((gfp_t)32U)
#define XA_FLAGS_MARK_SHIFT 27
#define XA_FLAGS_MARK(mark) ((gfp_t)((1U << XA_FLAGS_MARK_SHIFT) << (unsigned)(mark)))
#define XA_FLAGS_ALLOC (XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK))
#define XA_FLAGS_ALLOC1 (XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY)
#define XA_FLAGS_LOCK_MASK (XA_FLAGS_LOCK_IRQ | XA_FLAGS_LOCK_BH)

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags;
	void __rcu *xa_head;
};

#define XARRAY_INIT(name, flags) { .xa_lock = __SPIN_LOCK_UNLOCKED(name.xa_lock), .xa_flags = (flags), .xa_head = nullptr }
#define DEFINE_XARRAY_FLAGS(name, flags) struct xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)

static inline void xa_init_flags(struct xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = nullptr;
}
static inline void xa_init(struct xarray *xa)
{
	xa_init_flags(xa, 0);
}
static inline bool xa_empty(const struct xarray *xa)
{
	return xa->xa_head == nullptr;
}
static inline bool xa_marked(const struct xarray *xa, xa_mark_t mark)
{
	return xa->xa_flags & XA_FLAGS_MARK(mark);
}

/* Node geometry. */
#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE (1UL << XA_CHUNK_SHIFT)
#define XA_CHUNK_MASK (XA_CHUNK_SIZE - 1)
#define XA_MAX_MARKS 3
#define XA_MARK_LONGS 1

struct xa_node {
	unsigned char shift;
	unsigned char offset;
	unsigned char count;
	unsigned char nr_values;
	struct xa_node __rcu *parent;
	struct xarray *array;
	union {
		struct list_head private_list;
		struct rcu_head callback_head;
	};
	void __rcu *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};

/* Sibling entries name the canonical slot of a multi-index entry. */
static __always_inline void *xa_mk_sibling(unsigned int offset)
{
	return xa_mk_internal(offset);
}
static __always_inline unsigned long xa_to_sibling(const void *entry)
{
	return xa_to_internal(entry);
}
static __always_inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && (entry < xa_mk_sibling(XA_CHUNK_SIZE - 1));
}

static __always_inline struct xa_node *xa_to_node(const void *entry)
{
	return (struct xa_node *)((unsigned long)entry - 2);
}
static __always_inline void *xa_mk_node(const struct xa_node *node)
{
	return (void *)((unsigned long)node | 2);
}
static __always_inline bool xa_is_node(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry > 4096;
}

/* Entry accessors used by the tree walkers. */
static __always_inline void *xa_head(const struct xarray *xa)
{
	return rcu_dereference(const_cast<struct xarray *>(xa)->xa_head);
}
static __always_inline void *xa_head_locked(const struct xarray *xa)
{
	return xa->xa_head;
}
static __always_inline void *xa_entry(const struct xarray *xa, const struct xa_node *node, unsigned int offset)
{
	return rcu_dereference(const_cast<struct xa_node *>(node)->slots[offset]);
}
static __always_inline void *xa_entry_locked(const struct xarray *xa, const struct xa_node *node,
					     unsigned int offset)
{
	return node->slots[offset];
}
static __always_inline struct xa_node *xa_parent(const struct xarray *xa, const struct xa_node *node)
{
	return rcu_dereference(const_cast<struct xa_node *>(node)->parent);
}
static __always_inline struct xa_node *xa_parent_locked(const struct xarray *xa, const struct xa_node *node)
{
	return node->parent;
}

typedef void (*xa_update_node_t)(struct xa_node *node);
struct list_lru;

/*
 * The cursor of the advanced interface. xa_node is NULL at the head, a node
 * address, or a special value with non-zero low bits: XAS_BOUNDS (index
 * outside the tree), XAS_RESTART (walk again from the head) or an error.
 */
struct xa_state {
	struct xarray *xa;
	unsigned long xa_index;
	unsigned char xa_shift;
	unsigned char xa_sibs;
	unsigned char xa_offset;
	unsigned char xa_pad;
	struct xa_node *xa_node;
	struct xa_node *xa_alloc;
	xa_update_node_t xa_update;
	struct list_lru *xa_lru;
};

#define XAS_BOUNDS ((struct xa_node *)1UL)
#define XAS_RESTART ((struct xa_node *)3UL)

#define __XA_STATE(array, index, shift, sibs)                                                   \
	{ .xa = (array), .xa_index = (index), .xa_shift = (unsigned char)(shift),                 \
	  .xa_sibs = (unsigned char)(sibs), .xa_offset = 0, .xa_pad = 0, .xa_node = XAS_RESTART, \
	  .xa_alloc = nullptr, .xa_update = nullptr, .xa_lru = nullptr }
#define XA_STATE(name, array, index) struct xa_state name = __XA_STATE(array, index, 0, 0)
/* The first index of the order-sized block holding index (order 64: the whole index space). */
static constexpr unsigned long __xa_order_index(unsigned long index, unsigned int order)
{
	return order < BITS_PER_LONG ? (index >> order) << order : 0;
}
#define XA_STATE_ORDER(name, array, index, order)                                              \
	struct xa_state name = __XA_STATE(array, __xa_order_index((index), (order)),            \
					  (order) - ((order) % XA_CHUNK_SHIFT),                  \
					  (1U << ((order) % XA_CHUNK_SHIFT)) - 1)

#define xas_marked(xas, mark) xa_marked((xas)->xa, (mark))
#define xas_trylock(xas) spin_trylock(&(xas)->xa->xa_lock)
#define xas_lock(xas) spin_lock(&(xas)->xa->xa_lock)
#define xas_unlock(xas) spin_unlock(&(xas)->xa->xa_lock)
#define xas_lock_bh(xas) spin_lock_bh(&(xas)->xa->xa_lock)
#define xas_unlock_bh(xas) spin_unlock_bh(&(xas)->xa->xa_lock)
#define xas_lock_irq(xas) spin_lock_irq(&(xas)->xa->xa_lock)
#define xas_unlock_irq(xas) spin_unlock_irq(&(xas)->xa->xa_lock)
#define xas_lock_irqsave(xas, flags) spin_lock_irqsave(&(xas)->xa->xa_lock, flags)
#define xas_unlock_irqrestore(xas, flags) spin_unlock_irqrestore(&(xas)->xa->xa_lock, flags)

#define xa_lock(xa) spin_lock(&(xa)->xa_lock)
#define xa_unlock(xa) spin_unlock(&(xa)->xa_lock)
#define xa_lock_bh(xa) spin_lock_bh(&(xa)->xa_lock)
#define xa_unlock_bh(xa) spin_unlock_bh(&(xa)->xa_lock)
#define xa_lock_irq(xa) spin_lock_irq(&(xa)->xa_lock)
#define xa_unlock_irq(xa) spin_unlock_irq(&(xa)->xa_lock)
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

static __always_inline int xas_error(const struct xa_state *xas)
{
	return xa_err(xas->xa_node);
}
static __always_inline void xas_set_err(struct xa_state *xas, long err)
{
	xas->xa_node = (struct xa_node *)xa_mk_internal(err);
}
static __always_inline bool xas_invalid(const struct xa_state *xas)
{
	return (unsigned long)xas->xa_node & 3;
}
static __always_inline bool xas_valid(const struct xa_state *xas)
{
	return !xas_invalid(xas);
}
/* Error or restart: stepping must not move the index. */
static __always_inline bool xas_frozen(struct xa_node *node)
{
	return (unsigned long)node & 2;
}
static __always_inline bool xas_top(struct xa_node *node)
{
	return node <= XAS_RESTART;
}
static __always_inline bool xas_is_node(const struct xa_state *xas)
{
	return xas_valid(xas) && xas->xa_node;
}
static __always_inline bool xas_not_node(struct xa_node *node)
{
	return ((unsigned long)node & 3) || !node;
}
static __always_inline void xas_reset(struct xa_state *xas)
{
	xas->xa_node = XAS_RESTART;
}
/* True for an entry the caller should skip; a retry entry also resets the cursor. */
static __always_inline bool xas_retry(struct xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}
static __always_inline void xas_set(struct xa_state *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}
static __always_inline void xas_advance(struct xa_state *xas, unsigned long index)
{
	unsigned char shift = xas_is_node(xas) ? xas->xa_node->shift : 0;

	xas->xa_index = index;
	xas->xa_offset = (index >> shift) & XA_CHUNK_MASK;
}
static __always_inline void xas_set_order(struct xa_state *xas, unsigned long index, unsigned int order)
{
	xas->xa_index = __xa_order_index(index, order);
	xas->xa_shift = order - (order % XA_CHUNK_SHIFT);
	xas->xa_sibs = (1 << (order % XA_CHUNK_SHIFT)) - 1;
	xas->xa_node = XAS_RESTART;
}
static __always_inline void xas_set_update(struct xa_state *xas, xa_update_node_t update)
{
	xas->xa_update = update;
}
static __always_inline void xas_set_lru(struct xa_state *xas, struct list_lru *lru)
{
	xas->xa_lru = lru;
}
/* What a normal operation returns: NULL for a zero entry, the error, or curr. */
static __always_inline void *xas_result(struct xa_state *xas, void *curr)
{
	if (xa_is_zero(curr))
		return nullptr;
	if (xas_error(xas))
		curr = xas->xa_node;
	return curr;
}

/* Normal interface: takes and drops xa_lock itself. */
void *xa_load(struct xarray *xa, unsigned long index);
void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(struct xarray *xa, unsigned long index);
void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter);
void xa_destroy(struct xarray *xa);
int xa_get_order(struct xarray *xa, unsigned long index);

/* The same under a lock the caller already holds (may drop it to allocate). */
void *__xa_erase(struct xarray *xa, unsigned long index);
void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
[[nodiscard]] int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
[[nodiscard]] int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp);
[[nodiscard]] int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				   gfp_t gfp);
void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);

/* The lock-taking forms of the double-underscore operations. */
static inline void *xa_store_bh(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock_bh(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock_bh(xa);
	return curr;
}
static inline void *xa_store_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock_irq(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock_irq(xa);
	return curr;
}
static inline void *xa_erase_bh(struct xarray *xa, unsigned long index)
{
	xa_lock_bh(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock_bh(xa);
	return entry;
}
static inline void *xa_erase_irq(struct xarray *xa, unsigned long index)
{
	xa_lock_irq(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock_irq(xa);
	return entry;
}
static inline void *xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}
static inline void *xa_cmpxchg_bh(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock_bh(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock_bh(xa);
	return curr;
}
static inline void *xa_cmpxchg_irq(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock_irq(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock_irq(xa);
	return curr;
}
[[nodiscard]] static inline int xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}
[[nodiscard]] static inline int xa_insert_bh(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock_bh(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock_bh(xa);
	return err;
}
[[nodiscard]] static inline int xa_insert_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock_irq(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock_irq(xa);
	return err;
}
[[nodiscard]] static inline int xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}
[[nodiscard]] static inline int xa_alloc_bh(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit,
					   gfp_t gfp)
{
	xa_lock_bh(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock_bh(xa);
	return err;
}
[[nodiscard]] static inline int xa_alloc_irq(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit,
					    gfp_t gfp)
{
	xa_lock_irq(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock_irq(xa);
	return err;
}
static inline int xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				  gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}
/* Reserve an index: it reads as NULL but is not handed out by allocation. */
[[nodiscard]] static inline int xa_reserve(struct xarray *xa, unsigned long index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, nullptr, XA_ZERO_ENTRY, gfp));
}
static inline void xa_release(struct xarray *xa, unsigned long index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, nullptr, 0);
}

#define xa_for_each_range(xa, index, entry, start, last)                               \
	for (index = start, entry = xa_find(xa, &index, last, XA_PRESENT); entry;      \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) xa_for_each_range(xa, index, entry, start, ULONG_MAX)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)                                   \
	for (index = 0, entry = xa_find(xa, &index, ULONG_MAX, filter); entry;         \
	     entry = xa_find_after(xa, &index, ULONG_MAX, filter))

/* Advanced interface: the caller holds xa_lock for writes, RCU for reads. */
void *xas_load(struct xa_state *xas);
void *xas_store(struct xa_state *xas, void *entry);
void *xas_find(struct xa_state *xas, unsigned long max);
void *xas_find_conflict(struct xa_state *xas);
bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_set_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark);
void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark);
void xas_init_marks(const struct xa_state *xas);
bool xas_nomem(struct xa_state *xas, gfp_t gfp);
bool __xas_nomem(struct xa_state *xas, gfp_t gfp);
void xas_destroy(struct xa_state *xas);
void xas_pause(struct xa_state *xas);
void xas_create_range(struct xa_state *xas);
void xas_split_alloc(struct xa_state *xas, void *entry, unsigned int order, gfp_t gfp);
void xas_split(struct xa_state *xas, void *entry, unsigned int order);
void *__xas_next(struct xa_state *xas);
void *__xas_prev(struct xa_state *xas);
void xa_delete_node(struct xa_node *node, xa_update_node_t update);

static inline void *xas_reload(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	void *entry;

	if (!node)
		return xa_head(xas->xa);
	entry = xa_entry(xas->xa, node, xas->xa_offset);
	if (!xa_is_sibling(entry))
		return entry;
	return xa_entry(xas->xa, node, xa_to_sibling(entry));
}

/* The in-user step over the slots of one leaf; anything unusual takes xas_find(). */
static inline void *xas_next_entry(struct xa_state *xas, unsigned long max)
{
	struct xa_node *node = xas->xa_node;
	void *entry;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)))
		return xas_find(xas, max);

	do {
		if (unlikely(xas->xa_index >= max))
			return xas_find(xas, max);
		if (unlikely(xas->xa_offset == XA_CHUNK_MASK))
			return xas_find(xas, max);
		entry = xa_entry(xas->xa, node, xas->xa_offset + 1);
		if (unlikely(xa_is_internal(entry)))
			return xas_find(xas, max);
		xas->xa_offset++;
		xas->xa_index++;
	} while (!entry);

	return entry;
}

/* The next set bit of a mark in the cursor's node after its offset (64 when none). */
static inline unsigned int xas_find_chunk(struct xa_state *xas, bool advance, xa_mark_t mark)
{
	unsigned long *addr = xas->xa_node->marks[(unsigned)mark];
	unsigned int offset = xas->xa_offset;

	if (advance)
		offset++;
	if (offset >= XA_CHUNK_SIZE)
		return XA_CHUNK_SIZE;
	unsigned long data = *addr & (~0UL << offset);
	if (data)
		return __builtin_ctzl(data);
	return XA_CHUNK_SIZE;
}

static inline void *xas_next_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	void *entry;
	unsigned int offset;

	if (unlikely(xas_not_node(node) || node->shift))
		return xas_find_marked(xas, max, mark);
	offset = xas_find_chunk(xas, true, mark);
	xas->xa_offset = offset;
	xas->xa_index = (xas->xa_index & ~XA_CHUNK_MASK) + offset;
	if (xas->xa_index > max)
		return nullptr;
	if (offset == XA_CHUNK_SIZE)
		return xas_find_marked(xas, max, mark);
	entry = xa_entry(xas->xa, node, offset);
	if (!entry)
		return xas_find_marked(xas, max, mark);
	return entry;
}

enum {
	XA_CHECK_SCHED = 4096,
};

#define xas_for_each(xas, entry, max) \
	for (entry = xas_find(xas, max); entry; entry = xas_next_entry(xas, max))
#define xas_for_each_marked(xas, entry, max, mark) \
	for (entry = xas_find_marked(xas, max, mark); entry; entry = xas_next_marked(xas, max, mark))
#define xas_for_each_conflict(xas, entry) while ((entry = xas_find_conflict(xas)))

/* Step the cursor to index - 1 / index + 1, staying in the node while possible. */
static inline void *xas_prev(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == 0))
		return __xas_prev(xas);
	xas->xa_index--;
	xas->xa_offset--;
	return xa_entry(xas->xa, node, xas->xa_offset);
}
static inline void *xas_next(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == XA_CHUNK_MASK))
		return __xas_next(xas);
	xas->xa_index++;
	xas->xa_offset++;
	return xa_entry(xas->xa, node, xas->xa_offset);
}

/* The shared node cache, created at start-up by radix_tree_init(). */
struct kmem_cache;
extern struct kmem_cache *radix_tree_node_cachep;
void radix_tree_node_rcu_free(struct rcu_head *head);
void radix_tree_init(void);

#endif /* _VATOK_XARRAY_H */
