/*
 * PKCS#1 v1.5 encodings over a raw RSA context: EMSA-PKCS1-v1_5 signatures
 * (with an optional DigestInfo prefix) and RSAES-PKCS1-v1_5 encryption.
 */
#ifndef _CRYPTO_INTERNAL_RSA_PKCS1PAD_H
#define _CRYPTO_INTERNAL_RSA_PKCS1PAD_H

#include <crypto/internal/rsa.h>

struct rsa_asn1_template {
	const char *name;
	const u8 *data;
	size_t size;
};

/* The DigestInfo prefix for a hash name, or NULL. */
const struct rsa_asn1_template *rsa_lookup_asn1(const char *name);

struct pkcs1pad_ctx {
	struct rsa_mpi_key child;
	unsigned int key_size;
	const struct rsa_asn1_template *digest_info;
};

/* hash_name NULL for no DigestInfo; -EINVAL for a hash outside the table. */
[[nodiscard]] int pkcs1pad_ctx_init(struct pkcs1pad_ctx *ctx, const char *hash_name);
void pkcs1pad_ctx_exit(struct pkcs1pad_ctx *ctx);
[[nodiscard]] int pkcs1pad_ctx_set_pub_key(struct pkcs1pad_ctx *ctx, const void *key, unsigned int keylen);
[[nodiscard]] int pkcs1pad_ctx_set_priv_key(struct pkcs1pad_ctx *ctx, const void *key, unsigned int keylen);

/*
 * *dst_len: the destination's room on entry, the output's length on
 * return (also when -EOVERFLOW reports a destination that is too short).
 */
[[nodiscard]] int pkcs1pad_ctx_encrypt(struct pkcs1pad_ctx *ctx, const u8 *src, unsigned int src_len, u8 *dst,
				       unsigned int *dst_len);
[[nodiscard]] int pkcs1pad_ctx_decrypt(struct pkcs1pad_ctx *ctx, const u8 *src, unsigned int src_len, u8 *dst,
				       unsigned int *dst_len);
[[nodiscard]] int pkcs1pad_ctx_sign(struct pkcs1pad_ctx *ctx, const u8 *digest, unsigned int digest_len, u8 *dst,
				    unsigned int *dst_len);
/* 0, -EINVAL, -ENOMEM, -EBADMSG (malformed block) or -EKEYREJECTED (digest differs). */
[[nodiscard]] int pkcs1pad_ctx_verify(struct pkcs1pad_ctx *ctx, const u8 *sig, unsigned int sig_len,
				      const u8 *digest, unsigned int digest_len);

/* The "pkcs1pad" template, registered by rsa_init after "rsa". */
extern struct crypto_template rsa_pkcs1pad_tmpl;

#endif
