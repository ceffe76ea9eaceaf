/*
 * "des-generic" and "des3_ede-generic": the DES library as single-block
 * ciphers, with the transform-level policy on weak keys: accepted unless
 * the caller asked to forbid them, and a refused key leaves a cleared
 * context.
 */
#include <crypto/algapi.h>
#include <crypto/des.h>
#include <vatok/crypto.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/string.h>

namespace {

int weak_key_policy(struct crypto_tfm *tfm, int err)
{
	if (err == -ENOKEY)
		err = (crypto_tfm_get_flags(tfm) & CRT_F_REQ_FORBID_WEAK_KEYS) ? -EINVAL : 0;
	if (err)
		memzero_explicit(crypto_tfm_ctx(tfm), tfm->__crt_alg->cra_ctxsize);
	return err;
}

int des_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	return weak_key_policy(tfm, des_expand_key(static_cast<struct des_ctx *>(crypto_tfm_ctx(tfm)), key, keylen));
}

void crypto_des_encrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	des_encrypt(static_cast<const struct des_ctx *>(crypto_tfm_ctx(tfm)), dst, src);
}

void crypto_des_decrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	des_decrypt(static_cast<const struct des_ctx *>(crypto_tfm_ctx(tfm)), dst, src);
}

int des3_ede_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	return weak_key_policy(tfm,
			       des3_ede_expand_key(static_cast<struct des3_ede_ctx *>(crypto_tfm_ctx(tfm)), key, keylen));
}

void crypto_des3_ede_encrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	des3_ede_encrypt(static_cast<const struct des3_ede_ctx *>(crypto_tfm_ctx(tfm)), dst, src);
}

void crypto_des3_ede_decrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	des3_ede_decrypt(static_cast<const struct des3_ede_ctx *>(crypto_tfm_ctx(tfm)), dst, src);
}

constinit struct crypto_alg des_algs[2] = {
	{
		.cra_flags = CRA_TYPE_CIPHER,
		.cra_blocksize = DES_BLOCK_SIZE,
		.cra_ctxsize = sizeof(struct des_ctx),
		.cra_priority = 100,
		.cra_name = "des",
		.cra_driver_name = "des-generic",
		.cra_u = { .cipher = {
			.cia_min_keysize = DES_KEY_SIZE,
			.cia_max_keysize = DES_KEY_SIZE,
			.cia_setkey = des_setkey,
			.cia_encrypt = crypto_des_encrypt,
			.cia_decrypt = crypto_des_decrypt,
		} },
	},
	{
		.cra_flags = CRA_TYPE_CIPHER,
		.cra_blocksize = DES3_EDE_BLOCK_SIZE,
		.cra_ctxsize = sizeof(struct des3_ede_ctx),
		.cra_priority = 100,
		.cra_name = "des3_ede",
		.cra_driver_name = "des3_ede-generic",
		.cra_u = { .cipher = {
			.cia_min_keysize = DES3_EDE_KEY_SIZE,
			.cia_max_keysize = DES3_EDE_KEY_SIZE,
			.cia_setkey = des3_ede_setkey,
			.cia_encrypt = crypto_des3_ede_encrypt,
			.cia_decrypt = crypto_des3_ede_decrypt,
		} },
	},
};

} // namespace

int __init des_generic_mod_init(void)
{
	return crypto_register_algs(des_algs, ARRAY_SIZE(des_algs));
}

void des_generic_mod_fini(void)
{
	crypto_unregister_algs(des_algs, ARRAY_SIZE(des_algs));
}

subsys_initcall(des_generic_mod_init);
