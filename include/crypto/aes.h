/*
 * AES: the expanded-key record shared by the library, the generic cipher
 * and accelerated implementations, and the library's block functions.
 */
#ifndef _CRYPTO_AES_H
#define _CRYPTO_AES_H

#include <vatok/types.h>

#define AES_MIN_KEY_SIZE 16
#define AES_MAX_KEY_SIZE 32
#define AES_KEYSIZE_128 16
#define AES_KEYSIZE_192 24
#define AES_KEYSIZE_256 32
#define AES_BLOCK_SIZE 16
#define AES_MAX_KEYLENGTH (15 * 16)
#define AES_MAX_KEYLENGTH_U32 (AES_MAX_KEYLENGTH / sizeof(u32))

/*
 * key_enc: the encryption round keys; key_dec: the round keys of the
 * equivalent inverse cipher. Each word holds four key bytes, the first in
 * the low byte. key_length is 16, 24 or 32.
 */
struct crypto_aes_ctx {
	u32 key_enc[AES_MAX_KEYLENGTH_U32];
	u32 key_dec[AES_MAX_KEYLENGTH_U32];
	u32 key_length;
};

extern const u8 (&crypto_aes_sbox)[256];
extern const u8 (&crypto_aes_inv_sbox)[256];

extern const u32 (&crypto_ft_tab)[4][256];
extern const u32 (&crypto_it_tab)[4][256];

static inline unsigned int aes_rounds(const struct crypto_aes_ctx *ctx)
{
	return 6 + ctx->key_length / 4;
}

/* 0, or -EINVAL for a key length other than 16, 24 or 32 (nothing written). */
[[nodiscard]] int aes_expandkey(struct crypto_aes_ctx *ctx, const u8 *in_key, unsigned int key_len);

/*
 * One block each, in and out at any alignment and possibly equal. Their
 * table accesses do not depend on key or data through the cache.
 */
void aes_encrypt(const struct crypto_aes_ctx *ctx, u8 *out, const u8 *in);
void aes_decrypt(const struct crypto_aes_ctx *ctx, u8 *out, const u8 *in);

struct crypto_tfm;
/* The generic cipher's set-key: aes_expandkey on the transform context. */
int crypto_aes_set_key(struct crypto_tfm *tfm, const u8 *in_key, unsigned int key_len);

#endif
