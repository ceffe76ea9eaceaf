/* Signature verification through public-key records, and key queries. */
#include <gtest/gtest.h>

#include <crypto/public_key.h>
#include <vatok/errno.h>
#include <vatok/string.h>

#include <vector>

#include "fixtures/pubkey_vectors.h"

namespace {

using namespace pubkey_vectors;

struct public_key make_key(const void *key, size_t len, const char *algo, bool priv = false)
{
	struct public_key pk = {};
	pk.key = const_cast<void *>(key);
	pk.keylen = (u32)len;
	pk.pkey_algo = algo;
	pk.key_is_private = priv;
	pk.id_type = "X509";
	return pk;
}

struct public_key_signature make_sig(const u8 *s, size_t slen, const u8 *d, size_t dlen, const char *algo,
				     const char *hash, const char *enc)
{
	struct public_key_signature sig = {};
	sig.s = const_cast<u8 *>(s);
	sig.s_size = (u32)slen;
	sig.digest = const_cast<u8 *>(d);
	sig.digest_size = (u32)dlen;
	sig.pkey_algo = algo;
	sig.hash_algo = hash;
	sig.encoding = enc;
	return sig;
}

std::vector<u8> p256_point()
{
	std::vector<u8> k(65);
	k[0] = 4;
	memcpy(&k[1], p256_pub, 64);
	return k;
}

} // namespace

TEST(public_key, verifies_rsa_and_ecdsa)
{
	auto rsa = make_key(rsa2048_pub, sizeof(rsa2048_pub), "rsa");
	auto sig = make_sig(pkcs1_sha256_sig, 256, pkcs1_sha256_digest, 32, "rsa", "sha256", "pkcs1");
	EXPECT_EQ(public_key_verify_signature(&rsa, &sig), 0);
	sig.hash_algo = "sha512";
	EXPECT_EQ(public_key_verify_signature(&rsa, &sig), -EBADMSG);
	sig.hash_algo = "sha256";
	sig.pkey_algo = nullptr; /* no algorithm named: no comparison */
	EXPECT_EQ(public_key_verify_signature(&rsa, &sig), 0);

	auto point = p256_point();
	auto ec = make_key(point.data(), point.size(), "ecdsa-nist-p256");
	auto esig = make_sig(p256_sha256_sig, sizeof(p256_sha256_sig), p256_sha256_digest, 32, "ecdsa", "sha256",
			     "x962");
	EXPECT_EQ(public_key_verify_signature(&ec, &esig), 0);
	esig.pkey_algo = "rsa";
	EXPECT_EQ(public_key_verify_signature(&ec, &esig), -EKEYREJECTED);
	esig.pkey_algo = "ecdsa";
	esig.hash_algo = "md5";
	EXPECT_EQ(public_key_verify_signature(&ec, &esig), -EINVAL);
}

TEST(public_key, algorithm_names)
{
	char name[CRYPTO_MAX_ALG_NAME_PK];
	auto rsa = make_key(nullptr, 0, "rsa");
	auto ec = make_key(nullptr, 0, "ecdsa-nist-p384");
	auto other = make_key(nullptr, 0, "dsa");
	struct {
		const struct public_key *key;
		const char *enc, *hash;
		int ret;
		const char *name;
	} cases[] = {
		{ &rsa, "pkcs1", "sha512", 0, "pkcs1pad(rsa,sha512)" },
		{ &rsa, "pkcs1", nullptr, 0, "pkcs1pad(rsa)" },
		{ &rsa, "raw", nullptr, 0, "rsa" },
		{ &rsa, "raw", "sha256", -EINVAL, nullptr },
		{ &rsa, nullptr, "sha256", -EINVAL, nullptr },
		{ &ec, "x962", "sha384", 0, "ecdsa-nist-p384" },
		{ &ec, "x962", "md5", -EINVAL, nullptr },
		{ &ec, "pkcs1", "sha256", -EINVAL, nullptr },
		{ &other, "raw", "sha256", -ENOPKG, nullptr },
		{ &other, nullptr, "sha256", -EINVAL, nullptr },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(software_key_determine_akcipher(c.key, c.enc, c.hash, name), c.ret);
		if (c.name)
			EXPECT_STREQ(name, c.name);
	}
	std::string long_hash(130, 'h');
	EXPECT_EQ(software_key_determine_akcipher(&rsa, "pkcs1", long_hash.c_str(), name), -EINVAL);
}

TEST(public_key, queries)
{
	struct kernel_pkey_query q = {};
	auto priv = make_key(rsa2048_priv, sizeof(rsa2048_priv), "rsa", true);
	ASSERT_EQ(public_key_query(&priv, "pkcs1", "sha256", &q), 0);
	EXPECT_EQ(q.key_size, 2048u);
	EXPECT_EQ(q.max_data_size, 256);
	EXPECT_EQ(q.max_sig_size, 256);
	EXPECT_EQ(q.max_enc_size, 256);
	EXPECT_EQ(q.supported_ops, 0xfu);

	auto point = p256_point();
	auto ec = make_key(point.data(), point.size(), "ecdsa-nist-p256");
	ASSERT_EQ(public_key_query(&ec, "x962", "sha256", &q), 0);
	EXPECT_EQ(q.max_data_size, 64);
	EXPECT_EQ(q.max_sig_size, 72);
	EXPECT_EQ(q.supported_ops, 0x9u);

	public_key_free(nullptr);
	public_key_signature_free(nullptr);
}
