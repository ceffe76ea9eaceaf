/*
 * The "ecb" template: a single-block cipher applied block by block over
 * the request's scatterlists.
 */
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <crypto/skcipher.h>
#include <vatok/err.h>
#include <vatok/fips.h>
#include <vatok/printk.h>

namespace {

int crypto_ecb_crypt(struct skcipher_request *req, bool enc)
{
	struct crypto_cipher *cipher = skcipher_cipher_simple(crypto_skcipher_reqtfm(req));
	const unsigned int bsize = crypto_cipher_blocksize(cipher);
	struct skcipher_walk walk;
	unsigned int nbytes;
	int err = skcipher_walk_virt(&walk, req, false);

	while ((nbytes = walk.nbytes) != 0) {
		const u8 *src = static_cast<const u8 *>(walk.src.virt.addr);
		u8 *dst = static_cast<u8 *>(walk.dst.virt.addr);

		do {
			if (enc)
				crypto_cipher_encrypt_one(cipher, dst, src);
			else
				crypto_cipher_decrypt_one(cipher, dst, src);
			src += bsize;
			dst += bsize;
		} while ((nbytes -= bsize) >= bsize);
		err = skcipher_walk_done(&walk, nbytes);
	}
	return err;
}

int crypto_ecb_encrypt(struct skcipher_request *req)
{
	return crypto_ecb_crypt(req, true);
}

int crypto_ecb_decrypt(struct skcipher_request *req)
{
	return crypto_ecb_crypt(req, false);
}

int crypto_ecb_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct skcipher_instance *inst = skcipher_alloc_instance_simple(tmpl, tb);
	int err;

	if (IS_ERR(inst))
		return PTR_ERR(inst);
	inst->alg.ivsize = 0;
	inst->alg.encrypt = crypto_ecb_encrypt;
	inst->alg.decrypt = crypto_ecb_decrypt;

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

constinit struct crypto_template crypto_ecb_tmpl = {
	.create = crypto_ecb_create,
	.name = "ecb",
};

} // namespace

int crypto_ecb_module_init(void)
{
	return crypto_register_template(&crypto_ecb_tmpl);
}

void crypto_ecb_module_exit(void)
{
	crypto_unregister_template(&crypto_ecb_tmpl);
}
