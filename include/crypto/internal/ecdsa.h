/*
 * ECDSA verification over the NIST curves, on a context the akcipher
 * transforms embed: the public key as vlis and the curve it belongs to.
 */
#ifndef _CRYPTO_INTERNAL_ECDSA_H
#define _CRYPTO_INTERNAL_ECDSA_H

#include <crypto/ecc.h>

struct ecc_ctx {
	u32 curve_id;
	const struct ecc_curve *curve;
	bool pub_key_set;
	u64 x[ECC_MAX_DIGITS];
	u64 y[ECC_MAX_DIGITS];
	struct ecc_point pub_key;
};

/* The decoder context of one verification. */
struct ecdsa_signature_ctx {
	const struct ecc_curve *curve;
	u64 r[ECC_MAX_DIGITS];
	u64 s[ECC_MAX_DIGITS];
};

/* Transform set-up for a curve identifier: 0, or -EINVAL for a refused curve. */
[[nodiscard]] int ecdsa_ctx_init(struct ecc_ctx *ctx, u32 curve_id);
/* Installs an uncompressed SEC 1 point (0x04 || X || Y) after full validation. */
[[nodiscard]] int ecdsa_ctx_set_pub_key(struct ecc_ctx *ctx, const void *key, unsigned int keylen);
/* One coordinate's size once a key was offered, else 0. */
unsigned int ecdsa_ctx_max_size(const struct ecc_ctx *ctx);
/*
 * Checks a DER ECDSA-Sig-Value over a digest: 0, -EINVAL, -ENOMEM,
 * -EBADMSG, -EKEYREJECTED or the decoder's error.
 */
[[nodiscard]] int ecdsa_ctx_verify(const struct ecc_ctx *ctx, const u8 *sig, unsigned int sig_len, const u8 *digest,
				   unsigned int digest_len);
/* The arithmetic check of (r, s) against a hash already cut to the curve size. */
[[nodiscard]] int _ecdsa_verify(const struct ecc_ctx *ctx, const u64 *hash, const u64 *r, const u64 *s);

/* Registers and unregisters the three verify-only akcipher algorithms. */
int ecdsa_init(void);
void ecdsa_exit(void);

int ecdsa_get_signature_r(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int ecdsa_get_signature_s(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);

#endif
