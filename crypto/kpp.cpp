/* The key-agreement type: registration, transforms and instances. */
#include <crypto/internal.h>
#include <crypto/kpp.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/seq_file.h>

static void crypto_kpp_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_kpp *kpp = container_of(tfm, struct crypto_kpp, base);

	crypto_kpp_alg(kpp)->exit(kpp);
}

static int crypto_kpp_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_kpp *kpp = container_of(tfm, struct crypto_kpp, base);
	struct kpp_alg *alg = crypto_kpp_alg(kpp);

	if (alg->exit)
		kpp->base.exit = crypto_kpp_exit_tfm;
	return alg->init ? alg->init(kpp) : 0;
}

static void crypto_kpp_free_instance(struct crypto_instance *inst)
{
	struct kpp_instance *kpp = container_of(inst, struct kpp_instance, s.base);

	kpp->free(kpp);
}

static void crypto_kpp_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_puts(m, "type         : kpp\n");
}

const struct crypto_type crypto_kpp_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_kpp_init_tfm,
	.show = crypto_kpp_show,
	.report = nullptr,
	.free = crypto_kpp_free_instance,
	.type = CRA_TYPE_KPP,
	.maskclear = ~(u32)CRA_TYPE_MASK,
	.maskset = CRA_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_kpp, base),
};

struct crypto_kpp *crypto_alloc_kpp(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_kpp *)crypto_alloc_tfm(alg_name, &crypto_kpp_type, type, mask);
}

int crypto_has_kpp(const char *alg_name, u32 type, u32 mask)
{
	return crypto_type_has_alg(alg_name, &crypto_kpp_type, type, mask);
}

int crypto_grab_kpp(struct crypto_kpp_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		    u32 mask)
{
	spawn->base.frontend = &crypto_kpp_type;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

static void kpp_prepare_alg(struct kpp_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	base->cra_type = &crypto_kpp_type;
	base->cra_flags &= ~CRA_TYPE_MASK;
	base->cra_flags |= CRA_TYPE_KPP;
}

int crypto_register_kpp(struct kpp_alg *alg)
{
	kpp_prepare_alg(alg);
	return crypto_register_alg(&alg->base);
}

void crypto_unregister_kpp(struct kpp_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int kpp_register_instance(struct crypto_template *tmpl, struct kpp_instance *inst)
{
	if (WARN_ON(!inst->free))
		return -EINVAL;
	kpp_prepare_alg(&inst->alg);
	return crypto_register_instance(tmpl, &inst->s.base);
}
