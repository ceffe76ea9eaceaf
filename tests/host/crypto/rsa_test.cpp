/*
 * Raw RSA against `openssl pkeyutl -pkeyopt rsa_padding_mode:none`
 * (fixtures/make_pubkey_vectors.py) and PKCS#1 key parsing.
 */
#include <gtest/gtest.h>

#include <crypto/akcipher.h>
#include <crypto/internal/rsa.h>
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

struct rsa_case {
	unsigned int bits;
	const unsigned char *priv, *pub, *m, *c;
	size_t priv_len, pub_len;
};

#define RSA_CASE(B) rsa_case{ B, rsa##B##_priv, rsa##B##_pub, rsa##B##_m, rsa##B##_c, sizeof(rsa##B##_priv), sizeof(rsa##B##_pub) }

const rsa_case rsa_cases[] = { RSA_CASE(2048), RSA_CASE(3072), RSA_CASE(4096) };

/* DER INTEGER / SEQUENCE with definite lengths, for hand-made keys. */
std::vector<u8> der(u8 tag, const std::vector<u8> &body)
{
	std::vector<u8> out = { tag };
	size_t n = body.size();
	if (n < 0x80) {
		out.push_back((u8)n);
	} else if (n < 0x100) {
		out.push_back(0x81);
		out.push_back((u8)n);
	} else {
		out.push_back(0x82);
		out.push_back((u8)(n >> 8));
		out.push_back((u8)n);
	}
	out.insert(out.end(), body.begin(), body.end());
	return out;
}

std::vector<u8> pub_key(const std::vector<u8> &n, const std::vector<u8> &e)
{
	auto a = der(0x02, n), b = der(0x02, e);
	a.insert(a.end(), b.begin(), b.end());
	return der(0x30, a);
}

} // namespace

TEST(rsa, public_and_crt_private_match_openssl)
{
	for (const auto &k : rsa_cases) {
		SCOPED_TRACE(k.bits);
		unsigned int len = k.bits / 8;
		struct rsa_mpi_key pub = {}, priv = {};
		std::vector<u8> out(len);

		ASSERT_EQ(rsa_ctx_set_pub_key(&pub, k.pub, k.pub_len), 0);
		EXPECT_EQ(rsa_ctx_max_size(&pub), len);
		ASSERT_EQ(rsa_ctx_enc(&pub, k.m, len, out.data(), len), 0);
		EXPECT_EQ(memcmp(out.data(), k.c, len), 0);

		ASSERT_EQ(rsa_ctx_set_priv_key(&priv, k.priv, k.priv_len), 0);
		ASSERT_EQ(rsa_ctx_dec(&priv, k.c, len, out.data(), len), 0);
		EXPECT_EQ(memcmp(out.data(), k.m, len), 0);

		/* A public key has no private half. */
		EXPECT_EQ(rsa_ctx_dec(&pub, k.c, len, out.data(), len), -EINVAL);
		rsa_ctx_free(&pub);
		rsa_ctx_free(&priv);
	}
}

TEST(rsa, input_range_and_output_room)
{
	const auto &k = rsa_cases[0];
	struct rsa_mpi_key pub = {};
	ASSERT_EQ(rsa_ctx_set_pub_key(&pub, k.pub, k.pub_len), 0);
	struct rsa_key raw = {};
	ASSERT_EQ(rsa_parse_pub_key(&raw, k.pub, k.pub_len), 0);
	std::vector<u8> out(300, 0xaa);

	/* m = n is refused, m = 0 gives 0. */
	EXPECT_EQ(rsa_ctx_enc(&pub, raw.n, raw.n_sz, out.data(), 256), -EINVAL);
	std::vector<u8> zero(256);
	ASSERT_EQ(rsa_ctx_enc(&pub, zero.data(), zero.size(), out.data(), 256), 0);
	EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 256), zero);

	/* Too small a destination overflows; a bigger one is right-aligned. */
	EXPECT_EQ(rsa_ctx_enc(&pub, k.m, 256, out.data(), 255), -EOVERFLOW);
	ASSERT_EQ(rsa_ctx_enc(&pub, k.m, 256, out.data(), 300), 0);
	EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 44), std::vector<u8>(44));
	EXPECT_EQ(memcmp(out.data() + 44, k.c, 256), 0);

	/* A refused key leaves the context empty. */
	EXPECT_EQ(rsa_ctx_set_pub_key(&pub, k.pub, k.pub_len - 1), -EBADMSG);
	EXPECT_EQ(rsa_ctx_enc(&pub, k.m, 256, out.data(), 256), -EINVAL);
	rsa_ctx_free(&pub);
}

/* Modulus sizes in whole 64-bit words, and hook refusals. */
TEST(rsa, key_sizes_and_hooks)
{
	std::vector<u8> e = { 0x01, 0x00, 0x01 };
	struct {
		size_t nbytes;
		int want;
	} cases[] = {
		{ 64, 0 }, { 128, 0 }, { 192, 0 }, { 250, 0 }, { 256, 0 }, { 384, 0 }, { 512, 0 },
		{ 320, -EINVAL }, { 100, -EINVAL }, { 513, -EINVAL },
	};
	for (const auto &c : cases) {
		std::vector<u8> n(c.nbytes, 0xc3);
		n.insert(n.begin(), 0); /* positive */
		struct rsa_mpi_key key = {};
		auto d = pub_key(n, e);
		EXPECT_EQ(rsa_ctx_set_pub_key(&key, d.data(), d.size()), c.want) << c.nbytes;
		rsa_ctx_free(&key);
	}
	std::vector<u8> n(256, 0xc3);
	struct rsa_mpi_key key = {};
	auto long_e = pub_key(n, std::vector<u8>(257, 1));
	EXPECT_EQ(rsa_ctx_set_pub_key(&key, long_e.data(), long_e.size()), -EINVAL);
	auto empty_n = pub_key({}, e);
	EXPECT_EQ(rsa_ctx_set_pub_key(&key, empty_n.data(), empty_n.size()), -EINVAL);
	auto empty_e = pub_key(n, {});
	EXPECT_EQ(rsa_ctx_set_pub_key(&key, empty_e.data(), empty_e.size()), -EINVAL);
	rsa_ctx_free(&key);
}

TEST(rsa, private_key_structure)
{
	const auto &k = rsa_cases[0];
	struct rsa_mpi_key key = {};
	/* Something after the coefficient (other prime infos) is refused. */
	std::vector<u8> body(k.priv + 4, k.priv + k.priv_len);
	body.push_back(0x30);
	body.push_back(0x00);
	auto extended = der(0x30, body);
	EXPECT_LT(rsa_ctx_set_priv_key(&key, extended.data(), extended.size()), 0);
	/* Every truncation fails cleanly. */
	for (size_t cut = 0; cut < k.priv_len; cut += 7)
		EXPECT_LT(rsa_ctx_set_priv_key(&key, k.priv, cut), 0) << cut;
	rsa_ctx_free(&key);
}

/* Through the registry: "rsa" over scatterlists; sign and verify are not offered. */
TEST(rsa, akcipher_algorithm)
{
	vatok_host::crypto_manager_install();
	ASSERT_EQ(rsa_init(), 0);
	const auto &k = rsa_cases[0];
	struct crypto_akcipher *pub = crypto_alloc_akcipher("rsa", 0, 0);
	struct crypto_akcipher *priv = crypto_alloc_akcipher("rsa", 0, 0);
	ASSERT_FALSE(IS_ERR(pub)) << PTR_ERR(pub);
	ASSERT_FALSE(IS_ERR(priv)) << PTR_ERR(priv);
	ASSERT_EQ(crypto_akcipher_set_pub_key(pub, k.pub, k.pub_len), 0);
	ASSERT_EQ(crypto_akcipher_set_priv_key(priv, k.priv, k.priv_len), 0);
	EXPECT_EQ(crypto_akcipher_maxsize(pub), 256u);

	std::vector<u8> in(k.m, k.m + 256), out(256);
	struct scatterlist src, dst;
	sg_init_one(&src, in.data(), 256);
	sg_init_one(&dst, out.data(), 256);
	struct akcipher_request *req = akcipher_request_alloc(pub, GFP_KERNEL);
	ASSERT_NE(req, nullptr);
	akcipher_request_set_crypt(req, &src, &dst, 256, 256);
	ASSERT_EQ(crypto_akcipher_encrypt(req), 0);
	EXPECT_EQ(memcmp(out.data(), k.c, 256), 0);
	EXPECT_LT(crypto_akcipher_sign(req), 0);
	EXPECT_LT(crypto_akcipher_verify(req), 0);
	akcipher_request_free(req);

	in.assign(k.c, k.c + 256);
	req = akcipher_request_alloc(priv, GFP_KERNEL);
	ASSERT_NE(req, nullptr);
	akcipher_request_set_crypt(req, &src, &dst, 256, 256);
	ASSERT_EQ(crypto_akcipher_decrypt(req), 0);
	EXPECT_EQ(memcmp(out.data(), k.m, 256), 0);
	akcipher_request_free(req);

	crypto_free_akcipher(pub);
	crypto_free_akcipher(priv);
	rsa_exit();
	vatok_host::crypto_manager_drain();
}
