/*
 * The algorithm registry's lookup side and transforms: finding the best
 * usable record for a name, larvals that stand in for algorithms being
 * built or tested, the event chain to the crypto manager, references on
 * records, and building and destroying transforms.
 */
#include <crypto/internal.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/module.h>
#include <vatok/printk.h>
#include <vatok/sched/signal.h>
#include <vatok/slab.h>
#include <vatok/string.h>

LIST_HEAD(crypto_alg_list);
DECLARE_RWSEM(crypto_alg_sem);
BLOCKING_NOTIFIER_HEAD(crypto_chain);
bool crypto_boot_test_finished;

struct crypto_alg *crypto_mod_get(struct crypto_alg *alg)
{
	return try_module_get(alg->cra_module) ? crypto_alg_get(alg) : nullptr;
}

void crypto_mod_put(struct crypto_alg *alg)
{
	struct module *module = alg->cra_module;

	crypto_alg_put(alg);
	module_put(module);
}

/* The plain search; crypto_alg_sem held. */
static struct crypto_alg *__crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *q, *alg = nullptr;
	int best = -2;

	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		int exact, fuzzy;

		if (crypto_is_moribund(q))
			continue;
		if ((q->cra_flags ^ type) & mask)
			continue;
		if (crypto_is_larval(q) && !crypto_is_test_larval((struct crypto_larval *)q) &&
		    ((struct crypto_larval *)q)->mask != mask)
			continue;

		exact = !strcmp(q->cra_driver_name, name);
		fuzzy = !strcmp(q->cra_name, name);
		if (!exact && !(fuzzy && q->cra_priority > best))
			continue;
		if (unlikely(!crypto_mod_get(q)))
			continue;

		best = q->cra_priority;
		if (alg)
			crypto_mod_put(alg);
		alg = q;
		if (exact)
			break;
	}
	return alg;
}

static void crypto_larval_destroy_impl(struct crypto_alg *alg)
{
	struct crypto_larval *larval = (struct crypto_larval *)alg;

	BUG_ON(!crypto_is_larval(alg));
	if (!IS_ERR_OR_NULL(larval->adult))
		crypto_mod_put(larval->adult);
	kfree(larval);
}

void crypto_larval_destroy(struct crypto_alg *alg)
{
	crypto_larval_destroy_impl(alg);
}

struct crypto_larval *crypto_larval_alloc(const char *name, u32 type, u32 mask)
{
	struct crypto_larval *larval = (struct crypto_larval *)kzalloc(sizeof(*larval), GFP_KERNEL);

	if (!larval)
		return (struct crypto_larval *)ERR_PTR(-ENOMEM);
	INIT_LIST_HEAD(&larval->alg.cra_list);
	INIT_LIST_HEAD(&larval->alg.cra_users);
	larval->mask = mask;
	larval->alg.cra_flags = CRA_F_LARVAL | type;
	larval->alg.cra_priority = -1;
	larval->alg.cra_destroy = crypto_larval_destroy;
	(void)strscpy(larval->alg.cra_name, name, CRYPTO_MAX_ALG_NAME);
	init_completion(&larval->completion);
	return larval;
}

static struct crypto_alg *crypto_larval_wait(struct crypto_alg *alg);

/*
 * Puts a new request larval on the list, unless a record appeared while
 * it was being made: then that record (with references) is returned, and
 * a larval that another lookup put there is waited for like one found by
 * the first search. Only the larval made here belongs to the caller, who
 * announces and kills it.
 */
static struct crypto_alg *crypto_larval_add(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg;
	struct crypto_larval *larval = crypto_larval_alloc(name, type, mask);

	if (IS_ERR(larval))
		return (struct crypto_alg *)larval;
	refcount_set(&larval->alg.cra_refcnt, 2);

	down_write(&crypto_alg_sem);
	alg = __crypto_alg_lookup(name, type, mask);
	if (!alg) {
		alg = &larval->alg;
		list_add(&alg->cra_list, &crypto_alg_list);
	}
	up_write(&crypto_alg_sem);

	if (alg != &larval->alg) {
		kfree(larval);
		if (crypto_is_larval(alg))
			alg = crypto_larval_wait(alg);
	}
	return alg;
}

void crypto_larval_kill(struct crypto_alg *alg)
{
	struct crypto_larval *larval = (struct crypto_larval *)alg;

	down_write(&crypto_alg_sem);
	list_del_init(&alg->cra_list);
	up_write(&crypto_alg_sem);
	complete_all(&larval->completion);
	crypto_alg_put(alg);
}

/*
 * Before the boot-time pass, a lookup that needs an algorithm whose test
 * nobody started yet runs the test itself.
 */
static void crypto_start_test(struct crypto_larval *larval)
{
	if (!crypto_is_test_larval(larval))
		return;
	if (larval->test_started)
		return;

	down_write(&crypto_alg_sem);
	if (larval->test_started) {
		up_write(&crypto_alg_sem);
		return;
	}
	larval->test_started = true;
	up_write(&crypto_alg_sem);

	crypto_wait_for_test(larval);
}

static struct crypto_alg *crypto_larval_wait(struct crypto_alg *alg)
{
	struct crypto_larval *larval = (struct crypto_larval *)alg;
	long timeout;

	if (!__atomic_load_n(&crypto_boot_test_finished, __ATOMIC_ACQUIRE))
		crypto_start_test(larval);

	timeout = wait_for_completion_killable_timeout(&larval->completion, CRYPTO_LARVAL_TIMEOUT);

	alg = larval->adult;
	if (timeout < 0)
		alg = (struct crypto_alg *)ERR_PTR(-EINTR);
	else if (!timeout)
		alg = (struct crypto_alg *)ERR_PTR(-ETIMEDOUT);
	else if (!alg)
		alg = (struct crypto_alg *)ERR_PTR(-ENOENT);
	else if (IS_ERR(alg))
		;
	else if (crypto_is_test_larval(larval) && !(alg->cra_flags & CRA_F_TESTED))
		alg = (struct crypto_alg *)ERR_PTR(-EAGAIN);
	else if (alg->cra_flags & CRA_F_FIPS_INTERNAL)
		alg = (struct crypto_alg *)ERR_PTR(-EAGAIN);
	else if (!crypto_mod_get(alg))
		alg = (struct crypto_alg *)ERR_PTR(-EAGAIN);
	crypto_mod_put(&larval->alg);
	return alg;
}

static struct crypto_alg *crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	const u32 fips = CRA_F_FIPS_INTERNAL;
	struct crypto_alg *alg;
	u32 test = 0;

	if (!((type | mask) & CRA_F_TESTED))
		test |= CRA_F_TESTED;

	down_read(&crypto_alg_sem);
	alg = __crypto_alg_lookup(name, (type | test) & ~fips, (mask | test) & ~fips);
	if (alg) {
		if (((type | mask) ^ fips) & fips)
			mask |= fips;
		mask &= fips;
		if (!crypto_is_larval(alg) && ((type ^ alg->cra_flags) & mask)) {
			crypto_mod_put(alg);
			alg = (struct crypto_alg *)ERR_PTR(-ENOENT);
		}
	} else if (test) {
		alg = __crypto_alg_lookup(name, type, mask);
		if (alg && !crypto_is_larval(alg)) {
			/* It exists but has not passed its self-test. */
			crypto_mod_put(alg);
			alg = (struct crypto_alg *)ERR_PTR(-ELIBBAD);
		}
	}
	up_read(&crypto_alg_sem);
	return alg;
}

static struct crypto_alg *crypto_larval_lookup(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg;

	if (!name)
		return (struct crypto_alg *)ERR_PTR(-ENOENT);

	type &= ~(CRA_F_LARVAL | CRA_F_DEAD);
	mask &= ~(CRA_F_LARVAL | CRA_F_DEAD);

	alg = crypto_alg_lookup(name, type, mask);
	if (!alg && !(mask & CRA_F_NOLOAD)) {
		__request_module(true, "crypto-%s", name);
		if (!((type ^ CRA_F_NEED_FALLBACK) & mask & CRA_F_NEED_FALLBACK))
			__request_module(true, "crypto-%s-all", name);
		alg = crypto_alg_lookup(name, type, mask);
	}

	if (!IS_ERR_OR_NULL(alg) && crypto_is_larval(alg))
		alg = crypto_larval_wait(alg);
	else if (!alg)
		alg = crypto_larval_add(name, type, mask);
	return alg;
}

int crypto_probing_notify(unsigned long val, void *v)
{
	int ok = blocking_notifier_call_chain(&crypto_chain, val, v);

	if (ok == NOTIFY_DONE) {
		__request_module(true, "cryptomgr");
		ok = blocking_notifier_call_chain(&crypto_chain, val, v);
	}
	return ok;
}

struct crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg, *larval;
	int ok;

	/* Internal building blocks only for callers that name them. */
	if (!((type | mask) & CRA_F_INTERNAL))
		mask |= CRA_F_INTERNAL;

	larval = crypto_larval_lookup(name, type, mask);
	if (IS_ERR(larval) || !crypto_is_larval(larval))
		return larval;

	ok = crypto_probing_notify(CRA_MSG_REQUEST, larval);
	if (ok == NOTIFY_STOP) {
		alg = crypto_larval_wait(larval);
	} else {
		crypto_mod_put(larval);
		alg = (struct crypto_alg *)ERR_PTR(-ENOENT);
	}
	crypto_larval_kill(larval);
	return alg;
}

struct crypto_alg *crypto_find_alg(const char *alg_name, const struct crypto_type *frontend, u32 type, u32 mask)
{
	if (frontend) {
		type &= frontend->maskclear;
		type |= frontend->type;
		mask &= frontend->maskclear;
		mask |= frontend->maskset;
	}
	return crypto_alg_mod_lookup(alg_name, type, mask);
}

int crypto_has_alg(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);

	if (IS_ERR(alg))
		return 0;
	crypto_mod_put(alg);
	return 1;
}

int crypto_type_has_alg(const char *name, const struct crypto_type *frontend, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_find_alg(name, frontend, type, mask);

	if (IS_ERR(alg))
		return 0;
	crypto_mod_put(alg);
	return 1;
}

void crypto_shoot_alg(struct crypto_alg *alg)
{
	down_write(&crypto_alg_sem);
	alg->cra_flags |= CRA_F_DYING;
	up_write(&crypto_alg_sem);
}

int crypto_register_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&crypto_chain, nb);
}

int crypto_unregister_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&crypto_chain, nb);
}

unsigned int crypto_alg_extsize(struct crypto_alg *alg)
{
	return alg->cra_ctxsize + (alg->cra_alignmask & ~(8 - 1));
}

static unsigned int crypto_ctxsize(struct crypto_alg *alg, u32 type, u32 mask)
{
	const struct crypto_type *type_obj = alg->cra_type;
	unsigned int len = alg->cra_alignmask & ~(8 - 1);

	if (type_obj)
		return len + type_obj->ctxsize(alg, type, mask);

	switch (alg->cra_flags & CRA_TYPE_MASK) {
	default:
		BUG();
	case CRA_TYPE_CIPHER:
	case CRA_TYPE_COMPRESS:
		len += alg->cra_ctxsize;
		break;
	}
	return len;
}

/* The algorithm's own constructor, when the frontend leaves it to the core; -EAGAIN marks it dying. */
static int crypto_run_alg_init(struct crypto_tfm *tfm, struct crypto_alg *alg)
{
	int err = 0;

	if (!tfm->exit && alg->cra_init && (err = alg->cra_init(tfm))) {
		if (alg->cra_type && tfm->exit)
			tfm->exit(tfm);
	}
	return err;
}

struct crypto_tfm *__crypto_alloc_tfm(struct crypto_alg *alg, u32 type, u32 mask)
{
	struct crypto_tfm *tfm;
	unsigned int tfm_size;
	int err = -ENOMEM;

	tfm_size = sizeof(*tfm) + crypto_ctxsize(alg, type, mask);
	tfm = (struct crypto_tfm *)kzalloc(tfm_size, GFP_KERNEL);
	if (!tfm)
		return (struct crypto_tfm *)ERR_PTR(err);

	tfm->__crt_alg = alg;
	tfm->node = NUMA_NO_NODE;
	err = 0;
	if (alg->cra_type && alg->cra_type->init)
		err = alg->cra_type->init(tfm, type, mask);
	if (!err)
		err = crypto_run_alg_init(tfm, alg);
	if (err) {
		if (err == -EAGAIN)
			crypto_shoot_alg(alg);
		kfree_sensitive(tfm);
		return (struct crypto_tfm *)ERR_PTR(err);
	}
	return tfm;
}

/*
 * The allocation loop: look up, build, and on -EAGAIN (an algorithm that
 * failed its test or is going away) look up again, unless the caller is
 * being killed.
 */
template <typename Lookup, typename Build>
static void *crypto_alloc_retry(Lookup lookup, Build build)
{
	int err;

	for (;;) {
		struct crypto_alg *alg = lookup();
		void *tfm;

		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
		} else {
			tfm = build(alg);
			if (!IS_ERR(tfm))
				return tfm;
			crypto_mod_put(alg);
			err = PTR_ERR(tfm);
		}
		if (err != -EAGAIN)
			break;
		if (fatal_signal_pending(current)) {
			err = -EINTR;
			break;
		}
	}
	return ERR_PTR(err);
}

struct crypto_tfm *crypto_alloc_base(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_tfm *)crypto_alloc_retry(
		[&] { return crypto_alg_mod_lookup(alg_name, type, mask); },
		[&](struct crypto_alg *alg) { return (void *)__crypto_alloc_tfm(alg, type, mask); });
}

void *crypto_create_tfm_node(struct crypto_alg *alg, const struct crypto_type *frontend, int node)
{
	unsigned int tfmsize = frontend->tfmsize;
	unsigned int total = tfmsize + sizeof(struct crypto_tfm) + frontend->extsize(alg);
	struct crypto_tfm *tfm;
	char *mem;
	int err;

	mem = (char *)kzalloc_node(total, GFP_KERNEL, node);
	if (!mem)
		return ERR_PTR(-ENOMEM);

	tfm = (struct crypto_tfm *)(mem + tfmsize);
	tfm->__crt_alg = alg;
	tfm->node = node;

	err = frontend->init_tfm(tfm);
	if (!err)
		err = crypto_run_alg_init(tfm, alg);
	if (err) {
		if (err == -EAGAIN)
			crypto_shoot_alg(alg);
		kfree_sensitive(mem);
		return ERR_PTR(err);
	}
	return mem;
}

void *crypto_alloc_tfm_node(const char *alg_name, const struct crypto_type *frontend, u32 type, u32 mask,
			    int node)
{
	return crypto_alloc_retry([&] { return crypto_find_alg(alg_name, frontend, type, mask); },
				  [&](struct crypto_alg *alg) { return crypto_create_tfm_node(alg, frontend, node); });
}

void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm)
{
	struct crypto_alg *alg;

	if (IS_ERR_OR_NULL(mem))
		return;

	alg = tfm->__crt_alg;
	if (!tfm->exit && alg->cra_exit)
		alg->cra_exit(tfm);
	if (alg->cra_type && tfm->exit)
		tfm->exit(tfm);
	crypto_mod_put(alg);
	kfree_sensitive(mem);
}

void crypto_req_done(struct crypto_async_request *req, int err)
{
	struct crypto_wait *wait = (struct crypto_wait *)req->data;

	/* A backlogged request has started; the result comes later. */
	if (err == -EINPROGRESS)
		return;
	wait->err = err;
	complete(&wait->completion);
}
