/*
 * The "ctr" template: counter mode over a single-block cipher. The whole
 * counter block is one big-endian integer; after a request the IV holds
 * the next unused counter value (a partial last block uses one up).
 */
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <crypto/skcipher.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/printk.h>
#include <vatok/string.h>

namespace {

void ctr_final(struct skcipher_walk *walk, struct crypto_cipher *tfm)
{
	unsigned int bsize = crypto_cipher_blocksize(tfm);
	u8 keystream[MAX_CIPHER_BLOCKSIZE] __attribute__((aligned(16)));
	u8 *ctrblk = static_cast<u8 *>(walk->iv);
	const u8 *src = static_cast<const u8 *>(walk->src.virt.addr);
	u8 *dst = static_cast<u8 *>(walk->dst.virt.addr);
	unsigned int nbytes = walk->nbytes;

	crypto_cipher_encrypt_one(tfm, keystream, ctrblk);
	for (unsigned int i = 0; i < nbytes; i++)
		dst[i] = keystream[i] ^ src[i];
	crypto_inc(ctrblk, bsize);
	memzero_explicit(keystream, sizeof(keystream));
}

unsigned int ctr_segment(struct skcipher_walk *walk, struct crypto_cipher *tfm)
{
	unsigned int bsize = crypto_cipher_blocksize(tfm);
	u8 *ctrblk = static_cast<u8 *>(walk->iv);
	const u8 *src = static_cast<const u8 *>(walk->src.virt.addr);
	u8 *dst = static_cast<u8 *>(walk->dst.virt.addr);
	unsigned int nbytes = walk->nbytes;

	do {
		crypto_cipher_encrypt_one(tfm, dst, ctrblk);
		for (unsigned int i = 0; i < bsize; i++)
			dst[i] ^= src[i];
		crypto_inc(ctrblk, bsize);
		src += bsize;
		dst += bsize;
	} while ((nbytes -= bsize) >= bsize);
	return nbytes;
}

unsigned int ctr_inplace(struct skcipher_walk *walk, struct crypto_cipher *tfm)
{
	unsigned int bsize = crypto_cipher_blocksize(tfm);
	u8 keystream[MAX_CIPHER_BLOCKSIZE] __attribute__((aligned(16)));
	u8 *ctrblk = static_cast<u8 *>(walk->iv);
	u8 *src = static_cast<u8 *>(walk->src.virt.addr);
	unsigned int nbytes = walk->nbytes;

	do {
		crypto_cipher_encrypt_one(tfm, keystream, ctrblk);
		for (unsigned int i = 0; i < bsize; i++)
			src[i] ^= keystream[i];
		crypto_inc(ctrblk, bsize);
		src += bsize;
	} while ((nbytes -= bsize) >= bsize);
	memzero_explicit(keystream, sizeof(keystream));
	return nbytes;
}

int crypto_ctr_crypt(struct skcipher_request *req)
{
	struct crypto_cipher *cipher = skcipher_cipher_simple(crypto_skcipher_reqtfm(req));
	const unsigned int bsize = crypto_cipher_blocksize(cipher);
	struct skcipher_walk walk;
	unsigned int nbytes;
	int err = skcipher_walk_virt(&walk, req, false);

	while (walk.nbytes >= bsize) {
		if (walk.src.virt.addr == walk.dst.virt.addr)
			nbytes = ctr_inplace(&walk, cipher);
		else
			nbytes = ctr_segment(&walk, cipher);
		err = skcipher_walk_done(&walk, nbytes);
	}
	if (walk.nbytes) {
		ctr_final(&walk, cipher);
		err = skcipher_walk_done(&walk, 0);
	}
	return err;
}

int crypto_ctr_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	struct skcipher_instance *inst = skcipher_alloc_instance_simple(tmpl, tb);
	int err;

	if (IS_ERR(inst))
		return PTR_ERR(inst);

	/* The counter runs over the whole block, which must hold at least one 32-bit word. */
	err = -EINVAL;
	if (inst->alg.base.cra_blocksize < 4 || inst->alg.base.cra_blocksize % 4)
		goto out_free_inst;

	inst->alg.chunksize = inst->alg.base.cra_blocksize;
	inst->alg.base.cra_blocksize = 1;
	inst->alg.encrypt = crypto_ctr_crypt;
	inst->alg.decrypt = crypto_ctr_crypt;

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

constinit struct crypto_template crypto_ctr_tmpl = {
	.create = crypto_ctr_create,
	.name = "ctr",
};

} // namespace

int crypto_ctr_module_init(void)
{
	return crypto_register_template(&crypto_ctr_tmpl);
}

void crypto_ctr_module_exit(void)
{
	crypto_unregister_template(&crypto_ctr_tmpl);
}
