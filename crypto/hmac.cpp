/*
 * The "hmac" template: the keyed-hash MAC over any unkeyed synchronous
 * hash. No key is kept after setkey: the transform stores the inner hash
 * states reached after the key block XORed with the inner and the outer
 * pad, and every message starts from the first and finishes from the
 * second.
 */
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <crypto/internal.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

/* Shortest key FIPS mode accepts: 112 bits. */
constexpr unsigned int hmac_fips_min_keylen = 112 / 8;

struct hmac_ctx {
	struct crypto_shash *hash;
};

u8 *ipad_of(struct crypto_shash *tfm)
{
	return static_cast<u8 *>(crypto_tfm_ctx_aligned(crypto_shash_tfm(tfm)));
}

/* The context after both pad states, at the next multiple of 8. */
struct hmac_ctx *hmac_ctx_of(struct crypto_shash *tfm)
{
	unsigned long p = (unsigned long)(ipad_of(tfm) + 2 * crypto_shash_statesize(tfm));

	return reinterpret_cast<struct hmac_ctx *>(ALIGN(p, 8));
}

struct shash_desc *inner_desc(struct shash_desc *pdesc)
{
	return static_cast<struct shash_desc *>(shash_desc_ctx(pdesc));
}

int hmac_setkey(struct crypto_shash *parent, const u8 *inkey, unsigned int keylen)
{
	unsigned int bs = crypto_shash_blocksize(parent);
	unsigned int ds = crypto_shash_digestsize(parent);
	unsigned int ss = crypto_shash_statesize(parent);
	u8 *ipad = ipad_of(parent);
	u8 *opad = ipad + ss;
	struct crypto_shash *hash = hmac_ctx_of(parent)->hash;
	int err;

	if (fips_enabled && keylen < hmac_fips_min_keylen)
		return -EINVAL;

	SHASH_DESC_ON_STACK(shash, hash);
	shash->tfm = hash;

	if (keylen > bs) {
		err = crypto_shash_digest(shash, inkey, keylen, ipad);
		if (err)
			return err;
		keylen = ds;
	} else if (keylen) {
		memcpy(ipad, inkey, keylen);
	}
	memset(ipad + keylen, 0, bs - keylen);
	memcpy(opad, ipad, bs);
	for (unsigned int i = 0; i < bs; i++) {
		ipad[i] ^= 0x36;
		opad[i] ^= 0x5c;
	}

	err = crypto_shash_init(shash);
	if (!err)
		err = crypto_shash_update(shash, ipad, bs);
	if (!err)
		err = crypto_shash_export(shash, ipad);
	if (!err)
		err = crypto_shash_init(shash);
	if (!err)
		err = crypto_shash_update(shash, opad, bs);
	if (!err)
		err = crypto_shash_export(shash, opad);
	shash_desc_zero(shash);
	return err;
}

int hmac_export(struct shash_desc *pdesc, void *out)
{
	return crypto_shash_export(inner_desc(pdesc), out);
}

int hmac_import(struct shash_desc *pdesc, const void *in)
{
	struct shash_desc *desc = inner_desc(pdesc);

	desc->tfm = hmac_ctx_of(pdesc->tfm)->hash;
	return crypto_shash_import(desc, in);
}

int hmac_init(struct shash_desc *pdesc)
{
	return hmac_import(pdesc, ipad_of(pdesc->tfm));
}

int hmac_update(struct shash_desc *pdesc, const u8 *data, unsigned int nbytes)
{
	return crypto_shash_update(inner_desc(pdesc), data, nbytes);
}

/* Outer hash over the inner digest now in out. */
int hmac_outer(struct shash_desc *pdesc, u8 *out)
{
	struct crypto_shash *parent = pdesc->tfm;
	struct shash_desc *desc = inner_desc(pdesc);
	const u8 *opad = ipad_of(parent) + crypto_shash_statesize(parent);
	int err = crypto_shash_import(desc, opad);

	if (err)
		return err;
	return crypto_shash_finup(desc, out, crypto_shash_digestsize(parent), out);
}

int hmac_final(struct shash_desc *pdesc, u8 *out)
{
	int err = crypto_shash_final(inner_desc(pdesc), out);

	return err ? err : hmac_outer(pdesc, out);
}

int hmac_finup(struct shash_desc *pdesc, const u8 *data, unsigned int nbytes, u8 *out)
{
	int err = crypto_shash_finup(inner_desc(pdesc), data, nbytes, out);

	return err ? err : hmac_outer(pdesc, out);
}

int hmac_init_tfm(struct crypto_shash *parent)
{
	struct shash_instance *inst = shash_alg_instance(parent);
	struct crypto_shash *hash = crypto_spawn_shash(static_cast<struct crypto_shash_spawn *>(shash_instance_ctx(inst)));

	if (IS_ERR(hash))
		return PTR_ERR(hash);
	parent->descsize = sizeof(struct shash_desc) + crypto_shash_descsize(hash);
	hmac_ctx_of(parent)->hash = hash;
	return 0;
}

void hmac_exit_tfm(struct crypto_shash *parent)
{
	crypto_free_shash(hmac_ctx_of(parent)->hash);
}

int hmac_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct shash_instance *inst;
	struct crypto_shash_spawn *spawn;
	struct shash_alg *salg;
	struct crypto_alg *alg;
	unsigned int ds, ss;
	u32 mask;
	int err;

	err = crypto_check_attr_type(tb, CRA_TYPE_SHASH, &mask);
	if (err)
		return err;

	inst = static_cast<struct shash_instance *>(kzalloc(sizeof(*inst) + sizeof(*spawn), GFP_KERNEL));
	if (!inst)
		return -ENOMEM;
	spawn = static_cast<struct crypto_shash_spawn *>(shash_instance_ctx(inst));
	inst->free = shash_free_singlespawn_instance;

	err = crypto_grab_shash(spawn, shash_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	salg = crypto_spawn_shash_alg(spawn);
	alg = &salg->base;

	/* The inner hash must not need a key: an HMAC over an HMAC is refused. */
	err = -EINVAL;
	if (crypto_shash_alg_has_setkey(salg) && !(alg->cra_flags & CRA_F_OPTIONAL_KEY))
		goto err_free_inst;

	/* The pad states are built in place as one key block before the export overwrites them. */
	ds = salg->digestsize;
	ss = salg->statesize;
	if (ds > alg->cra_blocksize || ss < alg->cra_blocksize)
		goto err_free_inst;

	err = crypto_inst_setname(shash_crypto_instance(inst), tmpl->name, alg);
	if (err)
		goto err_free_inst;

	ss = ALIGN(ss, alg->cra_alignmask + 1);
	inst->alg.digestsize = ds;
	inst->alg.statesize = ss;
	inst->alg.base.cra_priority = alg->cra_priority;
	inst->alg.base.cra_blocksize = alg->cra_blocksize;
	inst->alg.base.cra_alignmask = alg->cra_alignmask;
	inst->alg.base.cra_ctxsize = sizeof(struct hmac_ctx) + ALIGN(ss * 2, 8);
	inst->alg.descsize = sizeof(struct shash_desc) + salg->descsize;

	inst->alg.init = hmac_init;
	inst->alg.update = hmac_update;
	inst->alg.final = hmac_final;
	inst->alg.finup = hmac_finup;
	inst->alg.export_ = hmac_export;
	inst->alg.import = hmac_import;
	inst->alg.setkey = hmac_setkey;
	inst->alg.init_tfm = hmac_init_tfm;
	inst->alg.exit_tfm = hmac_exit_tfm;

	err = shash_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;

err_free_inst:
	inst->free(inst);
	return err;
}

constinit struct crypto_template hmac_tmpl = {
	.create = hmac_create,
	.name = "hmac",
};

} // namespace

int hmac_module_init(void)
{
	return crypto_register_template(&hmac_tmpl);
}

void hmac_module_exit(void)
{
	crypto_unregister_template(&hmac_tmpl);
}
