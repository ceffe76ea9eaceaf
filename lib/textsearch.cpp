/*
 * The text search registry. Algorithms register under a unique name;
 * lookups walk the list under RCU alone and keep the algorithm alive
 * afterwards by pinning its module, so the list lock (ts_mod_lock) only
 * serialises registration. No algorithm is built in: they arrive as
 * modules named "ts_<algorithm>", loaded on demand.
 */
#include <vatok/compiler.h>
#include <vatok/ctype.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/list.h>
#include <vatok/module.h>
#include <vatok/rcupdate.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/textsearch.h>

static_assert(sizeof(struct ts_linear_state) <= sizeof(((struct ts_state *)nullptr)->cb),
	      "the linear provider's state must fit the scratch area");

namespace {

LIST_HEAD(ts_algos);
DEFINE_SPINLOCK(ts_mod_lock);

/*
 * Publishing and unlinking for lock-free readers: a new entry is complete
 * before the release store makes it reachable; an unlinked entry keeps its
 * next pointer so a reader standing on it can walk on.
 */
void ts_list_add_tail_rcu(struct list_head *entry, struct list_head *head)
{
	struct list_head *prev = head->prev;

	entry->next = head;
	entry->prev = prev;
	rcu_assign_pointer(prev->next, entry);
	head->prev = entry;
}

void ts_list_del_rcu(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	WRITE_ONCE(entry->prev->next, entry->next);
	entry->prev = (struct list_head *)nullptr;
}

/* Finds the algorithm and pins its module; null when unknown or going away. */
struct ts_ops *lookup_ts_algo(const char *name)
{
	rcu_read_guard guard;

	for (struct list_head *pos = rcu_dereference(ts_algos.next); pos != &ts_algos;
	     pos = rcu_dereference(pos->next)) {
		struct ts_ops *o = list_entry(pos, struct ts_ops, list);

		if (!strcmp(name, o->name)) {
			if (!try_module_get(o->owner))
				return nullptr;
			return o;
		}
	}
	return nullptr;
}

/*
 * The name becomes part of a module request: only plain module-name
 * characters, and short enough for "ts_" plus the name to be one.
 */
bool ts_algo_name_loadable(const char *name)
{
	/* Module names hold at most 55 characters. */
	constexpr size_t max_len = 55 - 3;
	size_t n = 0;

	for (; name[n]; n++) {
		if (n >= max_len)
			return false;
		if (!isalnum(name[n]) && name[n] != '_' && name[n] != '-')
			return false;
	}
	return n > 0;
}

} // namespace

int textsearch_register(struct ts_ops *ops)
{
	struct ts_ops *o;

	if (!ops->name || !ops->find || !ops->init || !ops->get_pattern || !ops->get_pattern_len)
		return -EINVAL;

	spin_guard g(&ts_mod_lock);
	list_for_each_entry(o, &ts_algos, list) {
		if (!strcmp(ops->name, o->name))
			return -EEXIST;
	}
	ts_list_add_tail_rcu(&ops->list, &ts_algos);
	return 0;
}

int textsearch_unregister(struct ts_ops *ops)
{
	struct ts_ops *o;

	spin_guard g(&ts_mod_lock);
	list_for_each_entry(o, &ts_algos, list) {
		if (o == ops) {
			ts_list_del_rcu(&o->list);
			return 0;
		}
	}
	return -ENOENT;
}

unsigned int get_linear_data(unsigned int consumed, const u8 **dst, struct ts_config *conf,
			     struct ts_state *state)
{
	struct ts_linear_state *st = (struct ts_linear_state *)state->cb;

	(void)conf;
	if (likely(consumed < st->len)) {
		*dst = (const u8 *)st->data + consumed;
		return st->len - consumed;
	}
	return 0;
}

unsigned int textsearch_find_continuous(struct ts_config *conf, struct ts_state *state, const void *data,
					unsigned int len)
{
	struct ts_linear_state *st = (struct ts_linear_state *)state->cb;
	unsigned int ret;

	conf->get_next_block = get_linear_data;
	st->data = data;
	st->len = len;

	state->offset = 0;
	ret = conf->ops->find(conf, state);
	if (conf->finish)
		conf->finish(conf, state);
	return ret;
}

struct ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp_mask,
				     int flags)
{
	int err = -ENOENT;
	struct ts_config *conf;
	struct ts_ops *ops;

	if (len == 0)
		return (struct ts_config *)ERR_PTR(-EINVAL);

	ops = lookup_ts_algo(algo);
	if (!ops && (flags & TS_MODULE_LOAD) && ts_algo_name_loadable(algo)) {
		/* The result does not matter: the second lookup tells. */
		(void)__request_module(true, "ts_%s", algo);
		ops = lookup_ts_algo(algo);
	}
	if (!ops)
		return (struct ts_config *)ERR_PTR(err);

	conf = ops->init(pattern, len, gfp_mask, flags);
	if (IS_ERR_OR_NULL(conf)) {
		module_put(ops->owner);
		/* A null configuration can only mean its allocation failed. */
		return conf ? conf : (struct ts_config *)ERR_PTR(-ENOMEM);
	}
	conf->ops = ops;
	return conf;
}

void textsearch_destroy(struct ts_config *conf)
{
	if (conf->ops) {
		if (conf->ops->destroy)
			conf->ops->destroy(conf);
		module_put(conf->ops->owner);
	}
	kfree(conf);
}
