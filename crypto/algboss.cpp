/*
 * The crypto manager: the listener on the registry's event chain. A
 * registration gets a "cryptomgr_test" thread that runs the self-test
 * table and hands the result back; a lookup that found nothing gets a
 * "cryptomgr_probe" thread that asks the named template to build the
 * instance. Each thread owns its parameter block and frees it.
 */
#include <crypto/cryptomgr.h>
#include <crypto/internal.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kthread.h>
#include <vatok/module.h>
#include <vatok/notifier.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/slab.h>
#include <vatok/string.h>

static int cryptomgr_probe(void *data)
{
	struct cryptomgr_param *param = (struct cryptomgr_param *)data;
	struct crypto_template *tmpl;
	int err;

	tmpl = crypto_lookup_template(param->template_);
	if (tmpl) {
		do {
			err = tmpl->create(tmpl, param->tb);
		} while (err == -EAGAIN && !signal_pending(current));
		module_put(tmpl->module);
	}

	complete_all(&param->larval->completion);
	crypto_alg_put(&param->larval->alg);
	kfree(param);
	kthread_exit(0);
}

static int cryptomgr_schedule_probe(struct crypto_larval *larval)
{
	struct cryptomgr_param *param;
	struct task_struct *thread;

	param = (struct cryptomgr_param *)kzalloc(sizeof(*param), GFP_KERNEL);
	if (!param)
		return NOTIFY_OK;
	if (!cryptomgr_parse_request(param, larval))
		goto err_free_param;

	crypto_alg_get(&larval->alg);
	param->larval = larval;
	thread = kthread_run(cryptomgr_probe, param, "cryptomgr_probe");
	if (IS_ERR(thread))
		goto err_put_larval;
	return NOTIFY_STOP;

err_put_larval:
	crypto_alg_put(&larval->alg);
err_free_param:
	kfree(param);
	return NOTIFY_OK;
}

static int cryptomgr_test(void *data)
{
	struct crypto_test_param *param = (struct crypto_test_param *)data;
	u32 type = param->type;
	int err = 0;

	/* Internal records are building blocks: their users are tested instead. */
	if (!(type & CRA_F_TESTED))
		err = alg_test(param->driver, param->alg, type, CRA_F_TESTED);

	crypto_alg_tested(param->driver, err);
	kfree(param);
	kthread_exit(0);
}

static int cryptomgr_schedule_test(struct crypto_alg *alg)
{
	struct task_struct *thread;
	struct crypto_test_param *param;
	u32 type;

	param = (struct crypto_test_param *)kzalloc(sizeof(*param), GFP_KERNEL);
	if (!param)
		return NOTIFY_OK;

	memcpy(param->driver, alg->cra_driver_name, sizeof(param->driver));
	memcpy(param->alg, alg->cra_name, sizeof(param->alg));
	type = alg->cra_flags;
	if (type & CRA_F_INTERNAL)
		type |= CRA_F_TESTED;
	param->type = type;

	thread = kthread_run(cryptomgr_test, param, "cryptomgr_test");
	if (IS_ERR(thread)) {
		kfree(param);
		return NOTIFY_OK;
	}
	return NOTIFY_STOP;
}

static int cryptomgr_notify(struct notifier_block *self, unsigned long msg, void *data)
{
	switch (msg) {
	case CRA_MSG_REQUEST:
		return cryptomgr_schedule_probe((struct crypto_larval *)data);
	case CRA_MSG_REGISTER:
		return cryptomgr_schedule_test((struct crypto_alg *)data);
	}
	return NOTIFY_DONE;
}

static struct notifier_block cryptomgr_notifier = {
	.notifier_call = cryptomgr_notify,
};

int cryptomgr_init(void)
{
	return crypto_register_notifier(&cryptomgr_notifier);
}

void cryptomgr_exit(void)
{
	int err = crypto_unregister_notifier(&cryptomgr_notifier);

	BUG_ON(err);
}
