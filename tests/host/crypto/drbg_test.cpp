/*
 * The DRBGs: the self-test rows and long requests against a reference model
 * of the standard (drbg_ref.py), registration order and priorities, seeding
 * states and thresholds, the jitter source in FIPS mode, and refusals.
 */
#include <crypto/drbg.h>
#include <crypto/fips_algs.h>
#include <crypto/sha2.h>
#include <crypto/testmgr.h>
#include <vatok/fips.h>
#include <vatok/jiffies.h>

#include <vatok_host/printf.h>

#include "crypto_fixture.h"
#include "drbg_long_cases.h"

namespace {

std::vector<u8> unhex(const char *s)
{
	std::vector<u8> v;
	for (size_t i = 0; s[i] && s[i + 1]; i += 2)
		v.push_back((u8)std::stoi(std::string(s + i, 2), nullptr, 16));
	return v;
}

std::string hex(const u8 *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return s;
}

/* A stand-in jitter source: counts reads and fails the first fail_next of them. */
struct FakeJent {
	static inline std::atomic<int> reads, fail_next, fail_err;
	struct rng_alg alg = {};

	static int generate(struct crypto_rng *, const u8 *, unsigned int, u8 *dst, unsigned int dlen)
	{
		reads++;
		if (fail_next > 0) {
			fail_next--;
			return fail_err;
		}
		memset(dst, 0x6a, dlen);
		return 0;
	}
	static int seed(struct crypto_rng *, const u8 *, unsigned int)
	{
		return 0;
	}
	FakeJent()
	{
		reads = 0;
		fail_next = 0;
		fail_err = -EAGAIN;
		alg.generate = generate;
		alg.seed = seed;
		alg.base.cra_priority = 100;
		strcpy(alg.base.cra_name, "jitterentropy_rng");
		strcpy(alg.base.cra_driver_name, "jitterentropy_rng");
	}
};

class Drbg : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		vatok_host::crypto_make_unavailable("sha1");
		ASSERT_EQ(sha1_generic_mod_init(), 0);
		ASSERT_EQ(sha256_generic_mod_init(), 0);
		ASSERT_EQ(sha512_generic_mod_init(), 0);
		ASSERT_EQ(aes_init(), 0);
		ASSERT_EQ(crypto_ctr_module_init(), 0);
		ASSERT_EQ(hmac_module_init(), 0);
		ASSERT_EQ(drbg_init(), 0);
		vatok_host::set_rng_ready(true);
		vatok_host::take_log();
	}
	void TearDown() override
	{
		vatok_host::crypto_manager_drain();
		fips_enabled = 0;
		vatok_host::set_rng_ready(true);
		drbg_exit();
		hmac_module_exit();
		crypto_ctr_module_exit();
		aes_fini();
		sha512_generic_mod_fini();
		sha256_generic_mod_fini();
		sha1_generic_mod_fini();
		CryptoTest::TearDown();
	}
	static struct drbg_state *state(struct crypto_rng *tfm)
	{
		return (struct drbg_state *)crypto_tfm_ctx(crypto_rng_tfm(tfm));
	}
	/* A generator of this driver seeded from test entropy and a personalization string. */
	static struct crypto_rng *seeded(const char *driver, const std::vector<u8> &entropy, const std::vector<u8> &pers)
	{
		struct crypto_rng *tfm = crypto_alloc_rng(driver, 0, 0);
		EXPECT_FALSE(IS_ERR(tfm)) << driver;
		if (IS_ERR(tfm))
			return nullptr;
		crypto_rng_alg(tfm)->set_ent(tfm, entropy.data(), (unsigned int)entropy.size());
		EXPECT_EQ(crypto_rng_reset(tfm, pers.empty() ? nullptr : pers.data(), (unsigned int)pers.size()), 0);
		return tfm;
	}
};

const char *const cores[] = { "ctr_aes128", "ctr_aes192", "ctr_aes256", "sha1", "sha384", "sha512", "sha256",
			      "hmac_sha1", "hmac_sha384", "hmac_sha256", "hmac_sha512" };

TEST_F(Drbg, EverySelfTestRowPasses)
{
	vatok_host::crypto_set_test(nullptr);
	for (const char *pr : { "drbg_pr_", "drbg_nopr_" })
		for (const char *core : cores) {
			std::string driver = std::string(pr) + core;
			EXPECT_EQ(alg_test(driver.c_str(), "stdrng", CRA_TYPE_RNG, 0), 0)
				<< driver << "\n" << vatok_host::take_log();
		}
}

/* The engine compares the second output: one changed expected byte fails the row. */
TEST_F(Drbg, EngineCatchesAChangedAnswer)
{
	const struct alg_test_desc *row = nullptr;
	for (unsigned int i = 0; i < alg_test_table_size; i++)
		if (!strcmp(alg_test_table[i].alg, "drbg_pr_hmac_sha256"))
			row = &alg_test_table[i];
	ASSERT_NE(row, nullptr);
	struct drbg_testvec vec = row->suite.drbg.vecs[0];
	std::vector<u8> expected(vec.expected, vec.expected + vec.expectedlen);
	expected.back() ^= 1;
	vec.expected = expected.data();
	struct alg_test_desc desc = *row;
	desc.suite.drbg.vecs = &vec;
	EXPECT_EQ(alg_test_drbg(row, "drbg_pr_hmac_sha256", CRA_TYPE_RNG, 0), 0);
	EXPECT_EQ(alg_test_drbg(&desc, "drbg_pr_hmac_sha256", CRA_TYPE_RNG, 0), -EINVAL);
	EXPECT_NE(vatok_host::take_log().find("alg: drbg: Test 0 failed for drbg_pr_hmac_sha256"), std::string::npos);
}

/* 100000 bytes come as a 65536-byte and a 34464-byte slice, each with its own reseed checks. */
TEST_F(Drbg, LongRequestsMatchTheModel)
{
	for (const auto &c : drbg_long_cases) {
		/* The generator keeps pointing at its test entropy: it must outlive the requests. */
		std::vector<u8> entropy = unhex(c.entropy), pers = unhex(c.pers);
		struct crypto_rng *tfm = seeded(c.driver, entropy, pers);
		ASSERT_NE(tfm, nullptr);
		std::vector<u8> out(c.len), addtl = unhex(c.addtl);
		EXPECT_EQ(crypto_rng_generate(tfm, addtl.data(), (unsigned int)addtl.size(), out.data(), c.len), 0);
		u8 digest[32];
		sha256(out.data(), c.len, digest);
		EXPECT_EQ(hex(digest, 32), c.sha256) << c.driver;
		/* One count per slice after the seeding that set it to 1; reseeds with prediction resistance reset it. */
		EXPECT_EQ(state(tfm)->reseed_ctr, strncmp(c.driver, "drbg_pr_", 8) ? 3u : 2u) << c.driver;
		crypto_free_rng(tfm);
	}
}

TEST_F(Drbg, RegistrationOrderAndPriorities)
{
	auto check = [&](int extra) {
		int prio = 200;
		for (const char *pr : { "drbg_pr_", "drbg_nopr_" })
			for (const char *core : cores) {
				std::string driver = std::string(pr) + core;
				struct crypto_rng *tfm = crypto_alloc_rng(driver.c_str(), 0, 0);
				ASSERT_FALSE(IS_ERR(tfm)) << driver;
				EXPECT_EQ(crypto_rng_tfm(tfm)->__crt_alg->cra_priority, prio + extra) << driver;
				EXPECT_STREQ(crypto_tfm_alg_name(crypto_rng_tfm(tfm)), "stdrng");
				crypto_free_rng(tfm);
				prio++;
			}
		EXPECT_EQ(prio, 222);
		struct crypto_rng *best = crypto_alloc_rng("stdrng", 0, 0);
		ASSERT_FALSE(IS_ERR(best));
		EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_rng_tfm(best)), "drbg_nopr_hmac_sha512");
		crypto_free_rng(best);
	};
	check(0);
	EXPECT_EQ(vatok_host::take_log().find("approved service"), std::string::npos);

	/* In FIPS mode: the start-up sanity check passes, 200 more each, and the indicator lines. */
	drbg_exit();
	vatok_host::crypto_manager_drain();
	fips_enabled = 1;
	ASSERT_EQ(drbg_init(), 0);
	check(200);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("alg: drbg_pr_ctr_aes128 (stdrng) is registered as an approved service"), std::string::npos);
	EXPECT_NE(log.find("alg: drbg_nopr_hmac_sha512 (stdrng) is registered as an approved service"), std::string::npos);
}

/* The default generator of the RNG type is the highest "stdrng" and gives bytes. */
TEST_F(Drbg, DefaultGeneratorIsADrbg)
{
	ASSERT_EQ(crypto_get_default_rng(), 0);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_rng_tfm(crypto_default_rng)), "drbg_nopr_hmac_sha512");
	u8 a[48] = {}, b[48] = {}, zero[48] = {};
	EXPECT_EQ(crypto_rng_get_bytes(crypto_default_rng, a, sizeof(a)), 0);
	EXPECT_EQ(crypto_rng_get_bytes(crypto_default_rng, b, sizeof(b)), 0);
	EXPECT_NE(memcmp(a, zero, sizeof(a)), 0);
	EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
	EXPECT_EQ(state(crypto_default_rng)->seeded, DRBG_SEED_STATE_FULL);
	crypto_put_default_rng();
	EXPECT_EQ(crypto_del_default_rng(), 0);
}

/*
 * Seeded before the kernel's generator is ready: partially seeded with a
 * threshold of 50, so it reseeds after 50 requests and, once the pool is
 * ready, at the next request; 300 seconds later it reseeds again.
 */
TEST_F(Drbg, SeedingStatesAndThresholds)
{
	vatok_host::set_rng_ready(false);
	struct crypto_rng *tfm = crypto_alloc_rng("drbg_nopr_hmac_sha256", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	ASSERT_EQ(crypto_rng_reset(tfm, nullptr, 0), 0);
	struct drbg_state *s = state(tfm);
	EXPECT_EQ(s->seeded, DRBG_SEED_STATE_PARTIAL);
	EXPECT_EQ(s->reseed_threshold, 50u);
	EXPECT_EQ(s->jent, nullptr);
	EXPECT_NE(vatok_host::take_log().find("DRBG: Continuing without Jitter RNG"), std::string::npos);

	u8 buf[16];
	for (int i = 0; i < 50; i++)
		ASSERT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), 0);
	EXPECT_EQ(s->reseed_ctr, 51u);
	/* The 51st request finds the counter above the threshold and reseeds first. */
	ASSERT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), 0);
	EXPECT_EQ(s->reseed_ctr, 2u);
	EXPECT_EQ(s->seeded, DRBG_SEED_STATE_PARTIAL);

	vatok_host::set_rng_ready(true);
	ASSERT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), 0);
	EXPECT_EQ(s->seeded, DRBG_SEED_STATE_FULL);
	EXPECT_EQ(s->reseed_threshold, (size_t)1 << 20);
	EXPECT_EQ(s->reseed_ctr, 2u);

	/* Exactly 300 s is not yet due; one tick more is. */
	unsigned long base = s->last_seed_time;
	ASSERT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), 0);
	s->last_seed_time = jiffies - 300 * HZ;
	ASSERT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), 0);
	EXPECT_EQ(s->reseed_ctr, 4u);
	s->last_seed_time = jiffies - 300 * HZ - 1;
	ASSERT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), 0);
	EXPECT_EQ(s->reseed_ctr, 2u);
	EXPECT_EQ(s->last_seed_time, jiffies);
	(void)base;
	crypto_free_rng(tfm);
}

/* Test entropy replaces every outside source; refusals of generate. */
TEST_F(Drbg, TestEntropyAndRefusals)
{
	FakeJent jent;
	ASSERT_EQ(crypto_register_rng(&jent.alg), 0);
	struct crypto_rng *tfm = crypto_alloc_rng("drbg_pr_sha256", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	u8 buf[32];
	/* Never instantiated, zero length, no destination. */
	EXPECT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), -EINVAL);
	std::vector<u8> ent(48, 0x11);
	crypto_rng_alg(tfm)->set_ent(tfm, ent.data(), (unsigned int)ent.size());
	ASSERT_EQ(crypto_rng_reset(tfm, nullptr, 0), 0);
	EXPECT_EQ(state(tfm)->jent, nullptr);
	EXPECT_EQ(crypto_rng_get_bytes(tfm, buf, 0), -EINVAL);
	EXPECT_EQ(crypto_rng_get_bytes(tfm, nullptr, 16), -EINVAL);
	EXPECT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), 0);
	EXPECT_EQ(FakeJent::reads, 0);
	crypto_free_rng(tfm);

	/* Without test entropy and FIPS mode off, the jitter source adds to the pool's bytes. */
	tfm = crypto_alloc_rng("drbg_nopr_ctr_aes128", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	ASSERT_EQ(crypto_rng_reset(tfm, nullptr, 0), 0);
	EXPECT_NE(state(tfm)->jent, nullptr);
	EXPECT_EQ(FakeJent::reads, 1);
	crypto_free_rng(tfm);
	crypto_unregister_rng(&jent.alg);
}

/*
 * FIPS mode: only the jitter source seeds, -EAGAIN is retried three times,
 * the 300-second step reseeds from it, and without it nothing instantiates.
 */
TEST_F(Drbg, FipsModeSeedsFromTheJitterSourceOnly)
{
	fips_enabled = 1;
	struct crypto_rng *tfm = crypto_alloc_rng("drbg_nopr_hmac_sha256", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ(crypto_rng_reset(tfm, nullptr, 0), -ENOENT);
	EXPECT_EQ(state(tfm)->core, nullptr);
	crypto_free_rng(tfm);

	FakeJent jent;
	ASSERT_EQ(crypto_register_rng(&jent.alg), 0);
	struct {
		int failures, err, result, reads;
	} cases[] = {
		{ 0, 0, 0, 1 },
		{ 3, -EAGAIN, 0, 4 },
		{ 4, -EAGAIN, -EAGAIN, 4 },
		{ 1, -EFAULT, -EFAULT, 1 },
	};
	for (auto &c : cases) {
		FakeJent::reads = 0;
		FakeJent::fail_next = c.failures;
		FakeJent::fail_err = c.err;
		vatok_host::take_log();
		tfm = crypto_alloc_rng("drbg_nopr_hmac_sha256", 0, 0);
		ASSERT_FALSE(IS_ERR(tfm));
		EXPECT_EQ(crypto_rng_reset(tfm, nullptr, 0), c.result) << c.failures;
		EXPECT_EQ(FakeJent::reads, c.reads) << c.failures;
		std::string log = vatok_host::take_log();
		if (c.failures == 4) {
			EXPECT_NE(log.find("DRBG: retrying, retry_count = 3"), std::string::npos);
			EXPECT_NE(log.find("DRBG: retrying, retry_count = 1"), std::string::npos);
			EXPECT_NE(log.find("DRBG: jent reseed failure,err = -11"), std::string::npos);
		}
		if (!c.result) {
			struct drbg_state *s = state(tfm);
			EXPECT_EQ(s->seeded, DRBG_SEED_STATE_FULL);
			u8 buf[16];
			ASSERT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), 0);
			int before = FakeJent::reads;
			s->last_seed_time = jiffies - 300 * HZ - 1;
			ASSERT_EQ(crypto_rng_get_bytes(tfm, buf, sizeof(buf)), 0);
			EXPECT_EQ(FakeJent::reads, before + 1);
			EXPECT_EQ(s->reseed_ctr, 2u);
			EXPECT_EQ(s->last_seed_time, jiffies);
		}
		crypto_free_rng(tfm);
	}
	crypto_unregister_rng(&jent.alg);
}

} // namespace
