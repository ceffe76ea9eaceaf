/*
 * The lists of unused cached objects (dentries, inodes) behind the
 * per-superblock shrinkers, in their one-node form.
 */
#include <vatok/list_lru.h>
#include <vatok/shrinker.h>

int list_lru_init(struct list_lru *lru)
{
	spin_lock_init(&lru->lock);
	INIT_LIST_HEAD(&lru->one.list);
	lru->one.nr_items = 0;
	lru->initialised = true;
	return 0;
}

void list_lru_destroy(struct list_lru *lru)
{
	lru->initialised = false;
}

bool list_lru_add(struct list_lru *lru, struct list_head *item)
{
	spin_guard g(&lru->lock);

	if (!list_empty(item))
		return false;
	list_add_tail(item, &lru->one.list);
	lru->one.nr_items++;
	return true;
}

bool list_lru_del(struct list_lru *lru, struct list_head *item)
{
	spin_guard g(&lru->lock);

	if (list_empty(item))
		return false;
	list_del_init(item);
	lru->one.nr_items--;
	return true;
}

unsigned long list_lru_count(struct list_lru *lru)
{
	long n = READ_ONCE(lru->one.nr_items);

	return n > 0 ? (unsigned long)n : 0;
}

void list_lru_isolate(struct list_lru_one *list, struct list_head *item)
{
	list_del_init(item);
	list->nr_items--;
}

void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head)
{
	list_move(item, head);
	list->nr_items--;
}

unsigned long list_lru_walk(struct list_lru *lru, list_lru_walk_cb isolate, void *cb_arg,
			    unsigned long nr_to_walk)
{
	unsigned long isolated = 0;
	struct list_head *item, *n;

	spin_lock(&lru->lock);
restart:
	list_for_each_safe(item, n, &lru->one.list) {
		if (!nr_to_walk)
			break;
		nr_to_walk--;
		switch (isolate(item, &lru->one, &lru->lock, cb_arg)) {
		case LRU_REMOVED:
			isolated++;
			break;
		case LRU_REMOVED_RETRY:
			isolated++;
			goto restart;
		case LRU_ROTATE:
			list_move_tail(item, &lru->one.list);
			break;
		case LRU_SKIP:
			break;
		case LRU_RETRY:
			goto restart;
		}
	}
	spin_unlock(&lru->lock);
	return isolated;
}

unsigned long list_lru_shrink_walk(struct list_lru *lru, struct shrink_control *sc, list_lru_walk_cb isolate,
				   void *cb_arg)
{
	return list_lru_walk(lru, isolate, cb_arg, sc->nr_to_scan);
}
