/*
 * Elliptic curves, ECDH and ECDSA against keys, secrets and signatures
 * made by OpenSSL (fixtures/make_pubkey_vectors.py).
 */
#include <gtest/gtest.h>

#include <crypto/akcipher.h>
#include <crypto/ecc.h>
#include <crypto/internal/ecdsa.h>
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

struct curve_case {
	unsigned int id;
	unsigned int ndigits;
	const unsigned char *priv, *pub, *peer_pub, *shared;
	const unsigned char *digest[3], *sig[3];
	size_t digest_len[3], sig_len[3];
};

#define CURVE(ID, N, C)                                                                                   \
	curve_case{ ID, N, C##_priv, C##_pub, C##_peer_pub, C##_shared,                                   \
		    { C##_sha1_digest, C##_sha256_digest, C##_sha512_digest },                            \
		    { C##_sha1_sig, C##_sha256_sig, C##_sha512_sig },                                     \
		    { sizeof(C##_sha1_digest), sizeof(C##_sha256_digest), sizeof(C##_sha512_digest) },    \
		    { sizeof(C##_sha1_sig), sizeof(C##_sha256_sig), sizeof(C##_sha512_sig) } }

const curve_case curves[] = {
	CURVE(ECC_CURVE_NIST_P192, 3, p192),
	CURVE(ECC_CURVE_NIST_P256, 4, p256),
	CURVE(ECC_CURVE_NIST_P384, 6, p384),
};

/* A vli as the big-endian byte string the interfaces take. */
std::vector<u64> to_bytes(const u64 *vli, unsigned int nd)
{
	std::vector<u64> out(nd);
	ecc_swap_digits(vli, out.data(), nd);
	return out;
}

std::vector<u64> from_raw(const unsigned char *b, unsigned int nd)
{
	std::vector<u64> out(nd);
	memcpy(out.data(), b, nd * 8);
	return out;
}

std::vector<u8> uncompressed(const unsigned char *xy, unsigned int nd)
{
	std::vector<u8> k(1 + 16 * nd);
	k[0] = 4;
	memcpy(&k[1], xy, 16 * nd);
	return k;
}

} // namespace

TEST(ecc, curve_table)
{
	EXPECT_EQ(ecc_get_curve(0), nullptr);
	EXPECT_EQ(ecc_get_curve(4), nullptr);
	for (const auto &c : curves) {
		const ecc_curve *curve = ecc_get_curve(c.id);
		ASSERT_NE(curve, nullptr);
		EXPECT_EQ(curve->g.ndigits, c.ndigits);
	}
	EXPECT_STREQ(ecc_get_curve25519()->name, "curve25519");
	EXPECT_EQ(ecc_alloc_point(0), nullptr);
	EXPECT_EQ(ecc_alloc_point(9), nullptr);
	ecc_free_point(nullptr);
}

TEST(ecc, public_key_and_shared_secret_match_openssl)
{
	for (const auto &c : curves) {
		SCOPED_TRACE(c.id);
		unsigned int nd = c.ndigits;
		auto priv = from_raw(c.priv, nd);
		std::vector<u64> pub(2 * nd), secret(nd);

		ASSERT_EQ(ecc_is_key_valid(c.id, nd, priv.data(), nd * 8), 0);
		ASSERT_EQ(ecc_make_pub_key(c.id, nd, priv.data(), pub.data()), 0);
		EXPECT_EQ(memcmp(pub.data(), c.pub, 16 * nd), 0);

		auto peer = from_raw(c.peer_pub, 2 * nd);
		ASSERT_EQ(crypto_ecdh_shared_secret(c.id, nd, priv.data(), peer.data(), secret.data()), 0);
		EXPECT_EQ(memcmp(secret.data(), c.shared, 8 * nd), 0);
	}
}

TEST(ecc, generated_keys_agree)
{
	for (const auto &c : curves) {
		unsigned int nd = c.ndigits;
		std::vector<u64> a(nd), b(nd), pa(2 * nd), pb(2 * nd), sa(nd), sb(nd);
		ASSERT_EQ(ecc_gen_privkey(c.id, nd, a.data()), 0);
		ASSERT_EQ(ecc_gen_privkey(c.id, nd, b.data()), 0);
		EXPECT_EQ(ecc_is_key_valid(c.id, nd, a.data(), nd * 8), 0);
		ASSERT_EQ(ecc_make_pub_key(c.id, nd, a.data(), pa.data()), 0);
		ASSERT_EQ(ecc_make_pub_key(c.id, nd, b.data(), pb.data()), 0);
		ASSERT_EQ(crypto_ecdh_shared_secret(c.id, nd, a.data(), pb.data(), sa.data()), 0);
		ASSERT_EQ(crypto_ecdh_shared_secret(c.id, nd, b.data(), pa.data(), sb.data()), 0);
		EXPECT_EQ(sa, sb);
	}
}

/*
 * The range check reads the key the way the arithmetic does (big-endian):
 * 2 and n - 3 pass; 0, 1, n - 2, n - 1 and n fail. A key whose digit-order
 * reading would be small but whose real value is n - 1 must be refused.
 */
TEST(ecc, private_key_range_uses_the_arithmetic_reading)
{
	for (const auto &c : curves) {
		SCOPED_TRACE(c.id);
		unsigned int nd = c.ndigits;
		const ecc_curve *curve = ecc_get_curve(c.id);
		struct {
			u64 sub; /* n - sub, or the value itself when from_n is false */
			bool from_n;
			int want;
		} cases[] = {
			{ 0, false, -EINVAL }, { 1, false, -EINVAL }, { 2, false, 0 },
			{ 3, true, 0 }, { 2, true, -EINVAL }, { 1, true, -EINVAL }, { 0, true, -EINVAL },
		};
		for (const auto &k : cases) {
			u64 v[ECC_MAX_DIGITS] = {};
			if (k.from_n) {
				u64 s[ECC_MAX_DIGITS] = { k.sub };
				vli_sub(v, curve->n, s, nd);
			} else {
				v[0] = k.sub;
			}
			auto bytes = to_bytes(v, nd);
			EXPECT_EQ(ecc_is_key_valid(c.id, nd, bytes.data(), nd * 8), k.want) << k.sub << k.from_n;
		}
		u64 two[ECC_MAX_DIGITS] = { 2 };
		auto bytes = to_bytes(two, nd);
		EXPECT_EQ(ecc_is_key_valid(c.id, nd, bytes.data(), nd * 8 - 1), -EINVAL);
		EXPECT_EQ(ecc_is_key_valid(c.id, nd, nullptr, nd * 8), -EINVAL);
		EXPECT_EQ(ecc_is_key_valid(9, nd, bytes.data(), nd * 8), -EINVAL);
	}
}

/* k = 2 and k = n - 3 against G + G and -(3G) worked out independently. */
TEST(ecc, scalar_multiples_of_g)
{
	for (const auto &c : curves) {
		SCOPED_TRACE(c.id);
		unsigned int nd = c.ndigits;
		const ecc_curve *curve = ecc_get_curve(c.id);
		u64 two[ECC_MAX_DIGITS] = { 2 }, three[ECC_MAX_DIGITS] = { 3 }, nm3[ECC_MAX_DIGITS];
		vli_sub(nm3, curve->n, three, nd);
		std::vector<u64> p2(2 * nd), p3(2 * nd), pn3(2 * nd);
		auto b2 = to_bytes(two, nd), b3 = to_bytes(three, nd), bn3 = to_bytes(nm3, nd);
		ASSERT_EQ(ecc_make_pub_key(c.id, nd, b2.data(), p2.data()), 0);
		ASSERT_EQ(ecc_make_pub_key(c.id, nd, b3.data(), p3.data()), 0);
		ASSERT_EQ(ecc_make_pub_key(c.id, nd, bn3.data(), pn3.data()), 0);
		/* (n - 3) G = -(3G): same x, y = p - y. */
		EXPECT_EQ(memcmp(p3.data(), pn3.data(), nd * 8), 0);
		u64 y3[ECC_MAX_DIGITS], yn3[ECC_MAX_DIGITS], sum[ECC_MAX_DIGITS];
		ecc_swap_digits(&p3[nd], y3, nd);
		ecc_swap_digits(&pn3[nd], yn3, nd);
		u64 carry = 0;
		for (unsigned int i = 0; i < nd; i++) {
			sum[i] = y3[i] + yn3[i] + carry;
			carry = (sum[i] < y3[i]) || (carry && sum[i] == y3[i]);
		}
		EXPECT_EQ(vli_cmp(sum, curve->p, nd), 0);
		/* Shamir: 1 G + 1 (2G) = 3G. */
		u64 one[ECC_MAX_DIGITS] = { 1 }, x2[ECC_MAX_DIGITS], y2[ECC_MAX_DIGITS], rx[ECC_MAX_DIGITS],
		    ry[ECC_MAX_DIGITS];
		ecc_swap_digits(p2.data(), x2, nd);
		ecc_swap_digits(&p2[nd], y2, nd);
		ecc_point q = { x2, y2, (u8)nd }, r = { rx, ry, (u8)nd };
		ecc_point_mult_shamir(&r, one, &curve->g, one, &q, curve);
		auto rxb = to_bytes(rx, nd);
		EXPECT_EQ(memcmp(rxb.data(), p3.data(), nd * 8), 0);
	}
}

TEST(ecc, partial_validation_refuses_bad_points)
{
	for (const auto &c : curves) {
		unsigned int nd = c.ndigits;
		const ecc_curve *curve = ecc_get_curve(c.id);
		u64 x[ECC_MAX_DIGITS], y[ECC_MAX_DIGITS];
		ecc_point pt = { x, y, (u8)nd };
		auto load = [&] {
			memcpy(x, curve->g.x, nd * 8);
			memcpy(y, curve->g.y, nd * 8);
		};
		load();
		EXPECT_EQ(ecc_is_pubkey_valid_full(curve, &pt), 0);
		memcpy(x, curve->p, nd * 8);
		EXPECT_EQ(ecc_is_pubkey_valid_partial(curve, &pt), -EINVAL);
		load();
		memcpy(y, curve->p, nd * 8);
		EXPECT_EQ(ecc_is_pubkey_valid_partial(curve, &pt), -EINVAL);
		memset(x, 0, sizeof(x));
		memset(y, 0, sizeof(y));
		EXPECT_EQ(ecc_is_pubkey_valid_partial(curve, &pt), -EINVAL);
		load();
		y[0] ^= 1;
		EXPECT_EQ(ecc_is_pubkey_valid_partial(curve, &pt), -EINVAL);
		/* A peer key off the curve gives no secret. */
		auto priv = from_raw(c.priv, nd);
		auto peer = from_raw(c.peer_pub, 2 * nd);
		reinterpret_cast<u8 *>(peer.data())[16 * nd - 1] ^= 1;
		std::vector<u64> secret(nd);
		EXPECT_EQ(crypto_ecdh_shared_secret(c.id, nd, priv.data(), peer.data(), secret.data()), -EINVAL);
	}
}

TEST(ecdsa, verifies_openssl_signatures)
{
	for (const auto &c : curves) {
		SCOPED_TRACE(c.id);
		struct ecc_ctx ctx;
		ASSERT_EQ(ecdsa_ctx_init(&ctx, c.id), 0);
		EXPECT_EQ(ecdsa_ctx_max_size(&ctx), 0u);
		EXPECT_EQ(ecdsa_ctx_verify(&ctx, c.sig[1], c.sig_len[1], c.digest[1], c.digest_len[1]), -EINVAL);
		auto key = uncompressed(c.pub, c.ndigits);
		ASSERT_EQ(ecdsa_ctx_set_pub_key(&ctx, key.data(), key.size()), 0);
		EXPECT_EQ(ecdsa_ctx_max_size(&ctx), c.ndigits * 8);
		for (int h = 0; h < 3; h++) {
			EXPECT_EQ(ecdsa_ctx_verify(&ctx, c.sig[h], c.sig_len[h], c.digest[h], c.digest_len[h]), 0) << h;
			std::vector<u8> d(c.digest[h], c.digest[h] + c.digest_len[h]);
			d[0] ^= 0x80;
			EXPECT_EQ(ecdsa_ctx_verify(&ctx, c.sig[h], c.sig_len[h], d.data(), d.size()), -EKEYREJECTED);
			/* Truncated DER never verifies. */
			for (size_t cut = 0; cut < c.sig_len[h]; cut++)
				EXPECT_LT(ecdsa_ctx_verify(&ctx, c.sig[h], cut, c.digest[h], c.digest_len[h]), 0);
		}
	}
}

TEST(ecdsa, public_key_formats)
{
	struct ecc_ctx ctx;
	ASSERT_EQ(ecdsa_ctx_init(&ctx, ECC_CURVE_NIST_P256), 0);
	auto key = uncompressed(p256_pub, 4);
	key[0] = 2;
	EXPECT_EQ(ecdsa_ctx_set_pub_key(&ctx, key.data(), key.size()), -EINVAL);
	key[0] = 3;
	EXPECT_EQ(ecdsa_ctx_set_pub_key(&ctx, key.data(), key.size()), -EINVAL);
	EXPECT_EQ(ecdsa_ctx_set_pub_key(&ctx, p256_pub, 64), -EINVAL);
	EXPECT_EQ(ecdsa_ctx_set_pub_key(&ctx, key.data(), 0), -EINVAL);
	auto k384 = uncompressed(p384_pub, 6);
	EXPECT_EQ(ecdsa_ctx_set_pub_key(&ctx, k384.data(), k384.size()), -EINVAL);
	EXPECT_FALSE(ctx.pub_key_set);
	EXPECT_EQ(ecdsa_ctx_init(&ctx, 7), -EINVAL);
}

/* Hand-built DER: sign bytes, short integers, r = n and s = 0. */
TEST(ecdsa, signature_integer_forms)
{
	struct ecc_ctx ctx;
	ASSERT_EQ(ecdsa_ctx_init(&ctx, ECC_CURVE_NIST_P256), 0);
	auto key = uncompressed(p256_pub, 4);
	ASSERT_EQ(ecdsa_ctx_set_pub_key(&ctx, key.data(), key.size()), 0);

	auto der = [](const std::vector<u8> &r, const std::vector<u8> &s) {
		std::vector<u8> out = { 0x30, (u8)(4 + r.size() + s.size()), 0x02, (u8)r.size() };
		out.insert(out.end(), r.begin(), r.end());
		out.push_back(0x02);
		out.push_back((u8)s.size());
		out.insert(out.end(), s.begin(), s.end());
		return out;
	};
	std::vector<u8> n(32);
	const ecc_curve *curve = ecc_get_curve(ECC_CURVE_NIST_P256);
	ecc_swap_digits(curve->n, reinterpret_cast<u64 *>(n.data()), 4);
	std::vector<u8> one = { 1 };
	std::vector<u8> r33(33, 0x11);
	r33[0] = 0;
	const u8 *dg = p256_sha256_digest;

	EXPECT_EQ(ecdsa_ctx_verify(&ctx, der(n, one).data(), der(n, one).size(), dg, 32), -EBADMSG);
	EXPECT_EQ(ecdsa_ctx_verify(&ctx, der(one, { 0 }).data(), der(one, { 0 }).size(), dg, 32), -EBADMSG);
	EXPECT_EQ(ecdsa_ctx_verify(&ctx, der(one, one).data(), der(one, one).size(), dg, 32), -EKEYREJECTED);
	EXPECT_EQ(ecdsa_ctx_verify(&ctx, der(r33, one).data(), der(r33, one).size(), dg, 32), -EKEYREJECTED);
	r33[0] = 1;
	EXPECT_EQ(ecdsa_ctx_verify(&ctx, der(r33, one).data(), der(r33, one).size(), dg, 32), -EINVAL);
	EXPECT_EQ(ecdsa_ctx_verify(&ctx, der({}, one).data(), der({}, one).size(), dg, 32), -EINVAL);
}

/* Through the registry: "ecdsa-nist-p256" verifies a signature followed by its digest. */
TEST(ecdsa, akcipher_algorithm)
{
	vatok_host::crypto_manager_install();
	ASSERT_EQ(ecdsa_init(), 0);
	struct crypto_akcipher *tfm = crypto_alloc_akcipher("ecdsa-nist-p256", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_EQ(crypto_akcipher_maxsize(tfm), 0u);
	auto key = uncompressed(p256_pub, 4);
	ASSERT_EQ(crypto_akcipher_set_pub_key(tfm, key.data(), key.size()), 0);
	EXPECT_EQ(crypto_akcipher_maxsize(tfm), 32u);

	std::vector<u8> buf(p256_sha256_sig, p256_sha256_sig + sizeof(p256_sha256_sig));
	buf.insert(buf.end(), p256_sha256_digest, p256_sha256_digest + 32);
	struct scatterlist sg;
	sg_init_one(&sg, buf.data(), buf.size());
	struct akcipher_request *req = akcipher_request_alloc(tfm, GFP_KERNEL);
	ASSERT_NE(req, nullptr);
	akcipher_request_set_crypt(req, &sg, nullptr, sizeof(p256_sha256_sig), 32);
	EXPECT_EQ(crypto_akcipher_verify(req), 0);
	buf.back() ^= 1;
	EXPECT_EQ(crypto_akcipher_verify(req), -EKEYREJECTED);
	/* Verify-only: the other operations are not offered. */
	EXPECT_LT(crypto_akcipher_sign(req), 0);
	akcipher_request_free(req);
	crypto_free_akcipher(tfm);
	ecdsa_exit();
	vatok_host::crypto_manager_drain();
}
