/*
 * "sha256-generic" and "sha224-generic": the library's streaming SHA-256
 * as synchronous hashes. The two share every operation but init; the
 * final picks the digest length from the transform.
 */
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <crypto/sha2.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>

namespace {

struct sha256_state *state_of(struct shash_desc *desc)
{
	return static_cast<struct sha256_state *>(shash_desc_ctx(desc));
}

int sha256_base_init(struct shash_desc *desc)
{
	sha256_init(state_of(desc));
	return 0;
}

int sha224_base_init(struct shash_desc *desc)
{
	sha224_init(state_of(desc));
	return 0;
}

int crypto_sha256_final(struct shash_desc *desc, u8 *out)
{
	if (crypto_shash_digestsize(desc->tfm) == SHA224_DIGEST_SIZE)
		sha224_final(state_of(desc), out);
	else
		sha256_final(state_of(desc), out);
	return 0;
}

} // namespace

int crypto_sha256_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	sha256_update(state_of(desc), data, len);
	return 0;
}

int crypto_sha256_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *hash)
{
	sha256_update(state_of(desc), data, len);
	return crypto_sha256_final(desc, hash);
}

namespace {

constinit struct shash_alg sha256_algs[2] = {
	{
		.init = sha256_base_init,
		.update = crypto_sha256_update,
		.final = crypto_sha256_final,
		.finup = crypto_sha256_finup,
		.descsize = sizeof(struct sha256_state),
		.halg = {
			.digestsize = SHA256_DIGEST_SIZE,
			.base = {
				.cra_blocksize = SHA256_BLOCK_SIZE,
				.cra_priority = 100,
				.cra_name = "sha256",
				.cra_driver_name = "sha256-generic",
			},
		},
	},
	{
		.init = sha224_base_init,
		.update = crypto_sha256_update,
		.final = crypto_sha256_final,
		.finup = crypto_sha256_finup,
		.descsize = sizeof(struct sha256_state),
		.halg = {
			.digestsize = SHA224_DIGEST_SIZE,
			.base = {
				.cra_blocksize = SHA224_BLOCK_SIZE,
				.cra_priority = 100,
				.cra_name = "sha224",
				.cra_driver_name = "sha224-generic",
			},
		},
	},
};

} // namespace

int sha256_generic_mod_init(void)
{
	int err = crypto_register_shashes(sha256_algs, ARRAY_SIZE(sha256_algs));

	if (!err && fips_enabled)
		for (auto &a : sha256_algs)
			pr_notice("alg: %s (%s) is registered as an approved service\n", a.base.cra_driver_name,
				  a.base.cra_name);
	return err;
}

void sha256_generic_mod_fini(void)
{
	crypto_unregister_shashes(sha256_algs, ARRAY_SIZE(sha256_algs));
}
