/* ECDH through its packed secret, against secrets made by OpenSSL. */
#include <gtest/gtest.h>

#include <crypto/ecdh.h>
#include <crypto/kpp.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok_host/crypto.h>
#include <vatok/string.h>

#include <vector>

#include "fixtures/pubkey_vectors.h"

namespace {

using namespace pubkey_vectors;

std::vector<char> pack(const void *key, unsigned short size)
{
	struct ecdh p = { .key = (char *)key, .key_size = size };
	std::vector<char> buf(crypto_ecdh_key_len(&p));
	EXPECT_EQ(crypto_ecdh_encode_key(buf.data(), buf.size(), &p), 0);
	return buf;
}

} // namespace

TEST(ecdh, packed_secret_format)
{
	u8 key[32] = { 1, 2, 3 };
	auto buf = pack(key, 32);
	ASSERT_EQ(buf.size(), 38u);
	EXPECT_EQ((u8)buf[0], 2);
	EXPECT_EQ((u8)buf[2], 38);
	EXPECT_EQ((u8)buf[4], 32);

	struct ecdh out = {};
	ASSERT_EQ(crypto_ecdh_decode_key(buf.data(), buf.size(), &out), 0);
	EXPECT_EQ(out.key_size, 32);
	EXPECT_EQ(out.key, buf.data() + 6);

	struct ecdh p = { .key = (char *)key, .key_size = 32 };
	EXPECT_EQ(crypto_ecdh_encode_key(nullptr, 38, &p), -EINVAL);
	EXPECT_EQ(crypto_ecdh_encode_key(buf.data(), 37, &p), -EINVAL);
	EXPECT_EQ(crypto_ecdh_decode_key(nullptr, 38, &out), -EINVAL);
	EXPECT_EQ(crypto_ecdh_decode_key(buf.data(), 5, &out), -EINVAL);
	EXPECT_EQ(crypto_ecdh_decode_key(buf.data(), 37, &out), -EINVAL);
	auto bad = buf;
	bad[0] = 1;
	EXPECT_EQ(crypto_ecdh_decode_key(bad.data(), bad.size(), &out), -EINVAL);
	bad = buf;
	bad[4] = 31; /* key size disagrees with the header length */
	EXPECT_EQ(crypto_ecdh_decode_key(bad.data(), bad.size(), &out), -EINVAL);
}

TEST(ecdh, supplied_key_gives_openssl_secret)
{
	struct ecdh_ctx ctx;
	ecdh_ctx_init(&ctx, ECC_CURVE_NIST_P256, 4);
	EXPECT_EQ(ecdh_ctx_max_size(&ctx), 64u);
	auto buf = pack(p256_priv, 32);
	ASSERT_EQ(ecdh_ctx_set_secret(&ctx, buf.data(), buf.size()), 0);

	u8 out[64];
	unsigned int out_len;
	ASSERT_EQ(ecdh_ctx_compute_value(&ctx, nullptr, 0, out, sizeof(out), &out_len), 0);
	EXPECT_EQ(out_len, 64u);
	EXPECT_EQ(memcmp(out, p256_pub, 64), 0);
	ASSERT_EQ(ecdh_ctx_compute_value(&ctx, p256_peer_pub, 64, out, 32, &out_len), 0);
	EXPECT_EQ(memcmp(out, p256_shared, 32), 0);

	/* A 16-byte destination takes the first half of the secret. */
	u8 half[16];
	ASSERT_EQ(ecdh_ctx_compute_value(&ctx, p256_peer_pub, 64, half, sizeof(half), &out_len), 0);
	EXPECT_EQ(memcmp(half, p256_shared, 16), 0);
	EXPECT_EQ(ecdh_ctx_compute_value(&ctx, p256_peer_pub, 63, out, 32, &out_len), -EINVAL);
}

TEST(ecdh, generated_keys_agree_and_bad_keys_are_refused)
{
	struct ecdh_ctx a, b;
	ecdh_ctx_init(&a, ECC_CURVE_NIST_P384, 6);
	ecdh_ctx_init(&b, ECC_CURVE_NIST_P384, 6);
	auto gen = pack(nullptr, 0);
	ASSERT_EQ(ecdh_ctx_set_secret(&a, gen.data(), gen.size()), 0);
	ASSERT_EQ(ecdh_ctx_set_secret(&b, gen.data(), gen.size()), 0);
	u8 pa[96], pb[96], sa[48], sb[48];
	unsigned int len;
	ASSERT_EQ(ecdh_ctx_compute_value(&a, nullptr, 0, pa, 96, &len), 0);
	ASSERT_EQ(ecdh_ctx_compute_value(&b, nullptr, 0, pb, 96, &len), 0);
	ASSERT_EQ(ecdh_ctx_compute_value(&a, pb, 96, sa, 48, &len), 0);
	ASSERT_EQ(ecdh_ctx_compute_value(&b, pa, 96, sb, 48, &len), 0);
	EXPECT_EQ(memcmp(sa, sb, 48), 0);

	/* Wrong lengths, and keys outside 2 .. n - 3 read as big-endian. */
	struct ecdh_ctx c;
	ecdh_ctx_init(&c, ECC_CURVE_NIST_P256, 4);
	u8 key[33] = {};
	auto k31 = pack(key, 31), k33 = pack(key, 33);
	EXPECT_EQ(ecdh_ctx_set_secret(&c, k31.data(), k31.size()), -EINVAL);
	EXPECT_EQ(ecdh_ctx_set_secret(&c, k33.data(), k33.size()), -EINVAL);
	key[31] = 1; /* the number 1 */
	auto k1 = pack(key, 32);
	EXPECT_EQ(ecdh_ctx_set_secret(&c, k1.data(), k1.size()), -EINVAL);
	EXPECT_TRUE(std::all_of(c.private_key, c.private_key + 4, [](u64 d) { return d == 0; }));
	/* 0xff..ff is above n; its digit-reversed reading would be too. A
	 * first byte of 1 and zeros elsewhere is 2^248, a valid key. */
	memset(key, 0, sizeof(key));
	key[0] = 1;
	auto kbig = pack(key, 32);
	EXPECT_EQ(ecdh_ctx_set_secret(&c, kbig.data(), kbig.size()), 0);
	memset(key, 0xff, sizeof(key));
	auto kff = pack(key, 32);
	EXPECT_EQ(ecdh_ctx_set_secret(&c, kff.data(), kff.size()), -EINVAL);
}

/* Through the registry: "ecdh-nist-p256" gives openssl's public key and shared secret. */
TEST(ecdh, kpp_algorithm)
{
	vatok_host::crypto_manager_install();
	ASSERT_EQ(ecdh_init(), 0);
	struct crypto_kpp *tfm = crypto_alloc_kpp("ecdh-nist-p256", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_EQ(crypto_kpp_maxsize(tfm), 64u);
	auto secret = pack(p256_priv, 32);
	ASSERT_EQ(crypto_kpp_set_secret(tfm, secret.data(), secret.size()), 0);

	u8 out[64] = {}, peer[64];
	memcpy(peer, p256_peer_pub, 64);
	struct scatterlist src, dst;
	sg_init_one(&dst, out, sizeof(out));
	struct kpp_request *req = kpp_request_alloc(tfm, GFP_KERNEL);
	ASSERT_NE(req, nullptr);
	kpp_request_set_input(req, nullptr, 0);
	kpp_request_set_output(req, &dst, 64);
	ASSERT_EQ(crypto_kpp_generate_public_key(req), 0);
	EXPECT_EQ(memcmp(out, p256_pub, 64), 0);

	sg_init_one(&src, peer, 64);
	sg_init_one(&dst, out, 16);
	kpp_request_set_input(req, &src, 64);
	kpp_request_set_output(req, &dst, 16);
	ASSERT_EQ(crypto_kpp_compute_shared_secret(req), 0);
	EXPECT_EQ(memcmp(out, p256_shared, 16), 0);
	kpp_request_set_input(req, &src, 63);
	EXPECT_EQ(crypto_kpp_compute_shared_secret(req), -EINVAL);

	kpp_request_free(req);
	crypto_free_kpp(tfm);
	ecdh_exit();
	vatok_host::crypto_manager_drain();
}
