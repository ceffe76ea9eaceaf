/*
 * A simple in-memory B+ tree mapping keys of one or two machine words to
 * non-NULL pointers. Nodes are 128 bytes from a memory pool, so inserts
 * can be guaranteed by preallocating. The caller serialises all access.
 *
 * Keys are passed as pointers to keylen words and compare word by word
 * from word 0. The geometry (btree_geo32, btree_geo64, btree_geo128)
 * fixes the key length and the pairs per node.
 */
#ifndef _VATOK_BTREE_H
#define _VATOK_BTREE_H

#include <vatok/gfp.h>
#include <vatok/mempool.h>
#include <vatok/types.h>

struct btree_head {
	unsigned long *node; /* the root, NULL when empty */
	mempool_t *mempool;
	int height;          /* 0 when empty, 1 when the root is a leaf */
};

struct btree_geo {
	int keylen;   /* words per key */
	int no_pairs; /* key/value pairs per node */
	int no_longs; /* word index of the first value */
};

extern const struct btree_geo btree_geo32;
extern const struct btree_geo btree_geo64;
extern const struct btree_geo btree_geo128;

/* Called for each pair: value, opaque, key, running index, func2. */
typedef void (*visitor_t)(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);

/* Node pool callbacks over the "btree_node" cache. */
void *btree_alloc(gfp_t gfp_mask, void *pool_data);
void btree_free(void *element, void *pool_data);

/* Device initcall: creates the node cache. */
int btree_module_init(void);
void btree_module_exit(void);

[[nodiscard]] int btree_init(struct btree_head *head);
void btree_init_mempool(struct btree_head *head, mempool_t *mempool);
/* The tree must be empty apart from its root; the pool is destroyed too. */
void btree_destroy(struct btree_head *head);

void *btree_lookup(struct btree_head *head, const struct btree_geo *geo, unsigned long *key);
[[nodiscard]] int btree_update(struct btree_head *head, const struct btree_geo *geo, unsigned long *key, void *val);
[[nodiscard]] int btree_insert(struct btree_head *head, const struct btree_geo *geo, unsigned long *key, void *val,
			       gfp_t gfp);
void *btree_remove(struct btree_head *head, const struct btree_geo *geo, unsigned long *key);
[[nodiscard]] int btree_merge(struct btree_head *target, struct btree_head *victim, const struct btree_geo *geo,
			      gfp_t gfp);
void *btree_last(struct btree_head *head, const struct btree_geo *geo, unsigned long *key);
void *btree_get_prev(struct btree_head *head, const struct btree_geo *geo, unsigned long *key);

size_t btree_visitor(struct btree_head *head, const struct btree_geo *geo, unsigned long opaque, visitor_t func,
		     void *func2);
/* The same, freeing every node after visiting it; leaves the tree empty. */
size_t btree_grim_visitor(struct btree_head *head, const struct btree_geo *geo, unsigned long opaque,
			  visitor_t func, void *func2);

/*
 * Visitor adapters: func2 is the caller's typed callback, called with the
 * key as one word, a 32-bit value, a 64-bit value or two words.
 */
typedef void (*btree_visitorl_fn)(void *elem, unsigned long opaque, unsigned long key, size_t index);
typedef void (*btree_visitor32_fn)(void *elem, unsigned long opaque, u32 key, size_t index);
typedef void (*btree_visitor64_fn)(void *elem, unsigned long opaque, u64 key, size_t index);
typedef void (*btree_visitor128_fn)(void *elem, unsigned long opaque, u64 key1, u64 key2, size_t index);

void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func);
void visitor32(void *elem, unsigned long opaque, unsigned long *__key, size_t index, void *__func);
void visitor64(void *elem, unsigned long opaque, unsigned long *__key, size_t index, void *__func);
void visitor128(void *elem, unsigned long opaque, unsigned long *__key, size_t index, void *__func);
/* Does nothing: for reaping without a callback. */
void empty(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);

#endif /* _VATOK_BTREE_H */
