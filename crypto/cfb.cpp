/*
 * The "cfb" template: cipher feedback with a segment of one whole cipher
 * block (CFB-128 for AES). The keystream always comes from the cipher's
 * encryption; a final partial block uses one more keystream block without
 * advancing the IV.
 */
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <crypto/skcipher.h>
#include <vatok/err.h>
#include <vatok/fips.h>
#include <vatok/printk.h>
#include <vatok/string.h>

namespace {

void xor_cpy(u8 *dst, const u8 *a, const u8 *b, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		dst[i] = a[i] ^ b[i];
}

void crypto_cfb_final(struct skcipher_walk *walk, struct crypto_cipher *tfm)
{
	u8 stream[MAX_CIPHER_BLOCKSIZE] __attribute__((aligned(16)));

	crypto_cipher_encrypt_one(tfm, stream, static_cast<const u8 *>(walk->iv));
	xor_cpy(static_cast<u8 *>(walk->dst.virt.addr), stream, static_cast<const u8 *>(walk->src.virt.addr),
		walk->nbytes);
	memzero_explicit(stream, sizeof(stream));
}

unsigned int cfb_step(struct skcipher_walk *walk, struct crypto_cipher *tfm, bool enc)
{
	const unsigned int bs = crypto_cipher_blocksize(tfm);
	const u8 *src = static_cast<const u8 *>(walk->src.virt.addr);
	u8 *dst = static_cast<u8 *>(walk->dst.virt.addr);
	u8 *iv = static_cast<u8 *>(walk->iv);
	u8 prev[MAX_CIPHER_BLOCKSIZE], stream[MAX_CIPHER_BLOCKSIZE];
	unsigned int nbytes = walk->nbytes;

	memcpy(prev, iv, bs);
	do {
		crypto_cipher_encrypt_one(tfm, stream, prev);
		/* The next input is the ciphertext block: the output when encrypting, the input when decrypting. */
		if (enc) {
			xor_cpy(dst, stream, src, bs);
			memcpy(prev, dst, bs);
		} else {
			memcpy(prev, src, bs);
			xor_cpy(dst, stream, prev, bs);
		}
		src += bs;
		dst += bs;
	} while ((nbytes -= bs) >= bs);
	memcpy(iv, prev, bs);
	memzero_explicit(stream, sizeof(stream));
	return nbytes;
}

int crypto_cfb_crypt(struct skcipher_request *req, bool enc)
{
	struct crypto_cipher *cipher = skcipher_cipher_simple(crypto_skcipher_reqtfm(req));
	const unsigned int bs = crypto_cipher_blocksize(cipher);
	struct skcipher_walk walk;
	int err = skcipher_walk_virt(&walk, req, false);

	while (walk.nbytes >= bs)
		err = skcipher_walk_done(&walk, cfb_step(&walk, cipher, enc));
	if (walk.nbytes) {
		crypto_cfb_final(&walk, cipher);
		err = skcipher_walk_done(&walk, 0);
	}
	return err;
}

int crypto_cfb_encrypt(struct skcipher_request *req)
{
	return crypto_cfb_crypt(req, true);
}

int crypto_cfb_decrypt(struct skcipher_request *req)
{
	return crypto_cfb_crypt(req, false);
}

int crypto_cfb_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct skcipher_instance *inst = skcipher_alloc_instance_simple(tmpl, tb);
	int err;

	if (IS_ERR(inst))
		return PTR_ERR(inst);

	/* A stream mode: any length; the walk hands over a partial block only at the end. */
	inst->alg.chunksize = inst->alg.base.cra_blocksize;
	inst->alg.base.cra_blocksize = 1;
	inst->alg.encrypt = crypto_cfb_encrypt;
	inst->alg.decrypt = crypto_cfb_decrypt;

	err = skcipher_register_instance(tmpl, inst);
	if (err) {
		inst->free(inst);
		return err;
	}
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", inst->alg.base.cra_driver_name,
			  inst->alg.base.cra_name);
	return 0;
}

constinit struct crypto_template crypto_cfb_tmpl = {
	.create = crypto_cfb_create,
	.name = "cfb",
};

} // namespace

int crypto_cfb_module_init(void)
{
	return crypto_register_template(&crypto_cfb_tmpl);
}

void crypto_cfb_module_exit(void)
{
	crypto_unregister_template(&crypto_cfb_tmpl);
}
