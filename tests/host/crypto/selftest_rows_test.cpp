/* The algorithms' rows of the self-test table pass every layout of the test engines. */
#include <crypto/fips_algs.h>
#include <crypto/testmgr.h>
#include <vatok/fips.h>

#include "crypto_fixture.h"

int md5_mod_init(void);
void md5_mod_fini(void);
int crc32c_mod_init(void);
void crc32c_mod_fini(void);
int des_generic_mod_init(void);
int crypto_null_mod_init(void);
void crypto_null_mod_fini(void);
void des_generic_mod_fini(void);

namespace {

class SelfTestRows : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		for (const char *n : { "sha1", "crc32c" })
			vatok_host::crypto_make_unavailable(n);
		ASSERT_EQ(sha1_generic_mod_init(), 0);
		ASSERT_EQ(sha256_generic_mod_init(), 0);
		ASSERT_EQ(sha512_generic_mod_init(), 0);
		ASSERT_EQ(sha3_generic_mod_init(), 0);
		ASSERT_EQ(md5_mod_init(), 0);
		ASSERT_EQ(crc32c_mod_init(), 0);
		ASSERT_EQ(aes_init(), 0);
		ASSERT_EQ(ghash_mod_init(), 0);
		ASSERT_EQ(crypto_null_mod_init(), 0);
		ASSERT_EQ(des_generic_mod_init(), 0);
		ASSERT_EQ(crypto_ecb_module_init(), 0);
		ASSERT_EQ(crypto_cbc_module_init(), 0);
		ASSERT_EQ(crypto_cfb_module_init(), 0);
		ASSERT_EQ(crypto_ctr_module_init(), 0);
		ASSERT_EQ(crypto_cmac_module_init(), 0);
		ASSERT_EQ(hmac_module_init(), 0);
		ASSERT_EQ(xts_module_init(), 0);
		ASSERT_EQ(crypto_ccm_module_init(), 0);
		ASSERT_EQ(crypto_cts_module_init(), 0);
		ASSERT_EQ(crypto_gcm_module_init(), 0);
		vatok_host::take_log();
	}
	void TearDown() override
	{
		/* Tests of instances made on the way may still hold them. */
		vatok_host::crypto_manager_drain();
		crypto_gcm_module_exit();
		crypto_cts_module_exit();
		crypto_ccm_module_exit();
		xts_module_exit();
		hmac_module_exit();
		crypto_cmac_module_exit();
		crypto_ctr_module_exit();
		crypto_cfb_module_exit();
		crypto_cbc_module_exit();
		crypto_ecb_module_exit();
		des_generic_mod_fini();
		crypto_null_mod_fini();
		ghash_mod_exit();
		aes_fini();
		crc32c_mod_fini();
		md5_mod_fini();
		sha3_generic_mod_fini();
		sha512_generic_mod_fini();
		sha256_generic_mod_fini();
		sha1_generic_mod_fini();
		CryptoTest::TearDown();
	}
};

TEST_F(SelfTestRows, EveryRowPasses)
{
	struct {
		const char *driver, *alg;
		u32 type;
	} rows[] = {
		{ "sha1-generic", "sha1", CRA_TYPE_SHASH },
		{ "sha224-generic", "sha224", CRA_TYPE_SHASH },
		{ "sha256-generic", "sha256", CRA_TYPE_SHASH },
		{ "sha384-generic", "sha384", CRA_TYPE_SHASH },
		{ "sha512-generic", "sha512", CRA_TYPE_SHASH },
		{ "sha3-224-generic", "sha3-224", CRA_TYPE_SHASH },
		{ "sha3-256-generic", "sha3-256", CRA_TYPE_SHASH },
		{ "sha3-384-generic", "sha3-384", CRA_TYPE_SHASH },
		{ "sha3-512-generic", "sha3-512", CRA_TYPE_SHASH },
		{ "md5-generic", "md5", CRA_TYPE_SHASH },
		{ "crc32c-generic", "crc32c", CRA_TYPE_SHASH },
		{ "hmac(sha256-generic)", "hmac(sha256)", CRA_TYPE_SHASH },
		{ "hmac(sha512-generic)", "hmac(sha512)", CRA_TYPE_SHASH },
		{ "cmac(aes-generic)", "cmac(aes)", CRA_TYPE_SHASH },
		{ "aes-generic", "aes", CRA_TYPE_CIPHER },
		{ "des-generic", "des", CRA_TYPE_CIPHER },
		{ "ecb(aes-generic)", "ecb(aes)", CRA_TYPE_SKCIPHER },
		{ "cbc(aes-generic)", "cbc(aes)", CRA_TYPE_SKCIPHER },
		{ "cfb(aes-generic)", "cfb(aes)", CRA_TYPE_SKCIPHER },
		{ "ctr(aes-generic)", "ctr(aes)", CRA_TYPE_SKCIPHER },
		{ "ecb(des-generic)", "ecb(des)", CRA_TYPE_SKCIPHER },
		{ "xts(ecb(aes-generic))", "xts(aes)", CRA_TYPE_SKCIPHER },
		{ "cbcmac(aes-generic)", "cbcmac(aes)", CRA_TYPE_SHASH },
		{ "ccm_base(ctr(aes-generic),cbcmac(aes-generic))", "ccm(aes)", CRA_TYPE_AEAD },
		{ "rfc4309(ccm_base(ctr(aes-generic),cbcmac(aes-generic)))", "rfc4309(ccm(aes))", CRA_TYPE_AEAD },
		{ "cts(cbc(aes-generic))", "cts(cbc(aes))", CRA_TYPE_SKCIPHER },
		{ "gcm_base(ctr(aes-generic),ghash-generic)", "gcm(aes)", CRA_TYPE_AEAD },
		{ "rfc4106(gcm_base(ctr(aes-generic),ghash-generic))", "rfc4106(gcm(aes))", CRA_TYPE_AEAD },
		{ "rfc4543(gcm_base(ctr(aes-generic),ghash-generic))", "rfc4543(gcm(aes))", CRA_TYPE_AEAD },
	};
	for (auto &r : rows)
		EXPECT_EQ(alg_test(r.driver, r.alg, r.type, 0), 0) << r.driver << "\n" << vatok_host::take_log();
}

/* MD5 and DES are not approved: refused in FIPS mode. */
TEST_F(SelfTestRows, NonApprovedRowsRefusedInFipsMode)
{
	fips_enabled = 1;
	EXPECT_NE(alg_test("md5-generic", "md5", CRA_TYPE_SHASH, 0), 0);
	EXPECT_EQ(alg_test("sha256-generic", "sha256", CRA_TYPE_SHASH, 0), 0);
	fips_enabled = 0;
}

} // namespace
