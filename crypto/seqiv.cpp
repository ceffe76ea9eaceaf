/*
 * The "seqiv" IV generator: the IV of each message is the caller's
 * 64-bit sequence number XOR a random per-transform salt. It is written
 * into the packet after the associated data and authenticated with it.
 */
#include <crypto/fips_algs.h>
#include <crypto/internal/geniv.h>
#include <crypto/scatterwalk.h>
#include <crypto/skcipher.h>
#include <vatok/crypto.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

void seqiv_aead_encrypt_complete2(struct aead_request *req, int err)
{
	struct aead_request *subreq = static_cast<struct aead_request *>(aead_request_ctx(req));
	struct crypto_aead *geniv;

	if (err == -EINPROGRESS || err == -EBUSY)
		return;
	if (err)
		goto out;

	geniv = crypto_aead_reqtfm(req);
	memcpy(req->iv, subreq->iv, crypto_aead_ivsize(geniv));

out:
	kfree_sensitive(subreq->iv);
}

void seqiv_aead_encrypt_complete(struct crypto_async_request *base, int err)
{
	auto *req = static_cast<struct aead_request *>(base->data);

	/* A backlogged request only reports that it started: keep the duplicate IV. */
	if (err == -EINPROGRESS || err == -EBUSY) {
		crypto_request_complete(&req->base, err);
		return;
	}
	seqiv_aead_encrypt_complete2(req, err);
	crypto_request_complete(&req->base, err);
}

int seqiv_aead_encrypt(struct aead_request *req)
{
	struct crypto_aead *geniv = crypto_aead_reqtfm(req);
	auto *ctx = static_cast<struct aead_geniv_ctx *>(crypto_aead_ctx(geniv));
	auto *subreq = static_cast<struct aead_request *>(aead_request_ctx(req));
	crypto_completion_t compl_fn;
	void *data;
	u8 *info;
	unsigned int ivsize = 8;
	int err;

	if (req->cryptlen < ivsize)
		return -EINVAL;

	aead_request_set_tfm(subreq, ctx->child);

	compl_fn = req->base.complete;
	data = req->base.data;
	info = req->iv;

	if (req->src != req->dst) {
		char buf[sizeof(struct skcipher_request) + MAX_SYNC_SKCIPHER_REQSIZE] __attribute__((aligned(8)));
		auto *nreq = reinterpret_cast<struct skcipher_request *>(buf);

		skcipher_request_set_tfm(nreq, &ctx->sknull->base);
		skcipher_request_set_callback(nreq, req->base.flags, nullptr, nullptr);
		skcipher_request_set_crypt(nreq, req->src, req->dst, req->assoclen + req->cryptlen, nullptr);
		err = crypto_skcipher_encrypt(nreq);
		memzero_explicit(buf, sizeof(buf));
		if (err)
			return err;
	}

	if (unlikely(!IS_ALIGNED((unsigned long)info, crypto_aead_alignmask(geniv) + 1))) {
		info = static_cast<u8 *>(kmemdup(req->iv, ivsize,
						 req->base.flags & CRT_F_REQ_MAY_SLEEP ? GFP_KERNEL : GFP_ATOMIC));
		if (!info)
			return -ENOMEM;
		compl_fn = seqiv_aead_encrypt_complete;
		data = req;
	}

	aead_request_set_callback(subreq, req->base.flags, compl_fn, data);
	aead_request_set_crypt(subreq, req->dst, req->dst, req->cryptlen - ivsize, info);
	aead_request_set_ad(subreq, req->assoclen + ivsize);

	for (unsigned int i = 0; i < ivsize; i++)
		info[i] ^= ctx->salt[i];
	scatterwalk_map_and_copy(info, req->dst, req->assoclen, ivsize, 1);

	err = crypto_aead_encrypt(subreq);
	if (unlikely(info != req->iv))
		seqiv_aead_encrypt_complete2(req, err);
	return err;
}

int seqiv_aead_decrypt(struct aead_request *req)
{
	struct crypto_aead *geniv = crypto_aead_reqtfm(req);
	auto *ctx = static_cast<struct aead_geniv_ctx *>(crypto_aead_ctx(geniv));
	auto *subreq = static_cast<struct aead_request *>(aead_request_ctx(req));
	unsigned int ivsize = 8;

	if (req->cryptlen < ivsize + crypto_aead_authsize(geniv))
		return -EINVAL;

	aead_request_set_tfm(subreq, ctx->child);
	aead_request_set_callback(subreq, req->base.flags, req->base.complete, req->base.data);
	aead_request_set_crypt(subreq, req->src, req->dst, req->cryptlen - ivsize, req->iv);
	aead_request_set_ad(subreq, req->assoclen + ivsize);

	scatterwalk_map_and_copy(req->iv, req->src, req->assoclen, ivsize, 0);
	return crypto_aead_decrypt(subreq);
}

int seqiv_aead_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct aead_instance *inst;
	int err;

	inst = aead_geniv_alloc(tmpl, tb);
	if (IS_ERR(inst))
		return PTR_ERR(inst);

	err = -EINVAL;
	if (inst->alg.ivsize != sizeof(u64))
		goto free_inst;

	inst->alg.encrypt = seqiv_aead_encrypt;
	inst->alg.decrypt = seqiv_aead_decrypt;
	inst->alg.init = aead_init_geniv;
	inst->alg.exit = aead_exit_geniv;
	inst->alg.base.cra_ctxsize = sizeof(struct aead_geniv_ctx) + inst->alg.ivsize;

	err = aead_register_instance(tmpl, inst);
	if (err)
		goto free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) internal IV generator is registered as an approved service\n",
			  inst->alg.base.cra_driver_name, inst->alg.base.cra_name);
	return 0;

free_inst:
	inst->free(inst);
	return err;
}

constinit struct crypto_template seqiv_tmpl = {
	.create = seqiv_aead_create,
	.name = "seqiv",
};

} // namespace

int seqiv_module_init(void)
{
	return crypto_register_template(&seqiv_tmpl);
}

void seqiv_module_exit(void)
{
	crypto_unregister_template(&seqiv_tmpl);
}
