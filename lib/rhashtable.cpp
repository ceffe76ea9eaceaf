/*
 * The resizable hash table.
 *
 * Lookups walk a chain under RCU. Inserts and removals lock one bucket
 * through bit 0 of its head pointer. A resize attaches a future table and
 * moves objects one at a time, from the tail of each old chain to the head
 * of their new chain, so every object is always reachable from one of the
 * two tables; a reader that ends on another bucket's end marker was carried
 * along by a move and walks its bucket again. Resizing runs in a work item
 * under ht->mutex; inserts request one only when a chain grows too long or
 * the table passes one element per bucket.
 *
 * When a flat bucket array cannot be had without sleeping, a nested table
 * of page-sized levels stands in until the worker builds a flat one.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/log2.h>
#include <vatok/preempt.h>
#include <vatok/random.h>
#include <vatok/rhashtable.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

constexpr unsigned int NEST_PAGE_SIZE = 4096;
/* Index bits resolved by one page of pointers. */
constexpr unsigned int NEST_SHIFT = 12 - 3;

union nested_table {
	union nested_table __rcu *table;
	struct rhash_lock_head __rcu *bucket;
};

/* The bucket a lookup uses when a level of a nested table is missing. */
struct rhash_lock_head __rcu *rhnull;

inline void bucket_lock(struct rhash_lock_head __rcu **bkt)
{
	unsigned long *word = (unsigned long *)bkt;

	local_bh_disable();
	while (__atomic_fetch_or(word, 1UL, __ATOMIC_ACQUIRE) & 1UL) {
		while (__atomic_load_n(word, __ATOMIC_RELAXED) & 1UL)
			cpu_relax();
	}
}

inline void bucket_unlock(struct rhash_lock_head __rcu **bkt)
{
	__atomic_fetch_and((unsigned long *)bkt, ~1UL, __ATOMIC_RELEASE);
	local_bh_enable();
}

/* Publish a new first object and release the lock with one release store. */
inline void bucket_assign_unlock(struct rhash_lock_head __rcu **bkt, struct rhash_head *obj)
{
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	__atomic_store_n((unsigned long *)bkt, (unsigned long)obj, __ATOMIC_RELEASE);
	local_bh_enable();
}

/* Change the first object while keeping the lock bit. */
inline void bucket_assign_locked(struct rhash_lock_head __rcu **bkt, struct rhash_head *obj)
{
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	__atomic_store_n((unsigned long *)bkt, (unsigned long)obj | 1UL, __ATOMIC_RELEASE);
}

/* The first object of a bucket, or its end marker when empty. */
__always_inline struct rhash_head *bucket_first(struct rhash_lock_head __rcu *const *bkt)
{
	unsigned long p = __atomic_load_n((const unsigned long *)bkt, __ATOMIC_CONSUME) & ~1UL;

	return p ? (struct rhash_head *)p : RHT_NULLS_MARKER(bkt);
}

__always_inline struct rhash_head *next_of(struct rhash_head *he)
{
	return rcu_dereference(he->next);
}

inline union nested_table *nested_table_top(const struct bucket_table *tbl)
{
	return (union nested_table *)rcu_dereference(*(void **)&const_cast<struct bucket_table *>(tbl)->buckets[0]);
}

inline struct rhash_lock_head __rcu **rht_bucket(const struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested(tbl, hash)
				   : &const_cast<struct bucket_table *>(tbl)->buckets[hash];
}

/* NULL when a nested level is missing (nothing to find or to lock there). */
inline struct rhash_lock_head __rcu **rht_bucket_var(struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? __rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}

inline struct rhash_lock_head __rcu **rht_bucket_insert(struct rhashtable *ht, struct bucket_table *tbl,
							unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested_insert(ht, tbl, hash) : &tbl->buckets[hash];
}

__always_inline unsigned int rht_key_hashfn(const struct rhashtable *ht, const struct bucket_table *tbl, const void *key)
{
	/* The default for keys of whole words, called directly so that it inlines. */
	if (likely(ht->p.hashfn == rhashtable_jhash2))
		return jhash2((const u32 *)key, ht->key_len, tbl->hash_rnd) & (tbl->size - 1);
	return ht->p.hashfn(key, ht->key_len, tbl->hash_rnd) & (tbl->size - 1);
}

inline unsigned int rht_head_hashfn(const struct rhashtable *ht, const struct bucket_table *tbl,
				    const struct rhash_head *he)
{
	const char *obj = (const char *)rht_obj(ht, he);

	if (ht->p.obj_hashfn)
		return ht->p.obj_hashfn(obj, ht->p.key_len, tbl->hash_rnd) & (tbl->size - 1);
	return rht_key_hashfn(ht, tbl, obj + ht->p.key_offset);
}

/* 0 when the object's key matches. */
__always_inline int rht_compare(struct rhashtable *ht, const void *key, const struct rhash_head *he)
{
	struct rhashtable_compare_arg arg = { .ht = ht, .key = key };
	const char *obj = (const char *)rht_obj(ht, he);

	if (ht->p.obj_cmpfn)
		return ht->p.obj_cmpfn(&arg, obj);
	/* Keys of one word compare without a call. */
	if (ht->p.key_len == sizeof(u64)) {
		u64 a, b;

		__builtin_memcpy(&a, obj + ht->p.key_offset, sizeof(a));
		__builtin_memcpy(&b, key, sizeof(b));
		return a != b;
	}
	if (ht->p.key_len == sizeof(u32)) {
		u32 a, b;

		__builtin_memcpy(&a, obj + ht->p.key_offset, sizeof(a));
		__builtin_memcpy(&b, key, sizeof(b));
		return a != b;
	}
	return memcmp(obj + ht->p.key_offset, key, ht->p.key_len);
}

inline bool rht_grow_above_75(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return atomic_read(&ht->nelems) > (int)(tbl->size / 4 * 3) && (!ht->p.max_size || tbl->size < ht->p.max_size);
}

inline bool rht_shrink_below_30(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return atomic_read(&ht->nelems) < (int)(tbl->size * 3 / 10) && tbl->size > ht->p.min_size;
}

inline bool rht_grow_above_100(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return atomic_read(&ht->nelems) > (int)tbl->size && (!ht->p.max_size || tbl->size < ht->p.max_size);
}

inline bool rht_grow_above_max(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) >= ht->max_elems;
}

union nested_table *nested_table_alloc(struct rhashtable *ht, union nested_table __rcu **prev, bool leaf)
{
	union nested_table *ntbl, *expected = nullptr;

	ntbl = (union nested_table *)__atomic_load_n((union nested_table **)prev, __ATOMIC_ACQUIRE);
	if (ntbl)
		return ntbl;

	ntbl = (union nested_table *)kzalloc(NEST_PAGE_SIZE, GFP_ATOMIC | __GFP_NOWARN);
	if (!ntbl)
		return nullptr;
	/* Empty leaf buckets are NULL already. */
	if (__atomic_compare_exchange_n((union nested_table **)prev, &expected, ntbl, false, __ATOMIC_RELEASE,
					__ATOMIC_ACQUIRE))
		return ntbl;
	kfree(ntbl);
	return expected;
}

void nested_table_free(union nested_table *ntbl, unsigned int size)
{
	const unsigned int len = 1U << NEST_SHIFT;
	union nested_table *child;

	if (size > len) {
		size >>= NEST_SHIFT;
		for (unsigned int i = 0; i < len; i++) {
			child = (union nested_table *)ntbl[i].table;
			if (child)
				nested_table_free(child, size);
		}
	}
	kfree(ntbl);
}

void nested_bucket_table_free(const struct bucket_table *tbl)
{
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int len = 1U << tbl->nest;
	union nested_table *ntbl = nested_table_top(tbl);

	for (unsigned int i = 0; i < len; i++) {
		union nested_table *child = (union nested_table *)ntbl[i].table;

		if (child)
			nested_table_free(child, size);
	}
	kfree(ntbl);
}

void bucket_table_free(struct bucket_table *tbl)
{
	if (tbl->nest)
		nested_bucket_table_free(tbl);
	kvfree(tbl);
}

void bucket_table_free_rcu(struct rcu_head *head)
{
	bucket_table_free(container_of(head, struct bucket_table, rcu));
}

struct bucket_table *nested_bucket_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp)
{
	struct bucket_table *tbl;

	if (nbuckets < (1U << (NEST_SHIFT + 1)))
		return nullptr;

	tbl = (struct bucket_table *)kzalloc(sizeof(*tbl) + sizeof(tbl->buckets[0]), gfp);
	if (!tbl)
		return nullptr;

	if (!nested_table_alloc(ht, (union nested_table __rcu **)tbl->buckets, false)) {
		kfree(tbl);
		return nullptr;
	}

	tbl->nest = (ilog2(nbuckets) - 1) % NEST_SHIFT + 1;
	return tbl;
}

struct bucket_table *bucket_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp)
{
	struct bucket_table *tbl;
	size_t size = nbuckets;

	tbl = (struct bucket_table *)kvzalloc(sizeof(*tbl) + nbuckets * sizeof(tbl->buckets[0]), gfp);
	if (tbl == nullptr && (gfp & ~__GFP_NOFAIL) != GFP_KERNEL)
		tbl = nested_bucket_table_alloc(ht, nbuckets, gfp);
	if (tbl == nullptr)
		return nullptr;

	tbl->size = size;
	tbl->rcu.func = nullptr;
	INIT_LIST_HEAD(&tbl->walkers);
	tbl->hash_rnd = get_random_u32();
	return tbl;
}

struct bucket_table *rhashtable_last_table(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *new_tbl;

	do {
		new_tbl = tbl;
		tbl = rcu_dereference(tbl->future_tbl);
	} while (tbl);

	return new_tbl;
}

/*
 * Move the last object of an old chain to the head of its chain in the
 * newest table. -ENOENT when the old chain is empty.
 */
int rhashtable_rehash_one(struct rhashtable *ht, struct rhash_lock_head __rcu **bkt, unsigned int old_hash)
{
	struct bucket_table *old_tbl = ht->tbl;
	struct bucket_table *new_tbl = rhashtable_last_table(ht, old_tbl);
	struct rhash_head *head, *next = nullptr, *entry = nullptr, *he;
	struct rhash_head __rcu **pprev = nullptr;
	unsigned int new_hash;

	if (new_tbl->nest)
		return -EAGAIN;

	for (he = bucket_first(bkt); !rht_is_a_nulls(he); he = next_of(he)) {
		entry = he;
		next = next_of(he);
		if (rht_is_a_nulls(next))
			break;
		pprev = &he->next;
	}
	if (!entry)
		return -ENOENT;

	new_hash = rht_head_hashfn(ht, new_tbl, entry);

	bucket_lock(&new_tbl->buckets[new_hash]);
	head = bucket_first(&new_tbl->buckets[new_hash]);
	rcu_assign_pointer(entry->next, head);
	bucket_assign_unlock(&new_tbl->buckets[new_hash], entry);

	/* Cut it from the old tail: its predecessor ends the old chain now. */
	if (pprev)
		rcu_assign_pointer(*pprev, next);
	else
		bucket_assign_locked(bkt, next);

	return 0;
}

int rhashtable_rehash_chain(struct rhashtable *ht, unsigned int old_hash)
{
	struct bucket_table *old_tbl = ht->tbl;
	struct rhash_lock_head __rcu **bkt = rht_bucket_var(old_tbl, old_hash);
	int err;

	if (!bkt)
		return 0;
	bucket_lock(bkt);
	while (!(err = rhashtable_rehash_one(ht, bkt, old_hash)))
		;
	if (err == -ENOENT)
		err = 0;
	bucket_unlock(bkt);

	return err;
}

int rhashtable_rehash_attach(struct rhashtable *ht, struct bucket_table *old_tbl, struct bucket_table *new_tbl)
{
	struct bucket_table *expected = nullptr;

	/* A lost race means somebody else already asked for a resize. */
	if (!__atomic_compare_exchange_n(&old_tbl->future_tbl, &expected, new_tbl, false, __ATOMIC_RELEASE,
					 __ATOMIC_RELAXED))
		return -EEXIST;
	return 0;
}

int rhashtable_rehash_table(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = ht->tbl;
	struct bucket_table *new_tbl;
	struct rhashtable_walker *walker;
	int err;

	new_tbl = old_tbl->future_tbl;
	if (!new_tbl)
		return 0;

	for (unsigned int old_hash = 0; old_hash < old_tbl->size; old_hash++) {
		err = rhashtable_rehash_chain(ht, old_hash);
		if (err)
			return err;
	}

	rcu_assign_pointer(ht->tbl, new_tbl);

	/* Under the walker lock, so that a stopping walker can see its table is going. */
	spin_guard g(&ht->lock);
	list_for_each_entry(walker, &old_tbl->walkers, list)
		walker->tbl = nullptr;
	old_tbl->rcu.func = bucket_table_free_rcu;
	call_rcu(&old_tbl->rcu, bucket_table_free_rcu);
	g.unlock();

	return new_tbl->future_tbl ? -EAGAIN : 0;
}

int rhashtable_rehash_alloc(struct rhashtable *ht, struct bucket_table *old_tbl, unsigned int size)
{
	struct bucket_table *new_tbl;
	int err;

	new_tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (new_tbl == nullptr)
		return -ENOMEM;

	err = rhashtable_rehash_attach(ht, old_tbl, new_tbl);
	if (err)
		bucket_table_free(new_tbl);

	return err;
}

/* Shrink to the power of two at or above 3/2 of the elements, not below min_size. */
int rhashtable_shrink(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = ht->tbl;
	unsigned int nelems = atomic_read(&ht->nelems);
	unsigned int size = 0;

	if (nelems)
		size = roundup_pow_of_two(nelems * 3 / 2);
	if (size < ht->p.min_size)
		size = ht->p.min_size;

	if (old_tbl->size <= size)
		return 0;

	if (old_tbl->future_tbl)
		return -EEXIST;

	return rhashtable_rehash_alloc(ht, old_tbl, size);
}

void rht_deferred_worker(struct work_struct *work)
{
	struct rhashtable *ht = container_of(work, struct rhashtable, run_work);
	struct bucket_table *tbl;
	int err = 0;

	mutex_lock(&ht->mutex);

	tbl = rhashtable_last_table(ht, ht->tbl);

	if (rht_grow_above_75(ht, tbl))
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size * 2);
	else if (ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl))
		err = rhashtable_shrink(ht);
	else if (tbl->nest)
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size);

	if (!err || err == -EEXIST) {
		int nerr = rhashtable_rehash_table(ht);

		err = err ? err : nerr;
	}

	mutex_unlock(&ht->mutex);

	if (err)
		schedule_work(&ht->run_work);
}

/*
 * Ask for a rehash from the insert path: double when above 3/4 load, else
 * the same size with a new seed, but only while tbl is the current table.
 */
int rhashtable_insert_rehash(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *old_tbl;
	struct bucket_table *new_tbl;
	unsigned int size;
	int err;

	old_tbl = rcu_dereference(ht->tbl);

	size = tbl->size;

	err = -EBUSY;

	if (rht_grow_above_75(ht, tbl))
		size *= 2;
	else if (old_tbl != tbl)
		goto fail;

	err = -ENOMEM;

	new_tbl = bucket_table_alloc(ht, size, GFP_ATOMIC | __GFP_NOWARN);
	if (new_tbl == nullptr)
		goto fail;

	err = rhashtable_rehash_attach(ht, tbl, new_tbl);
	if (err) {
		bucket_table_free(new_tbl);
		if (err == -EEXIST)
			err = 0;
	} else {
		schedule_work(&ht->run_work);
	}

	return err;

fail:
	/* Someone else's rehash is as good. */
	if (likely(rcu_access_pointer(tbl->future_tbl)))
		return 0;

	/* Retry the allocation in process context. */
	if (err == -ENOMEM)
		schedule_work(&ht->run_work);

	return err;
}

/*
 * Look the key up in a locked bucket. Returns the existing object (plain
 * table), NULL (an rhltable object joined the key's list), -EAGAIN (the
 * chain is too long) or -ENOENT.
 */
void *rhashtable_lookup_one(struct rhashtable *ht, struct rhash_lock_head __rcu **bkt, struct bucket_table *tbl,
			    unsigned int hash, const void *key, struct rhash_head *obj)
{
	struct rhash_head __rcu **pprev = nullptr;
	struct rhash_head *head;
	int elasticity = RHT_ELASTICITY;

	for (head = bucket_first(bkt); !rht_is_a_nulls(head); head = next_of(head)) {
		struct rhlist_head *list;
		struct rhlist_head *plist;

		elasticity--;
		if (!key || rht_compare(ht, key, head)) {
			pprev = &head->next;
			continue;
		}

		if (!ht->rhlist)
			return rht_obj(ht, head);

		/* The new object takes the chain place of the key's old first one. */
		list = container_of(obj, struct rhlist_head, rhead);
		plist = container_of(head, struct rhlist_head, rhead);

		RCU_INIT_POINTER(list->next, plist);
		head = next_of(head);
		RCU_INIT_POINTER(list->rhead.next, head);
		if (pprev)
			rcu_assign_pointer(*pprev, obj);
		else
			bucket_assign_locked(bkt, obj);

		return nullptr;
	}

	if (elasticity <= 0)
		return ERR_PTR(-EAGAIN);

	return ERR_PTR(-ENOENT);
}

/*
 * Link obj at the head of a locked bucket unless the lookup found it or the
 * table is moving: returns NULL (inserted), the future table to continue in,
 * or an error pointer (-EEXIST carries the lookup's result).
 */
struct bucket_table *rhashtable_insert_one(struct rhashtable *ht, struct rhash_lock_head __rcu **bkt,
					   struct bucket_table *tbl, unsigned int hash, struct rhash_head *obj,
					   void *data, bool *inserted)
{
	struct bucket_table *new_tbl;
	struct rhash_head *head;

	if (!IS_ERR_OR_NULL(data))
		return (struct bucket_table *)ERR_PTR(-EEXIST);

	if (PTR_ERR(data) != -EAGAIN && PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)ERR_CAST(data);

	new_tbl = rcu_dereference(tbl->future_tbl);
	if (new_tbl)
		return new_tbl;

	if (PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)ERR_CAST(data);

	if (unlikely(rht_grow_above_max(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-E2BIG);

	if (unlikely(rht_grow_above_100(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-EAGAIN);

	head = bucket_first(bkt);

	RCU_INIT_POINTER(obj->next, head);
	if (ht->rhlist) {
		struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);

		RCU_INIT_POINTER(list->next, nullptr);
	}

	bucket_assign_locked(bkt, obj);

	atomic_inc(&ht->nelems);
	*inserted = true;
	return nullptr;
}

void *rhashtable_try_insert(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	struct bucket_table *new_tbl;
	struct bucket_table *tbl;
	struct rhash_lock_head __rcu **bkt;
	unsigned int hash;
	void *data = nullptr;
	bool inserted = false;

	new_tbl = rcu_dereference(ht->tbl);

	do {
		tbl = new_tbl;
		hash = rht_head_hashfn(ht, tbl, obj);
		/* A table that is moving is not extended: its missing buckets mean "look further". */
		if (rcu_access_pointer(tbl->future_tbl))
			bkt = rht_bucket_var(tbl, hash);
		else
			bkt = rht_bucket_insert(ht, tbl, hash);
		if (bkt == nullptr) {
			new_tbl = rcu_dereference(tbl->future_tbl);
			data = ERR_PTR(new_tbl ? -EAGAIN : -ENOMEM);
			if (!new_tbl)
				break;
		} else {
			bucket_lock(bkt);
			data = rhashtable_lookup_one(ht, bkt, tbl, hash, key, obj);
			new_tbl = rhashtable_insert_one(ht, bkt, tbl, hash, obj, data, &inserted);
			if (PTR_ERR(new_tbl) != -EEXIST)
				data = ERR_CAST(new_tbl);
			bucket_unlock(bkt);
		}
	} while (!IS_ERR_OR_NULL(new_tbl));

	/* After the unlock: the worker locks buckets itself. */
	if (inserted && rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);

	if (PTR_ERR(data) == -EAGAIN) {
		int err = rhashtable_insert_rehash(ht, tbl);

		data = ERR_PTR(err ? err : -EAGAIN);
	}

	return data;
}

void rhashtable_free_one(struct rhashtable *ht, struct rhash_head *obj, void (*free_fn)(void *ptr, void *arg),
			 void *arg)
{
	struct rhlist_head *list;

	if (!ht->rhlist) {
		free_fn(rht_obj(ht, obj), arg);
		return;
	}

	list = container_of(obj, struct rhlist_head, rhead);
	do {
		obj = &list->rhead;
		list = list->next;
		free_fn(rht_obj(ht, obj), arg);
	} while (list);
}

int __rhashtable_remove_fast_one(struct rhashtable *ht, struct bucket_table *tbl, struct rhash_head *obj,
				 bool rhlist)
{
	struct rhash_lock_head __rcu **bkt;
	struct rhash_head __rcu **pprev;
	struct rhash_head *he;
	unsigned int hash;
	int err = -ENOENT;

	hash = rht_head_hashfn(ht, tbl, obj);
	bkt = rht_bucket_var(tbl, hash);
	if (!bkt)
		return -ENOENT;
	pprev = nullptr;
	bucket_lock(bkt);

	for (he = bucket_first(bkt); !rht_is_a_nulls(he); he = next_of(he)) {
		struct rhlist_head *list = container_of(he, struct rhlist_head, rhead);

		if (he != obj) {
			struct rhlist_head __rcu **lpprev;

			pprev = &he->next;

			if (!rhlist)
				continue;

			/* A duplicate further down this key's list: unlink only it. */
			do {
				lpprev = &list->next;
				list = list->next;
			} while (list && obj != &list->rhead);

			if (!list)
				continue;

			list = list->next;
			rcu_assign_pointer(*lpprev, list);
			err = 0;
			break;
		}

		obj = next_of(obj);
		err = 1;

		if (rhlist) {
			list = list->next;
			if (list) {
				/* The next duplicate takes the chain place. */
				RCU_INIT_POINTER(list->rhead.next, obj);
				obj = &list->rhead;
				err = 0;
			}
		}

		if (pprev) {
			rcu_assign_pointer(*pprev, obj);
			bucket_unlock(bkt);
		} else {
			bucket_assign_unlock(bkt, obj);
		}
		goto unlocked;
	}

	bucket_unlock(bkt);
unlocked:
	if (err > 0) {
		atomic_dec(&ht->nelems);
		if (unlikely(ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl)))
			schedule_work(&ht->run_work);
		err = 0;
	}

	return err;
}

void *__rhashtable_walk_find_next(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (!tbl)
		return nullptr;

	for (; iter->slot < tbl->size; iter->slot++) {
		int skip = iter->skip;

		for (p = bucket_first(rht_bucket(tbl, iter->slot)); !rht_is_a_nulls(p); p = next_of(p)) {
			if (rhlist) {
				list = container_of(p, struct rhlist_head, rhead);
				do {
					if (!skip)
						goto next;
					skip--;
					list = rcu_dereference(list->next);
				} while (list);

				continue;
			}
			if (!skip)
				break;
			skip--;
		}

next:
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}

		iter->skip = 0;
	}

	iter->p = nullptr;

	/* Ensure we see any new tables. */
	smp_rmb();

	iter->walker.tbl = rcu_dereference(tbl->future_tbl);
	if (iter->walker.tbl) {
		iter->slot = 0;
		iter->skip = 0;
		return ERR_PTR(-EAGAIN);
	}
	iter->end_of_table = true;
	return nullptr;
}

} // namespace

u32 rhashtable_jhash2(const void *key, u32 length, u32 seed)
{
	return jhash2((const u32 *)key, length, seed);
}

static u32 rhashtable_jhash(const void *key, u32 length, u32 seed)
{
	return jhash(key, length, seed);
}

struct rhash_lock_head __rcu **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	unsigned int index = hash & ((1U << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int subhash = hash;
	union nested_table *ntbl;

	ntbl = nested_table_top(tbl);
	ntbl = (union nested_table *)rcu_dereference(ntbl[index].table);
	subhash >>= tbl->nest;

	while (ntbl && size > (1U << NEST_SHIFT)) {
		index = subhash & ((1U << NEST_SHIFT) - 1);
		ntbl = (union nested_table *)rcu_dereference(ntbl[index].table);
		size >>= NEST_SHIFT;
		subhash >>= NEST_SHIFT;
	}

	if (!ntbl)
		return nullptr;

	return &ntbl[subhash].bucket;
}

struct rhash_lock_head __rcu **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	struct rhash_lock_head __rcu **bkt = __rht_bucket_nested(tbl, hash);

	return bkt ? bkt : &rhnull;
}

struct rhash_lock_head __rcu **rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
							 unsigned int hash)
{
	unsigned int index = hash & ((1U << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;
	union nested_table *ntbl;

	ntbl = nested_table_top(tbl);
	hash >>= tbl->nest;
	ntbl = nested_table_alloc(ht, &ntbl[index].table, size <= (1U << NEST_SHIFT));

	while (ntbl && size > (1U << NEST_SHIFT)) {
		index = hash & ((1U << NEST_SHIFT) - 1);
		size >>= NEST_SHIFT;
		hash >>= NEST_SHIFT;
		ntbl = nested_table_alloc(ht, &ntbl[index].table, size <= (1U << NEST_SHIFT));
	}

	if (!ntbl)
		return nullptr;

	return &ntbl[hash].bucket;
}

void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	void *data;

	do {
		rcu_read_lock();
		data = rhashtable_try_insert(ht, key, obj);
		rcu_read_unlock();
	} while (PTR_ERR(data) == -EAGAIN);

	return data;
}

void *__rhashtable_insert_fast(struct rhashtable *ht, const void *key, struct rhash_head *obj,
			       const struct rhashtable_params params, bool rhlist)
{
	struct rhash_lock_head __rcu **bkt;
	struct rhash_head __rcu **pprev;
	struct bucket_table *tbl;
	struct rhash_head *head;
	unsigned int hash;
	int elasticity;
	void *data;

	rcu_read_lock();

	tbl = rcu_dereference(ht->tbl);
	hash = rht_head_hashfn(ht, tbl, obj);
	elasticity = RHT_ELASTICITY;
	bkt = rht_bucket_insert(ht, tbl, hash);
	data = ERR_PTR(-ENOMEM);
	if (!bkt)
		goto out;
	pprev = nullptr;
	bucket_lock(bkt);

	if (unlikely(rcu_access_pointer(tbl->future_tbl))) {
slow_path:
		bucket_unlock(bkt);
		rcu_read_unlock();
		return rhashtable_insert_slow(ht, key, obj);
	}

	for (head = bucket_first(bkt); !rht_is_a_nulls(head); head = next_of(head)) {
		struct rhlist_head *plist;
		struct rhlist_head *list;

		elasticity--;
		if (!key || rht_compare(ht, key, head)) {
			pprev = &head->next;
			continue;
		}

		data = rht_obj(ht, head);

		if (!rhlist)
			goto out_unlock;

		list = container_of(obj, struct rhlist_head, rhead);
		plist = container_of(head, struct rhlist_head, rhead);

		RCU_INIT_POINTER(list->next, plist);
		head = next_of(head);
		RCU_INIT_POINTER(list->rhead.next, head);
		if (pprev) {
			rcu_assign_pointer(*pprev, obj);
			bucket_unlock(bkt);
		} else {
			bucket_assign_unlock(bkt, obj);
		}
		data = nullptr;
		goto out;
	}

	if (elasticity <= 0)
		goto slow_path;

	data = ERR_PTR(-E2BIG);
	if (unlikely(rht_grow_above_max(ht, tbl)))
		goto out_unlock;

	if (unlikely(rht_grow_above_100(ht, tbl)))
		goto slow_path;

	/* Inserting at the head makes the unlock the publication. */
	head = bucket_first(bkt);

	RCU_INIT_POINTER(obj->next, head);
	if (rhlist) {
		struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);

		RCU_INIT_POINTER(list->next, nullptr);
	}

	atomic_inc(&ht->nelems);
	bucket_assign_unlock(bkt, obj);

	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);

	data = nullptr;
out:
	rcu_read_unlock();

	return data;

out_unlock:
	bucket_unlock(bkt);
	goto out;
}

struct rhash_head *__rhashtable_lookup(struct rhashtable *ht, const void *key, const struct rhashtable_params params)
{
	struct rhash_lock_head __rcu *const *bkt;
	struct bucket_table *tbl;
	struct rhash_head *he;
	unsigned int hash;

	tbl = rcu_dereference(ht->tbl);
restart:
	hash = rht_key_hashfn(ht, tbl, key);
	bkt = rht_bucket(tbl, hash);
	do {
		for (he = bucket_first(bkt); !rht_is_a_nulls(he); he = next_of(he)) {
			if (rht_compare(ht, key, he))
				continue;
			return he;
		}
		/* An end marker of another bucket: an object moved under us. Walk again. */
	} while (he != RHT_NULLS_MARKER(bkt));

	/* Ensure we see any new tables. */
	smp_rmb();

	tbl = rcu_dereference(tbl->future_tbl);
	if (unlikely(tbl))
		goto restart;

	return nullptr;
}

int __rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj, const struct rhashtable_params params,
			     bool rhlist)
{
	struct bucket_table *tbl;
	int err;

	rcu_read_guard rcu;

	tbl = rcu_dereference(ht->tbl);

	/* The object may have moved on to a future table already. */
	while ((err = __rhashtable_remove_fast_one(ht, tbl, obj, rhlist)) && (tbl = rcu_dereference(tbl->future_tbl)))
		;

	return err;
}

static size_t rounded_hashtable_size(const struct rhashtable_params *params)
{
	size_t retsize;

	if (params->nelem_hint)
		retsize = max(roundup_pow_of_two(params->nelem_hint * 4 / 3), (unsigned long)params->min_size);
	else
		retsize = max(HASH_DEFAULT_SIZE, (unsigned long)params->min_size);

	return retsize;
}

int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params)
{
	struct bucket_table *tbl;
	size_t size;

	if ((!params->key_len && !params->obj_hashfn) || (params->obj_hashfn && !params->obj_cmpfn))
		return -EINVAL;

	memset(ht, 0, sizeof(*ht));
	mutex_init(&ht->mutex);
	spin_lock_init(&ht->lock);
	ht->p = *params;

	if (params->min_size)
		ht->p.min_size = roundup_pow_of_two(params->min_size);

	/* Cap total entries at 2^31 to avoid nelems overflow. */
	ht->max_elems = 1U << 31;

	if (params->max_size) {
		ht->p.max_size = rounddown_pow_of_two(params->max_size);
		if (ht->p.max_size < ht->max_elems / 2)
			ht->max_elems = ht->p.max_size * 2;
	}

	ht->p.min_size = max_t(u16, ht->p.min_size, HASH_MIN_SIZE);

	size = rounded_hashtable_size(&ht->p);

	ht->key_len = ht->p.key_len;
	if (!params->hashfn) {
		ht->p.hashfn = rhashtable_jhash;

		if (!(ht->key_len & (sizeof(u32) - 1))) {
			ht->key_len /= sizeof(u32);
			ht->p.hashfn = rhashtable_jhash2;
		}
	}

	/* The first table may sleep; a minimal one must not fail. */
	tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (unlikely(tbl == nullptr)) {
		size = max_t(u16, ht->p.min_size, HASH_MIN_SIZE);
		tbl = bucket_table_alloc(ht, size, GFP_KERNEL | __GFP_NOFAIL);
		BUG_ON(!tbl);
	}

	atomic_set(&ht->nelems, 0);

	RCU_INIT_POINTER(ht->tbl, tbl);

	INIT_WORK(&ht->run_work, rht_deferred_worker);

	return 0;
}

int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params)
{
	int err = rhashtable_init(&hlt->ht, params);

	hlt->ht.rhlist = true;
	return err;
}

void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	struct bucket_table *tbl, *next_tbl;

	cancel_work_sync(&ht->run_work);

	mutex_guard g(&ht->mutex);
	tbl = ht->tbl;
restart:
	if (free_fn) {
		for (unsigned int i = 0; i < tbl->size; i++) {
			struct rhash_head *pos, *next;

			pos = bucket_first(rht_bucket(tbl, i));
			while (!rht_is_a_nulls(pos)) {
				next = pos->next;
				rhashtable_free_one(ht, pos, free_fn, arg);
				pos = next;
			}
		}
	}

	next_tbl = tbl->future_tbl;
	bucket_table_free(tbl);
	if (next_tbl) {
		tbl = next_tbl;
		goto restart;
	}
}

void rhashtable_destroy(struct rhashtable *ht)
{
	rhashtable_free_and_destroy(ht, nullptr, nullptr);
}

void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter)
{
	iter->ht = ht;
	iter->p = nullptr;
	iter->list = nullptr;
	iter->slot = 0;
	iter->skip = 0;
	iter->end_of_table = false;

	spin_guard g(&ht->lock);
	iter->walker.tbl = ht->tbl;
	list_add(&iter->walker.list, &iter->walker.tbl->walkers);
}

void rhashtable_walk_exit(struct rhashtable_iter *iter)
{
	spin_guard g(&iter->ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
}

/*
 * Enter RCU and detach from the table's walker list. -EAGAIN when a resize
 * detached the walker: the walk restarts at bucket 0 of the current table.
 */
int rhashtable_walk_start_check(struct rhashtable_iter *iter)
{
	struct rhashtable *ht = iter->ht;
	bool rhlist = ht->rhlist;

	rcu_read_lock();

	{
		spin_guard g(&ht->lock);
		if (iter->walker.tbl)
			list_del(&iter->walker.list);
	}

	if (iter->end_of_table)
		return 0;
	if (!iter->walker.tbl) {
		/* Restart from bucket 0: forget the old position too, or its bucket's rest is taken for the new start. */
		iter->walker.tbl = rcu_dereference(ht->tbl);
		iter->slot = 0;
		iter->skip = 0;
		iter->p = nullptr;
		iter->list = nullptr;
		return -EAGAIN;
	}

	if (iter->p && !rhlist) {
		/* Find the current object again to recompute how far into its bucket we are. */
		struct rhash_head *p;
		int skip = 0;

		for (p = bucket_first(rht_bucket(iter->walker.tbl, iter->slot)); !rht_is_a_nulls(p); p = next_of(p)) {
			skip++;
			if (p == iter->p) {
				iter->skip = skip;
				return 0;
			}
		}
		iter->p = nullptr;
	} else if (iter->p && rhlist) {
		struct rhash_head *p;
		struct rhlist_head *list;
		int skip = 0;

		for (p = bucket_first(rht_bucket(iter->walker.tbl, iter->slot)); !rht_is_a_nulls(p); p = next_of(p)) {
			for (list = container_of(p, struct rhlist_head, rhead); list; list = rcu_dereference(list->next)) {
				skip++;
				if (list == iter->list) {
					iter->p = p;
					iter->skip = skip;
					return 0;
				}
			}
		}
		iter->p = nullptr;
	}

	return 0;
}

void *rhashtable_walk_next(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (p) {
		if (!rhlist || !(list = rcu_dereference(list->next))) {
			p = next_of(p);
			list = container_of(p, struct rhlist_head, rhead);
		}
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}

		/* At the end of this slot, switch to the next one. */
		iter->skip = 0;
		iter->slot++;
	}

	return __rhashtable_walk_find_next(iter);
}

void *rhashtable_walk_peek(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;

	if (p)
		return rht_obj(ht, ht->rhlist ? &list->rhead : p);

	/* No object found in the last walk_next: find the current one again. */
	if (iter->skip)
		iter->skip--;

	return __rhashtable_walk_find_next(iter);
}

void rhashtable_walk_stop(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;

	if (tbl) {
		spin_guard g(&iter->ht->lock);
		/* A table handed to RCU by a resize is not joined again. */
		if (tbl->rcu.func == bucket_table_free_rcu)
			iter->walker.tbl = nullptr;
		else
			list_add(&iter->walker.list, &tbl->walkers);
	}

	rcu_read_unlock();
}

int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size, unsigned int cpu_mult,
			     gfp_t gfp, const char *name, struct lock_class_key *key)
{
	spinlock_t *tlocks = nullptr;
	unsigned int i, size;

	if (cpu_mult) {
		unsigned int nr_pcpus = min(num_possible_cpus(), 64U);

		size = min((unsigned long)nr_pcpus * cpu_mult, (unsigned long)max_size);
	} else {
		size = max_size;
	}

	if (size) {
		tlocks = (spinlock_t *)kvcalloc(size, sizeof(spinlock_t), gfp);
		if (!tlocks)
			return -ENOMEM;
		for (i = 0; i < size; i++)
			spin_lock_init(&tlocks[i]);
	}

	*locks = tlocks;
	*locks_mask = size - 1;

	return 0;
}

void free_bucket_spinlocks(spinlock_t *locks)
{
	kvfree(locks);
}
