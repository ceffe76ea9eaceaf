/*
 * The resizable hash table: intrusive chains whose bucket array grows and
 * shrinks in a background work item while lookups run under RCU alone.
 * Inserts and removals lock one bucket, with a one-bit lock kept in the
 * bucket pointer. An rhltable keeps a list of objects per key.
 *
 * The operations take the table's parameters as their users pass them; the
 * table works from the copy it took at initialisation, which must match.
 */
#ifndef _VATOK_RHASHTABLE_H
#define _VATOK_RHASHTABLE_H

#include <vatok/err.h>
#include <vatok/jhash.h>
#include <vatok/kernel.h>
#include <vatok/rcupdate.h>
#include <vatok/rhashtable-types.h>

/* A bucket head: the first object's rhash_head, bit 0 the bucket lock. */
struct rhash_lock_head {};

struct bucket_table {
	unsigned int size;
	unsigned int nest;
	u32 hash_rnd;
	struct list_head walkers;
	struct rcu_head rcu;
	struct bucket_table __rcu *future_tbl;
	struct rhash_lock_head __rcu *buckets[];
};

#define RHT_ELASTICITY 16u
#define HASH_DEFAULT_SIZE 64UL
#define HASH_MIN_SIZE 4U

/* The chain end marker of a bucket: its own address with bit 0 set. */
#define RHT_NULLS_MARKER(ptr) ((struct rhash_head *)((unsigned long)(ptr) | 1UL))
static inline bool rht_is_a_nulls(const struct rhash_head *ptr)
{
	return (unsigned long)ptr & 1;
}

static inline void *rht_obj(const struct rhashtable *ht, const struct rhash_head *he)
{
	return (char *)he - ht->p.head_offset;
}

u32 rhashtable_jhash2(const void *key, u32 length, u32 seed);

[[nodiscard]] int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params);
[[nodiscard]] int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params);
void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj);
void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg);
void rhashtable_destroy(struct rhashtable *ht);

struct rhash_lock_head __rcu **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head __rcu **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head __rcu **rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
							 unsigned int hash);

/*
 * The fast paths. __rhashtable_insert_fast returns NULL when inserted, the
 * existing object with the same key (plain tables; key NULL skips the
 * check), or an error pointer (-E2BIG, -ENOMEM, -EBUSY).
 */
void *__rhashtable_insert_fast(struct rhashtable *ht, const void *key, struct rhash_head *obj,
			       const struct rhashtable_params params, bool rhlist);
struct rhash_head *__rhashtable_lookup(struct rhashtable *ht, const void *key, const struct rhashtable_params params);
int __rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj, const struct rhashtable_params params,
			     bool rhlist);

/* Look a key up; the caller is in an RCU read-side section. */
static inline void *rhashtable_lookup(struct rhashtable *ht, const void *key, const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(ht, key, params);

	return he ? rht_obj(ht, he) : nullptr;
}

static inline void *rhashtable_lookup_fast(struct rhashtable *ht, const void *key,
					   const struct rhashtable_params params)
{
	rcu_read_guard rcu;

	return rhashtable_lookup(ht, key, params);
}

/* The list of objects with the key; the caller is in an RCU read-side section. */
static inline struct rhlist_head *rhltable_lookup(struct rhltable *hlt, const void *key,
						  const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(&hlt->ht, key, params);

	return he ? container_of(he, struct rhlist_head, rhead) : nullptr;
}

/* Insert without a duplicate check. */
[[nodiscard]] static inline int rhashtable_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
						      const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, nullptr, obj, params, false);

	if (IS_ERR(ret))
		return PTR_ERR(ret);
	return ret == nullptr ? 0 : -EEXIST;
}

[[nodiscard]] static inline int rhashtable_lookup_insert_key(struct rhashtable *ht, const void *key,
							    struct rhash_head *obj,
							    const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, key, obj, params, false);

	if (IS_ERR(ret))
		return PTR_ERR(ret);
	return ret == nullptr ? 0 : -EEXIST;
}

/* Insert unless the key is present: 0, -EEXIST or an error. */
[[nodiscard]] static inline int rhashtable_lookup_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
							     const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);

	return rhashtable_lookup_insert_key(ht, key + ht->p.key_offset, obj, params);
}

/* Insert unless the key is present: NULL, the existing object, or an error pointer. */
static inline void *rhashtable_lookup_get_insert_key(struct rhashtable *ht, const void *key, struct rhash_head *obj,
						     const struct rhashtable_params params)
{
	return __rhashtable_insert_fast(ht, key, obj, params, false);
}

static inline void *rhashtable_lookup_get_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
						      const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);

	return __rhashtable_insert_fast(ht, key + ht->p.key_offset, obj, params, false);
}

[[nodiscard]] static inline int rhltable_insert_key(struct rhltable *hlt, const void *key, struct rhlist_head *list,
						   const struct rhashtable_params params)
{
	return PTR_ERR(__rhashtable_insert_fast(&hlt->ht, key, &list->rhead, params, true));
}

[[nodiscard]] static inline int rhltable_insert(struct rhltable *hlt, struct rhlist_head *list,
					       const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(&hlt->ht, &list->rhead);

	return rhltable_insert_key(hlt, key + hlt->ht.p.key_offset, list, params);
}

static inline int rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
					 const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(ht, obj, params, false);
}

static inline int rhltable_remove(struct rhltable *hlt, struct rhlist_head *list,
				  const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(&hlt->ht, &list->rhead, params, true);
}

static inline void rhltable_free_and_destroy(struct rhltable *hlt, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	rhashtable_free_and_destroy(&hlt->ht, free_fn, arg);
}

static inline void rhltable_destroy(struct rhltable *hlt)
{
	rhltable_free_and_destroy(hlt, nullptr, nullptr);
}

/* Walking every object; a resize restarts the walk (-EAGAIN) and may show objects twice. */
void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter);
void rhashtable_walk_exit(struct rhashtable_iter *iter);
int rhashtable_walk_start_check(struct rhashtable_iter *iter);
void *rhashtable_walk_next(struct rhashtable_iter *iter);
void *rhashtable_walk_peek(struct rhashtable_iter *iter);
void rhashtable_walk_stop(struct rhashtable_iter *iter);

static inline void rhashtable_walk_start(struct rhashtable_iter *iter)
{
	(void)rhashtable_walk_start_check(iter);
}

/* Arrays of spinlocks sized for hashing, for users that hash to a lock. */
struct lock_class_key;
int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size, unsigned int cpu_mult,
			     gfp_t gfp, const char *name, struct lock_class_key *key);
void free_bucket_spinlocks(spinlock_t *locks);
#define alloc_bucket_spinlocks(locks, locks_mask, max_size, cpu_mult, gfp) \
	__alloc_bucket_spinlocks(locks, locks_mask, max_size, cpu_mult, gfp, #locks, nullptr)

#endif /* _VATOK_RHASHTABLE_H */
