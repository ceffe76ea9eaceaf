/*
 * Algorithms that do nothing but satisfy an interface: "cipher_null",
 * "compress_null", "digest_null" and "ecb(cipher_null)", and one shared
 * synchronous "ecb(cipher_null)" transform that copies between
 * scatterlists for the AEAD wrappers.
 */
#include <crypto/algapi.h>
#include <crypto/hash.h>
#include <crypto/null.h>
#include <crypto/skcipher.h>
#include <vatok/crypto.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/mutex.h>
#include <vatok/string.h>

namespace {

DEFINE_MUTEX(crypto_default_null_skcipher_lock);
struct crypto_sync_skcipher *crypto_default_null_skcipher;	/* guarded by the mutex */
int crypto_default_null_skcipher_refcnt;			/* guarded by the mutex */

int null_compress(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	if (slen > *dlen)
		return -EINVAL;
	memcpy(dst, src, slen);
	*dlen = slen;
	return 0;
}

int null_init(struct shash_desc *desc)
{
	return 0;
}

int null_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	return 0;
}

int null_final(struct shash_desc *desc, u8 *out)
{
	return 0;
}

int null_digest(struct shash_desc *desc, const u8 *data, unsigned int length, u8 *out)
{
	return 0;
}

int null_hash_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	return 0;
}

int null_skcipher_setkey(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen)
{
	return 0;
}

int null_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	return 0;
}

void null_crypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	memcpy(dst, src, NULL_BLOCK_SIZE);
}

int null_skcipher_crypt(struct skcipher_request *req)
{
	struct skcipher_walk walk;
	int err = skcipher_walk_virt(&walk, req, false);

	while (walk.nbytes) {
		if (walk.src.virt.addr != walk.dst.virt.addr)
			memcpy(walk.dst.virt.addr, walk.src.virt.addr, walk.nbytes);
		err = skcipher_walk_done(&walk, 0);
	}
	return err;
}

constinit struct shash_alg digest_null = {
	.init = null_init,
	.update = null_update,
	.final = null_final,
	.finup = null_digest,
	.digest = null_digest,
	.setkey = null_hash_setkey,
	.descsize = 0,
	.halg = {
		.digestsize = NULL_DIGEST_SIZE,
		.base = {
			.cra_blocksize = NULL_BLOCK_SIZE,
			.cra_name = "digest_null",
			.cra_driver_name = "digest_null-generic",
		},
	},
};

constinit struct skcipher_alg skcipher_null = {
	.setkey = null_skcipher_setkey,
	.encrypt = null_skcipher_crypt,
	.decrypt = null_skcipher_crypt,
	.min_keysize = NULL_KEY_SIZE,
	.max_keysize = NULL_KEY_SIZE,
	.ivsize = NULL_IV_SIZE,
	.base = {
		.cra_blocksize = NULL_BLOCK_SIZE,
		.cra_priority = 100,
		.cra_name = "ecb(cipher_null)",
		.cra_driver_name = "ecb-cipher_null",
	},
};

constinit struct crypto_alg null_algs[2] = {
	{
		.cra_flags = CRA_TYPE_CIPHER,
		.cra_blocksize = NULL_BLOCK_SIZE,
		.cra_name = "cipher_null",
		.cra_driver_name = "cipher_null-generic",
		.cra_u = { .cipher = {
			.cia_min_keysize = NULL_KEY_SIZE,
			.cia_max_keysize = NULL_KEY_SIZE,
			.cia_setkey = null_setkey,
			.cia_encrypt = null_crypt,
			.cia_decrypt = null_crypt,
		} },
	},
	{
		.cra_flags = CRA_TYPE_COMPRESS,
		.cra_blocksize = NULL_BLOCK_SIZE,
		.cra_name = "compress_null",
		.cra_driver_name = "compress_null-generic",
		.cra_u = { .compress = {
			.coa_compress = null_compress,
			.coa_decompress = null_compress,
		} },
	},
};

} // namespace

struct crypto_sync_skcipher *crypto_get_default_null_skcipher(void)
{
	struct crypto_sync_skcipher *tfm;

	mutex_lock(&crypto_default_null_skcipher_lock);
	tfm = crypto_default_null_skcipher;
	if (!tfm) {
		tfm = crypto_alloc_sync_skcipher("ecb(cipher_null)", 0, 0);
		if (IS_ERR(tfm))
			goto unlock;
		crypto_default_null_skcipher = tfm;
	}
	crypto_default_null_skcipher_refcnt++;
unlock:
	mutex_unlock(&crypto_default_null_skcipher_lock);
	return tfm;
}

void crypto_put_default_null_skcipher(void)
{
	mutex_lock(&crypto_default_null_skcipher_lock);
	if (!--crypto_default_null_skcipher_refcnt) {
		crypto_free_sync_skcipher(crypto_default_null_skcipher);
		crypto_default_null_skcipher = nullptr;
	}
	mutex_unlock(&crypto_default_null_skcipher_lock);
}

int __init crypto_null_mod_init(void)
{
	int ret = crypto_register_algs(null_algs, ARRAY_SIZE(null_algs));

	if (ret < 0)
		return ret;
	ret = crypto_register_shash(&digest_null);
	if (ret < 0)
		goto out_unregister_algs;
	ret = crypto_register_skcipher(&skcipher_null);
	if (ret < 0)
		goto out_unregister_shash;
	return 0;

out_unregister_shash:
	crypto_unregister_shash(&digest_null);
out_unregister_algs:
	crypto_unregister_algs(null_algs, ARRAY_SIZE(null_algs));
	return ret;
}

void crypto_null_mod_fini(void)
{
	crypto_unregister_algs(null_algs, ARRAY_SIZE(null_algs));
	crypto_unregister_shash(&digest_null);
	crypto_unregister_skcipher(&skcipher_null);
}

subsys_initcall(crypto_null_mod_init);
