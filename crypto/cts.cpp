/*
 * The "cts" template: CBC with ciphertext stealing, the last two blocks
 * always swapped (CBC-CS3). Any message of at least one block is handled
 * without padding: the CBC child runs over all whole blocks but the last
 * (possibly short) one, then once more over the next-to-last block.
 */
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <crypto/scatterwalk.h>
#include <crypto/skcipher.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

struct crypto_cts_ctx {
	struct crypto_skcipher *child;
};

struct crypto_cts_reqctx {
	struct scatterlist sg[2];
	u32 offset;
	struct skcipher_request subreq;
};

struct crypto_cts_reqctx *rctx_of(struct skcipher_request *req)
{
	return static_cast<struct crypto_cts_reqctx *>(skcipher_request_ctx(req));
}

struct crypto_cts_ctx *ctx_of(struct crypto_skcipher *tfm)
{
	return static_cast<struct crypto_cts_ctx *>(crypto_skcipher_ctx(tfm));
}

/* The block-size scratch area behind the child's request context. */
u8 *crypto_cts_reqctx_space(struct skcipher_request *req)
{
	struct crypto_cts_reqctx *rctx = rctx_of(req);
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	struct crypto_skcipher *child = ctx_of(tfm)->child;
	u8 *p = reinterpret_cast<u8 *>(rctx + 1) + crypto_skcipher_reqsize(child);

	return PTR_ALIGN(p, crypto_skcipher_alignmask(tfm) + 1);
}

int crypto_cts_setkey(struct crypto_skcipher *parent, const u8 *key, unsigned int keylen)
{
	struct crypto_skcipher *child = ctx_of(parent)->child;

	crypto_skcipher_clear_flags(child, CRT_F_REQ_MASK);
	crypto_skcipher_set_flags(child, crypto_skcipher_get_flags(parent) & CRT_F_REQ_MASK);
	return crypto_skcipher_setkey(child, key, keylen);
}

void cts_cbc_crypt_done(struct crypto_async_request *areq, int err)
{
	struct skcipher_request *req = static_cast<struct skcipher_request *>(areq->data);

	if (err == -EINPROGRESS)
		return;
	crypto_request_complete(&req->base, err);
}

int cts_cbc_encrypt(struct skcipher_request *req)
{
	struct crypto_cts_reqctx *rctx = rctx_of(req);
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	struct skcipher_request *subreq = &rctx->subreq;
	unsigned int bs = crypto_skcipher_blocksize(tfm);
	unsigned int offset = rctx->offset;
	unsigned int lastn = req->cryptlen - offset;
	struct scatterlist *sg;
	u8 d[32];

	sg = scatterwalk_ffwd(rctx->sg, req->dst, offset - bs);
	scatterwalk_map_and_copy(d + bs, sg, 0, bs, 0);

	memset(d, 0, bs);
	scatterwalk_map_and_copy(d, req->src, offset, lastn, 0);

	scatterwalk_map_and_copy(d, sg, 0, bs + lastn, 1);
	memzero_explicit(d, sizeof(d));

	skcipher_request_set_callback(subreq, req->base.flags & CRT_F_REQ_MAY_BACKLOG, cts_cbc_crypt_done, req);
	skcipher_request_set_crypt(subreq, sg, sg, bs, req->iv);
	return crypto_skcipher_encrypt(subreq);
}

int cts_cbc_decrypt(struct skcipher_request *req)
{
	struct crypto_cts_reqctx *rctx = rctx_of(req);
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	struct skcipher_request *subreq = &rctx->subreq;
	unsigned int bs = crypto_skcipher_blocksize(tfm);
	unsigned int offset = rctx->offset;
	unsigned int lastn = req->cryptlen - offset;
	u8 *space = crypto_cts_reqctx_space(req);
	struct scatterlist *sg;
	u8 d[32];

	sg = scatterwalk_ffwd(rctx->sg, req->dst, offset - bs);

	/* Dn: the raw block decryption of the next-to-last ciphertext block. */
	scatterwalk_map_and_copy(d + bs, sg, 0, bs, 0);
	crypto_xor(d + bs, space, bs);
	memset(d, 0, bs);
	scatterwalk_map_and_copy(d, req->src, offset, lastn, 0);
	crypto_xor(d + bs, d, lastn);
	memcpy(d + lastn, d + bs + lastn, bs - lastn);

	scatterwalk_map_and_copy(d, sg, 0, bs + lastn, 1);
	memzero_explicit(d, sizeof(d));

	skcipher_request_set_callback(subreq, req->base.flags & CRT_F_REQ_MAY_BACKLOG, cts_cbc_crypt_done, req);
	skcipher_request_set_crypt(subreq, sg, sg, bs, space);
	return crypto_skcipher_decrypt(subreq);
}

void crypto_cts_done(struct crypto_async_request *areq, int err, bool enc)
{
	struct skcipher_request *req = static_cast<struct skcipher_request *>(areq->data);

	if (err)
		goto out;
	err = enc ? cts_cbc_encrypt(req) : cts_cbc_decrypt(req);
	if (err == -EINPROGRESS || err == -EBUSY)
		return;
out:
	crypto_request_complete(&req->base, err);
}

void crypto_cts_encrypt_done(struct crypto_async_request *areq, int err)
{
	crypto_cts_done(areq, err, true);
}

void crypto_cts_decrypt_done(struct crypto_async_request *areq, int err)
{
	crypto_cts_done(areq, err, false);
}

int crypto_cts_encrypt(struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	struct crypto_cts_reqctx *rctx = rctx_of(req);
	struct skcipher_request *subreq = &rctx->subreq;
	unsigned int bs = crypto_skcipher_blocksize(tfm);
	unsigned int nbytes = req->cryptlen;
	unsigned int offset;

	skcipher_request_set_tfm(subreq, ctx_of(tfm)->child);
	if (nbytes < bs)
		return -EINVAL;
	if (nbytes == bs) {
		skcipher_request_set_callback(subreq, req->base.flags, req->base.complete, req->base.data);
		skcipher_request_set_crypt(subreq, req->src, req->dst, nbytes, req->iv);
		return crypto_skcipher_encrypt(subreq);
	}

	offset = rounddown(nbytes - 1, bs);
	rctx->offset = offset;

	skcipher_request_set_callback(subreq, req->base.flags, crypto_cts_encrypt_done, req);
	skcipher_request_set_crypt(subreq, req->src, req->dst, offset, req->iv);
	return crypto_skcipher_encrypt(subreq) ?: cts_cbc_encrypt(req);
}

int crypto_cts_decrypt(struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	struct crypto_cts_reqctx *rctx = rctx_of(req);
	struct skcipher_request *subreq = &rctx->subreq;
	unsigned int bs = crypto_skcipher_blocksize(tfm);
	unsigned int nbytes = req->cryptlen;
	unsigned int offset;
	u8 *space;

	skcipher_request_set_tfm(subreq, ctx_of(tfm)->child);
	if (nbytes < bs)
		return -EINVAL;
	if (nbytes == bs) {
		skcipher_request_set_callback(subreq, req->base.flags, req->base.complete, req->base.data);
		skcipher_request_set_crypt(subreq, req->src, req->dst, nbytes, req->iv);
		return crypto_skcipher_decrypt(subreq);
	}

	skcipher_request_set_callback(subreq, req->base.flags, crypto_cts_decrypt_done, req);
	space = crypto_cts_reqctx_space(req);

	offset = rounddown(nbytes - 1, bs);
	rctx->offset = offset;

	/* The chaining value of the next-to-last block: its predecessor, or the IV. */
	if (offset <= bs)
		memcpy(space, req->iv, bs);
	else
		scatterwalk_map_and_copy(space, req->src, offset - 2 * bs, bs, 0);

	skcipher_request_set_crypt(subreq, req->src, req->dst, offset, req->iv);
	return crypto_skcipher_decrypt(subreq) ?: cts_cbc_decrypt(req);
}

int crypto_cts_init_tfm(struct crypto_skcipher *tfm)
{
	struct skcipher_instance *inst = skcipher_alg_instance(tfm);
	struct crypto_skcipher_spawn *spawn = static_cast<struct crypto_skcipher_spawn *>(skcipher_instance_ctx(inst));
	struct crypto_skcipher *cipher;
	unsigned int reqsize, bsize, align;

	cipher = static_cast<struct crypto_skcipher *>(crypto_spawn_tfm2(&spawn->base));
	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	ctx_of(tfm)->child = cipher;

	align = crypto_skcipher_alignmask(tfm);
	bsize = crypto_skcipher_blocksize(cipher);
	reqsize = ALIGN(sizeof(struct crypto_cts_reqctx) + crypto_skcipher_reqsize(cipher), sizeof(u64));
	reqsize += align & ~(sizeof(u64) - 1);
	reqsize += bsize;
	tfm->reqsize = reqsize;
	return 0;
}

void crypto_cts_exit_tfm(struct crypto_skcipher *tfm)
{
	crypto_free_skcipher(ctx_of(tfm)->child);
}

void crypto_cts_free(struct skcipher_instance *inst)
{
	crypto_drop_spawn(&static_cast<struct crypto_skcipher_spawn *>(skcipher_instance_ctx(inst))->base);
	kfree(inst);
}

int crypto_cts_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct crypto_skcipher_spawn *spawn;
	struct skcipher_instance *inst;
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

	/* Only CBC with a block-sized IV can be stolen from. */
	err = -EINVAL;
	if (alg->ivsize != alg->base.cra_blocksize || strncmp(alg->base.cra_name, "cbc(", 4))
		goto err_free_inst;

	err = crypto_inst_setname(skcipher_crypto_instance(inst), "cts", &alg->base);
	if (err)
		goto err_free_inst;

	inst->alg.base.cra_priority = alg->base.cra_priority;
	inst->alg.base.cra_blocksize = alg->base.cra_blocksize;
	inst->alg.base.cra_alignmask = alg->base.cra_alignmask;
	inst->alg.ivsize = alg->base.cra_blocksize;
	inst->alg.chunksize = alg->chunksize;
	inst->alg.min_keysize = alg->min_keysize;
	inst->alg.max_keysize = alg->max_keysize;
	inst->alg.base.cra_ctxsize = sizeof(struct crypto_cts_ctx);
	inst->alg.init = crypto_cts_init_tfm;
	inst->alg.exit = crypto_cts_exit_tfm;
	inst->alg.setkey = crypto_cts_setkey;
	inst->alg.encrypt = crypto_cts_encrypt;
	inst->alg.decrypt = crypto_cts_decrypt;
	inst->free = crypto_cts_free;

	err = skcipher_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;

err_free_inst:
	crypto_cts_free(inst);
	return err;
}

constinit struct crypto_template crypto_cts_tmpl = {
	.create = crypto_cts_create,
	.name = "cts",
};

} // namespace

int crypto_cts_module_init(void)
{
	return crypto_register_template(&crypto_cts_tmpl);
}

void crypto_cts_module_exit(void)
{
	crypto_unregister_template(&crypto_cts_tmpl);
}
