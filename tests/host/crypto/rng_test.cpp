/* The RNG type: registration limits, seeding and the shared default generator. */
#include <crypto/rng.h>
#include <crypto/testmgr.h>

#include "crypto_fixture.h"

namespace crypto_test {
namespace {

struct trng_ctx {
	u8 last_seed[64];
	unsigned int seeds, seedlen;
};

int trng_seed(struct crypto_rng *tfm, const u8 *seed, unsigned int slen)
{
	auto *ctx = (trng_ctx *)crypto_tfm_ctx(crypto_rng_tfm(tfm));
	ctx->seeds++;
	ctx->seedlen = slen;
	memcpy(ctx->last_seed, seed, min(slen, 64u));
	return 0;
}

int trng_generate(struct crypto_rng *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int dlen)
{
	memset(dst, 0x5a, dlen);
	return 0;
}

struct TestRng {
	struct rng_alg alg = {};
	TestRng(const char *driver, int priority, unsigned int seedsize)
	{
		alg.generate = trng_generate;
		alg.seed = trng_seed;
		alg.seedsize = seedsize;
		alg.base.cra_ctxsize = sizeof(trng_ctx);
		alg.base.cra_priority = priority;
		strcpy(alg.base.cra_name, "stdrng");
		(void)strscpy(alg.base.cra_driver_name, driver, CRYPTO_MAX_ALG_NAME);
	}
};

using RngTest = CryptoTest;

TEST_F(RngTest, DefaultGeneratorLivesWhileUsed)
{
	TestRng big("rn-big", 1, 513), max("rn-max", 1, 512), r("rn-std", 10000, 32);
	EXPECT_EQ(crypto_register_rng(&big.alg), -EINVAL);
	ASSERT_EQ(crypto_register_rng(&max.alg), 0);
	ASSERT_EQ(crypto_register_rng(&r.alg), 0);

	ASSERT_EQ(crypto_get_default_rng(), 0);
	ASSERT_EQ(crypto_get_default_rng(), 0);
	ASSERT_NE(crypto_default_rng, nullptr);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_rng_tfm(crypto_default_rng)), "rn-std");
	auto *ctx = (trng_ctx *)crypto_tfm_ctx(crypto_rng_tfm(crypto_default_rng));
	EXPECT_EQ(ctx->seeds, 1u);
	EXPECT_EQ(ctx->seedlen, 32u);
	crypto_put_default_rng();
	EXPECT_EQ(crypto_del_default_rng(), -EBUSY);
	crypto_put_default_rng();
	EXPECT_EQ(crypto_del_default_rng(), 0);
	EXPECT_EQ(crypto_default_rng, nullptr);

	/* A caller's seed goes to the algorithm as it is. */
	struct crypto_rng *tfm = crypto_alloc_rng("rn-std", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	const u8 seed[4] = { 1, 2, 3, 4 };
	EXPECT_EQ(crypto_rng_reset(tfm, seed, 4), 0);
	ctx = (trng_ctx *)crypto_tfm_ctx(crypto_rng_tfm(tfm));
	EXPECT_EQ(memcmp(ctx->last_seed, seed, 4), 0);

	/* In FIPS mode an unseeded reset needs the jitter source, which is not there. */
	vatok_host::take_log();
	fips_enabled = 1;
	EXPECT_EQ(crypto_rng_reset(tfm, nullptr, 8), -ENOENT);
	fips_enabled = 0;
	EXPECT_NE(vatok_host::take_log().find("RNG: Failed to allocated Jitter entropy RNG"), std::string::npos);
	u8 out[4];
	EXPECT_EQ(crypto_rng_get_bytes(tfm, out, 4), 0);
	EXPECT_EQ(out[3], 0x5a);
	crypto_free_rng(tfm);
	crypto_unregister_rng(&r.alg);
	crypto_unregister_rng(&max.alg);
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test
