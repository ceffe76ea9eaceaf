/*
 * The "pkcs1pad" template: PKCS#1 v1.5 padding over a child raw RSA
 * transform. Signing pads 0x01 FF.. 00 DigestInfo digest and runs the
 * child's private operation; verification runs its public operation and
 * checks the block; encryption pads with non-zero random bytes. The
 * leading 0x00 octet of each encoding is implicit in the integer, so the
 * blocks handed to the child are k - 1 bytes long. The child may complete
 * asynchronously: each operation finishes in a completion step that runs
 * at once or from the child's callback.
 */
#include <crypto/akcipher.h>
#include <crypto/algapi.h>
#include <crypto/internal/rsa-pkcs1pad.h>
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

namespace {

/* DigestInfo DER prefixes: SEQUENCE { AlgorithmIdentifier, OCTET STRING header }. */
const u8 digest_info_md5[] = { 0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
			       0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10 };
const u8 digest_info_sha1[] = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
				0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14 };
const u8 digest_info_rmd160[] = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24,
				  0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14 };
const u8 digest_info_sha224[] = { 0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				  0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c };
const u8 digest_info_sha256[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
const u8 digest_info_sha384[] = { 0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				  0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30 };
const u8 digest_info_sha512[] = { 0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				  0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40 };

#define _(X) { #X, digest_info_##X, sizeof(digest_info_##X) }
const struct rsa_asn1_template rsa_asn1_templates[] = {
	_(md5), _(sha1), _(rmd160), _(sha256), _(sha384), _(sha512), _(sha224),
};
#undef _

/* Larger moduli are refused: the work buffers are sized from the key. */
constexpr unsigned int PKCS1PAD_MAX_KEY = 4096;

struct pkcs1pad_ctx {
	struct crypto_akcipher *child;
	unsigned int key_size;	/* the modulus size in bytes; 0 while no key is loaded */
};

struct pkcs1pad_inst_ctx {
	struct crypto_akcipher_spawn spawn;
	const struct rsa_asn1_template *digest_info;
};

struct pkcs1pad_request {
	struct scatterlist in_sg[2], out_sg[1];
	u8 *in_buf, *out_buf;
	struct akcipher_request child_req;	/* last: the child's context follows */
};

struct pkcs1pad_ctx *ctx_of(struct crypto_akcipher *tfm)
{
	return static_cast<struct pkcs1pad_ctx *>(akcipher_tfm_ctx(tfm));
}

struct pkcs1pad_request *req_ctx_of(struct akcipher_request *req)
{
	return static_cast<struct pkcs1pad_request *>(akcipher_request_ctx(req));
}

const struct rsa_asn1_template *digest_info_of(struct akcipher_request *req)
{
	struct akcipher_instance *inst = akcipher_alg_instance(crypto_akcipher_reqtfm(req));

	return static_cast<struct pkcs1pad_inst_ctx *>(akcipher_instance_ctx(inst))->digest_info;
}

int pkcs1pad_set_key_size(struct pkcs1pad_ctx *ctx, int err)
{
	if (err)
		return err;
	unsigned int size = crypto_akcipher_maxsize(ctx->child);
	if (size > PKCS1PAD_MAX_KEY)
		return -ENOTSUPP;
	ctx->key_size = size;
	return 0;
}

int pkcs1pad_set_pub_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	struct pkcs1pad_ctx *ctx = ctx_of(tfm);

	ctx->key_size = 0;
	return pkcs1pad_set_key_size(ctx, crypto_akcipher_set_pub_key(ctx->child, key, keylen));
}

int pkcs1pad_set_priv_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	struct pkcs1pad_ctx *ctx = ctx_of(tfm);

	ctx->key_size = 0;
	return pkcs1pad_set_key_size(ctx, crypto_akcipher_set_priv_key(ctx->child, key, keylen));
}

unsigned int pkcs1pad_get_max_size(struct crypto_akcipher *tfm)
{
	return ctx_of(tfm)->key_size;
}

/* A two-entry list: buf, then the rest of the data chained on. */
void pkcs1pad_sg_set_buf(struct scatterlist *sg, void *buf, size_t len, struct scatterlist *next)
{
	int nsegs = next ? 2 : 1;

	sg_init_table(sg, nsegs);
	sg_set_buf(sg, buf, (unsigned int)len);
	if (next)
		sg_chain(sg, nsegs, next);
}

/*
 * The child request: the caller's flags, a completion of this template.
 * The child writes exactly dst_len bytes, right-aligned, so it is given
 * the key size rather than the caller's room: a larger destination would
 * otherwise receive the result behind zero bytes, past the k bytes the
 * caller is told to read.
 */
void pkcs1pad_child_req(struct akcipher_request *req, crypto_completion_t done, struct scatterlist *src,
			struct scatterlist *dst, unsigned int src_len)
{
	struct pkcs1pad_request *rctx = req_ctx_of(req);
	struct pkcs1pad_ctx *ctx = ctx_of(crypto_akcipher_reqtfm(req));

	akcipher_request_set_tfm(&rctx->child_req, ctx->child);
	akcipher_request_set_callback(&rctx->child_req, req->base.flags, done, req);
	akcipher_request_set_crypt(&rctx->child_req, src, dst, src_len, ctx->key_size);
}

/* Runs the completion step now, or leaves it to the child's callback. */
template <int (*complete)(struct akcipher_request *, int)>
int pkcs1pad_finish(struct akcipher_request *req, int err)
{
	if (err == -EINPROGRESS || err == -EBUSY)
		return err;
	return complete(req, err);
}

template <int (*complete)(struct akcipher_request *, int)>
void pkcs1pad_child_done(struct crypto_async_request *child_req, int err)
{
	struct akcipher_request *req = static_cast<struct akcipher_request *>(child_req->data);

	if (err != -EINPROGRESS)
		err = complete(req, err);
	akcipher_request_complete(req, err);
}

int pkcs1pad_encrypt_sign_complete(struct akcipher_request *req, int err)
{
	struct pkcs1pad_request *rctx = req_ctx_of(req);
	unsigned int k = ctx_of(crypto_akcipher_reqtfm(req))->key_size;
	unsigned int len = rctx->child_req.dst_len;

	if (!err && len < k) {
		/* Right-align the result in k bytes. */
		u8 *out = (u8 *)kzalloc(k, GFP_ATOMIC);
		if (!out) {
			err = -ENOMEM;
		} else {
			int nents = sg_nents_for_len(req->dst, k);
			if (nents < 0 || sg_pcopy_to_buffer(req->dst, nents, out + k - len, len, 0) != len ||
			    sg_copy_from_buffer(req->dst, nents, out, k) != k)
				err = -EINVAL;
			kfree_sensitive(out);
		}
	}
	req->dst_len = k;
	kfree_sensitive(rctx->in_buf);
	rctx->in_buf = nullptr;
	return err;
}

void pkcs1pad_fips_note(struct akcipher_request *req, const char *what)
{
	if (fips_enabled) {
		struct crypto_alg *alg = crypto_akcipher_reqtfm(req)->base.__crt_alg;
		pr_notice("alg: (%s) (%s) %s is not approved in FIPS mode\n", alg->cra_driver_name, alg->cra_name, what);
	}
}

int pkcs1pad_encrypt(struct akcipher_request *req)
{
	struct pkcs1pad_ctx *ctx = ctx_of(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *rctx = req_ctx_of(req);
	unsigned int k = ctx->key_size;

	pkcs1pad_fips_note(req, "Encryption");
	if (!k)
		return -EINVAL;
	if ((u64)req->src_len + 11 > k)
		return -EOVERFLOW;
	if (req->dst_len < k) {
		req->dst_len = k;
		return -EOVERFLOW;
	}
	unsigned int ps_end = k - req->src_len - 2;
	rctx->in_buf = (u8 *)kmalloc(ps_end + 1, GFP_KERNEL);
	if (!rctx->in_buf)
		return -ENOMEM;
	rctx->in_buf[0] = 0x02;
	for (unsigned int i = 1; i < ps_end; i++)
		rctx->in_buf[i] = 1 + get_random_u32_below(255);
	rctx->in_buf[ps_end] = 0x00;

	pkcs1pad_sg_set_buf(rctx->in_sg, rctx->in_buf, ps_end + 1, req->src);
	pkcs1pad_child_req(req, pkcs1pad_child_done<pkcs1pad_encrypt_sign_complete>, rctx->in_sg, req->dst, k - 1);
	return pkcs1pad_finish<pkcs1pad_encrypt_sign_complete>(req, crypto_akcipher_encrypt(&rctx->child_req));
}

int pkcs1pad_sign(struct akcipher_request *req)
{
	struct pkcs1pad_ctx *ctx = ctx_of(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *rctx = req_ctx_of(req);
	const struct rsa_asn1_template *digest_info = digest_info_of(req);
	unsigned int k = ctx->key_size;
	unsigned int d = digest_info ? (unsigned int)digest_info->size : 0;

	if (!k)
		return -EINVAL;
	if ((u64)req->src_len + d + 11 > k)
		return -EOVERFLOW;
	if (req->dst_len < k) {
		req->dst_len = k;
		return -EOVERFLOW;
	}
	unsigned int ps_end = k - d - req->src_len - 2;
	rctx->in_buf = (u8 *)kmalloc(ps_end + 1 + d, GFP_KERNEL);
	if (!rctx->in_buf)
		return -ENOMEM;
	rctx->in_buf[0] = 0x01;
	memset(rctx->in_buf + 1, 0xff, ps_end - 1);
	rctx->in_buf[ps_end] = 0x00;
	if (d)
		memcpy(rctx->in_buf + ps_end + 1, digest_info->data, d);

	pkcs1pad_sg_set_buf(rctx->in_sg, rctx->in_buf, ps_end + 1 + d, req->src);
	pkcs1pad_child_req(req, pkcs1pad_child_done<pkcs1pad_encrypt_sign_complete>, rctx->in_sg, req->dst, k - 1);
	return pkcs1pad_finish<pkcs1pad_encrypt_sign_complete>(req, crypto_akcipher_decrypt(&rctx->child_req));
}

/*
 * The child's result behind its implicit leading zero: a result of k
 * bytes must start with that zero, one of fewer than k - 1 bytes is no
 * block at all (nor is an empty one). Returns the block's offset in
 * out_buf, or a negative error.
 */
int pkcs1pad_block_start(struct akcipher_request *req, unsigned int k)
{
	struct pkcs1pad_request *rctx = req_ctx_of(req);
	unsigned int len = rctx->child_req.dst_len;

	if (len + 1 < k || len > k || len < 2)
		return -EINVAL;
	if (len == k) {
		if (rctx->out_buf[0] != 0x00)
			return -EINVAL;
		return 1;
	}
	return 0;
}

int pkcs1pad_decrypt_complete(struct akcipher_request *req, int err)
{
	struct pkcs1pad_request *rctx = req_ctx_of(req);
	unsigned int k = ctx_of(crypto_akcipher_reqtfm(req))->key_size;
	const u8 *block;
	unsigned int len, pos;

	if (err)
		goto done;
	err = pkcs1pad_block_start(req, k);
	if (err < 0)
		goto done;
	block = rctx->out_buf + err;
	len = rctx->child_req.dst_len - err;
	err = -EINVAL;
	if (block[0] != 0x02)
		goto done;
	for (pos = 1; pos < len; pos++)
		if (block[pos] == 0x00)
			break;
	/* At least eight padding bytes, and a separator present. */
	if (pos < 9 || pos == len)
		goto done;
	pos++;
	err = 0;
	if (req->dst_len < len - pos) {
		err = -EOVERFLOW;
	} else if (len - pos) {
		int nents = sg_nents_for_len(req->dst, len - pos);
		if (nents < 0 || sg_copy_from_buffer(req->dst, nents, block + pos, len - pos) != len - pos)
			err = -EINVAL;
	}
	req->dst_len = len - pos;
done:
	kfree_sensitive(rctx->out_buf);
	rctx->out_buf = nullptr;
	return err;
}

int pkcs1pad_decrypt(struct akcipher_request *req)
{
	struct pkcs1pad_ctx *ctx = ctx_of(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *rctx = req_ctx_of(req);
	unsigned int k = ctx->key_size;

	pkcs1pad_fips_note(req, "Decryption");
	if (!k || req->src_len != k)
		return -EINVAL;
	rctx->out_buf = (u8 *)kmalloc(k, GFP_KERNEL);
	if (!rctx->out_buf)
		return -ENOMEM;
	pkcs1pad_sg_set_buf(rctx->out_sg, rctx->out_buf, k, nullptr);
	pkcs1pad_child_req(req, pkcs1pad_child_done<pkcs1pad_decrypt_complete>, req->src, rctx->out_sg, k);
	return pkcs1pad_finish<pkcs1pad_decrypt_complete>(req, crypto_akcipher_decrypt(&rctx->child_req));
}

int pkcs1pad_verify_complete(struct akcipher_request *req, int err)
{
	struct pkcs1pad_request *rctx = req_ctx_of(req);
	unsigned int k = ctx_of(crypto_akcipher_reqtfm(req))->key_size;
	const struct rsa_asn1_template *digest_info = digest_info_of(req);
	unsigned int digest_len = req->dst_len;
	const u8 *block;
	unsigned int len, pos;

	if (err)
		goto done;
	err = pkcs1pad_block_start(req, k);
	if (err < 0)
		goto done;
	block = rctx->out_buf + err;
	len = rctx->child_req.dst_len - err;
	err = -EBADMSG;
	if (block[0] != 0x01)
		goto done;
	for (pos = 1; pos < len; pos++)
		if (block[pos] != 0xff)
			break;
	/* At least eight 0xFF bytes, then a separator that is not the last byte. */
	if (pos < 9 || pos + 1 >= len || block[pos] != 0x00)
		goto done;
	pos++;
	if (digest_info) {
		size_t d = digest_info->size;
		if (len - pos < d || crypto_memneq(block + pos, digest_info->data, d))
			goto done;
		pos += (unsigned int)d;
	}
	if (len - pos != digest_len) {
		req->dst_len = len - pos;
		err = -EKEYREJECTED;
		goto done;
	}
	/* The expected digest travels behind the signature in the source. */
	{
		int nents = sg_nents_for_len(req->src, (u64)req->src_len + digest_len);
		u8 *expected = rctx->out_buf + k;

		err = -EINVAL;
		if (nents < 0 || sg_pcopy_to_buffer(req->src, nents, expected, digest_len, req->src_len) != digest_len)
			goto done;
		err = memcmp(block + pos, expected, digest_len) ? -EKEYREJECTED : 0;
	}
done:
	kfree_sensitive(rctx->out_buf);
	rctx->out_buf = nullptr;
	return err;
}

/* The source holds the signature (src_len bytes) and then the expected digest (dst_len bytes). */
int pkcs1pad_verify(struct akcipher_request *req)
{
	struct pkcs1pad_ctx *ctx = ctx_of(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *rctx = req_ctx_of(req);
	unsigned int k = ctx->key_size;

	if (WARN_ON(req->dst) || WARN_ON(!req->dst_len))
		return -EINVAL;
	if (!k || req->src_len != k)
		return -EINVAL;
	rctx->out_buf = (u8 *)kmalloc((size_t)k + req->dst_len, GFP_KERNEL);
	if (!rctx->out_buf)
		return -ENOMEM;
	pkcs1pad_sg_set_buf(rctx->out_sg, rctx->out_buf, k, nullptr);
	pkcs1pad_child_req(req, pkcs1pad_child_done<pkcs1pad_verify_complete>, req->src, rctx->out_sg, k);
	return pkcs1pad_finish<pkcs1pad_verify_complete>(req, crypto_akcipher_encrypt(&rctx->child_req));
}

int pkcs1pad_init_tfm(struct crypto_akcipher *tfm)
{
	auto *ictx = static_cast<struct pkcs1pad_inst_ctx *>(akcipher_instance_ctx(akcipher_alg_instance(tfm)));
	struct crypto_akcipher *child = crypto_spawn_akcipher(&ictx->spawn);

	if (IS_ERR(child))
		return (int)PTR_ERR(child);
	ctx_of(tfm)->child = child;
	ctx_of(tfm)->key_size = 0;
	return 0;
}

void pkcs1pad_exit_tfm(struct crypto_akcipher *tfm)
{
	crypto_free_akcipher(ctx_of(tfm)->child);
}

void pkcs1pad_free(struct akcipher_instance *inst)
{
	auto *ictx = static_cast<struct pkcs1pad_inst_ctx *>(akcipher_instance_ctx(inst));

	crypto_drop_akcipher(&ictx->spawn);
	kfree(inst);
}

int pkcs1pad_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	u32 mask;
	int err = crypto_check_attr_type(tb, CRA_TYPE_AKCIPHER, &mask);

	if (err)
		return err;
	auto *inst = (struct akcipher_instance *)kzalloc(sizeof(struct akcipher_instance) +
								 sizeof(struct pkcs1pad_inst_ctx),
							 GFP_KERNEL);
	if (!inst)
		return -ENOMEM;
	inst->free = pkcs1pad_free;
	auto *ictx = static_cast<struct pkcs1pad_inst_ctx *>(akcipher_instance_ctx(inst));

	err = crypto_grab_akcipher(&ictx->spawn, akcipher_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	{
		struct akcipher_alg *rsa_alg = crypto_spawn_akcipher_alg(&ictx->spawn);
		const char *hash_name = crypto_attr_alg_name(tb[2]);
		int n, m;

		err = -EINVAL;
		if (strcmp(rsa_alg->base.cra_name, "rsa") != 0)
			goto err_free_inst;
		if (IS_ERR(hash_name)) {
			if (PTR_ERR(hash_name) != -ENOENT)
				goto err_free_inst;
			n = snprintf(inst->alg.base.cra_name, CRYPTO_MAX_ALG_NAME, "pkcs1pad(%s)", rsa_alg->base.cra_name);
			m = snprintf(inst->alg.base.cra_driver_name, CRYPTO_MAX_ALG_NAME, "pkcs1pad(%s)",
				     rsa_alg->base.cra_driver_name);
		} else {
			ictx->digest_info = rsa_lookup_asn1(hash_name);
			if (!ictx->digest_info)
				goto err_free_inst;
			n = snprintf(inst->alg.base.cra_name, CRYPTO_MAX_ALG_NAME, "pkcs1pad(%s,%s)",
				     rsa_alg->base.cra_name, hash_name);
			m = snprintf(inst->alg.base.cra_driver_name, CRYPTO_MAX_ALG_NAME, "pkcs1pad(%s,%s)",
				     rsa_alg->base.cra_driver_name, hash_name);
		}
		err = -ENAMETOOLONG;
		if (n >= CRYPTO_MAX_ALG_NAME || m >= CRYPTO_MAX_ALG_NAME)
			goto err_free_inst;

		inst->alg.base.cra_priority = rsa_alg->base.cra_priority;
		inst->alg.base.cra_ctxsize = sizeof(struct pkcs1pad_ctx);
		/* The request size lives on the algorithm: this record plus the child's. */
		inst->alg.reqsize = sizeof(struct pkcs1pad_request) + rsa_alg->reqsize;
	}
	inst->alg.init = pkcs1pad_init_tfm;
	inst->alg.exit = pkcs1pad_exit_tfm;
	inst->alg.encrypt = pkcs1pad_encrypt;
	inst->alg.decrypt = pkcs1pad_decrypt;
	inst->alg.sign = pkcs1pad_sign;
	inst->alg.verify = pkcs1pad_verify;
	inst->alg.set_pub_key = pkcs1pad_set_pub_key;
	inst->alg.set_priv_key = pkcs1pad_set_priv_key;
	inst->alg.max_size = pkcs1pad_get_max_size;

	err = akcipher_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	if (fips_enabled) {
		pr_notice("alg: %s (%s) Signature generation and verification is registered as an approved service\n",
			  inst->alg.base.cra_driver_name, inst->alg.base.cra_name);
		pr_notice("alg: %s (%s) Key transport is registered as a non-approved service\n",
			  inst->alg.base.cra_driver_name, inst->alg.base.cra_name);
	}
	return 0;

err_free_inst:
	pkcs1pad_free(inst);
	return err;
}

} // namespace

const struct rsa_asn1_template *rsa_lookup_asn1(const char *name)
{
	for (const auto &t : rsa_asn1_templates)
		if (!strcmp(name, t.name))
			return &t;
	return nullptr;
}

constinit struct crypto_template rsa_pkcs1pad_tmpl = {
	.create = pkcs1pad_create,
	.name = "pkcs1pad",
};
