/*
 * The "ctr" template: counter mode over a single-block cipher. The whole
 * counter block is one big-endian integer; after a request the IV holds
 * the next unused counter value (a partial last block uses one up).
 */
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <crypto/skcipher.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

namespace {

void ctr_final(struct skcipher_walk *walk, struct crypto_cipher *tfm)
{
	unsigned int bsize = crypto_cipher_blocksize(tfm);
	u8 keystream[MAX_CIPHER_BLOCKSIZE] __attribute__((aligned(16)));
	u8 *ctrblk = static_cast<u8 *>(walk->iv);
	const u8 *src = static_cast<const u8 *>(walk->src.virt.addr);
	u8 *dst = static_cast<u8 *>(walk->dst.virt.addr);
	unsigned int nbytes = walk->nbytes;

	crypto_cipher_encrypt_one(tfm, keystream, ctrblk);
	for (unsigned int i = 0; i < nbytes; i++)
		dst[i] = keystream[i] ^ src[i];
	crypto_inc(ctrblk, bsize);
	memzero_explicit(keystream, sizeof(keystream));
}

unsigned int ctr_segment(struct skcipher_walk *walk, struct crypto_cipher *tfm)
{
	unsigned int bsize = crypto_cipher_blocksize(tfm);
	u8 *ctrblk = static_cast<u8 *>(walk->iv);
	const u8 *src = static_cast<const u8 *>(walk->src.virt.addr);
	u8 *dst = static_cast<u8 *>(walk->dst.virt.addr);
	unsigned int nbytes = walk->nbytes;

	do {
		crypto_cipher_encrypt_one(tfm, dst, ctrblk);
		for (unsigned int i = 0; i < bsize; i++)
			dst[i] ^= src[i];
		crypto_inc(ctrblk, bsize);
		src += bsize;
		dst += bsize;
	} while ((nbytes -= bsize) >= bsize);
	return nbytes;
}

unsigned int ctr_inplace(struct skcipher_walk *walk, struct crypto_cipher *tfm)
{
	unsigned int bsize = crypto_cipher_blocksize(tfm);
	u8 keystream[MAX_CIPHER_BLOCKSIZE] __attribute__((aligned(16)));
	u8 *ctrblk = static_cast<u8 *>(walk->iv);
	u8 *src = static_cast<u8 *>(walk->src.virt.addr);
	unsigned int nbytes = walk->nbytes;

	do {
		crypto_cipher_encrypt_one(tfm, keystream, ctrblk);
		for (unsigned int i = 0; i < bsize; i++)
			src[i] ^= keystream[i];
		crypto_inc(ctrblk, bsize);
		src += bsize;
	} while ((nbytes -= bsize) >= bsize);
	memzero_explicit(keystream, sizeof(keystream));
	return nbytes;
}

int crypto_ctr_crypt(struct skcipher_request *req)
{
	struct crypto_cipher *cipher = skcipher_cipher_simple(crypto_skcipher_reqtfm(req));
	const unsigned int bsize = crypto_cipher_blocksize(cipher);
	struct skcipher_walk walk;
	unsigned int nbytes;
	int err = skcipher_walk_virt(&walk, req, false);

	while (walk.nbytes >= bsize) {
		if (walk.src.virt.addr == walk.dst.virt.addr)
			nbytes = ctr_inplace(&walk, cipher);
		else
			nbytes = ctr_segment(&walk, cipher);
		err = skcipher_walk_done(&walk, nbytes);
	}
	if (walk.nbytes) {
		ctr_final(&walk, cipher);
		err = skcipher_walk_done(&walk, 0);
	}
	return err;
}

int crypto_ctr_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct skcipher_instance *inst = skcipher_alloc_instance_simple(tmpl, tb);
	int err;

	if (IS_ERR(inst))
		return PTR_ERR(inst);

	/* The counter runs over the whole block, which must hold at least one 32-bit word. */
	err = -EINVAL;
	if (inst->alg.base.cra_blocksize < 4 || inst->alg.base.cra_blocksize % 4)
		goto out_free_inst;

	inst->alg.chunksize = inst->alg.base.cra_blocksize;
	inst->alg.base.cra_blocksize = 1;
	inst->alg.encrypt = crypto_ctr_crypt;
	inst->alg.decrypt = crypto_ctr_crypt;

	err = skcipher_register_instance(tmpl, inst);
	if (err)
		goto out_free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;

out_free_inst:
	inst->free(inst);
	return err;
}

/* The IPsec form: a 4-byte nonce at the end of the key and an 8-byte IV per request. */
struct crypto_rfc3686_ctx {
	struct crypto_skcipher *child;
	u8 nonce[4];
};

struct crypto_rfc3686_req_ctx {
	u8 iv[16];
	struct skcipher_request subreq __attribute__((aligned(8)));
};

struct crypto_rfc3686_req_ctx *rfc3686_rctx(struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	unsigned long align = crypto_skcipher_alignmask(tfm) + 1;

	return reinterpret_cast<struct crypto_rfc3686_req_ctx *>(ALIGN((unsigned long)skcipher_request_ctx(req), align));
}

int crypto_rfc3686_setkey(struct crypto_skcipher *parent, const u8 *key, unsigned int keylen)
{
	auto *ctx = static_cast<struct crypto_rfc3686_ctx *>(crypto_skcipher_ctx(parent));
	struct crypto_skcipher *child = ctx->child;

	if (keylen < sizeof(ctx->nonce))
		return -EINVAL;
	memcpy(ctx->nonce, key + (keylen - sizeof(ctx->nonce)), sizeof(ctx->nonce));
	keylen -= sizeof(ctx->nonce);

	crypto_skcipher_clear_flags(child, CRT_F_REQ_MASK);
	crypto_skcipher_set_flags(child, crypto_skcipher_get_flags(parent) & CRT_F_REQ_MASK);
	return crypto_skcipher_setkey(child, key, keylen);
}

int crypto_rfc3686_crypt(struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	auto *ctx = static_cast<struct crypto_rfc3686_ctx *>(crypto_skcipher_ctx(tfm));
	struct crypto_rfc3686_req_ctx *rctx = rfc3686_rctx(req);
	struct skcipher_request *subreq = &rctx->subreq;
	u8 *iv = rctx->iv;

	/* nonce || request IV || 1 (big-endian) */
	memcpy(iv, ctx->nonce, 4);
	memcpy(iv + 4, req->iv, 8);
	put_unaligned_be32(1, iv + 12);

	skcipher_request_set_tfm(subreq, ctx->child);
	skcipher_request_set_callback(subreq, req->base.flags, req->base.complete, req->base.data);
	skcipher_request_set_crypt(subreq, req->src, req->dst, req->cryptlen, iv);
	return crypto_skcipher_encrypt(subreq);
}

int crypto_rfc3686_init_tfm(struct crypto_skcipher *tfm)
{
	struct skcipher_instance *inst = skcipher_alg_instance(tfm);
	auto *spawn = static_cast<struct crypto_skcipher_spawn *>(skcipher_instance_ctx(inst));
	auto *ctx = static_cast<struct crypto_rfc3686_ctx *>(crypto_skcipher_ctx(tfm));
	auto *cipher = static_cast<struct crypto_skcipher *>(crypto_spawn_tfm2(&spawn->base));

	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	ctx->child = cipher;
	tfm->reqsize = (crypto_skcipher_alignmask(tfm) & ~7u) + sizeof(struct crypto_rfc3686_req_ctx) +
		       crypto_skcipher_reqsize(cipher);
	return 0;
}

void crypto_rfc3686_exit_tfm(struct crypto_skcipher *tfm)
{
	crypto_free_skcipher(static_cast<struct crypto_rfc3686_ctx *>(crypto_skcipher_ctx(tfm))->child);
}

void crypto_rfc3686_free(struct skcipher_instance *inst)
{
	crypto_drop_spawn(&static_cast<struct crypto_skcipher_spawn *>(skcipher_instance_ctx(inst))->base);
	kfree(inst);
}

int crypto_rfc3686_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct skcipher_instance *inst;
	struct crypto_skcipher_spawn *spawn;
	struct skcipher_alg *alg;
	u32 mask;
	int err;

	err = crypto_check_attr_type(tb, CRA_TYPE_SKCIPHER, &mask);
	if (err)
		return err;

	inst = static_cast<struct skcipher_instance *>(kzalloc(sizeof(*inst) + sizeof(*spawn), GFP_KERNEL));
	if (!inst)
		return -ENOMEM;
	spawn = static_cast<struct crypto_skcipher_spawn *>(skcipher_instance_ctx(inst));

	err = crypto_grab_skcipher(spawn, skcipher_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	alg = container_of(spawn->base.alg, struct skcipher_alg, base);

	/* Only a stream cipher with a 16-byte counter block fits. */
	err = -EINVAL;
	if (alg->ivsize != 16 || alg->base.cra_blocksize != 1)
		goto err_free_inst;

	err = crypto_inst_setname(skcipher_crypto_instance(inst), "rfc3686", &alg->base);
	if (err)
		goto err_free_inst;

	inst->alg.base.cra_priority = alg->base.cra_priority;
	inst->alg.base.cra_blocksize = 1;
	inst->alg.base.cra_alignmask = alg->base.cra_alignmask;
	inst->alg.ivsize = 8;
	inst->alg.chunksize = alg->chunksize;
	inst->alg.min_keysize = alg->min_keysize + 4;
	inst->alg.max_keysize = alg->max_keysize + 4;
	inst->alg.setkey = crypto_rfc3686_setkey;
	inst->alg.encrypt = crypto_rfc3686_crypt;
	inst->alg.decrypt = crypto_rfc3686_crypt;
	inst->alg.base.cra_ctxsize = sizeof(struct crypto_rfc3686_ctx);
	inst->alg.init = crypto_rfc3686_init_tfm;
	inst->alg.exit = crypto_rfc3686_exit_tfm;
	inst->free = crypto_rfc3686_free;

	err = skcipher_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as a non-approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;

err_free_inst:
	crypto_rfc3686_free(inst);
	return err;
}

constinit struct crypto_template crypto_ctr_tmpls[2] = {
	{
		.create = crypto_ctr_create,
		.name = "ctr",
	},
	{
		.create = crypto_rfc3686_create,
		.name = "rfc3686",
	},
};

} // namespace

int crypto_ctr_module_init(void)
{
	return crypto_register_templates(crypto_ctr_tmpls, ARRAY_SIZE(crypto_ctr_tmpls));
}

void crypto_ctr_module_exit(void)
{
	crypto_unregister_templates(crypto_ctr_tmpls, ARRAY_SIZE(crypto_ctr_tmpls));
}
