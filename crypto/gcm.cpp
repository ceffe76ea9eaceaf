/*
 * Galois/Counter Mode: "gcm_base(ctr,ghash)" and "gcm(cipher)" build the
 * AEAD from a 16-byte counter-mode skcipher and the "ghash" hash; "rfc4106"
 * and "rfc4543" (authentication only) adapt it to the IPsec ESP forms with
 * a salt at the end of the key. Each
 * step may finish later through a callback when an inner algorithm is
 * asynchronous; continuations entered from a callback pass no request flags.
 */
#include <crypto/aead.h>
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <crypto/null.h>
#include <crypto/scatterwalk.h>
#include <crypto/skcipher.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

#define GCM_BLOCK 16

namespace {

struct gcm_instance_ctx {
	struct crypto_skcipher_spawn ctr;
	struct crypto_ahash_spawn ghash;
};

struct crypto_gcm_ctx {
	struct crypto_skcipher *ctr;
	struct crypto_ahash *ghash;
};

struct crypto_gcm_ghash_ctx {
	unsigned int cryptlen;
	struct scatterlist *src;
	int (*complete)(struct aead_request *req, u32 flags);
};

struct crypto_gcm_req_priv_ctx {
	u8 iv[16];
	u8 auth_tag[16];
	u8 iauth_tag[16];
	struct scatterlist src[3];
	struct scatterlist dst[3];
	struct scatterlist sg;
	struct crypto_gcm_ghash_ctx ghash_ctx;
	/* The ahash or the skcipher request of the current step, with its context behind it. */
	alignas(8) u8 u[];
};

struct gcm_zero_block {
	u8 buf[16];
	struct scatterlist sg;
};

struct gcm_zero_block *gcm_zeroes;

struct ahash_request *ahreq_of(struct crypto_gcm_req_priv_ctx *p)
{
	return reinterpret_cast<struct ahash_request *>(p->u);
}

struct skcipher_request *skreq_of(struct crypto_gcm_req_priv_ctx *p)
{
	return reinterpret_cast<struct skcipher_request *>(p->u);
}

struct crypto_gcm_req_priv_ctx *crypto_gcm_reqctx(struct aead_request *req)
{
	unsigned long align = crypto_aead_alignmask(crypto_aead_reqtfm(req));

	return static_cast<struct crypto_gcm_req_priv_ctx *>(PTR_ALIGN(aead_request_ctx(req), align + 1));
}

struct crypto_gcm_ctx *gcm_ctx_of(struct crypto_aead *tfm)
{
	return static_cast<struct crypto_gcm_ctx *>(crypto_aead_ctx(tfm));
}

struct aead_instance *aead_alg_instance(struct crypto_aead *tfm)
{
	return container_of(crypto_tfm_alg_instance(crypto_aead_tfm(tfm)), struct aead_instance, s.base);
}

const char *aead_driver_name(struct crypto_aead *tfm)
{
	return crypto_tfm_alg_driver_name(crypto_aead_tfm(tfm));
}

const char *aead_alg_name(struct crypto_aead *tfm)
{
	return crypto_tfm_alg_name(crypto_aead_tfm(tfm));
}

/*
 * Encryption with a caller-chosen IV is approved only from the callers on
 * the list. The caller is the name the request was handed over with, not
 * a guess from return addresses, which inlining and tail calls falsify.
 */
void gcm_check_caller(struct aead_request *req, const char *const *allowed, size_t n)
{
	struct crypto_aead *tfm = crypto_aead_reqtfm(req);

	if (!fips_enabled)
		return;
	for (size_t i = 0; req->caller && i < n; i++)
		if (!strcmp(req->caller, allowed[i]))
			return;
	pr_notice("alg: (%s) (%s) Encryption with external IV is not approved in FIPS mode\n", aead_driver_name(tfm),
		  aead_alg_name(tfm));
}

int crypto_gcm_setkey(struct crypto_aead *aead, const u8 *key, unsigned int keylen)
{
	struct crypto_gcm_ctx *ctx = gcm_ctx_of(aead);
	struct crypto_skcipher *ctr = ctx->ctr;
	struct crypto_ahash *ghash = ctx->ghash;
	struct {
		u8 hash[16];
		u8 iv[16];
		struct crypto_wait wait;
		struct scatterlist sg[1];
		struct skcipher_request req;
	} *data;
	int err;

	crypto_skcipher_clear_flags(ctr, CRT_F_REQ_MASK);
	crypto_skcipher_set_flags(ctr, crypto_aead_get_flags(aead) & CRT_F_REQ_MASK);
	err = crypto_skcipher_setkey(ctr, key, keylen);
	if (err)
		return err;

	data = static_cast<decltype(data)>(kzalloc(sizeof(*data) + crypto_skcipher_reqsize(ctr), GFP_KERNEL));
	if (!data)
		return -ENOMEM;

	/* H = E_K(0^128): the zero block through counter block zero. */
	crypto_init_wait(&data->wait);
	sg_init_one(data->sg, data->hash, sizeof(data->hash));
	skcipher_request_set_tfm(&data->req, ctr);
	skcipher_request_set_callback(&data->req, CRT_F_REQ_MAY_SLEEP | CRT_F_REQ_MAY_BACKLOG, crypto_req_done,
				      &data->wait);
	skcipher_request_set_crypt(&data->req, data->sg, data->sg, sizeof(data->hash), data->iv);
	err = crypto_wait_req(crypto_skcipher_encrypt(&data->req), &data->wait);
	if (!err) {
		struct crypto_tfm *g = crypto_ahash_tfm(ghash);

		crypto_tfm_clear_flags(g, CRT_F_REQ_MASK);
		crypto_tfm_set_flags(g, crypto_aead_get_flags(aead) & CRT_F_REQ_MASK);
		err = crypto_ahash_setkey(ghash, data->hash, sizeof(data->hash));
	}
	kfree_sensitive(data);
	return err;
}

int crypto_gcm_setauthsize(struct crypto_aead *tfm, unsigned int authsize)
{
	(void)tfm;
	switch (authsize) {
	case 4:
	case 8:
	case 12:
	case 13:
	case 14:
	case 15:
	case 16:
		return 0;
	}
	return -EINVAL;
}

/* The scatter list `len` bytes at `buf`, then `sg` from offset `skip` on. */
void gcm_chain_prefix(struct scatterlist tbl[3], u8 *buf, unsigned int len, struct scatterlist *sg,
		      unsigned int skip)
{
	struct scatterlist *fwd;

	sg_init_table(tbl, 3);
	sg_set_buf(tbl, buf, len);
	fwd = scatterwalk_ffwd(tbl + 1, sg, skip);
	if (fwd != tbl + 1)
		sg_chain(tbl, 2, fwd);
}

void crypto_gcm_init_common(struct aead_request *req)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);

	memset(pctx->auth_tag, 0, sizeof(pctx->auth_tag));
	memcpy(pctx->iv, req->iv, 12);
	put_unaligned_be32(1, pctx->iv + 12);

	gcm_chain_prefix(pctx->src, pctx->auth_tag, 16, req->src, req->assoclen);
	if (req->src != req->dst)
		gcm_chain_prefix(pctx->dst, pctx->auth_tag, 16, req->dst, req->assoclen);
}

void crypto_gcm_init_crypt(struct aead_request *req, unsigned int cryptlen)
{
	struct crypto_gcm_ctx *ctx = gcm_ctx_of(crypto_aead_reqtfm(req));
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct skcipher_request *skreq = skreq_of(pctx);
	struct scatterlist *dst = req->src == req->dst ? pctx->src : pctx->dst;

	skcipher_request_set_tfm(skreq, ctx->ctr);
	skcipher_request_set_crypt(skreq, pctx->src, dst, cryptlen + sizeof(pctx->auth_tag), pctx->iv);
}

unsigned int gcm_remain(unsigned int len)
{
	len &= 0xfU;
	return len ? 16 - len : 0;
}

void gcm_hash_len_done(struct crypto_async_request *areq, int err);

int gcm_hash_update(struct aead_request *req, crypto_completion_t compl_fn, struct scatterlist *src,
		    unsigned int len, u32 flags)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct ahash_request *ahreq = ahreq_of(pctx);

	ahash_request_set_callback(ahreq, flags, compl_fn, req);
	ahash_request_set_crypt(ahreq, src, nullptr, len);
	return crypto_ahash_update(ahreq);
}

int gcm_hash_remain(struct aead_request *req, unsigned int remain, crypto_completion_t compl_fn, u32 flags)
{
	return gcm_hash_update(req, compl_fn, &gcm_zeroes->sg, remain, flags);
}

int gcm_hash_len(struct aead_request *req, u32 flags)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct ahash_request *ahreq = ahreq_of(pctx);
	struct crypto_gcm_ghash_ctx *gctx = &pctx->ghash_ctx;

	put_unaligned_be64((u64)req->assoclen * 8, pctx->iauth_tag);
	put_unaligned_be64((u64)gctx->cryptlen * 8, pctx->iauth_tag + 8);
	sg_init_one(&pctx->sg, pctx->iauth_tag, 16);
	ahash_request_set_callback(ahreq, flags, gcm_hash_len_done, req);
	ahash_request_set_crypt(ahreq, &pctx->sg, pctx->iauth_tag, 16);
	return crypto_ahash_finup(ahreq);
}

int gcm_hash_len_continue(struct aead_request *req, u32 flags)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);

	return pctx->ghash_ctx.complete(req, flags);
}

/* Continue the chain from a callback: complete the caller unless the next step went asynchronous. */
void gcm_chain_done(struct crypto_async_request *areq, int err, int (*next)(struct aead_request *req, u32 flags))
{
	struct aead_request *req = static_cast<struct aead_request *>(areq->data);

	if (err)
		goto out;
	err = next(req, 0);
	if (err == -EINPROGRESS)
		return;
out:
	aead_request_complete(req, err);
}

void gcm_hash_len_done(struct crypto_async_request *areq, int err)
{
	gcm_chain_done(areq, err, gcm_hash_len_continue);
}

void gcm_hash_crypt_remain_done(struct crypto_async_request *areq, int err);

int gcm_hash_crypt_remain_continue(struct aead_request *req, u32 flags)
{
	return gcm_hash_len(req, flags) ?: gcm_hash_len_continue(req, flags);
}

void gcm_hash_crypt_remain_done(struct crypto_async_request *areq, int err)
{
	gcm_chain_done(areq, err, gcm_hash_crypt_remain_continue);
}

int gcm_hash_crypt_continue(struct aead_request *req, u32 flags)
{
	struct crypto_gcm_ghash_ctx *gctx = &crypto_gcm_reqctx(req)->ghash_ctx;
	unsigned int remain = gcm_remain(gctx->cryptlen);

	if (remain)
		return gcm_hash_remain(req, remain, gcm_hash_crypt_remain_done, flags) ?:
		       gcm_hash_crypt_remain_continue(req, flags);
	return gcm_hash_crypt_remain_continue(req, flags);
}

void gcm_hash_crypt_done(struct crypto_async_request *areq, int err)
{
	gcm_chain_done(areq, err, gcm_hash_crypt_continue);
}

int gcm_hash_assoc_remain_continue(struct aead_request *req, u32 flags)
{
	struct crypto_gcm_ghash_ctx *gctx = &crypto_gcm_reqctx(req)->ghash_ctx;

	if (gctx->cryptlen)
		return gcm_hash_update(req, gcm_hash_crypt_done, gctx->src, gctx->cryptlen, flags) ?:
		       gcm_hash_crypt_continue(req, flags);
	return gcm_hash_crypt_remain_continue(req, flags);
}

void gcm_hash_assoc_remain_done(struct crypto_async_request *areq, int err)
{
	gcm_chain_done(areq, err, gcm_hash_assoc_remain_continue);
}

int gcm_hash_assoc_continue(struct aead_request *req, u32 flags)
{
	unsigned int remain = gcm_remain(req->assoclen);

	if (remain)
		return gcm_hash_remain(req, remain, gcm_hash_assoc_remain_done, flags) ?:
		       gcm_hash_assoc_remain_continue(req, flags);
	return gcm_hash_assoc_remain_continue(req, flags);
}

void gcm_hash_assoc_done(struct crypto_async_request *areq, int err)
{
	gcm_chain_done(areq, err, gcm_hash_assoc_continue);
}

int gcm_hash_init_continue(struct aead_request *req, u32 flags)
{
	if (req->assoclen)
		return gcm_hash_update(req, gcm_hash_assoc_done, req->src, req->assoclen, flags) ?:
		       gcm_hash_assoc_continue(req, flags);
	return gcm_hash_assoc_remain_continue(req, flags);
}

void gcm_hash_init_done(struct crypto_async_request *areq, int err)
{
	gcm_chain_done(areq, err, gcm_hash_init_continue);
}

int gcm_hash(struct aead_request *req, u32 flags)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct ahash_request *ahreq = ahreq_of(pctx);
	struct crypto_gcm_ctx *ctx = gcm_ctx_of(crypto_aead_reqtfm(req));

	ahash_request_set_tfm(ahreq, ctx->ghash);
	ahash_request_set_callback(ahreq, flags, gcm_hash_init_done, req);
	return crypto_ahash_init(ahreq) ?: gcm_hash_init_continue(req, flags);
}

int gcm_enc_copy_hash(struct aead_request *req, u32 flags)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	u8 *auth_tag = pctx->auth_tag;

	(void)flags;
	crypto_xor(auth_tag, pctx->iauth_tag, 16);
	scatterwalk_map_and_copy(auth_tag, req->dst, req->assoclen + req->cryptlen, crypto_aead_authsize(aead), 1);
	return 0;
}

int gcm_encrypt_continue(struct aead_request *req, u32 flags)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct crypto_gcm_ghash_ctx *gctx = &pctx->ghash_ctx;

	gctx->src = sg_next(req->src == req->dst ? pctx->src : pctx->dst);
	gctx->cryptlen = req->cryptlen;
	gctx->complete = gcm_enc_copy_hash;
	return gcm_hash(req, flags);
}

void gcm_encrypt_done(struct crypto_async_request *areq, int err)
{
	gcm_chain_done(areq, err, gcm_encrypt_continue);
}

int crypto_gcm_encrypt_common(struct aead_request *req)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct skcipher_request *skreq = skreq_of(pctx);
	u32 flags = aead_request_flags(req);

	crypto_gcm_init_common(req);
	crypto_gcm_init_crypt(req, req->cryptlen);
	skcipher_request_set_callback(skreq, flags, gcm_encrypt_done, req);
	return crypto_skcipher_encrypt(skreq) ?: gcm_encrypt_continue(req, flags);
}

constexpr const char *gcm_encrypt_callers_whitelist[] = { "crypto_rfc4106_encrypt", "_aead_recvmsg" };

int crypto_gcm_encrypt(struct aead_request *req)
{
	gcm_check_caller(req, gcm_encrypt_callers_whitelist, ARRAY_SIZE(gcm_encrypt_callers_whitelist));
	return crypto_gcm_encrypt_common(req);
}

int crypto_gcm_verify(struct aead_request *req)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	u8 *auth_tag = pctx->auth_tag;
	u8 *iauth_tag = pctx->iauth_tag;
	unsigned int authsize = crypto_aead_authsize(aead);
	unsigned int cryptlen = req->cryptlen - authsize;

	crypto_xor(auth_tag, iauth_tag, 16);
	scatterwalk_map_and_copy(iauth_tag, req->src, req->assoclen + cryptlen, authsize, 0);
	if (crypto_memneq(iauth_tag, auth_tag, authsize)) {
		/* Text that failed its check is never handed out: wipe what was decrypted. */
		struct scatterlist *dst = sg_next(req->src == req->dst ? pctx->src : pctx->dst);

		sg_zero_buffer(dst, sg_nents(dst), cryptlen, 0);
		return -EBADMSG;
	}
	return 0;
}

void gcm_decrypt_done(struct crypto_async_request *areq, int err)
{
	struct aead_request *req = static_cast<struct aead_request *>(areq->data);

	if (!err)
		err = crypto_gcm_verify(req);
	aead_request_complete(req, err);
}

int gcm_dec_hash_continue(struct aead_request *req, u32 flags)
{
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct skcipher_request *skreq = skreq_of(pctx);

	crypto_gcm_init_crypt(req, pctx->ghash_ctx.cryptlen);
	skcipher_request_set_callback(skreq, flags, gcm_decrypt_done, req);
	return crypto_skcipher_decrypt(skreq) ?: crypto_gcm_verify(req);
}

int crypto_gcm_decrypt(struct aead_request *req)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	struct crypto_gcm_req_priv_ctx *pctx = crypto_gcm_reqctx(req);
	struct crypto_gcm_ghash_ctx *gctx = &pctx->ghash_ctx;

	crypto_gcm_init_common(req);
	gctx->src = sg_next(pctx->src);
	gctx->cryptlen = req->cryptlen - crypto_aead_authsize(aead);
	gctx->complete = gcm_dec_hash_continue;
	return gcm_hash(req, aead_request_flags(req));
}

int crypto_gcm_init_tfm(struct crypto_aead *tfm)
{
	struct aead_instance *inst = aead_alg_instance(tfm);
	struct gcm_instance_ctx *ictx = static_cast<struct gcm_instance_ctx *>(aead_instance_ctx(inst));
	struct crypto_gcm_ctx *ctx = gcm_ctx_of(tfm);
	struct crypto_skcipher *ctr;
	struct crypto_ahash *ghash;
	unsigned long align;

	ghash = static_cast<struct crypto_ahash *>(crypto_spawn_tfm2(&ictx->ghash.base));
	if (IS_ERR(ghash))
		return PTR_ERR(ghash);
	ctr = static_cast<struct crypto_skcipher *>(crypto_spawn_tfm2(&ictx->ctr.base));
	if (IS_ERR(ctr)) {
		crypto_free_ahash(ghash);
		return PTR_ERR(ctr);
	}
	ctx->ctr = ctr;
	ctx->ghash = ghash;

	align = crypto_aead_alignmask(tfm);
	align &= ~(sizeof(u64) - 1);
	tfm->reqsize = (unsigned int)(align + offsetof(struct crypto_gcm_req_priv_ctx, u) +
				      max(sizeof(struct skcipher_request) + crypto_skcipher_reqsize(ctr),
					  sizeof(struct ahash_request) + crypto_ahash_reqsize(ghash)));
	return 0;
}

void crypto_gcm_exit_tfm(struct crypto_aead *tfm)
{
	struct crypto_gcm_ctx *ctx = gcm_ctx_of(tfm);

	crypto_free_ahash(ctx->ghash);
	crypto_free_skcipher(ctx->ctr);
}

void crypto_gcm_free(struct aead_instance *inst)
{
	struct gcm_instance_ctx *ctx = static_cast<struct gcm_instance_ctx *>(aead_instance_ctx(inst));

	crypto_drop_spawn(&ctx->ctr.base);
	crypto_drop_spawn(&ctx->ghash.base);
	kfree(inst);
}

int crypto_gcm_create_common(struct crypto_template *tmpl, struct rtattr **tb, const char *ctr_name,
			     const char *ghash_name)
{
	struct skcipher_alg *ctr;
	struct hash_alg_common *ghash;
	struct aead_instance *inst;
	struct gcm_instance_ctx *ctx;
	u32 mask;
	int err;

	err = crypto_check_attr_type(tb, CRA_TYPE_AEAD, &mask);
	if (err)
		return err;

	inst = static_cast<struct aead_instance *>(kzalloc(sizeof(*inst) + sizeof(*ctx), GFP_KERNEL));
	if (!inst)
		return -ENOMEM;
	ctx = static_cast<struct gcm_instance_ctx *>(aead_instance_ctx(inst));

	err = crypto_grab_ahash(&ctx->ghash, aead_crypto_instance(inst), ghash_name, 0, mask);
	if (err)
		goto err_free_inst;
	ghash = container_of(ctx->ghash.base.alg, struct hash_alg_common, base);

	err = -EINVAL;
	if (strcmp(ghash->base.cra_name, "ghash") != 0 || ghash->digestsize != 16)
		goto err_free_inst;

	err = crypto_grab_skcipher(&ctx->ctr, aead_crypto_instance(inst), ctr_name, 0, mask);
	if (err)
		goto err_free_inst;
	ctr = container_of(ctx->ctr.base.alg, struct skcipher_alg, base);

	/* A counter mode over 16-byte blocks only. */
	err = -EINVAL;
	if (strncmp(ctr->base.cra_name, "ctr(", 4) != 0 || ctr->ivsize != 16 || ctr->base.cra_blocksize != 1)
		goto err_free_inst;

	err = -ENAMETOOLONG;
	if (snprintf(inst->alg.base.cra_name, CRYPTO_MAX_ALG_NAME, "gcm(%s", ctr->base.cra_name + 4) >=
	    CRYPTO_MAX_ALG_NAME)
		goto err_free_inst;
	if (snprintf(inst->alg.base.cra_driver_name, CRYPTO_MAX_ALG_NAME, "gcm_base(%s,%s)",
		     ctr->base.cra_driver_name, ghash->base.cra_driver_name) >= CRYPTO_MAX_ALG_NAME)
		goto err_free_inst;

	inst->alg.base.cra_priority = (ghash->base.cra_priority + ctr->base.cra_priority) / 2;
	inst->alg.base.cra_blocksize = 1;
	inst->alg.base.cra_alignmask = ghash->base.cra_alignmask | ctr->base.cra_alignmask;
	inst->alg.base.cra_ctxsize = sizeof(struct crypto_gcm_ctx);
	inst->alg.ivsize = 12;
	inst->alg.chunksize = ctr->chunksize;
	inst->alg.maxauthsize = 16;
	inst->alg.init = crypto_gcm_init_tfm;
	inst->alg.exit = crypto_gcm_exit_tfm;
	inst->alg.setkey = crypto_gcm_setkey;
	inst->alg.setauthsize = crypto_gcm_setauthsize;
	inst->alg.encrypt = crypto_gcm_encrypt;
	inst->alg.decrypt = crypto_gcm_decrypt;
	inst->free = crypto_gcm_free;

	err = aead_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	if (fips_enabled) {
		pr_notice("alg: %s (%s) decryption with external IV is registered as an approved service\n",
			  inst->alg.base.cra_driver_name, inst->alg.base.cra_name);
		pr_notice("alg: %s (%s) encryption with external IV is registered as an non-approved service\n",
			  inst->alg.base.cra_driver_name, inst->alg.base.cra_name);
	}
	return 0;

err_free_inst:
	crypto_gcm_free(inst);
	return err;
}

int crypto_gcm_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	const char *cipher_name;
	char ctr_name[CRYPTO_MAX_ALG_NAME];

	cipher_name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(cipher_name))
		return PTR_ERR(cipher_name);
	if (snprintf(ctr_name, CRYPTO_MAX_ALG_NAME, "ctr(%s)", cipher_name) >= CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	return crypto_gcm_create_common(tmpl, tb, ctr_name, "ghash");
}

int crypto_gcm_base_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	const char *ctr_name;
	const char *ghash_name;

	ctr_name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(ctr_name))
		return PTR_ERR(ctr_name);
	ghash_name = crypto_attr_alg_name(tb[2]);
	if (IS_ERR(ghash_name))
		return PTR_ERR(ghash_name);
	return crypto_gcm_create_common(tmpl, tb, ctr_name, ghash_name);
}


struct crypto_rfc4106_ctx {
	struct crypto_aead *child;
	u8 nonce[4];
};

struct crypto_rfc4106_req_ctx {
	struct scatterlist src[3];
	struct scatterlist dst[3];
	struct aead_request subreq;
};

struct crypto_rfc4106_ctx *rfc4106_ctx_of(struct crypto_aead *tfm)
{
	return static_cast<struct crypto_rfc4106_ctx *>(crypto_aead_ctx(tfm));
}

/* The GCM key, then the 4-byte salt that leads every IV. */
int rfc_gcm_setkey(struct crypto_aead *parent, struct crypto_aead *child, u8 nonce[4], const u8 *key,
		   unsigned int keylen)
{
	struct crypto_tfm *c = crypto_aead_tfm(child);

	if (keylen < 4)
		return -EINVAL;
	keylen -= 4;
	memcpy(nonce, key + keylen, 4);
	crypto_tfm_clear_flags(c, CRT_F_REQ_MASK);
	crypto_tfm_set_flags(c, crypto_aead_get_flags(parent) & CRT_F_REQ_MASK);
	return crypto_aead_setkey(child, key, keylen);
}

/* The 12-byte IV buffer behind the child's request context. */
u8 *rfc_gcm_iv(struct aead_request *subreq, struct crypto_aead *child)
{
	return static_cast<u8 *>(PTR_ALIGN(reinterpret_cast<u8 *>(subreq + 1) + crypto_aead_reqsize(child),
					   crypto_aead_alignmask(child) + 1));
}

int crypto_rfc4106_setkey(struct crypto_aead *parent, const u8 *key, unsigned int keylen)
{
	struct crypto_rfc4106_ctx *ctx = rfc4106_ctx_of(parent);

	return rfc_gcm_setkey(parent, ctx->child, ctx->nonce, key, keylen);
}

int crypto_rfc4106_setauthsize(struct crypto_aead *parent, unsigned int authsize)
{
	if (authsize != 8 && authsize != 12 && authsize != 16)
		return -EINVAL;
	return crypto_aead_setauthsize(rfc4106_ctx_of(parent)->child, authsize);
}

/* The ESP header (SPI and sequence number) and the 8-byte IV behind it: 16 or 20 bytes. */
bool rfc4106_assoclen_ok(unsigned int assoclen)
{
	return assoclen == 16 || assoclen == 20;
}

struct aead_request *crypto_rfc4106_crypt(struct aead_request *req)
{
	struct crypto_rfc4106_req_ctx *rctx = static_cast<struct crypto_rfc4106_req_ctx *>(aead_request_ctx(req));
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	struct crypto_rfc4106_ctx *ctx = rfc4106_ctx_of(aead);
	struct aead_request *subreq = &rctx->subreq;
	struct crypto_aead *child = ctx->child;
	u8 *iv = rfc_gcm_iv(subreq, child);

	scatterwalk_map_and_copy(iv + 12, req->src, 0, req->assoclen - 8, 0);

	memcpy(iv, ctx->nonce, 4);
	memcpy(iv + 4, req->iv, 8);

	gcm_chain_prefix(rctx->src, iv + 12, req->assoclen - 8, req->src, req->assoclen);
	if (req->src != req->dst)
		gcm_chain_prefix(rctx->dst, iv + 12, req->assoclen - 8, req->dst, req->assoclen);

	aead_request_set_tfm(subreq, child);
	aead_request_set_callback(subreq, req->base.flags, req->base.complete, req->base.data);
	aead_request_set_crypt(subreq, rctx->src, req->src == req->dst ? rctx->src : rctx->dst, req->cryptlen, iv);
	aead_request_set_ad(subreq, req->assoclen - 8);
	return subreq;
}

constexpr const char *rfc4106_gcm_encrypt_callers_whitelist[] = { "seqiv_aead_encrypt", "_aead_recvmsg" };

int crypto_rfc4106_encrypt(struct aead_request *req)
{
	gcm_check_caller(req, rfc4106_gcm_encrypt_callers_whitelist, ARRAY_SIZE(rfc4106_gcm_encrypt_callers_whitelist));
	if (!rfc4106_assoclen_ok(req->assoclen))
		return -EINVAL;
	return crypto_aead_encrypt(crypto_rfc4106_crypt(req));
}

int crypto_rfc4106_decrypt(struct aead_request *req)
{
	if (!rfc4106_assoclen_ok(req->assoclen))
		return -EINVAL;
	return crypto_aead_decrypt(crypto_rfc4106_crypt(req));
}

int crypto_rfc4106_init_tfm(struct crypto_aead *tfm)
{
	struct aead_instance *inst = aead_alg_instance(tfm);
	struct crypto_aead_spawn *spawn = static_cast<struct crypto_aead_spawn *>(aead_instance_ctx(inst));
	struct crypto_rfc4106_ctx *ctx = rfc4106_ctx_of(tfm);
	struct crypto_aead *aead;
	unsigned long align;

	aead = static_cast<struct crypto_aead *>(crypto_spawn_tfm2(&spawn->base));
	if (IS_ERR(aead))
		return PTR_ERR(aead);
	ctx->child = aead;

	align = crypto_aead_alignmask(aead);
	align &= ~(sizeof(u64) - 1);
	tfm->reqsize = (unsigned int)(sizeof(struct crypto_rfc4106_req_ctx) +
				      ALIGN(crypto_aead_reqsize(aead), sizeof(u64)) + align + 24);
	return 0;
}

void crypto_rfc4106_exit_tfm(struct crypto_aead *tfm)
{
	crypto_free_aead(rfc4106_ctx_of(tfm)->child);
}

void crypto_rfc4106_free(struct aead_instance *inst)
{
	crypto_drop_spawn(&static_cast<struct crypto_aead_spawn *>(aead_instance_ctx(inst))->base);
	kfree(inst);
}

int crypto_rfc4106_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct aead_instance *inst;
	int err = aead_wrapper_instance(tmpl, tb, 12, &inst);

	if (err)
		return err;
	inst->alg.base.cra_ctxsize = sizeof(struct crypto_rfc4106_ctx);
	inst->alg.init = crypto_rfc4106_init_tfm;
	inst->alg.exit = crypto_rfc4106_exit_tfm;
	inst->alg.setkey = crypto_rfc4106_setkey;
	inst->alg.setauthsize = crypto_rfc4106_setauthsize;
	inst->alg.encrypt = crypto_rfc4106_encrypt;
	inst->alg.decrypt = crypto_rfc4106_decrypt;
	inst->free = crypto_rfc4106_free;

	err = aead_register_instance(tmpl, inst);
	if (err) {
		crypto_rfc4106_free(inst);
		return err;
	}
	if (fips_enabled) {
		const char *d = inst->alg.base.cra_driver_name, *n = inst->alg.base.cra_name;

		pr_notice("alg: %s (%s) encryption with internal IV is registered as an approved service\n", d, n);
		pr_notice("alg: %s (%s) decryption with internal and external IV is registered as an approved service\n",
			  d, n);
		pr_notice("alg: %s (%s) encryption with external IV is registered as a non-approved service\n", d, n);
	}
	return 0;
}

struct crypto_rfc4543_instance_ctx {
	struct crypto_aead_spawn aead;
};

struct crypto_rfc4543_ctx {
	struct crypto_aead *child;
	struct crypto_sync_skcipher *null;
	u8 nonce[4];
};

struct crypto_rfc4543_req_ctx {
	struct aead_request subreq;
};

struct crypto_rfc4543_ctx *rfc4543_ctx_of(struct crypto_aead *tfm)
{
	return static_cast<struct crypto_rfc4543_ctx *>(crypto_aead_ctx(tfm));
}

int crypto_rfc4543_setkey(struct crypto_aead *parent, const u8 *key, unsigned int keylen)
{
	struct crypto_rfc4543_ctx *ctx = rfc4543_ctx_of(parent);

	return rfc_gcm_setkey(parent, ctx->child, ctx->nonce, key, keylen);
}

int crypto_rfc4543_setauthsize(struct crypto_aead *parent, unsigned int authsize)
{
	if (authsize != 16)
		return -EINVAL;
	return crypto_aead_setauthsize(rfc4543_ctx_of(parent)->child, authsize);
}

/* Out of place, the destination must hold the whole packet, which stays plaintext. */
int crypto_rfc4543_copy_src_to_dst(struct aead_request *req, bool enc)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	struct crypto_rfc4543_ctx *ctx = rfc4543_ctx_of(aead);
	struct crypto_skcipher *null = &ctx->null->base;
	unsigned int authsize = crypto_aead_authsize(aead);
	unsigned int nbytes = req->assoclen + req->cryptlen - (enc ? 0 : authsize);
	struct {
		struct skcipher_request req;
		u8 ctx[MAX_SYNC_SKCIPHER_REQSIZE];
	} __attribute__((aligned(8))) on_stack;
	struct skcipher_request *nreq = &on_stack.req;

	skcipher_request_set_tfm(nreq, null);
	skcipher_request_set_callback(nreq, req->base.flags, nullptr, nullptr);
	skcipher_request_set_crypt(nreq, req->src, req->dst, nbytes, nullptr);
	return crypto_skcipher_encrypt(nreq);
}

int crypto_rfc4543_crypt(struct aead_request *req, bool enc)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	struct crypto_rfc4543_ctx *ctx = rfc4543_ctx_of(aead);
	struct crypto_rfc4543_req_ctx *rctx = static_cast<struct crypto_rfc4543_req_ctx *>(aead_request_ctx(req));
	struct aead_request *subreq = &rctx->subreq;
	unsigned int authsize = crypto_aead_authsize(aead);
	u8 *iv = rfc_gcm_iv(subreq, ctx->child);
	int err;

	if (req->src != req->dst) {
		err = crypto_rfc4543_copy_src_to_dst(req, enc);
		if (err)
			return err;
	}

	memcpy(iv, ctx->nonce, 4);
	memcpy(iv + 4, req->iv, 8);

	/* Everything is associated data: the tag alone is produced or checked. */
	aead_request_set_tfm(subreq, ctx->child);
	aead_request_set_callback(subreq, req->base.flags, req->base.complete, req->base.data);
	aead_request_set_crypt(subreq, req->src, req->dst, enc ? 0 : authsize, iv);
	aead_request_set_ad(subreq, req->assoclen + req->cryptlen - subreq->cryptlen);
	return enc ? crypto_aead_encrypt(subreq) : crypto_aead_decrypt(subreq);
}

int crypto_rfc4543_encrypt(struct aead_request *req)
{
	return rfc4106_assoclen_ok(req->assoclen) ? crypto_rfc4543_crypt(req, true) : -EINVAL;
}

int crypto_rfc4543_decrypt(struct aead_request *req)
{
	return rfc4106_assoclen_ok(req->assoclen) ? crypto_rfc4543_crypt(req, false) : -EINVAL;
}

int crypto_rfc4543_init_tfm(struct crypto_aead *tfm)
{
	struct aead_instance *inst = aead_alg_instance(tfm);
	struct crypto_rfc4543_instance_ctx *ictx = static_cast<struct crypto_rfc4543_instance_ctx *>(aead_instance_ctx(inst));
	struct crypto_rfc4543_ctx *ctx = rfc4543_ctx_of(tfm);
	struct crypto_sync_skcipher *null;
	struct crypto_aead *aead;
	unsigned long align;

	aead = static_cast<struct crypto_aead *>(crypto_spawn_tfm2(&ictx->aead.base));
	if (IS_ERR(aead))
		return PTR_ERR(aead);
	null = crypto_get_default_null_skcipher();
	if (IS_ERR(null)) {
		crypto_free_aead(aead);
		return PTR_ERR(null);
	}
	ctx->child = aead;
	ctx->null = null;

	align = crypto_aead_alignmask(aead);
	align &= ~(sizeof(u64) - 1);
	tfm->reqsize = (unsigned int)(sizeof(struct crypto_rfc4543_req_ctx) +
				      ALIGN(crypto_aead_reqsize(aead), sizeof(u64)) + align + 12);
	return 0;
}

void crypto_rfc4543_exit_tfm(struct crypto_aead *tfm)
{
	crypto_free_aead(rfc4543_ctx_of(tfm)->child);
	crypto_put_default_null_skcipher();
}

void crypto_rfc4543_free(struct aead_instance *inst)
{
	crypto_drop_spawn(&static_cast<struct crypto_rfc4543_instance_ctx *>(aead_instance_ctx(inst))->aead.base);
	kfree(inst);
}

int crypto_rfc4543_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct aead_instance *inst;
	int err = aead_wrapper_instance(tmpl, tb, 12, &inst);

	if (err)
		return err;
	inst->alg.base.cra_ctxsize = sizeof(struct crypto_rfc4543_ctx);
	inst->alg.init = crypto_rfc4543_init_tfm;
	inst->alg.exit = crypto_rfc4543_exit_tfm;
	inst->alg.setkey = crypto_rfc4543_setkey;
	inst->alg.setauthsize = crypto_rfc4543_setauthsize;
	inst->alg.encrypt = crypto_rfc4543_encrypt;
	inst->alg.decrypt = crypto_rfc4543_decrypt;
	inst->free = crypto_rfc4543_free;

	err = aead_register_instance(tmpl, inst);
	if (err) {
		crypto_rfc4543_free(inst);
		return err;
	}
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as a non-approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;
}

constinit struct crypto_template crypto_gcm_tmpls[] = {
	{ .create = crypto_gcm_base_create, .name = "gcm_base" },
	{ .create = crypto_gcm_create, .name = "gcm" },
	{ .create = crypto_rfc4106_create, .name = "rfc4106" },
	{ .create = crypto_rfc4543_create, .name = "rfc4543" },
};

} // namespace

int crypto_gcm_module_init(void)
{
	int err;

	gcm_zeroes = static_cast<struct gcm_zero_block *>(kzalloc(sizeof(*gcm_zeroes), GFP_KERNEL));
	if (!gcm_zeroes)
		return -ENOMEM;
	sg_init_one(&gcm_zeroes->sg, gcm_zeroes->buf, sizeof(gcm_zeroes->buf));

	err = crypto_register_templates(crypto_gcm_tmpls, ARRAY_SIZE(crypto_gcm_tmpls));
	if (err) {
		kfree(gcm_zeroes);
		gcm_zeroes = nullptr;
	}
	return err;
}

void crypto_gcm_module_exit(void)
{
	kfree(gcm_zeroes);
	gcm_zeroes = nullptr;
	crypto_unregister_templates(crypto_gcm_tmpls, ARRAY_SIZE(crypto_gcm_tmpls));
}
