/*
 * The registry of shrinkers and the pass that asks each of them to give
 * objects back.
 */
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/rwsem.h>
#include <vatok/shrinker.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/stdarg.h>
#include <vatok/string.h>

static LIST_HEAD(shrinker_list);
static DECLARE_RWSEM(shrinker_rwsem);

int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	shrinker->name = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	if (!shrinker->name)
		return -ENOMEM;
	INIT_LIST_HEAD(&shrinker->list);
	return 0;
}

void register_shrinker_prepared(struct shrinker *shrinker)
{
	down_write(&shrinker_rwsem);
	list_add_tail(&shrinker->list, &shrinker_list);
	shrinker->flags |= SHRINKER_REGISTERED;
	up_write(&shrinker_rwsem);
}

void free_prealloced_shrinker(struct shrinker *shrinker)
{
	kfree_const(shrinker->name);
	shrinker->name = nullptr;
}

void unregister_shrinker(struct shrinker *shrinker)
{
	if (!(shrinker->flags & SHRINKER_REGISTERED))
		return;
	down_write(&shrinker_rwsem);
	list_del_init(&shrinker->list);
	shrinker->flags &= ~SHRINKER_REGISTERED;
	up_write(&shrinker_rwsem);
	free_prealloced_shrinker(shrinker);
}

unsigned long shrink_all_slab(gfp_t gfp, unsigned long nr)
{
	struct shrinker *s;
	unsigned long freed = 0;

	down_read(&shrinker_rwsem);
	list_for_each_entry(s, &shrinker_list, list) {
		struct shrink_control sc = { .gfp_mask = gfp, .nid = 0, .nr_to_scan = nr };
		unsigned long count = s->count_objects(s, &sc);

		if (!count || count == SHRINK_EMPTY)
			continue;
		unsigned long r = s->scan_objects(s, &sc);
		if (r != SHRINK_STOP)
			freed += r;
	}
	up_read(&shrinker_rwsem);
	return freed;
}
