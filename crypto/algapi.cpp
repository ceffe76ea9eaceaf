/*
 * The registry's registration side: putting records on the list behind a
 * test larval and taking them off, templates and the instances they
 * build, spawns (the links from instances to the algorithms they use)
 * and the walk that removes every instance built on a departing
 * algorithm, template parameters, and the self-test hand-off.
 */
#include <crypto/internal.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/module.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

static LIST_HEAD(crypto_template_list);

int crypto_check_alg(struct crypto_alg *alg)
{
	if (!alg->cra_name[0] || !alg->cra_driver_name[0])
		return -EINVAL;
	if (alg->cra_alignmask & (alg->cra_alignmask + 1))
		return -EINVAL;
	/* The bounce buffers on the stack are sized for these limits. */
	if (alg->cra_alignmask > 63)
		return -EINVAL;
	if (alg->cra_blocksize > 160)
		return -EINVAL;
	if (!alg->cra_type && (alg->cra_flags & CRA_TYPE_MASK) == CRA_TYPE_CIPHER) {
		if (alg->cra_alignmask > MAX_CIPHER_ALIGNMASK)
			return -EINVAL;
		if (alg->cra_blocksize > MAX_CIPHER_BLOCKSIZE)
			return -EINVAL;
	}
	if (alg->cra_priority < 0)
		return -EINVAL;
	refcount_set(&alg->cra_refcnt, 1);
	return 0;
}

static void crypto_free_instance(struct crypto_instance *inst)
{
	inst->alg.cra_type->free(inst);
}

static void crypto_destroy_instance_workfn(struct work_struct *w)
{
	struct crypto_instance *inst = container_of(w, struct crypto_instance, free_work);
	struct crypto_template *tmpl = inst->tmpl;

	crypto_free_instance(inst);
	module_put(tmpl->module);
}

static void crypto_destroy_instance(struct crypto_alg *alg)
{
	struct crypto_instance *inst = container_of(alg, struct crypto_instance, alg);

	INIT_WORK(&inst->free_work, crypto_destroy_instance_workfn);
	schedule_work(&inst->free_work);
}

/* Takes a removed instance off its template onto list; crypto_alg_sem held for writing. */
static void crypto_remove_instance(struct crypto_instance *inst, struct list_head *list)
{
	struct crypto_template *tmpl = inst->tmpl;

	if (crypto_is_dead(&inst->alg))
		return;
	inst->alg.cra_flags |= CRA_F_DEAD;
	if (!tmpl || !try_module_get(tmpl->module))
		return;

	list_move(&inst->alg.cra_list, list);
	hlist_del(&inst->list);
	inst->alg.cra_destroy = crypto_destroy_instance;
	BUG_ON(!list_empty(&inst->alg.cra_users));
}

/* The users of an instance; a link never initialised counts as none. */
static struct list_head *crypto_users_of(struct crypto_spawn *spawn)
{
	struct list_head *users = &spawn->inst->alg.cra_users;

	return users->next ? users : nullptr;
}

void crypto_remove_spawns(struct crypto_alg *alg, struct list_head *list, struct crypto_alg *nalg)
{
	u32 new_type = (nalg ? nalg : alg)->cra_flags;
	struct crypto_spawn *spawn, *n;
	LIST_HEAD(secondary_spawns);
	struct list_head *spawns;
	LIST_HEAD(stack);
	LIST_HEAD(top);

	spawns = &alg->cra_users;
	list_for_each_entry_safe(spawn, n, spawns, list) {
		if ((spawn->alg->cra_flags ^ new_type) & spawn->mask)
			continue;
		list_move(&spawn->list, &top);
	}

	/*
	 * Depth first over the instances that use alg, directly or through
	 * other instances, with an explicit stack. A spawn that leads to
	 * nalg keeps its chain alive.
	 */
	spawns = &top;
	for (;;) {
		while (spawns && !list_empty(spawns)) {
			struct crypto_instance *inst;

			spawn = list_first_entry(spawns, struct crypto_spawn, list);
			inst = spawn->inst;
			list_move(&spawn->list, &stack);
			spawn->dead = !spawn->registered || &inst->alg != nalg;
			if (!spawn->registered)
				break;
			BUG_ON(&inst->alg == alg);
			if (&inst->alg == nalg)
				break;
			spawns = crypto_users_of(spawn);
		}

		/* Pop one spawn; its parent lives when it does. */
		if (list_empty(&stack))
			break;
		spawn = list_first_entry(&stack, struct crypto_spawn, list);
		list_move(&spawn->list, &secondary_spawns);
		if (list_empty(&stack)) {
			spawns = &top;
			continue;
		}
		struct crypto_spawn *parent = list_first_entry(&stack, struct crypto_spawn, list);
		if (!spawn->dead)
			parent->dead = false;
		spawns = crypto_users_of(parent);
	}

	list_for_each_entry_safe(spawn, n, &secondary_spawns, list) {
		if (!spawn->dead)
			list_move(&spawn->list, &spawn->alg->cra_users);
		else if (spawn->registered)
			crypto_remove_instance(spawn->inst, list);
	}
}

void crypto_remove_final(struct list_head *list)
{
	struct crypto_alg *alg, *n;

	list_for_each_entry_safe(alg, n, list, cra_list) {
		list_del_init(&alg->cra_list);
		crypto_alg_put(alg);
	}
}

/* Links alg in behind its test larval; crypto_alg_sem held for writing. */
static struct crypto_larval *__crypto_register_alg(struct crypto_alg *alg)
{
	struct crypto_alg *q;
	struct crypto_larval *larval;

	if (crypto_is_dead(alg))
		return (struct crypto_larval *)ERR_PTR(-EAGAIN);

	INIT_LIST_HEAD(&alg->cra_users);
	alg->cra_flags &= ~CRA_F_TESTED;

	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (q == alg)
			return (struct crypto_larval *)ERR_PTR(-EEXIST);
		if (crypto_is_moribund(q))
			continue;
		if (crypto_is_larval(q)) {
			if (!strcmp(alg->cra_driver_name, q->cra_driver_name))
				return (struct crypto_larval *)ERR_PTR(-EEXIST);
			continue;
		}
		if (!strcmp(q->cra_driver_name, alg->cra_name) || !strcmp(q->cra_driver_name, alg->cra_driver_name) ||
		    !strcmp(q->cra_name, alg->cra_driver_name))
			return (struct crypto_larval *)ERR_PTR(-EEXIST);
	}

	larval = crypto_larval_alloc(alg->cra_name, alg->cra_flags | CRA_F_TESTED, 0);
	if (IS_ERR(larval))
		return larval;
	larval->adult = crypto_mod_get(alg);
	if (!larval->adult) {
		kfree(larval);
		return (struct crypto_larval *)ERR_PTR(-ENOENT);
	}
	refcount_set(&larval->alg.cra_refcnt, 1);
	memcpy(larval->alg.cra_driver_name, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
	larval->alg.cra_priority = alg->cra_priority;

	list_add(&alg->cra_list, &crypto_alg_list);
	list_add(&larval->alg.cra_list, &crypto_alg_list);
	return larval;
}

void crypto_alg_tested(const char *name, int err)
{
	struct crypto_larval *test;
	struct crypto_alg *alg, *q;
	LIST_HEAD(list);
	bool best;

	down_write(&crypto_alg_sem);
	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (crypto_is_moribund(q) || !crypto_is_larval(q))
			continue;
		test = (struct crypto_larval *)q;
		if (!strcmp(q->cra_driver_name, name))
			goto found;
	}
	pr_err("alg: Unexpected test result for %s: %d\n", name, err);
	up_write(&crypto_alg_sem);
	return;

found:
	q->cra_flags |= CRA_F_DEAD;
	alg = test->adult;

	if (list_empty(&alg->cra_list))
		goto complete;
	if (err == -ECANCELED)
		alg->cra_flags |= CRA_F_FIPS_INTERNAL;
	else if (err)
		goto complete;
	else
		alg->cra_flags &= ~CRA_F_FIPS_INTERNAL;
	alg->cra_flags |= CRA_F_TESTED;

	/* Only the best implementation answers the larvals waiting for this name. */
	best = true;
	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (crypto_is_moribund(q) || !crypto_is_larval(q))
			continue;
		if (strcmp(alg->cra_name, q->cra_name))
			continue;
		if (q->cra_priority > alg->cra_priority) {
			best = false;
			break;
		}
	}

	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (q == alg)
			continue;
		if (crypto_is_moribund(q))
			continue;
		if (crypto_is_larval(q)) {
			struct crypto_larval *larval = (struct crypto_larval *)q;

			if (strcmp(alg->cra_name, q->cra_name) && strcmp(alg->cra_driver_name, q->cra_name))
				continue;
			if (larval->adult)
				continue;
			if ((q->cra_flags ^ alg->cra_flags) & larval->mask)
				continue;
			if (best && crypto_mod_get(alg))
				larval->adult = alg;
			else
				larval->adult = (struct crypto_alg *)ERR_PTR(-EAGAIN);
			continue;
		}
		if (strcmp(alg->cra_name, q->cra_name))
			continue;
		if (strcmp(alg->cra_driver_name, q->cra_driver_name) && q->cra_priority > alg->cra_priority)
			continue;
		crypto_remove_spawns(q, &list, alg);
	}

complete:
	complete_all(&test->completion);
	up_write(&crypto_alg_sem);
	crypto_remove_final(&list);
}

void crypto_wait_for_test(struct crypto_larval *larval)
{
	int err;

	err = crypto_probing_notify(CRA_MSG_REGISTER, larval->adult);
	if (WARN_ON_ONCE(err != NOTIFY_STOP))
		goto out;

	err = wait_for_completion_killable(&larval->completion);
	WARN_ON(err);
	if (!err)
		blocking_notifier_call_chain(&crypto_chain, CRA_MSG_LOADED, larval);
out:
	crypto_larval_kill(&larval->alg);
}

static void crypto_schedule_test(struct crypto_larval *larval, bool test_now)
{
	if (test_now)
		crypto_wait_for_test(larval);
}

int crypto_register_alg(struct crypto_alg *alg)
{
	struct crypto_larval *larval;
	bool test_started;
	int err;

	alg->cra_flags &= ~CRA_F_DEAD;
	err = crypto_check_alg(alg);
	if (err)
		return err;

	down_write(&crypto_alg_sem);
	larval = __crypto_register_alg(alg);
	test_started = __atomic_load_n(&crypto_boot_test_finished, __ATOMIC_ACQUIRE);
	if (!IS_ERR(larval))
		larval->test_started = test_started;
	up_write(&crypto_alg_sem);

	if (IS_ERR(larval))
		return PTR_ERR(larval);
	crypto_schedule_test(larval, test_started);
	return 0;
}

void crypto_start_tests(void)
{
	for (;;) {
		struct crypto_larval *larval = nullptr;
		struct crypto_alg *q;

		down_write(&crypto_alg_sem);
		list_for_each_entry(q, &crypto_alg_list, cra_list) {
			struct crypto_larval *l;

			if (!crypto_is_larval(q))
				continue;
			l = (struct crypto_larval *)q;
			if (!crypto_is_test_larval(l))
				continue;
			if (l->test_started)
				continue;
			l->test_started = true;
			larval = l;
			break;
		}
		up_write(&crypto_alg_sem);

		if (!larval)
			break;
		crypto_wait_for_test(larval);
	}
	__atomic_store_n(&crypto_boot_test_finished, true, __ATOMIC_RELEASE);
}

static int crypto_remove_alg(struct crypto_alg *alg, struct list_head *list)
{
	/* A record never registered may still have a zeroed link. */
	if (unlikely(!alg->cra_list.next || list_empty(&alg->cra_list)))
		return -ENOENT;
	alg->cra_flags |= CRA_F_DEAD;
	list_del_init(&alg->cra_list);
	crypto_remove_spawns(alg, list, nullptr);
	return 0;
}

void crypto_unregister_alg(struct crypto_alg *alg)
{
	int ret;
	LIST_HEAD(list);

	down_write(&crypto_alg_sem);
	ret = crypto_remove_alg(alg, &list);
	up_write(&crypto_alg_sem);

	if (WARN(ret, "Algorithm %s is not registered", alg->cra_driver_name))
		return;
	/* Somebody still uses the record: it cannot be destroyed. */
	if (WARN_ON(refcount_read(&alg->cra_refcnt) != 1))
		return;
	if (alg->cra_destroy)
		alg->cra_destroy(alg);
	crypto_remove_final(&list);
}

int crypto_register_algs(struct crypto_alg *algs, int count)
{
	return crypto_register_array(algs, count, crypto_register_alg, crypto_unregister_alg);
}

void crypto_unregister_algs(struct crypto_alg *algs, int count)
{
	for (int i = 0; i < count; i++)
		crypto_unregister_alg(&algs[i]);
}

int crypto_register_template(struct crypto_template *tmpl)
{
	struct crypto_template *q;

	rwsem_write_guard g(&crypto_alg_sem);
	list_for_each_entry(q, &crypto_template_list, list) {
		if (q == tmpl)
			return -EEXIST;
	}
	list_add(&tmpl->list, &crypto_template_list);
	return 0;
}

int crypto_register_templates(struct crypto_template *tmpls, int count)
{
	return crypto_register_array(tmpls, count, crypto_register_template, crypto_unregister_template);
}

void crypto_unregister_template(struct crypto_template *tmpl)
{
	struct crypto_instance *inst;
	struct hlist_node *n;
	struct hlist_head *list;
	LIST_HEAD(users);

	down_write(&crypto_alg_sem);
	BUG_ON(list_empty(&tmpl->list));
	list_del_init(&tmpl->list);

	list = &tmpl->instances;
	hlist_for_each_entry(inst, list, list) {
		int err = crypto_remove_alg(&inst->alg, &users);

		BUG_ON(err);
	}
	up_write(&crypto_alg_sem);

	hlist_for_each_entry_safe(inst, n, list, list) {
		BUG_ON(refcount_read(&inst->alg.cra_refcnt) != 1);
		crypto_free_instance(inst);
	}
	/* The instances are gone: a later registration starts with none. */
	INIT_HLIST_HEAD(list);
	crypto_remove_final(&users);
}

void crypto_unregister_templates(struct crypto_template *tmpls, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_template(&tmpls[i]);
}

static struct crypto_template *__crypto_lookup_template(const char *name)
{
	struct crypto_template *q, *tmpl = nullptr;

	rwsem_read_guard g(&crypto_alg_sem);
	list_for_each_entry(q, &crypto_template_list, list) {
		if (strcmp(q->name, name))
			continue;
		if (unlikely(!try_module_get(q->module)))
			continue;
		tmpl = q;
		break;
	}
	return tmpl;
}

struct crypto_template *crypto_lookup_template(const char *name)
{
	struct crypto_template *tmpl = __crypto_lookup_template(name);

	if (!tmpl) {
		__request_module(true, "crypto-%s", name);
		tmpl = __crypto_lookup_template(name);
	}
	return tmpl;
}

int crypto_register_instance(struct crypto_template *tmpl, struct crypto_instance *inst)
{
	struct crypto_larval *larval;
	struct crypto_spawn *spawn;
	u32 fips_internal = 0;
	LIST_HEAD(algs_to_put);
	int err;

	err = crypto_check_alg(&inst->alg);
	if (err)
		return err;
	inst->alg.cra_module = tmpl->module;
	inst->alg.cra_flags |= CRA_F_INSTANCE;

	down_write(&crypto_alg_sem);
	larval = (struct crypto_larval *)ERR_PTR(-EAGAIN);
	for (spawn = inst->spawns; spawn;) {
		struct crypto_spawn *next;

		if (spawn->dead)
			goto unlock;
		next = spawn->next;
		spawn->inst = inst;
		spawn->registered = true;
		fips_internal |= spawn->alg->cra_flags;
		/* From here on the spawn's place in cra_users keeps the link. */
		crypto_mod_put(spawn->alg);
		spawn = next;
	}
	inst->alg.cra_flags |= (fips_internal & CRA_F_FIPS_INTERNAL);

	larval = __crypto_register_alg(&inst->alg);
	if (IS_ERR(larval))
		goto unlock;
	larval->test_started = true;
	hlist_add_head(&inst->list, &tmpl->instances);
	inst->tmpl = tmpl;
unlock:
	up_write(&crypto_alg_sem);

	if (IS_ERR(larval))
		return PTR_ERR(larval);
	crypto_wait_for_test(larval);
	return 0;
}

void crypto_unregister_instance(struct crypto_instance *inst)
{
	LIST_HEAD(list);

	down_write(&crypto_alg_sem);
	crypto_remove_spawns(&inst->alg, &list, nullptr);
	crypto_remove_instance(inst, &list);
	up_write(&crypto_alg_sem);

	crypto_remove_final(&list);
}

int crypto_grab_spawn(struct crypto_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		      u32 mask)
{
	struct crypto_alg *alg;
	int err = -EAGAIN;

	if (WARN_ON_ONCE(inst == nullptr))
		return -EINVAL;
	/* Allow the result of crypto_attr_alg_name() to be passed directly. */
	if (IS_ERR(name))
		return PTR_ERR(name);

	alg = crypto_find_alg(name, spawn->frontend, type | CRA_F_FIPS_INTERNAL, mask);
	if (IS_ERR(alg))
		return PTR_ERR(alg);

	down_write(&crypto_alg_sem);
	if (!crypto_is_moribund(alg)) {
		list_add(&spawn->list, &alg->cra_users);
		spawn->alg = alg;
		spawn->mask = mask;
		spawn->next = inst->spawns;
		inst->spawns = spawn;
		inst->alg.cra_flags |= (alg->cra_flags & CRA_F_INHERITED);
		err = 0;
	}
	up_write(&crypto_alg_sem);
	if (err)
		crypto_mod_put(alg);
	return err;
}

void crypto_drop_spawn(struct crypto_spawn *spawn)
{
	if (!spawn->alg)	/* never grabbed */
		return;

	down_write(&crypto_alg_sem);
	if (!spawn->dead)
		list_del(&spawn->list);
	up_write(&crypto_alg_sem);

	if (!spawn->registered)
		crypto_mod_put(spawn->alg);
}

static struct crypto_alg *crypto_spawn_alg(struct crypto_spawn *spawn)
{
	struct crypto_alg *alg = (struct crypto_alg *)ERR_PTR(-EAGAIN);
	struct crypto_alg *target;
	bool shoot = false;

	down_read(&crypto_alg_sem);
	if (!spawn->dead) {
		alg = spawn->alg;
		if (!crypto_mod_get(alg)) {
			target = crypto_alg_get(alg);
			shoot = true;
			alg = (struct crypto_alg *)ERR_PTR(-EAGAIN);
		}
	}
	up_read(&crypto_alg_sem);

	if (shoot) {
		crypto_shoot_alg(target);
		crypto_alg_put(target);
	}
	return alg;
}

struct crypto_tfm *crypto_spawn_tfm(struct crypto_spawn *spawn, u32 type, u32 mask)
{
	struct crypto_alg *alg;
	struct crypto_tfm *tfm;

	alg = crypto_spawn_alg(spawn);
	if (IS_ERR(alg))
		return (struct crypto_tfm *)alg;

	tfm = (struct crypto_tfm *)ERR_PTR(-EINVAL);
	if (unlikely((alg->cra_flags ^ type) & mask))
		goto out_put_alg;
	tfm = __crypto_alloc_tfm(alg, type, mask);
	if (IS_ERR(tfm))
		goto out_put_alg;
	return tfm;

out_put_alg:
	crypto_mod_put(alg);
	return tfm;
}

void *crypto_spawn_tfm2(struct crypto_spawn *spawn)
{
	struct crypto_alg *alg;
	void *tfm;

	alg = crypto_spawn_alg(spawn);
	if (IS_ERR(alg))
		return alg;
	tfm = crypto_create_tfm_node(alg, spawn->frontend, -1);
	if (IS_ERR(tfm))
		crypto_mod_put(alg);
	return tfm;
}

int crypto_inst_setname(struct crypto_instance *inst, const char *name, struct crypto_alg *alg)
{
	if (snprintf(inst->alg.cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_name) >= CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	if (snprintf(inst->alg.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_driver_name) >=
	    CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	return 0;
}

struct crypto_attr_type *crypto_get_attr_type(struct rtattr **tb)
{
	struct rtattr *rta = tb[0];
	struct crypto_attr_type *algt;

	if (!rta)
		return (struct crypto_attr_type *)ERR_PTR(-ENOENT);
	if (RTA_PAYLOAD(rta) < (int)sizeof(*algt))
		return (struct crypto_attr_type *)ERR_PTR(-EINVAL);
	if (rta->rta_type != TMPL_ATTR_TYPE)
		return (struct crypto_attr_type *)ERR_PTR(-EINVAL);
	algt = (struct crypto_attr_type *)RTA_DATA(rta);
	return algt;
}

int crypto_check_attr_type(struct rtattr **tb, u32 type, u32 *mask_ret)
{
	struct crypto_attr_type *algt = crypto_get_attr_type(tb);

	if (IS_ERR(algt))
		return PTR_ERR(algt);
	if ((algt->type ^ type) & algt->mask)
		return -EINVAL;
	*mask_ret = (algt->type ^ CRA_F_INHERITED) & algt->mask & CRA_F_INHERITED;
	return 0;
}

const char *crypto_attr_alg_name(struct rtattr *rta)
{
	struct crypto_attr_alg *alga;

	if (!rta)
		return (const char *)ERR_PTR(-ENOENT);
	if (RTA_PAYLOAD(rta) < (int)sizeof(*alga))
		return (const char *)ERR_PTR(-EINVAL);
	if (rta->rta_type != TMPL_ATTR_ALG)
		return (const char *)ERR_PTR(-EINVAL);
	alga = (struct crypto_attr_alg *)RTA_DATA(rta);
	alga->name[CRYPTO_MAX_ALG_NAME - 1] = 0;
	return alga->name;
}
