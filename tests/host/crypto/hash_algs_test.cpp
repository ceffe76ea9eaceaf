/*
 * The generic hashes through the crypto API: published vectors, split
 * and misaligned updates (with empty ones given null pointers), export and import, the records' names and
 * sizes, and the CRC and GHASH keys.
 */
#include <crypto/fips_algs.h>
#include <crypto/ghash.h>
#include <crypto/hash.h>
#include <crypto/md5.h>
#include <crypto/sha3.h>
#include <vatok/errno.h>
#include <vatok/fips.h>

#include "crypto_fixture.h"
#include "vectors.h"

int md5_mod_init(void);
void md5_mod_fini(void);
int crc32c_mod_init(void);
void crc32c_mod_fini(void);
int crct10dif_mod_init(void);
void crct10dif_mod_fini(void);
int crc64_rocksoft_init(void);
void crc64_rocksoft_exit(void);

using namespace cryptotest;

namespace {

class HashAlgs : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		/* The shim's own stand-ins of these names would clash with the real records. */
		for (const char *n : { "sha1", "crc32c", "crct10dif", "crc64-rocksoft" })
			vatok_host::crypto_make_unavailable(n);
		ASSERT_EQ(sha1_generic_mod_init(), 0);
		ASSERT_EQ(sha256_generic_mod_init(), 0);
		ASSERT_EQ(sha512_generic_mod_init(), 0);
		ASSERT_EQ(sha3_generic_mod_init(), 0);
		ASSERT_EQ(md5_mod_init(), 0);
		ASSERT_EQ(crc32c_mod_init(), 0);
		ASSERT_EQ(crct10dif_mod_init(), 0);
		ASSERT_EQ(crc64_rocksoft_init(), 0);
		ASSERT_EQ(ghash_mod_init(), 0);
	}
	void TearDown() override
	{
		ghash_mod_exit();
		crc64_rocksoft_exit();
		crct10dif_mod_fini();
		crc32c_mod_fini();
		md5_mod_fini();
		sha3_generic_mod_fini();
		sha512_generic_mod_fini();
		sha256_generic_mod_fini();
		sha1_generic_mod_fini();
		CryptoTest::TearDown();
	}

	/* Digest of msg by name, fed in pieces of `step` bytes from an odd address. */
	static std::string digest(const char *name, const std::vector<u8> &msg, size_t step = 0,
				  const std::vector<u8> *key = nullptr)
	{
		struct crypto_shash *tfm = crypto_alloc_shash(name, 0, 0);
		EXPECT_FALSE(IS_ERR(tfm)) << name;
		if (IS_ERR(tfm))
			return "";
		if (key)
			EXPECT_EQ(crypto_shash_setkey(tfm, key->data(), key->size()), 0);
		std::vector<u8> copy(msg.size() + 1);
		std::copy(msg.begin(), msg.end(), copy.begin() + 1);
		const u8 *p = copy.data() + 1;
		SHASH_DESC_ON_STACK(desc, tfm);
		desc->tfm = tfm;
		u8 out[HASH_MAX_DIGESTSIZE];
		if (!step) {
			EXPECT_EQ(crypto_shash_digest(desc, p, msg.size(), out), 0);
		} else {
			/* Empty updates, given as null pointers, between every piece. */
			EXPECT_EQ(crypto_shash_init(desc), 0);
			EXPECT_EQ(crypto_shash_update(desc, nullptr, 0), 0);
			for (size_t off = 0; off < msg.size(); off += step) {
				EXPECT_EQ(crypto_shash_update(desc, p + off, std::min(step, msg.size() - off)), 0);
				EXPECT_EQ(crypto_shash_update(desc, nullptr, 0), 0);
			}
			EXPECT_EQ(crypto_shash_final(desc, out), 0);
		}
		std::string h = hex(out, crypto_shash_digestsize(tfm));
		crypto_free_shash(tfm);
		return h;
	}
};

struct vec {
	const char *alg, *msg, *digest;
};

const vec vectors[] = {
	{ "sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
	{ "sha224", "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7" },
	{ "sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
	{ "sha384", "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7" },
	{ "sha512", "abc",
	  "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
	/* FIPS 202 */
	{ "sha3-224", "", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7" },
	{ "sha3-256", "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a" },
	{ "sha3-384", "", "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004" },
	{ "sha3-512", "",
	  "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26" },
	{ "sha3-256", "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532" },
	{ "sha3-224", "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf" },
	/* RFC 1321 */
	{ "md5", "", "d41d8cd98f00b204e9800998ecf8427e" },
	{ "md5", "a", "0cc175b9c0f1b6a831c399e269772661" },
	{ "md5", "abc", "900150983cd24fb0d6963f7d28e17f72" },
	{ "md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
	{ "md5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
	{ "md5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
	  "57edf4a22be3c955ac49da2e2107b67a" },
	/* CRC check values */
	{ "crc32c", "123456789", "839206e3" },
	{ "crct10dif", "123456789", "dbd0" },
	{ "crc64-rocksoft", "", "0000000000000000" },
};

TEST_F(HashAlgs, PublishedVectors)
{
	for (auto &v : vectors) {
		auto m = bytes(v.msg);
		EXPECT_EQ(digest(v.alg, m), v.digest) << v.alg << " '" << v.msg << "'";
		EXPECT_EQ(digest(v.alg, m, 1), v.digest) << v.alg << " '" << v.msg << "' bytewise";
	}
	EXPECT_EQ(leaked(), 0);
}

/* Every split across the padding limits equals one update, for every algorithm. */
TEST_F(HashAlgs, SplitsAcrossBlockAndPaddingLimits)
{
	const char *names[] = { "sha1", "sha224", "sha256", "sha384", "sha512", "sha3-224", "sha3-256",
				"sha3-384", "sha3-512", "md5", "crc32c", "crct10dif", "crc64-rocksoft" };
	for (size_t len : { 55, 56, 63, 64, 65, 71, 72, 103, 104, 111, 112, 135, 136, 143, 144, 145, 300 }) {
		auto m = pattern(len, (u32)len);
		for (const char *n : names) {
			std::string want = digest(n, m);
			for (size_t step : { 1, 7, 63, 64, 65, 136, 144 })
				ASSERT_EQ(digest(n, m, step), want) << n << " len " << len << " step " << step;
		}
	}
}

/* The exported state of a half-done hash finishes the same in a fresh descriptor. */
TEST_F(HashAlgs, ExportImportMidMessage)
{
	for (const char *n : { "sha1", "sha256", "sha512", "sha3-256", "md5" }) {
		auto m = pattern(300);
		struct crypto_shash *tfm = crypto_alloc_shash(n, 0, 0);
		ASSERT_FALSE(IS_ERR(tfm));
		SHASH_DESC_ON_STACK(a, tfm);
		SHASH_DESC_ON_STACK(b, tfm);
		a->tfm = b->tfm = tfm;
		u8 state[HASH_MAX_STATESIZE], x[64], y[64];
		ASSERT_EQ(crypto_shash_init(a), 0);
		ASSERT_EQ(crypto_shash_update(a, m.data(), 77), 0);
		ASSERT_EQ(crypto_shash_export(a, state), 0);
		ASSERT_EQ(crypto_shash_import(b, state), 0);
		ASSERT_EQ(crypto_shash_finup(a, m.data() + 77, 223, x), 0);
		ASSERT_EQ(crypto_shash_finup(b, m.data() + 77, 223, y), 0);
		EXPECT_EQ(hex(x, crypto_shash_digestsize(tfm)), hex(y, crypto_shash_digestsize(tfm))) << n;
		crypto_free_shash(tfm);
	}
}

TEST_F(HashAlgs, RecordsNamesAndSizes)
{
	struct {
		const char *name, *driver;
		unsigned int digest, block;
	} recs[] = {
		{ "sha1", "sha1-generic", 20, 64 },	{ "sha224", "sha224-generic", 28, 64 },
		{ "sha256", "sha256-generic", 32, 64 }, { "sha384", "sha384-generic", 48, 128 },
		{ "sha512", "sha512-generic", 64, 128 }, { "sha3-224", "sha3-224-generic", 28, 144 },
		{ "sha3-256", "sha3-256-generic", 32, 136 }, { "sha3-384", "sha3-384-generic", 48, 104 },
		{ "sha3-512", "sha3-512-generic", 64, 72 }, { "md5", "md5-generic", 16, 64 },
		{ "crc32c", "crc32c-generic", 4, 1 }, { "crct10dif", "crct10dif-generic", 2, 1 },
		{ "crc64-rocksoft", "crc64-rocksoft-generic", 8, 1 }, { "ghash", "ghash-generic", 16, 16 },
	};
	for (auto &r : recs) {
		struct crypto_shash *tfm = crypto_alloc_shash(r.name, 0, 0);
		ASSERT_FALSE(IS_ERR(tfm)) << r.name;
		EXPECT_STREQ(crypto_shash_driver_name(tfm), r.driver);
		EXPECT_EQ(crypto_shash_digestsize(tfm), r.digest) << r.name;
		EXPECT_EQ(crypto_shash_blocksize(tfm), r.block) << r.name;
		crypto_free_shash(tfm);
	}
}

TEST_F(HashAlgs, Crc32cKeyAndChaining)
{
	std::vector<u8> key3 = { 1, 2, 3 }, key = { 0xff, 0xff, 0xff, 0xff };
	struct crypto_shash *tfm = crypto_alloc_shash("crc32c", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ(crypto_shash_setkey(tfm, key3.data(), 3), -EINVAL);
	crypto_free_shash(tfm);
	/* The all-ones key is the default start. */
	EXPECT_EQ(digest("crc32c", bytes("123456789"), 0, &key), "839206e3");
	/* A key of 0 (uncomplemented start) gives a different value. */
	std::vector<u8> zero(4, 0);
	EXPECT_NE(digest("crc32c", bytes("123456789"), 0, &zero), "839206e3");
	/* Rocksoft: split updates equal one. */
	auto m = pattern(1000);
	EXPECT_EQ(digest("crc64-rocksoft", m, 333), digest("crc64-rocksoft", m));
}

TEST_F(HashAlgs, GhashKeyPaddingAndVector)
{
	auto h = unhex("66e94bd4ef8a2c3b884cfa59ca342b2e");
	std::vector<u8> short_key(15);
	struct crypto_shash *tfm = crypto_alloc_shash("ghash", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	EXPECT_EQ(crypto_shash_init(desc), -ENOKEY);
	EXPECT_EQ(crypto_shash_setkey(tfm, short_key.data(), 15), -EINVAL);
	ASSERT_EQ(crypto_shash_setkey(tfm, h.data(), 16), 0);
	u8 out[16];
	EXPECT_EQ(crypto_shash_digest(desc, nullptr, 0, out), 0);
	EXPECT_EQ(hex(out, 16), std::string(32, '0'));
	crypto_free_shash(tfm);

	/* GCM test case 2: ciphertext block then the lengths block. */
	auto msg = unhex("0388dace60b6a392f328c2b971b2fe78" "00000000000000000000000000000080");
	EXPECT_EQ(digest("ghash", msg, 0, &h), "f38cbb1ad69223dcc3457ae5b6b0f885");
	EXPECT_EQ(digest("ghash", msg, 1, &h), "f38cbb1ad69223dcc3457ae5b6b0f885");
	/* 17 bytes are padded with zeros to 32 at final. */
	auto m17 = pattern(17);
	auto m32 = m17;
	m32.resize(32, 0);
	EXPECT_EQ(digest("ghash", m17, 0, &h), digest("ghash", m32, 0, &h));
	EXPECT_EQ(digest("ghash", m17, 5, &h), digest("ghash", m32, 16, &h));
	EXPECT_EQ(leaked(), 0);
}

TEST_F(HashAlgs, FipsRegistrationLines)
{
	sha3_generic_mod_fini();
	vatok_host::take_log();
	fips_enabled = 1;
	ASSERT_EQ(sha3_generic_mod_init(), 0);
	fips_enabled = 0;
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("alg: sha3-224-generic (sha3-224) is registered as an approved service"), std::string::npos)
		<< log;
	EXPECT_LT(log.find("sha3-224-generic"), log.find("sha3-512-generic"));
	sha1_generic_mod_fini();
	ASSERT_EQ(sha1_generic_mod_init(), 0);
	EXPECT_EQ(vatok_host::take_log(), "");
}

} // namespace
