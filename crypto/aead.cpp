/*
 * Authenticated encryption: record preparation and registration,
 * transforms, set-key and the tag size, and the encrypt and decrypt entry
 * points.
 */
#include <crypto/aead.h>
#include <crypto/internal.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/seq_file.h>
#include <vatok/slab.h>
#include <vatok/string.h>

/* Limit of ivsize, maxauthsize and chunksize. */
#define AEAD_MAX_SIZE 512

static int setkey_unaligned(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_aead_alignmask(tfm);
	u8 *buffer, *alignbuffer;
	int ret;

	buffer = (u8 *)kmalloc(keylen + alignmask, GFP_ATOMIC);
	if (!buffer)
		return -ENOMEM;
	alignbuffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(alignbuffer, key, keylen);
	ret = crypto_aead_alg(tfm)->setkey(tfm, alignbuffer, keylen);
	memzero_explicit(alignbuffer, keylen);
	kfree(buffer);
	return ret;
}

int crypto_aead_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_aead_alignmask(tfm);
	int err;

	if ((unsigned long)key & alignmask)
		err = setkey_unaligned(tfm, key, keylen);
	else
		err = crypto_aead_alg(tfm)->setkey(tfm, key, keylen);

	if (unlikely(err)) {
		crypto_tfm_set_flags(crypto_aead_tfm(tfm), CRT_F_NEED_KEY);
		return err;
	}
	crypto_tfm_clear_flags(crypto_aead_tfm(tfm), CRT_F_NEED_KEY);
	return 0;
}

int crypto_aead_setauthsize(struct crypto_aead *tfm, unsigned int authsize)
{
	int err;

	if ((!authsize && crypto_aead_maxauthsize(tfm)) || authsize > crypto_aead_maxauthsize(tfm))
		return -EINVAL;
	if (crypto_aead_alg(tfm)->setauthsize) {
		err = crypto_aead_alg(tfm)->setauthsize(tfm, authsize);
		if (err)
			return err;
	}
	tfm->authsize = authsize;
	return 0;
}

int crypto_aead_encrypt_from(struct aead_request *req, const char *caller)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);

	req->caller = caller;
	if (crypto_aead_get_flags(aead) & CRT_F_NEED_KEY)
		return -ENOKEY;
	return crypto_aead_alg(aead)->encrypt(req);
}

int (crypto_aead_encrypt)(struct aead_request *req)
{
	return crypto_aead_encrypt_from(req, nullptr);
}

int crypto_aead_decrypt(struct aead_request *req)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);

	if (crypto_aead_get_flags(aead) & CRT_F_NEED_KEY)
		return -ENOKEY;
	/* Not even a tag: nothing to verify. */
	if (req->cryptlen < crypto_aead_authsize(aead))
		return -EINVAL;
	return crypto_aead_alg(aead)->decrypt(req);
}

static void crypto_aead_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_aead *aead = container_of(tfm, struct crypto_aead, base);

	crypto_aead_alg(aead)->exit(aead);
}

static int crypto_aead_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_aead *aead = container_of(tfm, struct crypto_aead, base);
	struct aead_alg *alg = crypto_aead_alg(aead);

	crypto_tfm_set_flags(tfm, CRT_F_NEED_KEY);
	aead->authsize = alg->maxauthsize;
	if (alg->exit)
		aead->base.exit = crypto_aead_exit_tfm;
	if (alg->init)
		return alg->init(aead);
	return 0;
}

static void crypto_aead_show(struct seq_file *m, struct crypto_alg *alg)
{
	struct aead_alg *aead = container_of(alg, struct aead_alg, base);

	seq_printf(m, "type         : aead\n");
	seq_printf(m, "async        : %s\n", alg->cra_flags & CRA_F_ASYNC ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "ivsize       : %u\n", aead->ivsize);
	seq_printf(m, "maxauthsize  : %u\n", aead->maxauthsize);
	seq_printf(m, "geniv        : <none>\n");
}

static void crypto_aead_free_instance(struct crypto_instance *inst)
{
	struct aead_instance *aead = container_of(inst, struct aead_instance, s.base);

	aead->free(aead);
}

const struct crypto_type crypto_aead_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_aead_init_tfm,
	.show = crypto_aead_show,
	.report = nullptr,
	.free = crypto_aead_free_instance,
	.type = CRA_TYPE_AEAD,
	.maskclear = ~(u32)CRA_TYPE_MASK,
	.maskset = CRA_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_aead, base),
};

int crypto_grab_aead(struct crypto_aead_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		     u32 mask)
{
	spawn->base.frontend = &crypto_aead_type;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

struct crypto_aead *crypto_alloc_aead(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_aead *)crypto_alloc_tfm(alg_name, &crypto_aead_type, type, mask);
}

static int aead_prepare_alg(struct aead_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	if (max3(alg->maxauthsize, alg->ivsize, alg->chunksize) > AEAD_MAX_SIZE)
		return -EINVAL;
	if (!alg->chunksize)
		alg->chunksize = base->cra_blocksize;
	base->cra_type = &crypto_aead_type;
	base->cra_flags &= ~CRA_TYPE_MASK;
	base->cra_flags |= CRA_TYPE_AEAD;
	return 0;
}

int crypto_register_aead(struct aead_alg *alg)
{
	int err = aead_prepare_alg(alg);

	return err ?: crypto_register_alg(&alg->base);
}

void crypto_unregister_aead(struct aead_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int crypto_register_aeads(struct aead_alg *algs, int count)
{
	return crypto_register_array(algs, count, crypto_register_aead, crypto_unregister_aead);
}

void crypto_unregister_aeads(struct aead_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_aead(&algs[i]);
}

int aead_register_instance(struct crypto_template *tmpl, struct aead_instance *inst)
{
	int err;

	if (WARN_ON(!inst->free))
		return -EINVAL;
	err = aead_prepare_alg(&inst->alg);
	if (err)
		return err;
	return crypto_register_instance(tmpl, aead_crypto_instance(inst));
}

/*
 * The shared part of an IPsec ESP wrapper instance: one AEAD spawn over a
 * stream-shaped inner AEAD whose IV is inner_ivsize bytes, named
 * "<tmpl>(inner)", taking the inner algorithm's priority, alignment, chunk
 * and tag sizes, with the 8-byte explicit IV. Freed on failure.
 */
int aead_wrapper_instance(struct crypto_template *tmpl, struct rtattr **tb, unsigned int inner_ivsize,
			  struct aead_instance **out)
{
	struct crypto_aead_spawn *spawn;
	struct aead_instance *inst;
	struct aead_alg *alg;
	u32 mask;
	int err;

	err = crypto_check_attr_type(tb, CRA_TYPE_AEAD, &mask);
	if (err)
		return err;

	inst = static_cast<struct aead_instance *>(kzalloc(sizeof(*inst) + sizeof(*spawn), GFP_KERNEL));
	if (!inst)
		return -ENOMEM;
	spawn = static_cast<struct crypto_aead_spawn *>(aead_instance_ctx(inst));

	err = crypto_grab_aead(spawn, aead_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	alg = container_of(spawn->base.alg, struct aead_alg, base);

	/* Only an inner AEAD of the expected IV size with the stream interface fits. */
	err = -EINVAL;
	if (alg->ivsize != inner_ivsize || alg->base.cra_blocksize != 1)
		goto err_free_inst;

	err = crypto_inst_setname(aead_crypto_instance(inst), tmpl->name, &alg->base);
	if (err)
		goto err_free_inst;

	inst->alg.base.cra_priority = alg->base.cra_priority;
	inst->alg.base.cra_blocksize = 1;
	inst->alg.base.cra_alignmask = alg->base.cra_alignmask;
	inst->alg.ivsize = 8;
	inst->alg.chunksize = alg->chunksize;
	inst->alg.maxauthsize = alg->maxauthsize;
	*out = inst;
	return 0;

err_free_inst:
	crypto_drop_spawn(&spawn->base);
	kfree(inst);
	return err;
}
