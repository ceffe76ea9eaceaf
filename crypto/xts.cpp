/*
 * The "xts" template: the XTS tweakable block mode with ciphertext
 * stealing, built from an ECB skcipher of 16-byte blocks (the data key)
 * and a single-block cipher of the same algorithm (the tweak key). The
 * tweak passes before and after the ECB pass recompute the tweak sequence
 * from its start instead of storing it.
 */
#include <crypto/algapi.h>
#include <crypto/b128ops.h>
#include <crypto/fips_algs.h>
#include <crypto/gf128mul.h>
#include <crypto/scatterwalk.h>
#include <crypto/skcipher.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#define XTS_BLOCK_SIZE 16

namespace {

struct xts_tfm_ctx {
	struct crypto_skcipher *child;
	struct crypto_cipher *tweak;
};

struct xts_instance_ctx {
	struct crypto_skcipher_spawn spawn;
	char name[CRYPTO_MAX_ALG_NAME];	/* the bare cipher name, for the tweak cipher */
};

struct xts_request_ctx {
	le128 t;
	struct scatterlist *tail;
	struct scatterlist sg[2];
	struct skcipher_request subreq;
};

struct xts_request_ctx *rctx_of(struct skcipher_request *req)
{
	return static_cast<struct xts_request_ctx *>(skcipher_request_ctx(req));
}

struct xts_tfm_ctx *ctx_of(struct crypto_skcipher *tfm)
{
	return static_cast<struct xts_tfm_ctx *>(crypto_skcipher_ctx(tfm));
}

struct skcipher_alg *spawn_alg(struct crypto_skcipher_spawn *spawn)
{
	return container_of(spawn->base.alg, struct skcipher_alg, base);
}

int xts_setkey(struct crypto_skcipher *parent, const u8 *key, unsigned int keylen)
{
	struct xts_tfm_ctx *ctx = ctx_of(parent);
	u32 flags = crypto_skcipher_get_flags(parent);
	int err;

	/* Equal halves defeat the mode; refused in FIPS mode or when weak keys are forbidden. */
	if ((keylen % 2) || ((fips_enabled || (flags & CRT_F_REQ_FORBID_WEAK_KEYS)) &&
			     !crypto_memneq(key, key + keylen / 2, keylen / 2))) {
		pr_err("XTS verify duplicate key test failed\n");
		return -EINVAL;
	}
	keylen /= 2;

	struct crypto_tfm *tweak = crypto_cipher_tfm(ctx->tweak);
	crypto_tfm_clear_flags(tweak, CRT_F_REQ_MASK);
	crypto_tfm_set_flags(tweak, flags & CRT_F_REQ_MASK);
	err = crypto_cipher_setkey(ctx->tweak, key + keylen, keylen);
	if (err)
		return err;

	crypto_skcipher_clear_flags(ctx->child, CRT_F_REQ_MASK);
	crypto_skcipher_set_flags(ctx->child, flags & CRT_F_REQ_MASK);
	return crypto_skcipher_setkey(ctx->child, key, keylen);
}

/*
 * One tweak pass: destination = source XOR T over every whole block. With
 * a partial tail the last whole block is treated apart (decryption needs
 * the tweak after it first) and the pass ends there.
 */
int xts_xor_tweak(struct skcipher_request *req, bool second_pass, bool enc)
{
	struct xts_request_ctx *rctx = rctx_of(req);
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	const bool cts = req->cryptlen % XTS_BLOCK_SIZE;
	const unsigned int bs = XTS_BLOCK_SIZE;
	struct skcipher_walk w;
	le128 t = rctx->t;
	int err;

	if (second_pass) {
		req = &rctx->subreq;
		/* The walk runs over the sub-request with this transform's sizes. */
		skcipher_request_set_tfm(req, tfm);
	}
	err = skcipher_walk_virt(&w, req, false);

	while (w.nbytes) {
		unsigned int avail = w.nbytes;
		le128 *wsrc = static_cast<le128 *>(w.src.virt.addr);
		le128 *wdst = static_cast<le128 *>(w.dst.virt.addr);

		do {
			if (cts && w.total - w.nbytes + avail < 2 * XTS_BLOCK_SIZE) {
				if (!enc) {
					if (second_pass)
						rctx->t = t;
					gf128mul_x_ble(&t, &t);
				}
				le128_xor(wdst, &t, wsrc);
				if (enc && second_pass)
					gf128mul_x_ble(&rctx->t, &t);
				skcipher_walk_done(&w, avail - bs);
				return 0;
			}
			le128_xor(wdst++, &t, wsrc++);
			gf128mul_x_ble(&t, &t);
		} while ((avail -= bs) >= bs);
		err = skcipher_walk_done(&w, avail);
	}
	return err;
}

void xts_cts_done(struct crypto_async_request *areq, int err)
{
	struct skcipher_request *req = static_cast<struct skcipher_request *>(areq->data);

	if (!err) {
		struct xts_request_ctx *rctx = rctx_of(req);
		le128 b;

		scatterwalk_map_and_copy(&b, rctx->tail, 0, XTS_BLOCK_SIZE, 0);
		le128_xor(&b, &rctx->t, &b);
		scatterwalk_map_and_copy(&b, rctx->tail, 0, XTS_BLOCK_SIZE, 1);
	}
	crypto_request_complete(&req->base, err);
}

/* Ciphertext stealing over the last whole block and the partial tail. */
int xts_cts_final(struct skcipher_request *req, int (*crypt)(struct skcipher_request *req))
{
	struct xts_tfm_ctx *ctx = ctx_of(crypto_skcipher_reqtfm(req));
	int offset = req->cryptlen & ~(XTS_BLOCK_SIZE - 1);
	struct xts_request_ctx *rctx = rctx_of(req);
	struct skcipher_request *subreq = &rctx->subreq;
	int tail = req->cryptlen % XTS_BLOCK_SIZE;
	le128 b[2];
	int err;

	rctx->tail = scatterwalk_ffwd(rctx->sg, req->dst, offset - XTS_BLOCK_SIZE);

	scatterwalk_map_and_copy(b, rctx->tail, 0, XTS_BLOCK_SIZE, 0);
	b[1] = b[0];
	scatterwalk_map_and_copy(b, req->src, offset, tail, 0);
	le128_xor(b, &rctx->t, b);
	scatterwalk_map_and_copy(b, rctx->tail, 0, XTS_BLOCK_SIZE + tail, 1);

	skcipher_request_set_tfm(subreq, ctx->child);
	skcipher_request_set_callback(subreq, req->base.flags, xts_cts_done, req);
	skcipher_request_set_crypt(subreq, rctx->tail, rctx->tail, XTS_BLOCK_SIZE, nullptr);

	err = crypt(subreq);
	if (err)
		return err;

	scatterwalk_map_and_copy(b, rctx->tail, 0, XTS_BLOCK_SIZE, 0);
	le128_xor(b, &rctx->t, b);
	scatterwalk_map_and_copy(b, rctx->tail, 0, XTS_BLOCK_SIZE, 1);
	memzero_explicit(b, sizeof(b));
	return 0;
}

/* The rest of a request after the ECB pass, from a callback or directly. */
int xts_finish(struct skcipher_request *req, bool enc)
{
	int err = xts_xor_tweak(req, true, enc);

	if (!err && (req->cryptlen % XTS_BLOCK_SIZE))
		err = xts_cts_final(req, enc ? crypto_skcipher_encrypt : crypto_skcipher_decrypt);
	return err;
}

void xts_done(struct crypto_async_request *areq, int err, bool enc)
{
	struct skcipher_request *req = static_cast<struct skcipher_request *>(areq->data);

	if (!err) {
		rctx_of(req)->subreq.base.flags &= CRT_F_REQ_MAY_BACKLOG;
		err = xts_finish(req, enc);
		if (err == -EINPROGRESS || err == -EBUSY)
			return;
	}
	crypto_request_complete(&req->base, err);
}

void xts_encrypt_done(struct crypto_async_request *areq, int err)
{
	xts_done(areq, err, true);
}

void xts_decrypt_done(struct crypto_async_request *areq, int err)
{
	xts_done(areq, err, false);
}

int xts_init_crypt(struct skcipher_request *req, crypto_completion_t done_fn)
{
	struct xts_tfm_ctx *ctx = ctx_of(crypto_skcipher_reqtfm(req));
	struct skcipher_request *subreq = &rctx_of(req)->subreq;

	if (req->cryptlen < XTS_BLOCK_SIZE)
		return -EINVAL;

	skcipher_request_set_tfm(subreq, ctx->child);
	skcipher_request_set_callback(subreq, req->base.flags, done_fn, req);
	skcipher_request_set_crypt(subreq, req->dst, req->dst, req->cryptlen & ~(XTS_BLOCK_SIZE - 1), nullptr);

	/* T = E_Key2(IV). */
	crypto_cipher_encrypt_one(ctx->tweak, reinterpret_cast<u8 *>(&rctx_of(req)->t), req->iv);
	return 0;
}

int xts_crypt(struct skcipher_request *req, bool enc)
{
	struct skcipher_request *subreq = &rctx_of(req)->subreq;
	int err = xts_init_crypt(req, enc ? xts_encrypt_done : xts_decrypt_done);

	if (!err)
		err = xts_xor_tweak(req, false, enc);
	if (!err)
		err = enc ? crypto_skcipher_encrypt(subreq) : crypto_skcipher_decrypt(subreq);
	if (err)
		return err;
	return xts_finish(req, enc);
}

int xts_encrypt(struct skcipher_request *req)
{
	return xts_crypt(req, true);
}

int xts_decrypt(struct skcipher_request *req)
{
	return xts_crypt(req, false);
}

int xts_init_tfm(struct crypto_skcipher *tfm)
{
	struct skcipher_instance *inst = skcipher_alg_instance(tfm);
	struct xts_instance_ctx *ictx = static_cast<struct xts_instance_ctx *>(skcipher_instance_ctx(inst));
	struct xts_tfm_ctx *ctx = ctx_of(tfm);
	struct crypto_skcipher *child;
	struct crypto_cipher *tweak;

	child = static_cast<struct crypto_skcipher *>(crypto_spawn_tfm2(&ictx->spawn.base));
	if (IS_ERR(child))
		return PTR_ERR(child);
	ctx->child = child;

	tweak = crypto_alloc_cipher(ictx->name, 0, 0);
	if (IS_ERR(tweak)) {
		crypto_free_skcipher(ctx->child);
		return PTR_ERR(tweak);
	}
	ctx->tweak = tweak;
	tfm->reqsize = crypto_skcipher_reqsize(child) + sizeof(struct xts_request_ctx);
	return 0;
}

void xts_exit_tfm(struct crypto_skcipher *tfm)
{
	struct xts_tfm_ctx *ctx = ctx_of(tfm);

	crypto_free_skcipher(ctx->child);
	crypto_free_cipher(ctx->tweak);
}

void xts_free_instance(struct skcipher_instance *inst)
{
	struct xts_instance_ctx *ictx = static_cast<struct xts_instance_ctx *>(skcipher_instance_ctx(inst));

	crypto_drop_spawn(&ictx->spawn.base);
	kfree(inst);
}

int xts_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct skcipher_instance *inst;
	struct xts_instance_ctx *ctx;
	struct skcipher_alg *alg;
	const char *cipher_name;
	size_t len;
	u32 mask;
	int err;

	err = crypto_check_attr_type(tb, CRA_TYPE_SKCIPHER, &mask);
	if (err)
		return err;
	cipher_name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(cipher_name))
		return PTR_ERR(cipher_name);

	inst = static_cast<struct skcipher_instance *>(kzalloc(sizeof(*inst) + sizeof(*ctx), GFP_KERNEL));
	if (!inst)
		return -ENOMEM;
	ctx = static_cast<struct xts_instance_ctx *>(skcipher_instance_ctx(inst));

	err = crypto_grab_skcipher(&ctx->spawn, skcipher_crypto_instance(inst), cipher_name, 0, mask);
	if (err == -ENOENT) {
		err = -ENAMETOOLONG;
		if (snprintf(ctx->name, CRYPTO_MAX_ALG_NAME, "ecb(%s)", cipher_name) >= CRYPTO_MAX_ALG_NAME)
			goto err_free_inst;
		err = crypto_grab_skcipher(&ctx->spawn, skcipher_crypto_instance(inst), ctx->name, 0, mask);
	}
	if (err)
		goto err_free_inst;

	alg = spawn_alg(&ctx->spawn);

	err = -EINVAL;
	if (alg->base.cra_blocksize != XTS_BLOCK_SIZE || alg->ivsize)
		goto err_free_inst;

	err = crypto_inst_setname(skcipher_crypto_instance(inst), "xts", &alg->base);
	if (err)
		goto err_free_inst;

	/* The inner name must read "ecb(" name ")"; the bare name keys the tweak cipher. */
	err = -EINVAL;
	cipher_name = alg->base.cra_name;
	if (strncmp(cipher_name, "ecb(", 4))
		goto err_free_inst;
	len = strlen(cipher_name + 4);
	if (len < 2 || len >= sizeof(ctx->name) || cipher_name[4 + len - 1] != ')')
		goto err_free_inst;
	memcpy(ctx->name, cipher_name + 4, len - 1);
	ctx->name[len - 1] = 0;
	if (snprintf(inst->alg.base.cra_name, CRYPTO_MAX_ALG_NAME, "xts(%s)", ctx->name) >= CRYPTO_MAX_ALG_NAME) {
		err = -ENAMETOOLONG;
		goto err_free_inst;
	}

	inst->alg.base.cra_priority = alg->base.cra_priority;
	inst->alg.base.cra_blocksize = XTS_BLOCK_SIZE;
	inst->alg.base.cra_alignmask = alg->base.cra_alignmask | (__alignof__(u64) - 1);
	inst->alg.ivsize = XTS_BLOCK_SIZE;
	inst->alg.min_keysize = alg->min_keysize * 2;
	inst->alg.max_keysize = alg->max_keysize * 2;
	inst->alg.base.cra_ctxsize = sizeof(struct xts_tfm_ctx);
	inst->alg.init = xts_init_tfm;
	inst->alg.exit = xts_exit_tfm;
	inst->alg.setkey = xts_setkey;
	inst->alg.encrypt = xts_encrypt;
	inst->alg.decrypt = xts_decrypt;
	inst->free = xts_free_instance;

	err = skcipher_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;

err_free_inst:
	xts_free_instance(inst);
	return err;
}

constinit struct crypto_template xts_tmpl = {
	.create = xts_create,
	.name = "xts",
};

} // namespace

int xts_module_init(void)
{
	return crypto_register_template(&xts_tmpl);
}

void xts_module_exit(void)
{
	crypto_unregister_template(&xts_tmpl);
}
