/*
 * DES and triple DES (EDE): key schedules, the weak-key test and the
 * triple-DES key rules, and the block functions.
 */
#ifndef _CRYPTO_DES_H
#define _CRYPTO_DES_H

#include <vatok/types.h>

#define DES_KEY_SIZE 8
#define DES_EXPKEY_WORDS 32
#define DES_BLOCK_SIZE 8

#define DES3_EDE_KEY_SIZE (3 * DES_KEY_SIZE)
#define DES3_EDE_EXPKEY_WORDS (3 * DES_EXPKEY_WORDS)
#define DES3_EDE_BLOCK_SIZE DES_BLOCK_SIZE

/* 16 round subkeys of two words each. */
struct des_ctx {
	u32 expkey[DES_EXPKEY_WORDS];
};

/* Encryption schedule of K1, decryption schedule of K2, encryption schedule of K3. */
struct des3_ede_ctx {
	u32 expkey[DES3_EDE_EXPKEY_WORDS];
};

/* -EINVAL for a length other than 8; -ENOKEY (schedule written) for a weak or semi-weak key. */
[[nodiscard]] int des_expand_key(struct des_ctx *ctx, const u8 *key, unsigned int keylen);
void des_encrypt(const struct des_ctx *ctx, u8 *dst, const u8 *src);
void des_decrypt(const struct des_ctx *ctx, u8 *dst, const u8 *src);

/* -EINVAL for a length other than 24 (or a bad key in FIPS mode); -ENOKEY for a degenerate key. */
[[nodiscard]] int des3_ede_expand_key(struct des3_ede_ctx *ctx, const u8 *key, unsigned int keylen);
void des3_ede_encrypt(const struct des3_ede_ctx *ctx, u8 *dst, const u8 *src);
void des3_ede_decrypt(const struct des3_ede_ctx *ctx, u8 *dst, const u8 *src);

#endif
