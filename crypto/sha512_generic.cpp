/*
 * "sha512-generic" and "sha384-generic" over the library's SHA-512
 * compression, with the 128-bit byte count.
 */
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <crypto/sha2.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>

namespace {

struct sha512_state *state_of(struct shash_desc *desc)
{
	return static_cast<struct sha512_state *>(shash_desc_ctx(desc));
}

int sha512_base_init(struct shash_desc *desc)
{
	sha512_init(state_of(desc));
	return 0;
}

int sha384_base_init(struct shash_desc *desc)
{
	sha384_init(state_of(desc));
	return 0;
}

int sha512_final(struct shash_desc *desc, u8 *hash)
{
	sha512_state_final(state_of(desc), hash, crypto_shash_digestsize(desc->tfm));
	return 0;
}

} // namespace

int crypto_sha512_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	sha512_state_update(state_of(desc), data, len);
	return 0;
}

int crypto_sha512_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *hash)
{
	sha512_state_update(state_of(desc), data, len);
	return sha512_final(desc, hash);
}

namespace {

constinit struct shash_alg sha512_algs[2] = {
	{
		.init = sha512_base_init,
		.update = crypto_sha512_update,
		.final = sha512_final,
		.finup = crypto_sha512_finup,
		.descsize = sizeof(struct sha512_state),
		.halg = {
			.digestsize = SHA512_DIGEST_SIZE,
			.base = {
				.cra_blocksize = SHA512_BLOCK_SIZE,
				.cra_priority = 100,
				.cra_name = "sha512",
				.cra_driver_name = "sha512-generic",
			},
		},
	},
	{
		.init = sha384_base_init,
		.update = crypto_sha512_update,
		.final = sha512_final,
		.finup = crypto_sha512_finup,
		.descsize = sizeof(struct sha512_state),
		.halg = {
			.digestsize = SHA384_DIGEST_SIZE,
			.base = {
				.cra_blocksize = SHA384_BLOCK_SIZE,
				.cra_priority = 100,
				.cra_name = "sha384",
				.cra_driver_name = "sha384-generic",
			},
		},
	},
};

} // namespace

int sha512_generic_mod_init(void)
{
	int err = crypto_register_shashes(sha512_algs, ARRAY_SIZE(sha512_algs));

	if (!err && fips_enabled)
		for (auto &a : sha512_algs)
			pr_notice("alg: %s (%s) is registered as an approved service\n", a.base.cra_driver_name,
				  a.base.cra_name);
	return err;
}

void sha512_generic_mod_fini(void)
{
	crypto_unregister_shashes(sha512_algs, ARRAY_SIZE(sha512_algs));
}
