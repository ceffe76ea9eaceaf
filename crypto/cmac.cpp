/*
 * The "cmac" template: the cipher-based MAC (OMAC1) over a single-block
 * cipher of 8- or 16-byte blocks, as a keyed synchronous hash. The last
 * block of the message is always held back so that final can apply the
 * subkey K1 (whole block) or K2 (padded block).
 */
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <vatok/crypto.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

namespace {

/* The cipher, then (aligned) the subkeys K1 and K2 as big-endian numbers. */
struct cmac_tfm_ctx {
	struct crypto_cipher *child;
	u8 ctx[] __attribute__((aligned(8)));
};

/* Bytes waiting in odds, then (aligned) odds and the running CBC value prev. */
struct cmac_desc_ctx {
	unsigned int len;
	u8 ctx[] __attribute__((aligned(8)));
};

u8 *subkeys(struct crypto_shash *parent)
{
	auto *tctx = static_cast<struct cmac_tfm_ctx *>(crypto_shash_ctx(parent));
	unsigned long alignmask = crypto_shash_alignmask(parent) | 7;

	return reinterpret_cast<u8 *>(ALIGN((unsigned long)tctx->ctx, alignmask + 1));
}

u8 *odds_of(struct shash_desc *pdesc)
{
	auto *ctx = static_cast<struct cmac_desc_ctx *>(shash_desc_ctx(pdesc));
	unsigned long alignmask = crypto_shash_alignmask(pdesc->tfm);

	return reinterpret_cast<u8 *>(ALIGN((unsigned long)ctx->ctx, alignmask + 1));
}

struct crypto_cipher *child_of(struct crypto_shash *parent)
{
	return static_cast<struct cmac_tfm_ctx *>(crypto_shash_ctx(parent))->child;
}

/* Doubling in GF(2^n) for n = 8 x bs: shift left, fold the carry with 0x87 or 0x1b. */
void double_block(u8 *dst, const u8 *src, unsigned int bs)
{
	u8 carry = src[0] >> 7;

	for (unsigned int i = 0; i < bs - 1; i++)
		dst[i] = (u8)(src[i] << 1 | src[i + 1] >> 7);
	dst[bs - 1] = (u8)(src[bs - 1] << 1);
	if (carry)
		dst[bs - 1] ^= bs == 16 ? 0x87 : 0x1b;
}

int crypto_cmac_digest_setkey(struct crypto_shash *parent, const u8 *inkey, unsigned int keylen)
{
	struct crypto_cipher *child = child_of(parent);
	unsigned int bs = crypto_shash_blocksize(parent);
	u8 *consts = subkeys(parent);
	int err = crypto_cipher_setkey(child, inkey, keylen);

	if (err)
		return err;

	/* L = E_K(0); K1 = L.x; K2 = K1.x */
	memset(consts, 0, bs);
	crypto_cipher_encrypt_one(child, consts, consts);
	double_block(consts, consts, bs);
	double_block(consts + bs, consts, bs);
	return 0;
}

int crypto_cmac_digest_init(struct shash_desc *pdesc)
{
	auto *ctx = static_cast<struct cmac_desc_ctx *>(shash_desc_ctx(pdesc));
	unsigned int bs = crypto_shash_blocksize(pdesc->tfm);

	ctx->len = 0;
	memset(odds_of(pdesc) + bs, 0, bs);
	return 0;
}

void xor_into(u8 *dst, const u8 *src, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		dst[i] ^= src[i];
}

int crypto_cmac_digest_update(struct shash_desc *pdesc, const u8 *p, unsigned int len)
{
	struct crypto_cipher *tfm = child_of(pdesc->tfm);
	auto *ctx = static_cast<struct cmac_desc_ctx *>(shash_desc_ctx(pdesc));
	unsigned int bs = crypto_shash_blocksize(pdesc->tfm);
	u8 *odds = odds_of(pdesc);
	u8 *prev = odds + bs;

	if (ctx->len + len <= bs) {
		if (len)
			memcpy(odds + ctx->len, p, len);
		ctx->len += len;
		return 0;
	}

	memcpy(odds + ctx->len, p, bs - ctx->len);
	len -= bs - ctx->len;
	p += bs - ctx->len;
	xor_into(prev, odds, bs);
	crypto_cipher_encrypt_one(tfm, prev, prev);

	while (len > bs) {
		xor_into(prev, p, bs);
		crypto_cipher_encrypt_one(tfm, prev, prev);
		p += bs;
		len -= bs;
	}
	memcpy(odds, p, len);
	ctx->len = len;
	return 0;
}

int crypto_cmac_digest_final(struct shash_desc *pdesc, u8 *out)
{
	struct crypto_cipher *tfm = child_of(pdesc->tfm);
	auto *ctx = static_cast<struct cmac_desc_ctx *>(shash_desc_ctx(pdesc));
	unsigned int bs = crypto_shash_blocksize(pdesc->tfm);
	u8 *odds = odds_of(pdesc);
	u8 *prev = odds + bs;
	const u8 *k = subkeys(pdesc->tfm);

	if (ctx->len != bs) {
		odds[ctx->len++] = 0x80;
		memset(odds + ctx->len, 0, bs - ctx->len);
		k += bs;
	}
	xor_into(prev, odds, bs);
	xor_into(prev, k, bs);
	crypto_cipher_encrypt_one(tfm, out, prev);
	return 0;
}

int cmac_init_tfm(struct crypto_shash *tfm)
{
	struct shash_instance *inst = shash_alg_instance(tfm);
	struct crypto_cipher *cipher =
		crypto_spawn_cipher(static_cast<struct crypto_cipher_spawn *>(shash_instance_ctx(inst)));

	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	static_cast<struct cmac_tfm_ctx *>(crypto_shash_ctx(tfm))->child = cipher;
	return 0;
}

void cmac_exit_tfm(struct crypto_shash *tfm)
{
	crypto_free_cipher(child_of(tfm));
}

int cmac_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct shash_instance *inst;
	struct crypto_cipher_spawn *spawn;
	struct crypto_alg *alg;
	unsigned long alignmask;
	u32 mask;
	int err;

	err = crypto_check_attr_type(tb, CRA_TYPE_SHASH, &mask);
	if (err)
		return err;

	inst = static_cast<struct shash_instance *>(kzalloc(sizeof(*inst) + sizeof(*spawn), GFP_KERNEL));
	if (!inst)
		return -ENOMEM;
	spawn = static_cast<struct crypto_cipher_spawn *>(shash_instance_ctx(inst));
	inst->free = shash_free_singlespawn_instance;

	err = crypto_grab_cipher(spawn, shash_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	alg = crypto_spawn_cipher_alg(spawn);

	err = -EINVAL;
	if (alg->cra_blocksize != 8 && alg->cra_blocksize != 16)
		goto err_free_inst;

	err = crypto_inst_setname(shash_crypto_instance(inst), tmpl->name, alg);
	if (err)
		goto err_free_inst;

	alignmask = alg->cra_alignmask;
	inst->alg.base.cra_alignmask = alignmask;
	inst->alg.base.cra_priority = alg->cra_priority;
	inst->alg.base.cra_blocksize = alg->cra_blocksize;
	inst->alg.digestsize = alg->cra_blocksize;
	inst->alg.descsize = 8 + (alignmask & ~7UL) + alg->cra_blocksize * 2;
	inst->alg.base.cra_ctxsize = 8 + ((alignmask | 7) & ~7UL) + alg->cra_blocksize * 2;
	inst->alg.init = crypto_cmac_digest_init;
	inst->alg.update = crypto_cmac_digest_update;
	inst->alg.final = crypto_cmac_digest_final;
	inst->alg.setkey = crypto_cmac_digest_setkey;
	inst->alg.init_tfm = cmac_init_tfm;
	inst->alg.exit_tfm = cmac_exit_tfm;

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

constinit struct crypto_template crypto_cmac_tmpl = {
	.create = cmac_create,
	.name = "cmac",
};

} // namespace

int crypto_cmac_module_init(void)
{
	return crypto_register_template(&crypto_cmac_tmpl);
}

void crypto_cmac_module_exit(void)
{
	crypto_unregister_template(&crypto_cmac_tmpl);
}
