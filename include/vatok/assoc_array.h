/*
 * Associative arrays: a 16-ary trie keyed by long, variable-length index
 * keys. Readers search and iterate under RCU; one writer at a time
 * changes the array through edit scripts that are prepared first (every
 * allocation happens there, so a failure leaves the array untouched),
 * then applied as a short sequence of pointer stores. Replaced pieces
 * are freed after a grace period.
 */
#ifndef _VATOK_ASSOC_ARRAY_H
#define _VATOK_ASSOC_ARRAY_H

#include <vatok/types.h>

/* A tagged pointer: a leaf (user object), a node or a shortcut. */
struct assoc_array_ptr;

struct assoc_array {
	struct assoc_array_ptr *root;	 /* NULL when empty */
	unsigned long nr_leaves_on_tree; /* number of objects */
};

/*
 * What the array asks of its user. Objects must be at least 2-byte
 * aligned: bit 0 of a stored pointer marks the array's own metadata.
 */
struct assoc_array_ops {
	/* The 64-bit chunk of the search key holding bit level. */
	unsigned long (*get_key_chunk)(const void *index_key, int level);
	/* The same for a stored object's key. */
	unsigned long (*get_object_key_chunk)(const void *object, int level);
	/* Whether the object's key equals the search key. */
	bool (*compare_object)(const void *object, const void *index_key);
	/* The bit position of the first difference between the two keys. */
	int (*diff_objects)(const void *object, const void *index_key);
	/* Release an object the array no longer references. */
	void (*free_object)(void *object);
};

struct assoc_array_edit;

static inline void assoc_array_init(struct assoc_array *array)
{
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

/* Both may run under RCU alone. */
void *assoc_array_find(const struct assoc_array *array, const struct assoc_array_ops *ops, const void *index_key);
/*
 * Calls iterator on each object until it returns non-zero, which is
 * returned. Under concurrent change an object may be seen twice, but one
 * present throughout is never missed.
 */
int assoc_array_iterate(const struct assoc_array *array, int (*iterator)(const void *object, void *iterator_data),
			void *iterator_data);

/*
 * Edit preparation: a script, or ERR_PTR(-ENOMEM). Inserting over an
 * object with the same key replaces it (the old one is freed after the
 * grace period). Delete and clear return NULL when there is nothing to do.
 */
struct assoc_array_edit *assoc_array_insert(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key, void *object);
void assoc_array_insert_set_object(struct assoc_array_edit *edit, void *object);
struct assoc_array_edit *assoc_array_delete(struct assoc_array *array, const struct assoc_array_ops *ops,
					    const void *index_key);
struct assoc_array_edit *assoc_array_clear(struct assoc_array *array, const struct assoc_array_ops *ops);

/* Under the array's write lock; never fails. */
void assoc_array_apply_edit(struct assoc_array_edit *edit);
void assoc_array_cancel_edit(struct assoc_array_edit *edit);

/*
 * Rebuilds the array keeping only objects for which iterator returns
 * true, and compacts it; 0 or -ENOMEM (array unchanged). The old tree
 * is freed after the grace period with free_object on every object it
 * held, so an iterator that keeps an object takes a reference on it
 * (the free drops one). Under the write lock.
 */
[[nodiscard]] int assoc_array_gc(struct assoc_array *array, const struct assoc_array_ops *ops,
				 bool (*iterator)(void *object, void *iterator_data), void *iterator_data);

/* Frees the tree and every object now: no reader may remain. */
void assoc_array_destroy(struct assoc_array *array, const struct assoc_array_ops *ops);

#endif /* _VATOK_ASSOC_ARRAY_H */
