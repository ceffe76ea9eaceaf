/*
 * The public-key, key-agreement and seeded-generator test engines, run
 * over the registered RSA, ECDSA and ECDH algorithms with vectors made by
 * OpenSSL, and over a stand-in generator.
 */
#include <gtest/gtest.h>

#include <crypto/akcipher.h>
#include <crypto/ecdh.h>
#include <crypto/internal.h>
#include <crypto/internal/ecdsa.h>
#include <crypto/internal/rsa.h>
#include <crypto/kpp.h>
#include <crypto/rng.h>
#include <crypto/testmgr.h>
#include <vatok/errno.h>
#include <vatok/oid_registry.h>
#include <vatok/string.h>
#include <vatok_host/crypto.h>
#include <vatok_host/shim.h>

#include <string>
#include <vector>

#include "fixtures/pubkey_vectors.h"

namespace {

using namespace pubkey_vectors;

std::vector<u8> ecdh_secret(const void *key, unsigned short size)
{
	struct ecdh p = { .key = (char *)key, .key_size = size };
	std::vector<u8> buf(crypto_ecdh_key_len(&p));
	EXPECT_EQ(crypto_ecdh_encode_key((char *)buf.data(), buf.size(), &p), 0);
	return buf;
}

int run(int (*test)(const struct alg_test_desc *, const char *, u32, u32), const char *alg,
	const struct alg_test_desc &d)
{
	return test(&d, alg, 0, 0);
}

class TestmgrPubkey : public ::testing::Test {
protected:
	void SetUp() override
	{
		vatok_host::crypto_manager_install();
		vatok_host::take_log();
	}
	void TearDown() override
	{
		fips_enabled = 0;
		vatok_host::crypto_manager_drain();
	}
};

} // namespace

TEST_F(TestmgrPubkey, AkcipherRsaEncryptDecryptAndMismatches)
{
	ASSERT_EQ(rsa_init(), 0);
	std::vector<u8> bad_c(rsa2048_c, rsa2048_c + 256);
	bad_c[100] ^= 1;
	struct akcipher_testvec v[] = {
		/* Private key: encrypt, compare, then decrypt back. */
		{ rsa2048_priv, nullptr, rsa2048_m, rsa2048_c, sizeof(rsa2048_priv), 0, 256, 256, false, false, 0 },
		/* Public key: the encryption alone. */
		{ rsa2048_pub, nullptr, rsa2048_m, rsa2048_c, sizeof(rsa2048_pub), 0, 256, 256, true, false, 0 },
		/* No expected ciphertext: the decryption of our own output must give the message. */
		{ rsa2048_priv, nullptr, rsa2048_m, nullptr, sizeof(rsa2048_priv), 0, 256, 0, false, false, 0 },
	};
	struct alg_test_desc d = { "rsa", nullptr, alg_test_akcipher, 1, {} };
	d.suite.akcipher = { v, 3 };
	EXPECT_EQ(run(alg_test_akcipher, "rsa-generic", d), 0) << vatok_host::take_log();

	struct akcipher_testvec wrong = v[1];
	wrong.c = bad_c.data();
	d.suite.akcipher = { &wrong, 1 };
	EXPECT_EQ(run(alg_test_akcipher, "rsa-generic", d), -EINVAL);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("alg: akcipher: encrypt test failed. Invalid output\n"), std::string::npos) << log;
	EXPECT_NE(log.find("alg: akcipher: test 1 failed for rsa-generic, err=-22\n"), std::string::npos) << log;

	/* A key the parser refuses fails the vector before any operation. */
	struct akcipher_testvec broken_key = v[0];
	broken_key.key_len -= 1;
	d.suite.akcipher = { &broken_key, 1 };
	EXPECT_LT(run(alg_test_akcipher, "rsa-generic", d), 0);

	EXPECT_EQ(run(alg_test_akcipher, "no-such-rsa", d), -ENOENT);
	EXPECT_NE(vatok_host::take_log().find("alg: akcipher: Failed to load tfm for no-such-rsa: -2\n"),
		  std::string::npos);

	/* The table's own row passes through alg_test. */
	EXPECT_EQ(alg_test("rsa-generic", "rsa", CRA_TYPE_AKCIPHER, CRA_TYPE_MASK), 0) << vatok_host::take_log();
	rsa_exit();
}

TEST_F(TestmgrPubkey, AkcipherEcdsaVerifyOnly)
{
	ASSERT_EQ(ecdsa_init(), 0);
	std::vector<u8> key = { 0x04 };
	key.insert(key.end(), p256_pub, p256_pub + sizeof(p256_pub));
	std::vector<u8> bad_digest(p256_sha256_digest, p256_sha256_digest + 32);
	bad_digest[0] ^= 0x80;
	struct akcipher_testvec v[] = {
		{ key.data(), nullptr, p256_sha256_digest, p256_sha256_sig, (unsigned int)key.size(), 0, 32,
		  sizeof(p256_sha256_sig), true, true, OID_sha256 },
		{ key.data(), nullptr, p256_sha512_digest, p256_sha512_sig, (unsigned int)key.size(), 0, 64,
		  sizeof(p256_sha512_sig), true, true, OID_sha512 },
	};
	struct alg_test_desc d = { "ecdsa-nist-p256", nullptr, alg_test_akcipher, 1, {} };
	d.suite.akcipher = { v, 2 };
	EXPECT_EQ(run(alg_test_akcipher, "ecdsa-nist-p256-generic", d), 0) << vatok_host::take_log();

	struct akcipher_testvec forged = v[0];
	forged.m = bad_digest.data();
	d.suite.akcipher = { &forged, 1 };
	EXPECT_EQ(run(alg_test_akcipher, "ecdsa-nist-p256-generic", d), -EKEYREJECTED);
	EXPECT_NE(vatok_host::take_log().find("alg: akcipher: verify test failed. err -"), std::string::npos);

	/* The table's own row passes through alg_test. */
	EXPECT_EQ(alg_test("ecdsa-nist-p256-generic", "ecdsa-nist-p256", CRA_TYPE_AKCIPHER, CRA_TYPE_MASK), 0)
		<< vatok_host::take_log();
	ecdsa_exit();
}

TEST_F(TestmgrPubkey, KppEcdhFixedAndGeneratedKeys)
{
	ASSERT_EQ(ecdh_init(), 0);
	auto a = ecdh_secret(p256_priv, 32);
	auto gen = ecdh_secret(nullptr, 0);
	auto b = ecdh_secret(p256_priv, 32);
	std::vector<u8> bad_ss(p256_shared, p256_shared + 32);
	bad_ss[31] ^= 1;
	struct kpp_testvec v[] = {
		{ a.data(), nullptr, p256_peer_pub, p256_pub, p256_shared, (unsigned short)a.size(), 0, 64, 64, 32,
		  false },
		/* A generates its key; B's fixed key must reach the same secret whatever A's public key is. */
		{ gen.data(), b.data(), p256_pub, nullptr, nullptr, (unsigned short)gen.size(), (unsigned short)b.size(),
		  64, 64, 32, true },
	};
	struct alg_test_desc d = { "ecdh-nist-p256", nullptr, alg_test_kpp, 1, {} };
	d.suite.kpp = { v, 2 };
	fips_enabled = 1;
	EXPECT_EQ(run(alg_test_kpp, "ecdh-nist-p256-generic", d), 0);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("alg: ecdh-nist-p256: Party A: generate public key test passed."), std::string::npos) << log;
	EXPECT_NE(log.find("alg: ecdh-nist-p256: Party A: verify public key test passed."), std::string::npos) << log;
	fips_enabled = 0;

	struct kpp_testvec wrong_ss = v[0], wrong_pub = v[0];
	wrong_ss.expected_ss = bad_ss.data();
	wrong_pub.expected_a_public = p256_peer_pub;
	const struct {
		struct kpp_testvec *vec;
		const char *line;
	} cases[] = {
		{ &wrong_ss, "alg: ecdh-nist-p256: compute shared secret test failed. Invalid output\n" },
		{ &wrong_pub, "alg: ecdh-nist-p256: Party A: generate public key test failed. Invalid output\n" },
	};
	for (const auto &c : cases) {
		d.suite.kpp = { c.vec, 1 };
		EXPECT_EQ(run(alg_test_kpp, "ecdh-nist-p256-generic", d), -EINVAL);
		log = vatok_host::take_log();
		EXPECT_NE(log.find(c.line), std::string::npos) << log;
		EXPECT_NE(log.find("alg: ecdh-nist-p256: test failed on vector 1, err=-22\n"), std::string::npos) << log;
	}

	/* The table's own row passes through alg_test. */
	EXPECT_EQ(alg_test("ecdh-nist-p256-generic", "ecdh-nist-p256", CRA_TYPE_KPP, CRA_TYPE_MASK), 0)
		<< vatok_host::take_log();
	ecdh_exit();
}

namespace {

/* Output = seed bytes rotated by the number of calls since the reset; enough to check the seed layout and loops. */
struct fake_rng_ctx {
	u8 seed[8];
	unsigned int calls;
};

int fake_seed(struct crypto_rng *tfm, const u8 *seed, unsigned int slen)
{
	auto *ctx = (fake_rng_ctx *)crypto_tfm_ctx(crypto_rng_tfm(tfm));
	if (slen != sizeof(ctx->seed))
		return -EINVAL;
	memcpy(ctx->seed, seed, slen);
	ctx->calls = 0;
	return 0;
}

int fake_generate(struct crypto_rng *tfm, const u8 *, unsigned int, u8 *dst, unsigned int dlen)
{
	auto *ctx = (fake_rng_ctx *)crypto_tfm_ctx(crypto_rng_tfm(tfm));
	ctx->calls++;
	for (unsigned int i = 0; i < dlen; i++)
		dst[i] = ctx->seed[(i + ctx->calls) % 8];
	return 0;
}

} // namespace

TEST_F(TestmgrPubkey, CprngSeedLayoutAndLoops)
{
	struct rng_alg alg = {};
	alg.generate = fake_generate;
	alg.seed = fake_seed;
	alg.seedsize = 8;
	alg.base.cra_ctxsize = sizeof(fake_rng_ctx);
	strcpy(alg.base.cra_name, "fake_cprng");
	strcpy(alg.base.cra_driver_name, "fake_cprng-generic");
	ASSERT_EQ(crypto_register_rng(&alg), 0);

	/* Seed V|key|DT = 01 02 | 03 04 05 | 06 07 08; after three calls the output starts at seed[3]. */
	struct cprng_testvec v[] = {
		{ "\x03\x04\x05", "\x06\x07\x08", "\x01\x02", "\x04\x05\x06\x07", 3, 3, 2, 4, 3 },
	};
	struct alg_test_desc d = { "fake_cprng", nullptr, alg_test_cprng, 0, {} };
	d.suite.cprng = { v, 1 };
	EXPECT_EQ(run(alg_test_cprng, "fake_cprng-generic", d), 0) << vatok_host::take_log();

	struct cprng_testvec once = v[0];
	once.loops = 1;
	d.suite.cprng = { &once, 1 };
	EXPECT_EQ(run(alg_test_cprng, "fake_cprng-generic", d), -EINVAL);
	EXPECT_NE(vatok_host::take_log().find("alg: cprng: Test 1 failed for fake_cprng-generic\n"), std::string::npos);

	/* A seed that overflows the generator's seed size is refused, not copied. */
	struct cprng_testvec big = v[0];
	big.dtlen = 4;
	big.dt = "\x06\x07\x08\x09";
	d.suite.cprng = { &big, 1 };
	EXPECT_EQ(run(alg_test_cprng, "fake_cprng-generic", d), -EINVAL);

	EXPECT_EQ(run(alg_test_cprng, "ansi_cprng", d), -ENOENT);
	EXPECT_NE(vatok_host::take_log().find("alg: cprng: Failed to load transform for ansi_cprng: -2\n"),
		  std::string::npos);
	crypto_unregister_rng(&alg);
}

/* The "pkcs1pad" template through the registry, driven by the public-key engine. */
TEST_F(TestmgrPubkey, Pkcs1padInstancesSignVerifyAndEncrypt)
{
	ASSERT_EQ(rsa_init(), 0);
	struct crypto_akcipher *tfm = crypto_alloc_akcipher("pkcs1pad(rsa,sha256)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_STREQ(crypto_akcipher_tfm(tfm)->__crt_alg->cra_driver_name, "pkcs1pad(rsa-generic,sha256)");
	EXPECT_EQ(crypto_akcipher_maxsize(tfm), 0u);
	ASSERT_EQ(crypto_akcipher_set_pub_key(tfm, rsa2048_pub, sizeof(rsa2048_pub)), 0);
	EXPECT_EQ(crypto_akcipher_maxsize(tfm), 256u);
	crypto_free_akcipher(tfm);

	struct akcipher_testvec sig[] = {
		/* Private key: verify OpenSSL's signature, then sign and get the same bytes. */
		{ rsa2048_priv, nullptr, pkcs1_sha256_digest, pkcs1_sha256_sig, sizeof(rsa2048_priv), 0, 32, 256, false,
		  true, OID_sha256 },
		{ rsa2048_pub, nullptr, pkcs1_sha256_digest, pkcs1_sha256_sig, sizeof(rsa2048_pub), 0, 32, 256, true,
		  true, OID_sha256 },
	};
	struct alg_test_desc d = { "pkcs1pad(rsa,sha256)", nullptr, alg_test_akcipher, 1, {} };
	d.suite.akcipher = { sig, 2 };
	EXPECT_EQ(run(alg_test_akcipher, "pkcs1pad(rsa-generic,sha256)", d), 0) << vatok_host::take_log();

	std::vector<u8> other(pkcs1_sha256_digest, pkcs1_sha256_digest + 32);
	other[31] ^= 1;
	struct akcipher_testvec forged = sig[1];
	forged.m = other.data();
	d.suite.akcipher = { &forged, 1 };
	EXPECT_EQ(run(alg_test_akcipher, "pkcs1pad(rsa-generic,sha256)", d), -EKEYREJECTED);

	/* Random padding: the engine decrypts its own ciphertext back to the message. */
	struct akcipher_testvec enc = { rsa2048_priv, nullptr, pkcs1_msg, nullptr, sizeof(rsa2048_priv), 0,
					sizeof(pkcs1_msg), 0, false, false, 0 };
	d.suite.akcipher = { &enc, 1 };
	EXPECT_EQ(run(alg_test_akcipher, "pkcs1pad(rsa-generic)", d), 0) << vatok_host::take_log();

	/* The table's own row passes through alg_test. */
	EXPECT_EQ(alg_test("pkcs1pad(rsa-generic,sha256)", "pkcs1pad(rsa,sha256)", CRA_TYPE_AKCIPHER, CRA_TYPE_MASK), 0)
		<< vatok_host::take_log();

	/* A hash outside the table, a child that is not RSA and an unknown child give no instance. */
	struct akcipher_alg other_ak = {};
	other_ak.set_pub_key = [](struct crypto_akcipher *, const void *, unsigned int) { return 0; };
	other_ak.max_size = [](struct crypto_akcipher *) { return 256u; };
	strcpy(other_ak.base.cra_name, "not-rsa");
	strcpy(other_ak.base.cra_driver_name, "not-rsa-generic");
	ASSERT_EQ(crypto_register_akcipher(&other_ak), 0);
	for (const char *name : { "pkcs1pad(rsa,sha3-256)", "pkcs1pad(not-rsa)", "pkcs1pad(nope)" }) {
		tfm = crypto_alloc_akcipher(name, 0, 0);
		EXPECT_TRUE(IS_ERR(tfm)) << name;
		crypto_free_akcipher(tfm);
	}
	crypto_unregister_akcipher(&other_ak);
	rsa_exit();
}

