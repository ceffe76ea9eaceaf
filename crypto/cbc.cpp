/*
 * The "cbc" template: cipher-block chaining over a single-block cipher.
 * The IV handed back is always the last ciphertext block, so consecutive
 * requests chain. In-place decryption walks each step backwards so that
 * every block is still encrypted when its successor needs it.
 */
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <crypto/skcipher.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/log2.h>
#include <vatok/printk.h>
#include <vatok/string.h>

namespace {

void xor_block(u8 *dst, const u8 *src, unsigned int bs)
{
	for (unsigned int i = 0; i < bs; i++)
		dst[i] ^= src[i];
}

unsigned int cbc_encrypt_segment(struct skcipher_walk *walk, struct crypto_cipher *cipher, unsigned int bs)
{
	const u8 *src = static_cast<const u8 *>(walk->src.virt.addr);
	u8 *dst = static_cast<u8 *>(walk->dst.virt.addr);
	u8 *iv = static_cast<u8 *>(walk->iv);
	unsigned int nbytes = walk->nbytes;

	do {
		xor_block(iv, src, bs);
		crypto_cipher_encrypt_one(cipher, dst, iv);
		memcpy(iv, dst, bs);
		src += bs;
		dst += bs;
	} while ((nbytes -= bs) >= bs);
	return nbytes;
}

unsigned int cbc_encrypt_inplace(struct skcipher_walk *walk, struct crypto_cipher *cipher, unsigned int bs)
{
	u8 *src = static_cast<u8 *>(walk->src.virt.addr);
	unsigned int nbytes = walk->nbytes;
	u8 *iv = static_cast<u8 *>(walk->iv);

	do {
		xor_block(src, iv, bs);
		crypto_cipher_encrypt_one(cipher, src, src);
		iv = src;
		src += bs;
	} while ((nbytes -= bs) >= bs);
	memcpy(walk->iv, iv, bs);
	return nbytes;
}

unsigned int cbc_decrypt_segment(struct skcipher_walk *walk, struct crypto_cipher *cipher, unsigned int bs)
{
	const u8 *src = static_cast<const u8 *>(walk->src.virt.addr);
	u8 *dst = static_cast<u8 *>(walk->dst.virt.addr);
	const u8 *iv = static_cast<const u8 *>(walk->iv);
	unsigned int nbytes = walk->nbytes;

	do {
		crypto_cipher_decrypt_one(cipher, dst, src);
		xor_block(dst, iv, bs);
		iv = src;
		src += bs;
		dst += bs;
	} while ((nbytes -= bs) >= bs);
	memcpy(walk->iv, iv, bs);
	return nbytes;
}

unsigned int cbc_decrypt_inplace(struct skcipher_walk *walk, struct crypto_cipher *cipher, unsigned int bs)
{
	u8 *src = static_cast<u8 *>(walk->src.virt.addr);
	unsigned int nbytes = walk->nbytes;
	u8 last_iv[MAX_CIPHER_BLOCKSIZE];

	/* Start with the last block. */
	src += nbytes - (nbytes & (bs - 1)) - bs;
	memcpy(last_iv, src, bs);
	for (;;) {
		crypto_cipher_decrypt_one(cipher, src, src);
		if ((nbytes -= bs) < bs)
			break;
		xor_block(src, src - bs, bs);
		src -= bs;
	}
	xor_block(src, static_cast<const u8 *>(walk->iv), bs);
	memcpy(walk->iv, last_iv, bs);
	memzero_explicit(last_iv, sizeof(last_iv));
	return nbytes;
}

int crypto_cbc_crypt(struct skcipher_request *req, bool enc)
{
	struct crypto_cipher *cipher = skcipher_cipher_simple(crypto_skcipher_reqtfm(req));
	unsigned int bs = crypto_cipher_blocksize(cipher);
	struct skcipher_walk walk;
	int err = skcipher_walk_virt(&walk, req, false);

	while (walk.nbytes) {
		unsigned int left;

		if (walk.src.virt.addr == walk.dst.virt.addr)
			left = enc ? cbc_encrypt_inplace(&walk, cipher, bs) : cbc_decrypt_inplace(&walk, cipher, bs);
		else
			left = enc ? cbc_encrypt_segment(&walk, cipher, bs) : cbc_decrypt_segment(&walk, cipher, bs);
		err = skcipher_walk_done(&walk, left);
	}
	return err;
}

int crypto_cbc_encrypt(struct skcipher_request *req)
{
	return crypto_cbc_crypt(req, true);
}

int crypto_cbc_decrypt(struct skcipher_request *req)
{
	return crypto_cbc_crypt(req, false);
}

int crypto_cbc_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct skcipher_instance *inst = skcipher_alloc_instance_simple(tmpl, tb);
	int err;

	if (IS_ERR(inst))
		return PTR_ERR(inst);

	err = -EINVAL;
	if (!is_power_of_2(inst->alg.base.cra_blocksize))
		goto out_free_inst;

	inst->alg.encrypt = crypto_cbc_encrypt;
	inst->alg.decrypt = crypto_cbc_decrypt;

	err = skcipher_register_instance(tmpl, inst);
	if (err)
		goto out_free_inst;
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;

out_free_inst:
	inst->free(inst);
	return err;
}

constinit struct crypto_template crypto_cbc_tmpl = {
	.create = crypto_cbc_create,
	.name = "cbc",
};

} // namespace

int crypto_cbc_module_init(void)
{
	return crypto_register_template(&crypto_cbc_tmpl);
}

void crypto_cbc_module_exit(void)
{
	crypto_unregister_template(&crypto_cbc_tmpl);
}
