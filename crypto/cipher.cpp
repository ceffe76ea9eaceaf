/*
 * Single-block ciphers: set-key with a key-length check and an aligned
 * copy of misaligned keys, and one-block encryption and decryption
 * through an on-stack bounce block when the buffers are misaligned.
 */
#include <crypto/algapi.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/string.h>

static int setkey_unaligned(struct crypto_cipher *tfm, const u8 *key, unsigned int keylen)
{
	struct crypto_alg *alg = crypto_cipher_tfm(tfm)->__crt_alg;
	unsigned long alignmask = crypto_cipher_alignmask(tfm);
	u8 *buffer, *alignbuffer;
	int ret;

	buffer = (u8 *)kmalloc(keylen + alignmask, GFP_ATOMIC);
	if (!buffer)
		return -ENOMEM;
	alignbuffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(alignbuffer, key, keylen);
	ret = alg->cra_u.cipher.cia_setkey(crypto_cipher_tfm(tfm), alignbuffer, keylen);
	memzero_explicit(alignbuffer, keylen);
	kfree(buffer);
	return ret;
}

int crypto_cipher_setkey(struct crypto_cipher *tfm, const u8 *key, unsigned int keylen)
{
	struct cipher_alg *cia = &crypto_cipher_tfm(tfm)->__crt_alg->cra_u.cipher;
	unsigned long alignmask = crypto_cipher_alignmask(tfm);

	if (keylen < cia->cia_min_keysize || keylen > cia->cia_max_keysize)
		return -EINVAL;
	if ((unsigned long)key & alignmask)
		return setkey_unaligned(tfm, key, keylen);
	return cia->cia_setkey(crypto_cipher_tfm(tfm), key, keylen);
}

static inline void cipher_crypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src, bool enc)
{
	unsigned long alignmask = crypto_cipher_alignmask(tfm);
	struct cipher_alg *cia = &crypto_cipher_tfm(tfm)->__crt_alg->cra_u.cipher;
	void (*fn)(struct crypto_tfm *, u8 *, const u8 *) = enc ? cia->cia_encrypt : cia->cia_decrypt;

	if (unlikely(((unsigned long)dst | (unsigned long)src) & alignmask)) {
		unsigned int bs = crypto_cipher_blocksize(tfm);
		u8 buffer[MAX_CIPHER_BLOCKSIZE + MAX_CIPHER_ALIGNMASK];
		u8 *tmp = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);

		memcpy(tmp, src, bs);
		fn(crypto_cipher_tfm(tfm), tmp, tmp);
		memcpy(dst, tmp, bs);
	} else {
		fn(crypto_cipher_tfm(tfm), dst, src);
	}
}

void crypto_cipher_encrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_one(tfm, dst, src, true);
}

void crypto_cipher_decrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_one(tfm, dst, src, false);
}
