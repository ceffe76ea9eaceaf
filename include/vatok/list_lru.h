/*
 * Lists of unused cached objects that a shrinker trims. This machine has
 * one memory node and no memory cgroups, so a list is one locked list with
 * its count; the walk hands each entry to an isolate routine that decides
 * whether it is removed, rotated to the tail, skipped or the walk restarts.
 */
#ifndef _VATOK_LIST_LRU_H
#define _VATOK_LIST_LRU_H

#include <vatok/list.h>
#include <vatok/spinlock.h>
#include <vatok/types.h>

enum lru_status {
	LRU_REMOVED,		/* the entry was removed from the list */
	LRU_REMOVED_RETRY,	/* removed, and the list lock was dropped */
	LRU_ROTATE,		/* move the entry to the tail */
	LRU_SKIP,		/* leave it where it is */
	LRU_RETRY,		/* the lock was dropped: restart the walk */
};

struct list_lru_one {
	struct list_head list;
	long nr_items;
};

struct list_lru {
	spinlock_t lock;
	struct list_lru_one one;
	bool initialised;
};

struct shrink_control;

typedef enum lru_status (*list_lru_walk_cb)(struct list_head *item, struct list_lru_one *list,
					    spinlock_t *lock, void *cb_arg);

int list_lru_init(struct list_lru *lru);
void list_lru_destroy(struct list_lru *lru);
/* Adds item unless it is on a list already; true when added. */
bool list_lru_add(struct list_lru *lru, struct list_head *item);
bool list_lru_del(struct list_lru *lru, struct list_head *item);
unsigned long list_lru_count(struct list_lru *lru);
static inline unsigned long list_lru_shrink_count(struct list_lru *lru, struct shrink_control *sc)
{
	return list_lru_count(lru);
}
/* Called by isolate routines with the list lock held. */
void list_lru_isolate(struct list_lru_one *list, struct list_head *item);
void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head);
unsigned long list_lru_walk(struct list_lru *lru, list_lru_walk_cb isolate, void *cb_arg,
			    unsigned long nr_to_walk);
unsigned long list_lru_shrink_walk(struct list_lru *lru, struct shrink_control *sc, list_lru_walk_cb isolate,
				   void *cb_arg);

#endif /* _VATOK_LIST_LRU_H */
