/*
 * Run-once support behind DO_ONCE(): the first caller of a site runs its
 * function under a global lock (or mutex, for functions that may sleep);
 * the site's static key is then switched off from the system work queue,
 * because switching a key may sleep and the caller may not.
 */
#include <vatok/bug.h>
#include <vatok/module.h>
#include <vatok/mutex.h>
#include <vatok/once.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/workqueue.h>

struct once_work {
	struct work_struct work;
	struct static_key_true *key;
	struct module *module;
};

static DEFINE_SPINLOCK(once_lock);
static DEFINE_MUTEX(once_mutex);

static void once_deferred(struct work_struct *w)
{
	struct once_work *work = container_of(w, struct once_work, work);
	struct static_key_true *key = work->key;

	/* Only this work item switches the key off, and only once. */
	BUG_ON(!static_key_enabled(key));
	static_branch_disable(key);
	module_put(work->module);
	kfree(work);
}

/*
 * Queue the switch-off. Without memory the key simply stays on: later
 * callers then find the site done under the lock.
 */
static void once_disable_jump(struct static_key_true *key, struct module *mod)
{
	struct once_work *w = (struct once_work *)kmalloc(sizeof(*w), GFP_ATOMIC);

	if (!w)
		return;
	/* The owner must stay loaded until its key is off. */
	if (!try_module_get(mod)) {
		kfree(w);
		return;
	}
	INIT_WORK(&w->work, once_deferred);
	w->key = key;
	w->module = mod;
	schedule_work(&w->work);
}

bool __do_once_start(bool *done, unsigned long *flags)
{
	spin_lock_irqsave(&once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&once_lock, *flags);
		return false;
	}
	return true;
}

void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod)
{
	*done = true;
	spin_unlock_irqrestore(&once_lock, *flags);
	once_disable_jump(once_key, mod);
}

bool __do_once_sleepable_start(bool *done)
{
	mutex_lock(&once_mutex);
	if (*done) {
		mutex_unlock(&once_mutex);
		return false;
	}
	return true;
}

void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod)
{
	*done = true;
	mutex_unlock(&once_mutex);
	once_disable_jump(once_key, mod);
}
