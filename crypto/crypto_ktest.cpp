/*
 * The crypto layer in the running kernel: after start-up every registered
 * algorithm has been through its self-test, the manager builds and tests
 * template instances on demand, and "stdrng" gives bytes.
 */
#include <crypto/hash.h>
#include <crypto/internal.h>
#include <crypto/rng.h>
#include <crypto/skcipher.h>
#include <vatok/err.h>
#include <vatok/ktest.h>
#include <vatok/rwsem.h>
#include <vatok/string.h>

namespace {

/* Found by driver name, not a larval, and tested. */
bool registered_and_tested(const char *driver)
{
	struct crypto_alg *q;
	bool ok = false;

	down_read(&crypto_alg_sem);
	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (crypto_is_larval(q) || strcmp(q->cra_driver_name, driver))
			continue;
		ok = (q->cra_flags & CRA_F_TESTED) && !crypto_is_moribund(q);
		break;
	}
	up_read(&crypto_alg_sem);
	return ok;
}

void algorithms_are_tested_after_boot(struct ktest *test)
{
	static const char *const drivers[] = {
		"sha1-generic", "sha256-generic", "sha224-generic", "sha512-generic", "sha384-generic",
		"sha3-256-generic", "aes-generic", "ghash-generic", "rsa-generic", "ecdsa-nist-p256-generic",
		"ecdh-nist-p256-generic", "drbg_pr_ctr_aes128", "drbg_pr_sha1", "drbg_pr_hmac_sha256",
		"drbg_nopr_ctr_aes256", "drbg_nopr_sha512", "drbg_nopr_hmac_sha512", "crc32c-generic",
		"crct10dif-generic", "md5-generic", "des-generic", "deflate-generic", "cipher_null-generic",
	};
	for (const char *d : drivers)
		if (!registered_and_tested(d))
			KTEST_FAIL(test, "%s is not registered and tested", d);

	/* Nothing on the list is left waiting for its test. */
	struct crypto_alg *q;
	int waiting = 0;
	down_read(&crypto_alg_sem);
	list_for_each_entry(q, &crypto_alg_list, cra_list)
		if (crypto_is_larval(q) && crypto_is_test_larval((struct crypto_larval *)q) && !crypto_is_dead(q))
			waiting++;
	up_read(&crypto_alg_sem);
	KTEST_EXPECT_EQ(test, waiting, 0);
}

/* A lookup of a template expression makes the manager build, test and hand over the instance. */
void manager_builds_instances_on_demand(struct ktest *test)
{
	static const char *const names[][2] = {
		{ "cbc(aes)", "cbc(aes-generic)" },
		{ "hmac(sha384)", "hmac(sha384-generic)" },
		{ "cts(cbc(aes))", "cts(cbc(aes-generic))" },
	};
	for (auto &n : names) {
		struct crypto_skcipher *sk = nullptr;
		struct crypto_shash *sh = nullptr;
		const char *driver;

		if (!strncmp(n[0], "hmac", 4)) {
			sh = crypto_alloc_shash(n[0], 0, 0);
			KTEST_ASSERT_FALSE(test, IS_ERR(sh));
			driver = crypto_tfm_alg_driver_name(crypto_shash_tfm(sh));
		} else {
			sk = crypto_alloc_skcipher(n[0], 0, 0);
			KTEST_ASSERT_FALSE(test, IS_ERR(sk));
			driver = crypto_tfm_alg_driver_name(crypto_skcipher_tfm(sk));
		}
		KTEST_EXPECT_STREQ(test, driver, n[1]);
		KTEST_EXPECT_TRUE(test, registered_and_tested(n[1]));
		if (sh)
			crypto_free_shash(sh);
		if (sk)
			crypto_free_skcipher(sk);
	}
	/* Not a template expression, and an unknown template: no such algorithm. */
	KTEST_EXPECT_EQ(test, PTR_ERR(crypto_alloc_shash("nosuchhash", 0, 0)), -ENOENT);
	KTEST_EXPECT_EQ(test, PTR_ERR(crypto_alloc_shash("nosuchtmpl(sha256)", 0, 0)), -ENOENT);
}

void stdrng_gives_bytes(struct ktest *test)
{
	struct crypto_rng *rng = crypto_alloc_rng("stdrng", 0, 0);
	u8 a[100], b[100], zero[100] = {};

	KTEST_ASSERT_FALSE(test, IS_ERR(rng));
	KTEST_EXPECT_STREQ(test, crypto_tfm_alg_driver_name(crypto_rng_tfm(rng)), "drbg_nopr_hmac_sha512");
	KTEST_ASSERT_EQ(test, crypto_rng_reset(rng, nullptr, crypto_rng_seedsize(rng)), 0);
	KTEST_EXPECT_EQ(test, crypto_rng_get_bytes(rng, a, sizeof(a)), 0);
	KTEST_EXPECT_EQ(test, crypto_rng_get_bytes(rng, b, sizeof(b)), 0);
	KTEST_EXPECT_NE(test, memcmp(a, zero, sizeof(a)), 0);
	KTEST_EXPECT_NE(test, memcmp(a, b, sizeof(a)), 0);
	crypto_free_rng(rng);

	KTEST_ASSERT_EQ(test, crypto_get_default_rng(), 0);
	KTEST_EXPECT_EQ(test, crypto_rng_get_bytes(crypto_default_rng, a, sizeof(a)), 0);
	crypto_put_default_rng();
}

const struct ktest_case crypto_cases[] = {
	KTEST_CASE(algorithms_are_tested_after_boot),
	KTEST_CASE(manager_builds_instances_on_demand),
	KTEST_CASE(stdrng_gives_bytes),
	{},
};

} // namespace

KTEST_SUITE(crypto, crypto_cases);
