/*
 * ECDSA signature verification over P-192, P-256 and P-384: the public key
 * arrives as an uncompressed point, the signature as DER
 * SEQUENCE { r INTEGER, s INTEGER } decoded by a compiled grammar, the
 * digest is cut or padded to the curve size, and u1 G + u2 Q is computed
 * with Shamir's trick. Verification only reads the context.
 */
#include <crypto/akcipher.h>
#include <crypto/internal/ecdsa.h>
#include <crypto/testmgr.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/asn1_ber_bytecode.h>
#include <vatok/asn1_decoder.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

enum ecdsasignature_actions {
	ACT_ecdsa_get_signature_r = 0,
	ACT_ecdsa_get_signature_s = 1,
	NR__ecdsasignature_actions = 2
};

const asn1_action_t ecdsasignature_action_table[NR__ecdsasignature_actions] = {
	[ACT_ecdsa_get_signature_r] = ecdsa_get_signature_r,
	[ACT_ecdsa_get_signature_s] = ecdsa_get_signature_s,
};

const unsigned char ecdsasignature_machine[] = {
	ASN1_OP_MATCH, _tag(UNIV, CONS, SEQ),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_ecdsa_get_signature_r),
	ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, INT), _action(ACT_ecdsa_get_signature_s),
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
};
static_assert(sizeof(ecdsasignature_machine) == 10, "ECDSA signature grammar");

const struct asn1_decoder ecdsasignature_decoder = {
	.machine = ecdsasignature_machine,
	.machlen = sizeof(ecdsasignature_machine),
	.actions = ecdsasignature_action_table,
};

int ecdsa_get_signature_rs(u64 *dest, const void *value, size_t vlen, unsigned int ndigits)
{
	size_t keylen = (size_t)ndigits * sizeof(u64);
	const u8 *d = (const u8 *)value;
	u8 rs[ECC_MAX_DIGITS * sizeof(u64)];

	if (!value || !vlen)
		return -EINVAL;
	/* One more byte is a positive integer's sign byte, and must be zero. */
	if (vlen > keylen) {
		if (vlen != keylen + 1 || d[0] != 0)
			return -EINVAL;
		d++;
		vlen--;
	}
	size_t diff = keylen - vlen;
	memset(rs, 0, diff);
	memcpy(rs + diff, d, vlen);
	ecc_swap_digits(rs, dest, ndigits);
	return 0;
}

} // namespace

int ecdsa_get_signature_r(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *sig = (struct ecdsa_signature_ctx *)context;

	return ecdsa_get_signature_rs(sig->r, value, vlen, sig->curve->g.ndigits);
}

int ecdsa_get_signature_s(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *sig = (struct ecdsa_signature_ctx *)context;

	return ecdsa_get_signature_rs(sig->s, value, vlen, sig->curve->g.ndigits);
}

int _ecdsa_verify(const struct ecc_ctx *ctx, const u64 *hash, const u64 *r, const u64 *s)
{
	const struct ecc_curve *curve = ctx->curve;
	unsigned int ndigits = curve->g.ndigits;
	u64 s1[ECC_MAX_DIGITS], u1[ECC_MAX_DIGITS], u2[ECC_MAX_DIGITS];
	u64 x1[ECC_MAX_DIGITS], y1[ECC_MAX_DIGITS];
	struct ecc_point res = { .x = x1, .y = y1, .ndigits = (u8)ndigits };

	/* 0 < r < n and 0 < s < n */
	if (vli_is_zero(r, ndigits) || vli_cmp(r, curve->n, ndigits) >= 0 || vli_is_zero(s, ndigits) ||
	    vli_cmp(s, curve->n, ndigits) >= 0)
		return -EBADMSG;

	vli_mod_inv(s1, s, curve->n, ndigits);
	vli_mod_mult_slow(u1, hash, s1, curve->n, ndigits);
	vli_mod_mult_slow(u2, r, s1, curve->n, ndigits);
	ecc_point_mult_shamir(&res, u1, &curve->g, u2, &ctx->pub_key, curve);

	/* x1 mod n: x1 < p < 2n for these curves. */
	if (vli_cmp(res.x, curve->n, ndigits) == 1)
		vli_sub(res.x, res.x, curve->n, ndigits);
	if (!vli_cmp(res.x, r, ndigits))
		return 0;
	return -EKEYREJECTED;
}

int ecdsa_ctx_init(struct ecc_ctx *ctx, u32 curve_id)
{
	memset(ctx, 0, sizeof(*ctx));
	ctx->curve_id = curve_id;
	ctx->curve = ecc_get_curve(curve_id);
	if (!ctx->curve)
		return -EINVAL;
	return 0;
}

int ecdsa_ctx_set_pub_key(struct ecc_ctx *ctx, const void *key, unsigned int keylen)
{
	const u8 *d = (const u8 *)key;

	ctx->pub_key_set = false;
	ctx->curve = ecc_get_curve(ctx->curve_id);
	if (!ctx->curve)
		return -EINVAL;
	ctx->pub_key = (struct ecc_point){ .x = ctx->x, .y = ctx->y, .ndigits = ctx->curve->g.ndigits };

	if (keylen < 1 || (((keylen - 1) >> 1) % sizeof(u64)) != 0)
		return -EINVAL;
	/* Only uncompressed points. */
	if (d[0] != 4)
		return -EINVAL;
	unsigned int ndigits = ((keylen - 1) >> 1) / sizeof(u64);
	if (ndigits != ctx->curve->g.ndigits)
		return -EINVAL;

	ecc_swap_digits(d + 1, ctx->x, ndigits);
	ecc_swap_digits(d + 1 + ndigits * sizeof(u64), ctx->y, ndigits);
	int ret = ecc_is_pubkey_valid_full(ctx->curve, &ctx->pub_key);
	ctx->pub_key_set = ret == 0;
	return ret;
}

unsigned int ecdsa_ctx_max_size(const struct ecc_ctx *ctx)
{
	return ctx->pub_key.ndigits << ECC_DIGITS_TO_BYTES_SHIFT;
}

int ecdsa_ctx_verify(const struct ecc_ctx *ctx, const u8 *sig, unsigned int sig_len, const u8 *digest,
		     unsigned int digest_len)
{
	struct ecdsa_signature_ctx sig_ctx = { .curve = ctx->curve };
	u8 rawhash[ECC_MAX_DIGITS * sizeof(u64)];
	u64 hash[ECC_MAX_DIGITS];

	if (!ctx->pub_key_set)
		return -EINVAL;
	int ret = asn1_ber_decoder(&ecdsasignature_decoder, &sig_ctx, sig, sig_len);
	if (ret < 0)
		return ret;

	/* The digest's leftmost bits, or the digest padded on the left. */
	unsigned int keylen = ctx->curve->g.ndigits * sizeof(u64);
	unsigned int diff = 0;
	if (digest_len < keylen)
		diff = keylen - digest_len;
	memset(rawhash, 0, diff);
	memcpy(&rawhash[diff], digest, keylen - diff);
	ecc_swap_digits(rawhash, hash, ctx->curve->g.ndigits);

	return _ecdsa_verify(ctx, hash, sig_ctx.r, sig_ctx.s);
}

/*
 * The akcipher algorithms "ecdsa-nist-p192", "-p256" and "-p384": verify
 * only. The request's source holds the DER signature (src_len bytes)
 * followed by the digest (dst_len bytes).
 */
namespace {

struct ecc_ctx *ecdsa_tfm_ctx(struct crypto_akcipher *tfm)
{
	return (struct ecc_ctx *)crypto_tfm_ctx(crypto_akcipher_tfm(tfm));
}

int ecdsa_verify(struct akcipher_request *req)
{
	struct ecc_ctx *ctx = ecdsa_tfm_ctx(crypto_akcipher_reqtfm(req));
	size_t bufsize = (size_t)req->src_len + req->dst_len;

	if (!ctx->pub_key_set)
		return -EINVAL;
	u8 *buffer = (u8 *)kmalloc(bufsize ? bufsize : 1, GFP_KERNEL);
	if (!buffer)
		return -ENOMEM;
	int ret = -EINVAL;
	int nents = sg_nents_for_len(req->src, bufsize);
	if (nents >= 0 && sg_pcopy_to_buffer(req->src, nents, buffer, bufsize, 0) == bufsize)
		ret = ecdsa_ctx_verify(ctx, buffer, req->src_len, buffer + req->src_len, req->dst_len);
	kfree(buffer);
	return ret;
}

int ecdsa_set_pub_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	return ecdsa_ctx_set_pub_key(ecdsa_tfm_ctx(tfm), key, keylen);
}

unsigned int ecdsa_max_size(struct crypto_akcipher *tfm)
{
	return ecdsa_ctx_max_size(ecdsa_tfm_ctx(tfm));
}

void ecdsa_exit_tfm(struct crypto_akcipher *tfm)
{
	ecdsa_tfm_ctx(tfm)->pub_key_set = false;
}

int ecdsa_nist_p192_init_tfm(struct crypto_akcipher *tfm)
{
	return ecdsa_ctx_init(ecdsa_tfm_ctx(tfm), ECC_CURVE_NIST_P192);
}

int ecdsa_nist_p256_init_tfm(struct crypto_akcipher *tfm)
{
	return ecdsa_ctx_init(ecdsa_tfm_ctx(tfm), ECC_CURVE_NIST_P256);
}

int ecdsa_nist_p384_init_tfm(struct crypto_akcipher *tfm)
{
	return ecdsa_ctx_init(ecdsa_tfm_ctx(tfm), ECC_CURVE_NIST_P384);
}

#define ECDSA_ALG(CURVE)                                                                                  \
	struct akcipher_alg ecdsa_nist_##CURVE = {                                                        \
		.verify = ecdsa_verify,                                                                   \
		.set_pub_key = ecdsa_set_pub_key,                                                         \
		.max_size = ecdsa_max_size,                                                               \
		.init = ecdsa_nist_##CURVE##_init_tfm,                                                    \
		.exit = ecdsa_exit_tfm,                                                                   \
		.base = {                                                                                 \
			.cra_blocksize = 0,                                                               \
			.cra_ctxsize = sizeof(struct ecc_ctx),                                            \
			.cra_priority = 100,                                                              \
			.cra_name = "ecdsa-nist-" #CURVE,                                                 \
			.cra_driver_name = "ecdsa-nist-" #CURVE "-generic",                               \
		},                                                                                        \
	}

ECDSA_ALG(p192);
ECDSA_ALG(p256);
ECDSA_ALG(p384);

bool ecdsa_nist_p192_registered;

void ecdsa_approved(const struct akcipher_alg *alg)
{
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", alg->base.cra_driver_name,
			  alg->base.cra_name);
}

} // namespace

int ecdsa_init(void)
{
	int ret;

	/* NIST p192 may not be available in FIPS mode */
	ret = crypto_register_akcipher(&ecdsa_nist_p192);
	ecdsa_nist_p192_registered = ret == 0;

	ret = crypto_register_akcipher(&ecdsa_nist_p256);
	if (ret)
		goto nist_p256_error;
	ecdsa_approved(&ecdsa_nist_p256);

	ret = crypto_register_akcipher(&ecdsa_nist_p384);
	if (ret)
		goto nist_p384_error;
	ecdsa_approved(&ecdsa_nist_p384);
	return 0;

nist_p384_error:
	crypto_unregister_akcipher(&ecdsa_nist_p256);
nist_p256_error:
	if (ecdsa_nist_p192_registered)
		crypto_unregister_akcipher(&ecdsa_nist_p192);
	return ret;
}

void ecdsa_exit(void)
{
	if (ecdsa_nist_p192_registered)
		crypto_unregister_akcipher(&ecdsa_nist_p192);
	crypto_unregister_akcipher(&ecdsa_nist_p256);
	crypto_unregister_akcipher(&ecdsa_nist_p384);
}
