/*
 * ECDH key agreement over P-192, P-256 and P-384 (the shared secret is the
 * x coordinate of k Q), and the packing of its private key into the KPP
 * secret format: a native-order header (type, total length), the key size
 * and the big-endian key bytes. Decoding points into the caller's buffer.
 */
#include <crypto/ecdh.h>
#include <crypto/kpp.h>
#include <crypto/testmgr.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

constexpr unsigned int ECDH_KPP_SECRET_MIN_SIZE = sizeof(struct kpp_secret) + sizeof(unsigned short);

} // namespace

unsigned int crypto_ecdh_key_len(const struct ecdh *params)
{
	return ECDH_KPP_SECRET_MIN_SIZE + params->key_size;
}

int crypto_ecdh_encode_key(char *buf, unsigned int len, const struct ecdh *params)
{
	struct kpp_secret secret = { .type = CRYPTO_KPP_SECRET_TYPE_ECDH, .len = (unsigned short)len };

	if (!buf || len != crypto_ecdh_key_len(params))
		return -EINVAL;
	memcpy(buf, &secret, sizeof(secret));
	memcpy(buf + sizeof(secret), &params->key_size, sizeof(params->key_size));
	if (params->key_size)
		memcpy(buf + ECDH_KPP_SECRET_MIN_SIZE, params->key, params->key_size);
	return 0;
}

int crypto_ecdh_decode_key(const char *buf, unsigned int len, struct ecdh *params)
{
	struct kpp_secret secret;
	unsigned short key_size;

	if (!buf || len < ECDH_KPP_SECRET_MIN_SIZE)
		return -EINVAL;
	memcpy(&secret, buf, sizeof(secret));
	if (secret.type != CRYPTO_KPP_SECRET_TYPE_ECDH)
		return -EINVAL;
	if (len < secret.len)
		return -EINVAL;
	memcpy(&key_size, buf + sizeof(secret), sizeof(key_size));
	if (secret.len != ECDH_KPP_SECRET_MIN_SIZE + key_size)
		return -EINVAL;
	params->key_size = key_size;
	/* Don't allocate: point into the caller's buffer. */
	params->key = (char *)buf + ECDH_KPP_SECRET_MIN_SIZE;
	return 0;
}

void ecdh_ctx_init(struct ecdh_ctx *ctx, u32 curve_id, u32 ndigits)
{
	ctx->curve_id = curve_id;
	ctx->ndigits = ndigits;
}

int ecdh_ctx_set_secret(struct ecdh_ctx *ctx, const void *buf, unsigned int len)
{
	struct ecdh params;

	if (crypto_ecdh_decode_key((const char *)buf, len, &params) < 0 ||
	    params.key_size > sizeof(u64) * ctx->ndigits)
		return -EINVAL;
	if (!params.key || !params.key_size)
		return ecc_gen_privkey(ctx->curve_id, ctx->ndigits, ctx->private_key);

	memcpy(ctx->private_key, params.key, params.key_size);
	if (ecc_is_key_valid(ctx->curve_id, ctx->ndigits, ctx->private_key, params.key_size) < 0) {
		memzero_explicit(ctx->private_key, params.key_size);
		return -EINVAL;
	}
	return 0;
}

unsigned int ecdh_ctx_max_size(const struct ecdh_ctx *ctx)
{
	/* Public key is made of two coordinates: double the size. */
	return ctx->ndigits << (ECC_DIGITS_TO_BYTES_SHIFT + 1);
}

int ecdh_ctx_compute_value(const struct ecdh_ctx *ctx, const u8 *src, unsigned int src_len, u8 *dst,
			   unsigned int dst_len, unsigned int *out_len)
{
	size_t nbytes = (size_t)ctx->ndigits << ECC_DIGITS_TO_BYTES_SHIFT;
	size_t public_key_sz = 2 * nbytes;
	u64 *shared_secret = nullptr;
	const u64 *buf;
	size_t len;
	int ret;

	/* Public part is a point, thus it has both coordinates. */
	u64 *public_key = (u64 *)kmalloc(public_key_sz, GFP_KERNEL);
	if (!public_key)
		return -ENOMEM;

	if (src) {
		shared_secret = (u64 *)kmalloc(nbytes, GFP_KERNEL);
		if (!shared_secret) {
			ret = -ENOMEM;
			goto free_pubkey;
		}
		if (src_len != public_key_sz) {
			ret = -EINVAL;
			goto free_all;
		}
		memcpy(public_key, src, public_key_sz);
		ret = crypto_ecdh_shared_secret(ctx->curve_id, ctx->ndigits, ctx->private_key, public_key,
						shared_secret);
		buf = shared_secret;
		len = nbytes;
	} else {
		ret = ecc_make_pub_key(ctx->curve_id, ctx->ndigits, ctx->private_key, public_key);
		buf = public_key;
		len = public_key_sz;
	}
	if (ret < 0)
		goto free_all;

	/* A short destination takes the leading bytes. */
	memcpy(dst, buf, min((size_t)dst_len, len));
	if (out_len)
		*out_len = (unsigned int)len;

free_all:
	kfree_sensitive(shared_secret);
free_pubkey:
	kfree(public_key);
	return ret;
}

/* The kpp algorithms "ecdh-nist-p192", "-p256" and "-p384". */
namespace {

struct ecdh_ctx *ecdh_tfm_ctx(struct crypto_kpp *tfm)
{
	return (struct ecdh_ctx *)crypto_tfm_ctx(crypto_kpp_tfm(tfm));
}

int ecdh_set_secret(struct crypto_kpp *tfm, const void *buf, unsigned int len)
{
	return ecdh_ctx_set_secret(ecdh_tfm_ctx(tfm), buf, len);
}

int ecdh_compute_value(struct kpp_request *req)
{
	struct ecdh_ctx *ctx = ecdh_tfm_ctx(crypto_kpp_reqtfm(req));
	size_t nbytes = (size_t)ctx->ndigits << ECC_DIGITS_TO_BYTES_SHIFT;
	u8 peer[2 * ECC_MAX_DIGITS * 8], out[2 * ECC_MAX_DIGITS * 8];
	unsigned int out_len;
	int ret;

	if (req->src) {
		/* The peer's X || Y, exactly. */
		if (req->src_len != 2 * nbytes)
			return -EINVAL;
		int nents = sg_nents_for_len(req->src, req->src_len);
		if (nents < 0 || sg_pcopy_to_buffer(req->src, nents, peer, req->src_len, 0) != req->src_len)
			return -EINVAL;
	}
	ret = ecdh_ctx_compute_value(ctx, req->src ? peer : nullptr, req->src_len, out, sizeof(out), &out_len);
	if (ret >= 0) {
		/* A shorter destination takes the leading bytes. */
		unsigned int copy = min(out_len, req->dst_len);
		int nents = sg_nents_for_len(req->dst, copy);
		if (nents < 0 || sg_pcopy_from_buffer(req->dst, nents, out, copy, 0) != copy)
			ret = -EINVAL;
	}
	memzero_explicit(out, sizeof(out));
	return ret;
}

unsigned int ecdh_max_size(struct crypto_kpp *tfm)
{
	return ecdh_ctx_max_size(ecdh_tfm_ctx(tfm));
}

int ecdh_nist_p192_init_tfm(struct crypto_kpp *tfm)
{
	ecdh_ctx_init(ecdh_tfm_ctx(tfm), ECC_CURVE_NIST_P192, ECC_CURVE_NIST_P192_DIGITS);
	return 0;
}

int ecdh_nist_p256_init_tfm(struct crypto_kpp *tfm)
{
	ecdh_ctx_init(ecdh_tfm_ctx(tfm), ECC_CURVE_NIST_P256, ECC_CURVE_NIST_P256_DIGITS);
	return 0;
}

int ecdh_nist_p384_init_tfm(struct crypto_kpp *tfm)
{
	ecdh_ctx_init(ecdh_tfm_ctx(tfm), ECC_CURVE_NIST_P384, ECC_CURVE_NIST_P384_DIGITS);
	return 0;
}

#define ECDH_ALG(CURVE)                                                                                   \
	struct kpp_alg ecdh_nist_##CURVE = {                                                              \
		.set_secret = ecdh_set_secret,                                                            \
		.generate_public_key = ecdh_compute_value,                                                \
		.compute_shared_secret = ecdh_compute_value,                                              \
		.max_size = ecdh_max_size,                                                                \
		.init = ecdh_nist_##CURVE##_init_tfm,                                                     \
		.base = {                                                                                 \
			.cra_ctxsize = sizeof(struct ecdh_ctx),                                           \
			.cra_priority = 100,                                                              \
			.cra_name = "ecdh-nist-" #CURVE,                                                  \
			.cra_driver_name = "ecdh-nist-" #CURVE "-generic",                                \
		},                                                                                        \
	}

ECDH_ALG(p192);
ECDH_ALG(p256);
ECDH_ALG(p384);

bool ecdh_nist_p192_registered;

void ecdh_approved(const struct kpp_alg *alg)
{
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", alg->base.cra_driver_name,
			  alg->base.cra_name);
}

} // namespace

int ecdh_init(void)
{
	int ret;

	/* NIST p192 will fail to register in FIPS mode */
	ret = crypto_register_kpp(&ecdh_nist_p192);
	ecdh_nist_p192_registered = ret == 0;

	ret = crypto_register_kpp(&ecdh_nist_p256);
	if (ret)
		goto nist_p256_error;
	ecdh_approved(&ecdh_nist_p256);

	ret = crypto_register_kpp(&ecdh_nist_p384);
	if (ret)
		goto nist_p384_error;
	ecdh_approved(&ecdh_nist_p384);
	return 0;

nist_p384_error:
	crypto_unregister_kpp(&ecdh_nist_p256);
nist_p256_error:
	if (ecdh_nist_p192_registered)
		crypto_unregister_kpp(&ecdh_nist_p192);
	return ret;
}

void ecdh_exit(void)
{
	if (ecdh_nist_p192_registered)
		crypto_unregister_kpp(&ecdh_nist_p192);
	crypto_unregister_kpp(&ecdh_nist_p256);
	crypto_unregister_kpp(&ecdh_nist_p384);
}
