/*
 * Counter with CBC-MAC: the raw "cbcmac" keyed hash over a single-block
 * cipher, the "ccm" and "ccm_base" AEADs built from a counter-mode
 * skcipher and that MAC, and the "rfc4309" wrapper that IPsec ESP uses
 * (3-byte salt from the key, 8-byte IV per packet, L = 4).
 */
#include <crypto/aead.h>
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <crypto/scatterwalk.h>
#include <crypto/skcipher.h>
#include <vatok/crypto.h>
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

namespace {

struct ccm_instance_ctx {
	struct crypto_skcipher_spawn ctr;
	struct crypto_ahash_spawn mac;
};

struct crypto_ccm_ctx {
	struct crypto_ahash *mac;
	struct crypto_skcipher *ctr;
};

struct crypto_ccm_req_priv_ctx {
	u8 odata[16];
	u8 idata[16];
	u8 auth_tag[16];
	u32 flags;
	struct scatterlist src[3];
	struct scatterlist dst[3];
	union {
		struct ahash_request ahreq;
		struct skcipher_request skreq;
	};
};

struct crypto_rfc4309_ctx {
	struct crypto_aead *child;
	u8 nonce[3];
};

struct crypto_rfc4309_req_ctx {
	struct scatterlist src[3];
	struct scatterlist dst[3];
	struct aead_request subreq;
};

struct cbcmac_tfm_ctx {
	struct crypto_cipher *child;
};

struct cbcmac_desc_ctx {
	unsigned int len;
	u8 dg[] __attribute__((aligned(8)));
};

struct crypto_ccm_req_priv_ctx *crypto_ccm_reqctx(struct aead_request *req)
{
	unsigned long align = crypto_aead_alignmask(crypto_aead_reqtfm(req));

	return reinterpret_cast<struct crypto_ccm_req_priv_ctx *>(
		PTR_ALIGN(static_cast<u8 *>(aead_request_ctx(req)), align + 1));
}

void xor_into(u8 *dst, const u8 *src, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		dst[i] ^= src[i];
}

/* Writes msglen big-endian into the last csize bytes of block. */
int set_msg_len(u8 *block, unsigned int msglen, int csize)
{
	u8 be[4];

	memset(block, 0, csize);
	block += csize;
	if (csize >= 4)
		csize = 4;
	else if (msglen > (1u << (8 * csize)) - 1)
		return -EOVERFLOW;
	put_unaligned_be32(msglen, be);
	memcpy(block - csize, be + 4 - csize, csize);
	return 0;
}

int crypto_ccm_setkey(struct crypto_aead *aead, const u8 *key, unsigned int keylen)
{
	auto *ctx = static_cast<struct crypto_ccm_ctx *>(crypto_aead_ctx(aead));
	u32 reqflags = crypto_aead_get_flags(aead) & CRT_F_REQ_MASK;
	int err;

	crypto_skcipher_clear_flags(ctx->ctr, CRT_F_REQ_MASK);
	crypto_skcipher_set_flags(ctx->ctr, reqflags);
	err = crypto_skcipher_setkey(ctx->ctr, key, keylen);
	if (err)
		return err;

	crypto_tfm_clear_flags(crypto_ahash_tfm(ctx->mac), CRT_F_REQ_MASK);
	crypto_tfm_set_flags(crypto_ahash_tfm(ctx->mac), reqflags);
	return crypto_ahash_setkey(ctx->mac, key, keylen);
}

int crypto_ccm_setauthsize(struct crypto_aead *tfm, unsigned int authsize)
{
	switch (authsize) {
	case 4:
	case 6:
	case 8:
	case 10:
	case 12:
	case 14:
	case 16:
		return 0;
	default:
		return -EINVAL;
	}
}

int format_input(u8 *info, struct aead_request *req, unsigned int cryptlen)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	unsigned int lp = req->iv[0];
	unsigned int l = lp + 1;
	unsigned int m = crypto_aead_authsize(aead);

	memcpy(info, req->iv, 16);
	/* flags: Adata, (M - 2) / 2 and L' */
	*info |= (u8)(8 * ((m - 2) / 2));
	if (req->assoclen)
		*info |= 64;
	return set_msg_len(info + 16 - l, cryptlen, (int)l);
}

int format_adata(u8 *adata, unsigned int a)
{
	if (a < 65280) {
		put_unaligned_be16((u16)a, adata);
		return 2;
	}
	put_unaligned_be16(0xfffe, adata);
	put_unaligned_be32(a, adata + 2);
	return 6;
}

int crypto_ccm_auth(struct aead_request *req, struct scatterlist *plain, unsigned int cryptlen)
{
	struct crypto_ccm_req_priv_ctx *pctx = crypto_ccm_reqctx(req);
	auto *ctx = static_cast<struct crypto_ccm_ctx *>(crypto_aead_ctx(crypto_aead_reqtfm(req)));
	struct ahash_request *ahreq = &pctx->ahreq;
	unsigned int assoclen = req->assoclen;
	struct scatterlist sg[3];
	u8 *odata = pctx->odata;
	u8 *idata = pctx->idata;
	int ilen, err;

	err = format_input(odata, req, cryptlen);
	if (err)
		return err;

	sg_init_table(sg, 3);
	sg_set_buf(&sg[0], odata, 16);

	if (assoclen) {
		ilen = format_adata(idata, assoclen);
		sg_set_buf(&sg[1], idata, ilen);
		sg_chain(sg, 3, req->src);
	} else {
		ilen = 0;
		sg_chain(sg, 2, req->src);
	}

	ahash_request_set_tfm(ahreq, ctx->mac);
	ahash_request_set_callback(ahreq, pctx->flags, nullptr, nullptr);
	ahash_request_set_crypt(ahreq, sg, nullptr, assoclen + ilen + 16);
	err = crypto_ahash_init(ahreq);
	if (err)
		return err;
	err = crypto_ahash_update(ahreq);
	if (err)
		return err;

	/* Pad the associated data out to a whole block. */
	ilen = 16 - (assoclen + ilen) % 16;
	if (ilen < 16) {
		memset(idata, 0, ilen);
		sg_init_table(sg, 2);
		sg_set_buf(&sg[0], idata, ilen);
		if (plain)
			sg_chain(sg, 2, plain);
		plain = sg;
		cryptlen += ilen;
	}

	ahash_request_set_crypt(ahreq, plain, odata, cryptlen);
	return crypto_ahash_finup(ahreq);
}

void crypto_ccm_encrypt_done(struct crypto_async_request *areq, int err)
{
	auto *req = static_cast<struct aead_request *>(areq->data);
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	struct crypto_ccm_req_priv_ctx *pctx = crypto_ccm_reqctx(req);
	u8 *odata = pctx->odata;

	if (!err)
		scatterwalk_map_and_copy(odata, req->dst, req->assoclen + req->cryptlen, crypto_aead_authsize(aead), 1);
	crypto_request_complete(&req->base, err);
}

int crypto_ccm_init_crypt(struct aead_request *req, u8 *tag)
{
	struct crypto_ccm_req_priv_ctx *pctx = crypto_ccm_reqctx(req);
	struct scatterlist *sg;
	u8 *iv = req->iv;

	if (iv[0] < 1 || iv[0] > 7)
		return -EINVAL;

	pctx->flags = req->base.flags;

	/* Counter 0 (A0) encrypts the tag. */
	memset(iv + 15 - iv[0], 0, iv[0] + 1);

	sg_init_table(pctx->src, 3);
	sg_set_buf(pctx->src, tag, 16);
	sg = scatterwalk_ffwd(pctx->src + 1, req->src, req->assoclen);
	if (sg != pctx->src + 1)
		sg_chain(pctx->src, 2, sg);

	if (req->src != req->dst) {
		sg_init_table(pctx->dst, 3);
		sg_set_buf(pctx->dst, tag, 16);
		sg = scatterwalk_ffwd(pctx->dst + 1, req->dst, req->assoclen);
		if (sg != pctx->dst + 1)
			sg_chain(pctx->dst, 2, sg);
	}
	return 0;
}

int crypto_ccm_encrypt(struct aead_request *req)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	auto *ctx = static_cast<struct crypto_ccm_ctx *>(crypto_aead_ctx(aead));
	struct crypto_ccm_req_priv_ctx *pctx = crypto_ccm_reqctx(req);
	struct skcipher_request *skreq = &pctx->skreq;
	struct scatterlist *dst;
	unsigned int cryptlen = req->cryptlen;
	u8 *odata = pctx->odata;
	u8 *iv = req->iv;
	int err;

	err = crypto_ccm_init_crypt(req, odata);
	if (err)
		return err;

	err = crypto_ccm_auth(req, sg_next(pctx->src), cryptlen);
	if (err)
		return err;

	dst = pctx->src;
	if (req->src != req->dst)
		dst = pctx->dst;

	skcipher_request_set_tfm(skreq, ctx->ctr);
	skcipher_request_set_callback(skreq, pctx->flags, crypto_ccm_encrypt_done, req);
	skcipher_request_set_crypt(skreq, pctx->src, dst, cryptlen + 16, iv);
	err = crypto_skcipher_encrypt(skreq);
	if (err)
		return err;

	/* The tag follows the ciphertext. */
	scatterwalk_map_and_copy(odata, sg_next(dst), cryptlen, crypto_aead_authsize(aead), 1);
	return err;
}

int ccm_verify(struct aead_request *req, unsigned int cryptlen)
{
	struct crypto_ccm_req_priv_ctx *pctx = crypto_ccm_reqctx(req);
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	struct scatterlist *dst = req->src != req->dst ? pctx->dst : pctx->src;
	int err;

	err = crypto_ccm_auth(req, sg_next(dst), cryptlen);
	if (!err && crypto_memneq(pctx->auth_tag, pctx->odata, crypto_aead_authsize(aead))) {
		/* Text that failed its check is never handed out: wipe what was decrypted. */
		sg_zero_buffer(sg_next(dst), sg_nents(sg_next(dst)), cryptlen, 0);
		err = -EBADMSG;
	}
	return err;
}

void crypto_ccm_decrypt_done(struct crypto_async_request *areq, int err)
{
	auto *req = static_cast<struct aead_request *>(areq->data);
	struct crypto_ccm_req_priv_ctx *pctx = crypto_ccm_reqctx(req);
	struct crypto_aead *aead = crypto_aead_reqtfm(req);

	pctx->flags = 0;
	if (!err)
		err = ccm_verify(req, req->cryptlen - crypto_aead_authsize(aead));
	crypto_request_complete(&req->base, err);
}

int crypto_ccm_decrypt(struct aead_request *req)
{
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	auto *ctx = static_cast<struct crypto_ccm_ctx *>(crypto_aead_ctx(aead));
	struct crypto_ccm_req_priv_ctx *pctx = crypto_ccm_reqctx(req);
	struct skcipher_request *skreq = &pctx->skreq;
	struct scatterlist *dst;
	unsigned int authsize = crypto_aead_authsize(aead);
	unsigned int cryptlen = req->cryptlen;
	u8 *authtag = pctx->auth_tag;
	u8 *iv = pctx->idata;
	int err;

	if (cryptlen < authsize)
		return -EINVAL;
	cryptlen -= authsize;

	err = crypto_ccm_init_crypt(req, authtag);
	if (err)
		return err;

	scatterwalk_map_and_copy(authtag, sg_next(pctx->src), cryptlen, authsize, 0);

	dst = pctx->src;
	if (req->src != req->dst)
		dst = pctx->dst;

	memcpy(iv, req->iv, 16);

	skcipher_request_set_tfm(skreq, ctx->ctr);
	skcipher_request_set_callback(skreq, pctx->flags, crypto_ccm_decrypt_done, req);
	skcipher_request_set_crypt(skreq, pctx->src, dst, cryptlen + 16, iv);
	err = crypto_skcipher_decrypt(skreq);
	if (err)
		return err;

	return ccm_verify(req, cryptlen);
}

int crypto_ccm_init_tfm(struct crypto_aead *tfm)
{
	struct crypto_instance *inst = crypto_tfm_alg_instance(crypto_aead_tfm(tfm));
	auto *ictx = static_cast<struct ccm_instance_ctx *>(crypto_instance_ctx(inst));
	auto *ctx = static_cast<struct crypto_ccm_ctx *>(crypto_aead_ctx(tfm));
	struct crypto_ahash *mac;
	struct crypto_skcipher *ctr;
	unsigned long align;

	mac = static_cast<struct crypto_ahash *>(crypto_spawn_tfm2(&ictx->mac.base));
	if (IS_ERR(mac))
		return PTR_ERR(mac);

	ctr = static_cast<struct crypto_skcipher *>(crypto_spawn_tfm2(&ictx->ctr.base));
	if (IS_ERR(ctr)) {
		crypto_free_ahash(mac);
		return PTR_ERR(ctr);
	}

	ctx->mac = mac;
	ctx->ctr = ctr;

	align = crypto_aead_alignmask(tfm) & ~7UL;
	tfm->reqsize = (unsigned int)(align + sizeof(struct crypto_ccm_req_priv_ctx) +
				      max(crypto_ahash_reqsize(mac), crypto_skcipher_reqsize(ctr)));
	return 0;
}

void crypto_ccm_exit_tfm(struct crypto_aead *tfm)
{
	auto *ctx = static_cast<struct crypto_ccm_ctx *>(crypto_aead_ctx(tfm));

	crypto_free_ahash(ctx->mac);
	crypto_free_skcipher(ctx->ctr);
}

void crypto_ccm_free(struct aead_instance *inst)
{
	auto *ctx = static_cast<struct ccm_instance_ctx *>(aead_instance_ctx(inst));

	crypto_drop_spawn(&ctx->ctr.base);
	crypto_drop_spawn(&ctx->mac.base);
	kfree(inst);
}

int crypto_ccm_create_common(struct crypto_template *tmpl, struct rtattr **tb, const char *ctr_name,
			     const char *mac_name)
{
	struct aead_instance *inst;
	struct ccm_instance_ctx *ictx;
	struct skcipher_alg *ctr;
	struct hash_alg_common *mac;
	u32 mask;
	int err;

	err = crypto_check_attr_type(tb, CRA_TYPE_AEAD, &mask);
	if (err)
		return err;

	inst = static_cast<struct aead_instance *>(kzalloc(sizeof(*inst) + sizeof(*ictx), GFP_KERNEL));
	if (!inst)
		return -ENOMEM;
	ictx = static_cast<struct ccm_instance_ctx *>(aead_instance_ctx(inst));

	/* Only a synchronous MAC: its steps run inside the request. */
	err = crypto_grab_ahash(&ictx->mac, aead_crypto_instance(inst), mac_name, 0, mask | CRA_F_ASYNC);
	if (err)
		goto err_free_inst;
	mac = __crypto_hash_alg_common(ictx->mac.base.alg);

	err = -EINVAL;
	if (strncmp(mac->base.cra_name, "cbcmac(", 7) != 0 || mac->digestsize != 16)
		goto err_free_inst;

	err = crypto_grab_skcipher(&ictx->ctr, aead_crypto_instance(inst), ctr_name, 0, mask);
	if (err)
		goto err_free_inst;
	ctr = container_of(ictx->ctr.base.alg, struct skcipher_alg, base);

	/* The counter mode and the MAC must run the same block cipher. */
	err = -EINVAL;
	if (strncmp(ctr->base.cra_name, "ctr(", 4) != 0 || ctr->ivsize != 16 || ctr->base.cra_blocksize != 1)
		goto err_free_inst;
	if (strcmp(ctr->base.cra_name + 4, mac->base.cra_name + 7) != 0)
		goto err_free_inst;

	err = -ENAMETOOLONG;
	if (snprintf(inst->alg.base.cra_name, CRYPTO_MAX_ALG_NAME, "ccm(%s", ctr->base.cra_name + 4) >=
	    CRYPTO_MAX_ALG_NAME)
		goto err_free_inst;
	if (snprintf(inst->alg.base.cra_driver_name, CRYPTO_MAX_ALG_NAME, "ccm_base(%s,%s)",
		     ctr->base.cra_driver_name, mac->base.cra_driver_name) >= CRYPTO_MAX_ALG_NAME)
		goto err_free_inst;

	inst->alg.base.cra_priority = (ctr->base.cra_priority + mac->base.cra_priority) / 2;
	inst->alg.base.cra_blocksize = 1;
	inst->alg.base.cra_alignmask = mac->base.cra_alignmask | ctr->base.cra_alignmask;
	inst->alg.ivsize = 16;
	inst->alg.chunksize = ctr->chunksize;
	inst->alg.maxauthsize = 16;
	inst->alg.base.cra_ctxsize = sizeof(struct crypto_ccm_ctx);
	inst->alg.init = crypto_ccm_init_tfm;
	inst->alg.exit = crypto_ccm_exit_tfm;
	inst->alg.setkey = crypto_ccm_setkey;
	inst->alg.setauthsize = crypto_ccm_setauthsize;
	inst->alg.encrypt = crypto_ccm_encrypt;
	inst->alg.decrypt = crypto_ccm_decrypt;
	inst->free = crypto_ccm_free;

	err = aead_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;

err_free_inst:
	crypto_ccm_free(inst);
	return err;
}

int crypto_ccm_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	const char *cipher_name;
	char ctr_name[CRYPTO_MAX_ALG_NAME];
	char mac_name[CRYPTO_MAX_ALG_NAME];

	cipher_name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(cipher_name))
		return PTR_ERR(cipher_name);

	if (snprintf(ctr_name, CRYPTO_MAX_ALG_NAME, "ctr(%s)", cipher_name) >= CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	if (snprintf(mac_name, CRYPTO_MAX_ALG_NAME, "cbcmac(%s)", cipher_name) >= CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	return crypto_ccm_create_common(tmpl, tb, ctr_name, mac_name);
}

int crypto_ccm_base_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	const char *ctr_name;
	const char *mac_name;

	ctr_name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(ctr_name))
		return PTR_ERR(ctr_name);
	mac_name = crypto_attr_alg_name(tb[2]);
	if (IS_ERR(mac_name))
		return PTR_ERR(mac_name);
	return crypto_ccm_create_common(tmpl, tb, ctr_name, mac_name);
}

/* The counter block, then the ESP header copy, behind the inner request. */
u8 *rfc4309_iv(struct aead_request *req)
{
	auto *rctx = static_cast<struct crypto_rfc4309_req_ctx *>(aead_request_ctx(req));
	auto *ctx = static_cast<struct crypto_rfc4309_ctx *>(crypto_aead_ctx(crypto_aead_reqtfm(req)));
	struct crypto_aead *child = ctx->child;
	u8 *p = reinterpret_cast<u8 *>(rctx + 1) + crypto_aead_reqsize(child);

	return PTR_ALIGN(p, crypto_aead_alignmask(child) + 1);
}

struct aead_request *crypto_rfc4309_crypt(struct aead_request *req)
{
	auto *rctx = static_cast<struct crypto_rfc4309_req_ctx *>(aead_request_ctx(req));
	struct aead_request *subreq = &rctx->subreq;
	struct crypto_aead *aead = crypto_aead_reqtfm(req);
	auto *ctx = static_cast<struct crypto_rfc4309_ctx *>(crypto_aead_ctx(aead));
	struct crypto_aead *child = ctx->child;
	struct scatterlist *sg;
	u8 *iv = rfc4309_iv(req);

	/* L' = 3: a 4-byte length field. */
	iv[0] = 3;
	memcpy(iv + 1, ctx->nonce, 3);
	memcpy(iv + 4, req->iv, 8);

	scatterwalk_map_and_copy(iv + 16, req->src, 0, req->assoclen - 8, 0);

	sg_init_table(rctx->src, 3);
	sg_set_buf(rctx->src, iv + 16, req->assoclen - 8);
	sg = scatterwalk_ffwd(rctx->src + 1, req->src, req->assoclen);
	if (sg != rctx->src + 1)
		sg_chain(rctx->src, 2, sg);

	if (req->src != req->dst) {
		sg_init_table(rctx->dst, 3);
		sg_set_buf(rctx->dst, iv + 16, req->assoclen - 8);
		sg = scatterwalk_ffwd(rctx->dst + 1, req->dst, req->assoclen);
		if (sg != rctx->dst + 1)
			sg_chain(rctx->dst, 2, sg);
	}

	aead_request_set_tfm(subreq, child);
	aead_request_set_callback(subreq, req->base.flags, req->base.complete, req->base.data);
	aead_request_set_crypt(subreq, rctx->src, req->src == req->dst ? rctx->src : rctx->dst, req->cryptlen,
			       iv);
	aead_request_set_ad(subreq, req->assoclen - 8);
	return subreq;
}

bool rfc4309_assoclen_ok(unsigned int assoclen)
{
	return assoclen == 16 || assoclen == 20;
}

int crypto_rfc4309_encrypt(struct aead_request *req)
{
	if (!rfc4309_assoclen_ok(req->assoclen))
		return -EINVAL;
	return crypto_aead_encrypt(crypto_rfc4309_crypt(req));
}

int crypto_rfc4309_decrypt(struct aead_request *req)
{
	if (!rfc4309_assoclen_ok(req->assoclen))
		return -EINVAL;
	return crypto_aead_decrypt(crypto_rfc4309_crypt(req));
}

int crypto_rfc4309_setkey(struct crypto_aead *parent, const u8 *key, unsigned int keylen)
{
	auto *ctx = static_cast<struct crypto_rfc4309_ctx *>(crypto_aead_ctx(parent));
	struct crypto_aead *child = ctx->child;

	if (keylen < 3)
		return -EINVAL;
	keylen -= 3;
	memcpy(ctx->nonce, key + keylen, 3);

	crypto_tfm_clear_flags(crypto_aead_tfm(child), CRT_F_REQ_MASK);
	crypto_tfm_set_flags(crypto_aead_tfm(child), crypto_aead_get_flags(parent) & CRT_F_REQ_MASK);
	return crypto_aead_setkey(child, key, keylen);
}

int crypto_rfc4309_setauthsize(struct crypto_aead *parent, unsigned int authsize)
{
	auto *ctx = static_cast<struct crypto_rfc4309_ctx *>(crypto_aead_ctx(parent));

	switch (authsize) {
	case 8:
	case 12:
	case 16:
		break;
	default:
		return -EINVAL;
	}
	return crypto_aead_setauthsize(ctx->child, authsize);
}

int crypto_rfc4309_init_tfm(struct crypto_aead *tfm)
{
	struct crypto_instance *inst = crypto_tfm_alg_instance(crypto_aead_tfm(tfm));
	auto *spawn = static_cast<struct crypto_aead_spawn *>(crypto_instance_ctx(inst));
	auto *ctx = static_cast<struct crypto_rfc4309_ctx *>(crypto_aead_ctx(tfm));
	struct crypto_aead *aead;
	unsigned long align;

	aead = static_cast<struct crypto_aead *>(crypto_spawn_tfm2(&spawn->base));
	if (IS_ERR(aead))
		return PTR_ERR(aead);
	ctx->child = aead;

	align = crypto_aead_alignmask(aead) & ~7UL;
	tfm->reqsize = (unsigned int)(sizeof(struct crypto_rfc4309_req_ctx) +
				      ALIGN(crypto_aead_reqsize(aead), 8u) + align + 32);
	return 0;
}

void crypto_rfc4309_exit_tfm(struct crypto_aead *tfm)
{
	crypto_free_aead(static_cast<struct crypto_rfc4309_ctx *>(crypto_aead_ctx(tfm))->child);
}

void crypto_rfc4309_free(struct aead_instance *inst)
{
	crypto_drop_spawn(&static_cast<struct crypto_aead_spawn *>(aead_instance_ctx(inst))->base);
	kfree(inst);
}

int crypto_rfc4309_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct aead_instance *inst;
	/* Only CCM-shaped AEADs fit: the full 16-byte counter block as IV. */
	int err = aead_wrapper_instance(tmpl, tb, 16, &inst);

	if (err)
		return err;
	inst->alg.base.cra_ctxsize = sizeof(struct crypto_rfc4309_ctx);
	inst->alg.init = crypto_rfc4309_init_tfm;
	inst->alg.exit = crypto_rfc4309_exit_tfm;
	inst->alg.setkey = crypto_rfc4309_setkey;
	inst->alg.setauthsize = crypto_rfc4309_setauthsize;
	inst->alg.encrypt = crypto_rfc4309_encrypt;
	inst->alg.decrypt = crypto_rfc4309_decrypt;
	inst->free = crypto_rfc4309_free;

	err = aead_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as a non-approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;

err_free_inst:
	crypto_rfc4309_free(inst);
	return err;
}

struct crypto_cipher *cbcmac_child(struct crypto_shash *tfm)
{
	return static_cast<struct cbcmac_tfm_ctx *>(crypto_shash_ctx(tfm))->child;
}

u8 *cbcmac_dg(struct shash_desc *pdesc)
{
	auto *ctx = static_cast<struct cbcmac_desc_ctx *>(shash_desc_ctx(pdesc));
	unsigned long alignmask = crypto_tfm_alg_alignmask(crypto_cipher_tfm(cbcmac_child(pdesc->tfm)));

	/* The running value is where the cipher can work on it in place. */
	return reinterpret_cast<u8 *>(ALIGN((unsigned long)ctx->dg, alignmask + 1));
}

int crypto_cbcmac_digest_setkey(struct crypto_shash *parent, const u8 *inkey, unsigned int keylen)
{
	return crypto_cipher_setkey(cbcmac_child(parent), inkey, keylen);
}

int crypto_cbcmac_digest_init(struct shash_desc *pdesc)
{
	auto *ctx = static_cast<struct cbcmac_desc_ctx *>(shash_desc_ctx(pdesc));

	ctx->len = 0;
	memset(cbcmac_dg(pdesc), 0, crypto_shash_digestsize(pdesc->tfm));
	return 0;
}

int crypto_cbcmac_digest_update(struct shash_desc *pdesc, const u8 *p, unsigned int len)
{
	struct crypto_cipher *tfm = cbcmac_child(pdesc->tfm);
	auto *ctx = static_cast<struct cbcmac_desc_ctx *>(shash_desc_ctx(pdesc));
	unsigned int bs = crypto_shash_digestsize(pdesc->tfm);
	u8 *dg = cbcmac_dg(pdesc);

	while (len > 0) {
		unsigned int l = min(len, bs - ctx->len);

		xor_into(dg + ctx->len, p, l);
		ctx->len += l;
		len -= l;
		p += l;
		if (ctx->len == bs) {
			crypto_cipher_encrypt_one(tfm, dg, dg);
			ctx->len = 0;
		}
	}
	return 0;
}

int crypto_cbcmac_digest_final(struct shash_desc *pdesc, u8 *out)
{
	struct crypto_cipher *tfm = cbcmac_child(pdesc->tfm);
	auto *ctx = static_cast<struct cbcmac_desc_ctx *>(shash_desc_ctx(pdesc));
	unsigned int bs = crypto_shash_digestsize(pdesc->tfm);
	u8 *dg = cbcmac_dg(pdesc);

	/* A partial last block counts as zero-padded. */
	if (ctx->len)
		crypto_cipher_encrypt_one(tfm, dg, dg);
	memcpy(out, dg, bs);
	return 0;
}

int cbcmac_init_tfm(struct crypto_shash *tfm)
{
	struct shash_instance *inst = shash_alg_instance(tfm);
	struct crypto_cipher *cipher =
		crypto_spawn_cipher(static_cast<struct crypto_cipher_spawn *>(shash_instance_ctx(inst)));

	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	static_cast<struct cbcmac_tfm_ctx *>(crypto_shash_ctx(tfm))->child = cipher;
	return 0;
}

void cbcmac_exit_tfm(struct crypto_shash *tfm)
{
	crypto_free_cipher(cbcmac_child(tfm));
}

int cbcmac_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct shash_instance *inst;
	struct crypto_cipher_spawn *spawn;
	struct crypto_alg *alg;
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

	err = crypto_inst_setname(shash_crypto_instance(inst), tmpl->name, alg);
	if (err)
		goto err_free_inst;

	inst->alg.base.cra_priority = alg->cra_priority;
	inst->alg.base.cra_blocksize = 1;
	inst->alg.digestsize = alg->cra_blocksize;
	inst->alg.descsize = (unsigned int)(sizeof(struct cbcmac_desc_ctx) + (alg->cra_alignmask & ~7UL) +
					    alg->cra_blocksize);
	inst->alg.base.cra_ctxsize = sizeof(struct cbcmac_tfm_ctx);
	inst->alg.init_tfm = cbcmac_init_tfm;
	inst->alg.exit_tfm = cbcmac_exit_tfm;
	inst->alg.init = crypto_cbcmac_digest_init;
	inst->alg.update = crypto_cbcmac_digest_update;
	inst->alg.final = crypto_cbcmac_digest_final;
	inst->alg.setkey = crypto_cbcmac_digest_setkey;

	err = shash_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) outside of ccm is registered as a non-approved service\n",
			  inst->alg.base.cra_driver_name, inst->alg.base.cra_name);
	return 0;

err_free_inst:
	inst->free(inst);
	return err;
}

constinit struct crypto_template crypto_ccm_tmpls[4] = {
	{
		.create = cbcmac_create,
		.name = "cbcmac",
	},
	{
		.create = crypto_ccm_base_create,
		.name = "ccm_base",
	},
	{
		.create = crypto_ccm_create,
		.name = "ccm",
	},
	{
		.create = crypto_rfc4309_create,
		.name = "rfc4309",
	},
};

} // namespace

int crypto_ccm_module_init(void)
{
	return crypto_register_templates(crypto_ccm_tmpls, ARRAY_SIZE(crypto_ccm_tmpls));
}

void crypto_ccm_module_exit(void)
{
	crypto_unregister_templates(crypto_ccm_tmpls, ARRAY_SIZE(crypto_ccm_tmpls));
}
