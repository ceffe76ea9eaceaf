/*
 * PKCS#1 v1.5 padding against `openssl pkeyutl` signatures and ciphertext
 * (fixtures/make_pubkey_vectors.py), and hand-built malformed blocks run
 * through the raw private operation so that each gives its own error.
 */
#include <gtest/gtest.h>

#include <crypto/internal/rsa-pkcs1pad.h>
#include <vatok/errno.h>
#include <vatok/string.h>

#include <vector>

#include "fixtures/pubkey_vectors.h"

namespace {

using namespace pubkey_vectors;
constexpr unsigned int K = 256;

struct pkcs1_fixture : ::testing::Test {
	struct pkcs1pad_ctx pub = {}, priv = {};
	void load(const char *hash)
	{
		ASSERT_EQ(pkcs1pad_ctx_init(&pub, hash), 0);
		ASSERT_EQ(pkcs1pad_ctx_init(&priv, hash), 0);
		ASSERT_EQ(pkcs1pad_ctx_set_pub_key(&pub, rsa2048_pub, sizeof(rsa2048_pub)), 0);
		ASSERT_EQ(pkcs1pad_ctx_set_priv_key(&priv, rsa2048_priv, sizeof(rsa2048_priv)), 0);
	}
	void TearDown() override
	{
		pkcs1pad_ctx_exit(&pub);
		pkcs1pad_ctx_exit(&priv);
	}
	/* Signs an arbitrary k - 1 byte block with the raw private operation. */
	std::vector<u8> raw_sign(const std::vector<u8> &block)
	{
		std::vector<u8> out(K);
		EXPECT_EQ(rsa_ctx_dec(&priv.child, block.data(), block.size(), out.data(), K), 0);
		return out;
	}
	/* 0x01, ff_count bytes of 0xFF, 0x00, the body, padded to k - 1 bytes by more 0xFF. */
	static std::vector<u8> block(u8 type, const std::vector<u8> &body, u8 fill, size_t fill_count)
	{
		std::vector<u8> b = { type };
		b.insert(b.end(), fill_count, fill);
		b.push_back(0);
		b.insert(b.end(), body.begin(), body.end());
		return b;
	}
};

const u8 sha256_prefix[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
			     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };

} // namespace

TEST_F(pkcs1_fixture, signatures_match_openssl)
{
	struct {
		const char *hash;
		const u8 *digest, *sig;
		size_t dlen;
	} cases[] = {
		{ "sha1", pkcs1_sha1_digest, pkcs1_sha1_sig, sizeof(pkcs1_sha1_digest) },
		{ "sha256", pkcs1_sha256_digest, pkcs1_sha256_sig, sizeof(pkcs1_sha256_digest) },
		{ "sha512", pkcs1_sha512_digest, pkcs1_sha512_sig, sizeof(pkcs1_sha512_digest) },
		{ nullptr, pkcs1_sha512_digest, pkcs1_nohash_sig, sizeof(pkcs1_sha512_digest) },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.hash ? c.hash : "none");
		load(c.hash);
		EXPECT_EQ(pkcs1pad_ctx_verify(&pub, c.sig, K, c.digest, c.dlen), 0);
		std::vector<u8> sig(K);
		unsigned int len = K;
		ASSERT_EQ(pkcs1pad_ctx_sign(&priv, c.digest, c.dlen, sig.data(), &len), 0);
		EXPECT_EQ(len, K);
		EXPECT_EQ(memcmp(sig.data(), c.sig, K), 0);

		std::vector<u8> d(c.digest, c.digest + c.dlen);
		d.back() ^= 1;
		EXPECT_EQ(pkcs1pad_ctx_verify(&pub, c.sig, K, d.data(), d.size()), -EKEYREJECTED);
		EXPECT_EQ(pkcs1pad_ctx_verify(&pub, c.sig, K, d.data(), d.size() - 1), -EKEYREJECTED);
		EXPECT_EQ(pkcs1pad_ctx_verify(&pub, c.sig, K - 1, c.digest, c.dlen), -EINVAL);
		TearDown();
	}
}

TEST_F(pkcs1_fixture, malformed_signature_blocks)
{
	load("sha256");
	std::vector<u8> body(sha256_prefix, sha256_prefix + sizeof(sha256_prefix));
	body.insert(body.end(), pkcs1_sha256_digest, pkcs1_sha256_digest + 32);
	size_t ff = K - 1 - 2 - body.size();
	const u8 *dg = pkcs1_sha256_digest;

	auto good = block(0x01, body, 0xff, ff);
	EXPECT_EQ(pkcs1pad_ctx_verify(&pub, raw_sign(good).data(), K, dg, 32), 0);
	EXPECT_EQ(pkcs1pad_ctx_verify(&pub, raw_sign(block(0x02, body, 0xff, ff)).data(), K, dg, 32), -EBADMSG);
	auto bad_fill = good;
	bad_fill[5] = 0xfe;
	EXPECT_EQ(pkcs1pad_ctx_verify(&pub, raw_sign(bad_fill).data(), K, dg, 32), -EBADMSG);
	auto bad_prefix = good;
	bad_prefix[ff + 2 + 3] ^= 1;
	EXPECT_EQ(pkcs1pad_ctx_verify(&pub, raw_sign(bad_prefix).data(), K, dg, 32), -EBADMSG);

	/* Seven 0xFF bytes are too few, eight are enough (no DigestInfo). */
	TearDown();
	load(nullptr);
	std::vector<u8> long_digest(K - 1 - 2 - 7, 0x5a);
	EXPECT_EQ(pkcs1pad_ctx_verify(&pub, raw_sign(block(0x01, long_digest, 0xff, 7)).data(), K,
				      long_digest.data(), long_digest.size()),
		  -EBADMSG);
	std::vector<u8> d8(K - 1 - 2 - 8, 0x5a);
	EXPECT_EQ(pkcs1pad_ctx_verify(&pub, raw_sign(block(0x01, d8, 0xff, 8)).data(), K, d8.data(), d8.size()), 0);
	/* A number of fewer than k - 1 bytes is no block. */
	std::vector<u8> short_block(K - 1, 0);
	short_block[1] = 1;
	EXPECT_EQ(pkcs1pad_ctx_verify(&pub, raw_sign(short_block).data(), K, d8.data(), d8.size()), -EINVAL);
}

TEST_F(pkcs1_fixture, encryption_round_trips_and_decrypts_openssl)
{
	load(nullptr);
	std::vector<u8> out(K);
	unsigned int len = K;
	ASSERT_EQ(pkcs1pad_ctx_decrypt(&priv, pkcs1_ct, K, out.data(), &len), 0);
	ASSERT_EQ(len, sizeof(pkcs1_msg));
	EXPECT_EQ(memcmp(out.data(), pkcs1_msg, len), 0);

	/* One byte short: -EOVERFLOW and the needed length. */
	len = sizeof(pkcs1_msg) - 1;
	EXPECT_EQ(pkcs1pad_ctx_decrypt(&priv, pkcs1_ct, K, out.data(), &len), -EOVERFLOW);
	EXPECT_EQ(len, sizeof(pkcs1_msg));

	std::vector<u8> msg(K - 11, 0x42), ct(K);
	len = K;
	ASSERT_EQ(pkcs1pad_ctx_encrypt(&pub, msg.data(), msg.size(), ct.data(), &len), 0);
	len = K;
	ASSERT_EQ(pkcs1pad_ctx_decrypt(&priv, ct.data(), K, out.data(), &len), 0);
	EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + len), msg);

	len = K;
	EXPECT_EQ(pkcs1pad_ctx_encrypt(&pub, msg.data(), K - 10, ct.data(), &len), -EOVERFLOW);
	len = K - 1;
	EXPECT_EQ(pkcs1pad_ctx_encrypt(&pub, msg.data(), 5, ct.data(), &len), -EOVERFLOW);
	EXPECT_EQ(len, K);
	EXPECT_EQ(pkcs1pad_ctx_decrypt(&priv, ct.data(), K - 1, out.data(), &len), -EINVAL);
}

/* Decrypted blocks with 7 padding bytes, no separator or a wrong type are refused. */
TEST_F(pkcs1_fixture, malformed_encryption_blocks)
{
	load(nullptr);
	auto enc = [&](const std::vector<u8> &b) {
		std::vector<u8> c(K);
		EXPECT_EQ(rsa_ctx_enc(&pub.child, b.data(), b.size(), c.data(), K), 0);
		return c;
	};
	std::vector<u8> out(K);
	unsigned int len;
	std::vector<u8> m8(K - 1 - 2 - 8, 7), m7(K - 1 - 2 - 7, 7);
	len = K;
	EXPECT_EQ(pkcs1pad_ctx_decrypt(&priv, enc(block(0x02, m8, 0x33, 8)).data(), K, out.data(), &len), 0);
	EXPECT_EQ(len, K - 11);
	len = K;
	EXPECT_EQ(pkcs1pad_ctx_decrypt(&priv, enc(block(0x02, m7, 0x33, 7)).data(), K, out.data(), &len), -EINVAL);
	len = K;
	EXPECT_EQ(pkcs1pad_ctx_decrypt(&priv, enc(block(0x01, m8, 0x33, 8)).data(), K, out.data(), &len), -EINVAL);
	std::vector<u8> nosep(K - 1, 0x33);
	nosep[0] = 2;
	len = K;
	EXPECT_EQ(pkcs1pad_ctx_decrypt(&priv, enc(nosep).data(), K, out.data(), &len), -EINVAL);
}

TEST(pkcs1pad, digest_table_and_key_checks)
{
	struct pkcs1pad_ctx ctx;
	EXPECT_EQ(pkcs1pad_ctx_init(&ctx, "sha3-256"), -EINVAL);
	for (const char *h : { "md5", "sha1", "rmd160", "sha224", "sha256", "sha384", "sha512" })
		EXPECT_NE(rsa_lookup_asn1(h), nullptr) << h;
	ASSERT_EQ(pkcs1pad_ctx_init(&ctx, "sha256"), 0);
	u8 buf[K];
	unsigned int len = K;
	EXPECT_EQ(pkcs1pad_ctx_sign(&ctx, buf, 32, buf, &len), -EINVAL);
	EXPECT_EQ(pkcs1pad_ctx_verify(&ctx, buf, K, buf, 32), -EINVAL);
	pkcs1pad_ctx_exit(&ctx);
}
