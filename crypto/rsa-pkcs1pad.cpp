/*
 * PKCS#1 v1.5 padding over the raw RSA primitive. Signing pads
 * 0x01 FF.. 00 DigestInfo digest and runs the private operation;
 * verification runs the public one and checks the block; encryption pads
 * with non-zero random bytes. The leading 0x00 octet of each encoding is
 * implicit in the integer, so encoded blocks are k - 1 bytes long.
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

constexpr unsigned int PKCS1PAD_MAX_KEY = 4096;

/* Runs the public or private operation into a k-byte buffer. */
int pkcs1pad_child(const struct pkcs1pad_ctx *ctx, bool priv, const u8 *src, unsigned int src_len, u8 *out)
{
	if (priv)
		return rsa_ctx_dec(&ctx->child, src, src_len, out, ctx->key_size);
	return rsa_ctx_enc(&ctx->child, src, src_len, out, ctx->key_size);
}

int pkcs1pad_set_key(struct pkcs1pad_ctx *ctx, int ret)
{
	if (ret)
		return ret;
	unsigned int size = rsa_ctx_max_size(&ctx->child);
	if (size > PKCS1PAD_MAX_KEY)
		return -ENOTSUPP;
	ctx->key_size = size;
	return 0;
}

/*
 * The decoded block behind its implicit leading zero: out holds k bytes
 * right-aligned, so the block starts at out + 1. A number of k bytes
 * without that zero, or one shorter than k - 1 bytes, is no block.
 */
int pkcs1pad_block(const struct pkcs1pad_ctx *ctx, const u8 *out, const u8 **block, unsigned int *len)
{
	if (out[0] != 0x00 || out[1] == 0x00)
		return -EINVAL;
	*block = out + 1;
	*len = ctx->key_size - 1;
	return 0;
}

} // namespace

const struct rsa_asn1_template *rsa_lookup_asn1(const char *name)
{
	for (const auto &t : rsa_asn1_templates)
		if (!strcmp(name, t.name))
			return &t;
	return nullptr;
}

int pkcs1pad_ctx_init(struct pkcs1pad_ctx *ctx, const char *hash_name)
{
	memset(ctx, 0, sizeof(*ctx));
	if (hash_name) {
		ctx->digest_info = rsa_lookup_asn1(hash_name);
		if (!ctx->digest_info)
			return -EINVAL;
	}
	return 0;
}

void pkcs1pad_ctx_exit(struct pkcs1pad_ctx *ctx)
{
	rsa_ctx_free(&ctx->child);
	ctx->key_size = 0;
}

int pkcs1pad_ctx_set_pub_key(struct pkcs1pad_ctx *ctx, const void *key, unsigned int keylen)
{
	ctx->key_size = 0;
	return pkcs1pad_set_key(ctx, rsa_ctx_set_pub_key(&ctx->child, key, keylen));
}

int pkcs1pad_ctx_set_priv_key(struct pkcs1pad_ctx *ctx, const void *key, unsigned int keylen)
{
	ctx->key_size = 0;
	return pkcs1pad_set_key(ctx, rsa_ctx_set_priv_key(&ctx->child, key, keylen));
}

int pkcs1pad_ctx_encrypt(struct pkcs1pad_ctx *ctx, const u8 *src, unsigned int src_len, u8 *dst,
			 unsigned int *dst_len)
{
	unsigned int k = ctx->key_size;

	if (!k)
		return -EINVAL;
	if (src_len > k - 11)
		return -EOVERFLOW;
	if (*dst_len < k) {
		*dst_len = k;
		return -EOVERFLOW;
	}
	u8 *in = (u8 *)kmalloc(k - 1, GFP_KERNEL);
	if (!in)
		return -ENOMEM;
	unsigned int ps_end = k - src_len - 2;
	in[0] = 0x02;
	for (unsigned int i = 1; i < ps_end; i++)
		in[i] = 1 + get_random_u32_below(255);
	in[ps_end] = 0x00;
	memcpy(in + ps_end + 1, src, src_len);

	int ret = pkcs1pad_child(ctx, false, in, k - 1, dst);
	kfree_sensitive(in);
	if (!ret)
		*dst_len = k;
	return ret;
}

int pkcs1pad_ctx_sign(struct pkcs1pad_ctx *ctx, const u8 *digest, unsigned int digest_len, u8 *dst,
		      unsigned int *dst_len)
{
	unsigned int k = ctx->key_size;
	unsigned int d = ctx->digest_info ? (unsigned int)ctx->digest_info->size : 0;

	if (!k)
		return -EINVAL;
	if (digest_len > k - 11 || digest_len + d > k - 11)
		return -EOVERFLOW;
	if (*dst_len < k) {
		*dst_len = k;
		return -EOVERFLOW;
	}
	u8 *in = (u8 *)kmalloc(k - 1, GFP_KERNEL);
	if (!in)
		return -ENOMEM;
	unsigned int ps_end = k - d - digest_len - 2;
	in[0] = 0x01;
	memset(in + 1, 0xff, ps_end - 1);
	in[ps_end] = 0x00;
	if (d)
		memcpy(in + ps_end + 1, ctx->digest_info->data, d);
	memcpy(in + ps_end + 1 + d, digest, digest_len);

	int ret = pkcs1pad_child(ctx, true, in, k - 1, dst);
	kfree_sensitive(in);
	if (!ret)
		*dst_len = k;
	return ret;
}

int pkcs1pad_ctx_decrypt(struct pkcs1pad_ctx *ctx, const u8 *src, unsigned int src_len, u8 *dst,
			 unsigned int *dst_len)
{
	unsigned int k = ctx->key_size;
	const u8 *block;
	unsigned int len, pos;
	int ret;

	if (!k || src_len != k)
		return -EINVAL;
	u8 *out = (u8 *)kmalloc(k, GFP_KERNEL);
	if (!out)
		return -ENOMEM;
	ret = pkcs1pad_child(ctx, true, src, src_len, out);
	if (ret)
		goto done;
	ret = pkcs1pad_block(ctx, out, &block, &len);
	if (ret)
		goto done;
	ret = -EINVAL;
	if (block[0] != 0x02)
		goto done;
	for (pos = 1; pos < len; pos++)
		if (block[pos] == 0x00)
			break;
	/* At least eight padding bytes, and a separator present. */
	if (pos < 9 || pos == len)
		goto done;
	pos++;
	ret = 0;
	if (*dst_len < len - pos)
		ret = -EOVERFLOW;
	else
		memcpy(dst, block + pos, len - pos);
	*dst_len = len - pos;
done:
	kfree_sensitive(out);
	return ret;
}

int pkcs1pad_ctx_verify(struct pkcs1pad_ctx *ctx, const u8 *sig, unsigned int sig_len, const u8 *digest,
			unsigned int digest_len)
{
	unsigned int k = ctx->key_size;
	const u8 *block;
	unsigned int len, pos;
	int ret;

	if (WARN_ON(!digest || !digest_len))
		return -EINVAL;
	if (!k || sig_len != k)
		return -EINVAL;
	u8 *out = (u8 *)kmalloc(k, GFP_KERNEL);
	if (!out)
		return -ENOMEM;
	ret = pkcs1pad_child(ctx, false, sig, sig_len, out);
	if (ret)
		goto done;
	ret = pkcs1pad_block(ctx, out, &block, &len);
	if (ret)
		goto done;
	ret = -EBADMSG;
	if (block[0] != 0x01)
		goto done;
	for (pos = 1; pos < len; pos++)
		if (block[pos] != 0xff)
			break;
	if (pos < 9 || pos == len || block[pos] != 0x00)
		goto done;
	pos++;
	if (ctx->digest_info) {
		size_t d = ctx->digest_info->size;
		if (len - pos < d || crypto_memneq(block + pos, ctx->digest_info->data, d))
			goto done;
		pos += (unsigned int)d;
	}
	if (len - pos != digest_len) {
		ret = -EKEYREJECTED;
		goto done;
	}
	ret = memcmp(block + pos, digest, digest_len) ? -EKEYREJECTED : 0;
done:
	kfree_sensitive(out);
	return ret;
}

/*
 * The "pkcs1pad" template: "pkcs1pad(rsa)" or "pkcs1pad(rsa,<hash>)" over
 * the registered raw RSA algorithm. The spawn ties each instance to the
 * RSA algorithm it was made from; the padding runs on the transform's own
 * copy of the RSA key, gathered out of and scattered back into the
 * caller's scatterlists.
 */
namespace {

struct pkcs1pad_inst_ctx {
	struct crypto_akcipher_spawn spawn;
	const struct rsa_asn1_template *digest_info;
};

struct pkcs1pad_ctx *pkcs1pad_req_ctx(struct akcipher_request *req)
{
	return (struct pkcs1pad_ctx *)akcipher_tfm_ctx(crypto_akcipher_reqtfm(req));
}

/* A new linear copy of the first len bytes of sg; ERR_PTR on a short list or no memory. */
u8 *pkcs1pad_gather(struct scatterlist *sg, unsigned int len)
{
	if (!sg)
		return (u8 *)ERR_PTR(-EINVAL);
	int nents = sg_nents_for_len(sg, len);
	if (nents < 0)
		return (u8 *)ERR_PTR(-EINVAL);
	u8 *buf = (u8 *)kmalloc(len ? len : 1, GFP_KERNEL);
	if (!buf)
		return (u8 *)ERR_PTR(-ENOMEM);
	if (sg_pcopy_to_buffer(sg, nents, buf, len, 0) != len) {
		kfree_sensitive(buf);
		return (u8 *)ERR_PTR(-EINVAL);
	}
	return buf;
}

using pkcs1pad_op = int (*)(struct pkcs1pad_ctx *, const u8 *, unsigned int, u8 *, unsigned int *);

/* Encrypt, sign and decrypt: source in, at most dst_len bytes out, dst_len updated. */
int pkcs1pad_run(struct akcipher_request *req, pkcs1pad_op op)
{
	struct pkcs1pad_ctx *ctx = pkcs1pad_req_ctx(req);

	if (!ctx->key_size || !req->dst)
		return -EINVAL;
	u8 *in = pkcs1pad_gather(req->src, req->src_len);
	if (IS_ERR(in))
		return (int)PTR_ERR(in);
	unsigned int dst_len = req->dst_len;
	u8 *out = (u8 *)kzalloc(dst_len ? dst_len : 1, GFP_KERNEL);
	int ret = -ENOMEM;
	if (out) {
		ret = op(ctx, in, req->src_len, out, &dst_len);
		if (!ret) {
			int nents = sg_nents_for_len(req->dst, dst_len);
			if (nents < 0 || sg_copy_from_buffer(req->dst, nents, out, dst_len) != dst_len)
				ret = -EINVAL;
		}
		if (!ret || ret == -EOVERFLOW)
			req->dst_len = dst_len;
	}
	kfree_sensitive(out);
	kfree_sensitive(in);
	return ret;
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
	pkcs1pad_fips_note(req, "Encryption");
	return pkcs1pad_run(req, pkcs1pad_ctx_encrypt);
}

int pkcs1pad_decrypt(struct akcipher_request *req)
{
	pkcs1pad_fips_note(req, "Decryption");
	return pkcs1pad_run(req, pkcs1pad_ctx_decrypt);
}

int pkcs1pad_sign(struct akcipher_request *req)
{
	return pkcs1pad_run(req, pkcs1pad_ctx_sign);
}

/* The source holds the signature (src_len bytes) and then the expected digest (dst_len bytes). */
int pkcs1pad_verify(struct akcipher_request *req)
{
	struct pkcs1pad_ctx *ctx = pkcs1pad_req_ctx(req);

	if (WARN_ON(req->dst) || WARN_ON(!req->dst_len))
		return -EINVAL;
	if (!ctx->key_size || req->src_len != ctx->key_size)
		return -EINVAL;
	u8 *buf = pkcs1pad_gather(req->src, req->src_len + req->dst_len);
	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = pkcs1pad_ctx_verify(ctx, buf, req->src_len, buf + req->src_len, req->dst_len);
	kfree_sensitive(buf);
	return ret;
}

int pkcs1pad_set_pub_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	return pkcs1pad_ctx_set_pub_key((struct pkcs1pad_ctx *)akcipher_tfm_ctx(tfm), key, keylen);
}

int pkcs1pad_set_priv_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	return pkcs1pad_ctx_set_priv_key((struct pkcs1pad_ctx *)akcipher_tfm_ctx(tfm), key, keylen);
}

unsigned int pkcs1pad_get_max_size(struct crypto_akcipher *tfm)
{
	return ((struct pkcs1pad_ctx *)akcipher_tfm_ctx(tfm))->key_size;
}

int pkcs1pad_init_tfm(struct crypto_akcipher *tfm)
{
	auto *ictx = (struct pkcs1pad_inst_ctx *)akcipher_instance_ctx(akcipher_alg_instance(tfm));

	return pkcs1pad_ctx_init((struct pkcs1pad_ctx *)akcipher_tfm_ctx(tfm),
				 ictx->digest_info ? ictx->digest_info->name : nullptr);
}

void pkcs1pad_exit_tfm(struct crypto_akcipher *tfm)
{
	pkcs1pad_ctx_exit((struct pkcs1pad_ctx *)akcipher_tfm_ctx(tfm));
}

void pkcs1pad_free(struct akcipher_instance *inst)
{
	auto *ictx = (struct pkcs1pad_inst_ctx *)akcipher_instance_ctx(inst);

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
	auto *ictx = (struct pkcs1pad_inst_ctx *)akcipher_instance_ctx(inst);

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

constinit struct crypto_template rsa_pkcs1pad_tmpl = {
	.create = pkcs1pad_create,
	.name = "pkcs1pad",
};
