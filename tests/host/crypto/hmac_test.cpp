/* The "hmac" template over the generic hashes: RFC 2202/4231 values, key lengths, FIPS rules, refusals. */
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <vatok/errno.h>
#include <vatok/fips.h>

#include "crypto_fixture.h"
#include "vectors.h"

using namespace cryptotest;

namespace {

class Hmac : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		vatok_host::crypto_make_unavailable("sha1");
		ASSERT_EQ(sha1_generic_mod_init(), 0);
		ASSERT_EQ(sha256_generic_mod_init(), 0);
		ASSERT_EQ(sha512_generic_mod_init(), 0);
		ASSERT_EQ(sha3_generic_mod_init(), 0);
		ASSERT_EQ(hmac_module_init(), 0);
	}
	void TearDown() override
	{
		/* Tests of instances made on the way may still hold them. */
		vatok_host::crypto_manager_drain();
		hmac_module_exit();
		sha3_generic_mod_fini();
		sha512_generic_mod_fini();
		sha256_generic_mod_fini();
		sha1_generic_mod_fini();
		CryptoTest::TearDown();
	}

	/* MAC of msg; the setkey result goes to *setkey_err when given. */
	static std::string mac(const char *name, const std::vector<u8> &key, const std::vector<u8> &msg,
			       int *setkey_err = nullptr, size_t step = 0)
	{
		struct crypto_shash *tfm = crypto_alloc_shash(name, 0, 0);
		EXPECT_FALSE(IS_ERR(tfm)) << name;
		if (IS_ERR(tfm))
			return "";
		int err = crypto_shash_setkey(tfm, key.data(), key.size());
		if (setkey_err)
			*setkey_err = err;
		std::string h;
		if (!err) {
			SHASH_DESC_ON_STACK(desc, tfm);
			desc->tfm = tfm;
			u8 out[HASH_MAX_DIGESTSIZE];
			if (!step) {
				EXPECT_EQ(crypto_shash_digest(desc, msg.data(), msg.size(), out), 0);
			} else {
				EXPECT_EQ(crypto_shash_init(desc), 0);
				for (size_t off = 0; off < msg.size(); off += step)
					EXPECT_EQ(crypto_shash_update(desc, msg.data() + off, std::min(step, msg.size() - off)), 0);
				EXPECT_EQ(crypto_shash_final(desc, out), 0);
			}
			h = hex(out, crypto_shash_digestsize(tfm));
		}
		crypto_free_shash(tfm);
		return h;
	}
};

TEST_F(Hmac, RfcVectors)
{
	struct {
		std::vector<u8> key;
		const char *msg;
		const char *sha1, *sha256, *sha512, *sha3_256;
	} cases[] = {
		{ std::vector<u8>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
		  "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
		  "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854",
		  "ba85192310dffa96e2a3a40e69774351140bb7185e1202cdcc917589f95e16bb" },
		{ bytes("Jefe"), "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
		  "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
		  "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737",
		  "c7d4072e788877ae3596bbb0da73b887c9171f93095b294ae857fbe2645e1ba5" },
		{ std::vector<u8>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
		  "90d0dace1c1bdc957339307803160335bde6df2b",
		  "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
		  "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598",
		  "ed73a374b96c005235f948032f09674a58c0ce555cfc1f223b02356560312c3b" },
	};
	for (auto &c : cases) {
		auto m = bytes(c.msg);
		EXPECT_EQ(mac("hmac(sha1)", c.key, m), c.sha1);
		EXPECT_EQ(mac("hmac(sha256)", c.key, m), c.sha256);
		EXPECT_EQ(mac("hmac(sha512)", c.key, m, nullptr, 3), c.sha512);
		EXPECT_EQ(mac("hmac(sha3-256)", c.key, m), c.sha3_256);
	}
	struct crypto_shash *tfm = crypto_alloc_shash("hmac(sha256)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_shash_driver_name(tfm), "hmac(sha256-generic)");
	crypto_free_shash(tfm);
}

/* Keys of exactly the block size are used as is; one byte longer is hashed first. */
TEST_F(Hmac, KeyLengthsAndFipsMinimum)
{
	auto abc = bytes("abc");
	std::vector<u8> k64(64), k65(65);
	for (int i = 0; i < 65; i++)
		k65[i] = (u8)i;
	std::copy(k65.begin(), k65.begin() + 64, k64.begin());
	EXPECT_EQ(mac("hmac(sha256)", k64, abc), "6ab541b4869dca71c4ca11d8bb1b02533b789a557583161429292c7404bc21f6");
	EXPECT_EQ(mac("hmac(sha256)", k65, abc), "dfbffee4671bad00ed5d1e1999d55ed3b0cc774ac357f9ebf649c1612414fcec");
	EXPECT_EQ(mac("hmac(sha256)", {}, abc), "fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351");

	fips_enabled = 1;
	int err = 0;
	for (size_t len = 0; len < 14; len++) {
		EXPECT_EQ(mac("hmac(sha256)", std::vector<u8>(len, 1), abc, &err), "");
		EXPECT_EQ(err, -EINVAL) << len;
	}
	EXPECT_NE(mac("hmac(sha256)", std::vector<u8>(14, 1), abc, &err), "");
	EXPECT_EQ(err, 0);
	fips_enabled = 0;
}

TEST_F(Hmac, NeedsKeyAndExportImport)
{
	struct crypto_shash *tfm = crypto_alloc_shash("hmac(sha512)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	SHASH_DESC_ON_STACK(a, tfm);
	SHASH_DESC_ON_STACK(b, tfm);
	a->tfm = b->tfm = tfm;
	EXPECT_EQ(crypto_shash_init(a), -ENOKEY);
	auto key = pattern(40), m = pattern(500);
	ASSERT_EQ(crypto_shash_setkey(tfm, key.data(), key.size()), 0);
	u8 st[HASH_MAX_STATESIZE], x[64], y[64];
	ASSERT_EQ(crypto_shash_init(a), 0);
	ASSERT_EQ(crypto_shash_update(a, m.data(), 200), 0);
	ASSERT_EQ(crypto_shash_export(a, st), 0);
	ASSERT_EQ(crypto_shash_import(b, st), 0);
	ASSERT_EQ(crypto_shash_finup(a, m.data() + 200, 300, x), 0);
	ASSERT_EQ(crypto_shash_update(b, m.data() + 200, 300), 0);
	ASSERT_EQ(crypto_shash_final(b, y), 0);
	EXPECT_EQ(hex(x, 64), hex(y, 64));
	EXPECT_EQ(hex(x, 64), mac("hmac(sha512)", key, m));
	crypto_free_shash(tfm);
}

TEST_F(Hmac, RefusesKeyedInnerHash)
{
	struct crypto_shash *tfm = crypto_alloc_shash("hmac(hmac(sha256))", 0, 0);
	EXPECT_TRUE(IS_ERR(tfm));
	if (!IS_ERR(tfm))
		crypto_free_shash(tfm);
}

TEST_F(Hmac, FipsLineOnCreation)
{
	vatok_host::take_log();
	fips_enabled = 1;
	struct crypto_shash *tfm = crypto_alloc_shash("hmac(sha384)", 0, 0);
	fips_enabled = 0;
	ASSERT_FALSE(IS_ERR(tfm));
	crypto_free_shash(tfm);
	vatok_host::crypto_manager_drain();
	EXPECT_NE(vatok_host::take_log().find("alg: hmac(sha384-generic) (hmac(sha384)) is registered as an approved service"),
		  std::string::npos);
}

} // namespace
