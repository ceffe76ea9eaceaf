/*
 * What every AEAD IV generator shares: the instance over the wrapped
 * AEAD, and a transform context with the child, a random salt and the
 * null skcipher used to copy data from source to destination.
 */
#include <crypto/internal/geniv.h>
#include <crypto/null.h>
#include <crypto/rng.h>
#include <vatok/crypto.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>

namespace {

int aead_geniv_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	auto *ctx = static_cast<struct aead_geniv_ctx *>(crypto_aead_ctx(tfm));

	return crypto_aead_setkey(ctx->child, key, keylen);
}

int aead_geniv_setauthsize(struct crypto_aead *tfm, unsigned int authsize)
{
	auto *ctx = static_cast<struct aead_geniv_ctx *>(crypto_aead_ctx(tfm));

	return crypto_aead_setauthsize(ctx->child, authsize);
}

void aead_geniv_free(struct aead_instance *inst)
{
	crypto_drop_spawn(&static_cast<struct crypto_aead_spawn *>(aead_instance_ctx(inst))->base);
	kfree(inst);
}

} // namespace

struct aead_instance *aead_geniv_alloc(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct crypto_aead_spawn *spawn;
	struct aead_instance *inst;
	struct aead_alg *alg;
	u32 mask;
	int err;

	err = crypto_check_attr_type(tb, CRA_TYPE_AEAD, &mask);
	if (err)
		return static_cast<struct aead_instance *>(ERR_PTR(err));

	inst = static_cast<struct aead_instance *>(kzalloc(sizeof(*inst) + sizeof(*spawn), GFP_KERNEL));
	if (!inst)
		return static_cast<struct aead_instance *>(ERR_PTR(-ENOMEM));
	spawn = static_cast<struct crypto_aead_spawn *>(aead_instance_ctx(inst));

	err = crypto_grab_aead(spawn, aead_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	alg = container_of(spawn->base.alg, struct aead_alg, base);

	/* The IV carries at least the 64-bit sequence number. */
	err = -EINVAL;
	if (alg->ivsize < sizeof(u64))
		goto err_free_inst;

	err = crypto_inst_setname(aead_crypto_instance(inst), tmpl->name, &alg->base);
	if (err)
		goto err_free_inst;

	inst->alg.base.cra_priority = alg->base.cra_priority;
	inst->alg.base.cra_blocksize = alg->base.cra_blocksize;
	inst->alg.base.cra_alignmask = alg->base.cra_alignmask;
	inst->alg.base.cra_ctxsize = sizeof(struct aead_geniv_ctx);
	inst->alg.setkey = aead_geniv_setkey;
	inst->alg.setauthsize = aead_geniv_setauthsize;
	inst->alg.ivsize = alg->ivsize;
	inst->alg.maxauthsize = alg->maxauthsize;
	inst->alg.chunksize = alg->chunksize;
	inst->free = aead_geniv_free;
	return inst;

err_free_inst:
	aead_geniv_free(inst);
	return static_cast<struct aead_instance *>(ERR_PTR(err));
}

int aead_init_geniv(struct crypto_aead *aead)
{
	auto *ctx = static_cast<struct aead_geniv_ctx *>(crypto_aead_ctx(aead));
	struct crypto_instance *inst = crypto_tfm_alg_instance(crypto_aead_tfm(aead));
	auto *spawn = static_cast<struct crypto_aead_spawn *>(crypto_instance_ctx(inst));
	struct crypto_sync_skcipher *sknull;
	struct crypto_aead *child;
	int err;

	ctx->lock = static_cast<spinlock_t *>(kzalloc(sizeof(*ctx->lock), GFP_KERNEL));
	if (!ctx->lock)
		return -ENOMEM;

	err = crypto_get_default_rng();
	if (err)
		goto out_free_lock;
	err = crypto_rng_get_bytes(crypto_default_rng, ctx->salt, crypto_aead_ivsize(aead));
	crypto_put_default_rng();
	if (err)
		goto out_free_lock;

	sknull = crypto_get_default_null_skcipher();
	err = PTR_ERR(sknull);
	if (IS_ERR(sknull))
		goto out_free_lock;
	ctx->sknull = sknull;

	child = static_cast<struct crypto_aead *>(crypto_spawn_tfm2(&spawn->base));
	err = PTR_ERR(child);
	if (IS_ERR(child))
		goto drop_null;

	ctx->child = child;
	aead->reqsize = crypto_aead_reqsize(child) + sizeof(struct aead_request);
	return 0;

drop_null:
	crypto_put_default_null_skcipher();
out_free_lock:
	kfree(ctx->lock);
	ctx->lock = nullptr;
	return err;
}

void aead_exit_geniv(struct crypto_aead *tfm)
{
	auto *ctx = static_cast<struct aead_geniv_ctx *>(crypto_aead_ctx(tfm));

	crypto_free_aead(ctx->child);
	crypto_put_default_null_skcipher();
	kfree(ctx->lock);
}
