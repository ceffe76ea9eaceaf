/*
 * "aes-generic", "des-generic" and the ECB, CBC and CTR templates through
 * the crypto API: SP 800-38A vectors in and out of place, over split and
 * misaligned scatter lists, IV chaining and the templates' refusals.
 */
#include <crypto/aes.h>
#include <crypto/des.h>
#include <crypto/fips_algs.h>
#include <crypto/skcipher.h>
#include <vatok/errno.h>
#include <vatok/scatterlist.h>

#include "crypto_fixture.h"
#include "vectors.h"

int des_generic_mod_init(void);
void des_generic_mod_fini(void);

using namespace cryptotest;

namespace {

class Modes : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		ASSERT_EQ(aes_init(), 0);
		ASSERT_EQ(des_generic_mod_init(), 0);
		ASSERT_EQ(crypto_ecb_module_init(), 0);
		ASSERT_EQ(crypto_cbc_module_init(), 0);
		ASSERT_EQ(crypto_ctr_module_init(), 0);
		ASSERT_EQ(crypto_cfb_module_init(), 0);
		ASSERT_EQ(xts_module_init(), 0);
		ASSERT_EQ(crypto_cts_module_init(), 0);
	}
	void TearDown() override
	{
		/* Tests of instances made on the way may still hold them. */
		vatok_host::crypto_manager_drain();
		crypto_cts_module_exit();
		xts_module_exit();
		crypto_cfb_module_exit();
		crypto_ctr_module_exit();
		crypto_cbc_module_exit();
		crypto_ecb_module_exit();
		des_generic_mod_fini();
		aes_fini();
		CryptoTest::TearDown();
	}
};

/*
 * Runs one request over `in`, split into scatterlist pieces of `piece`
 * bytes (0: one piece) placed at an odd offset; in place when asked.
 * Returns the error, the output in *out and the IV afterwards in *iv.
 */
int run(struct crypto_skcipher *tfm, bool enc, const std::vector<u8> &in, std::vector<u8> *out, std::vector<u8> *iv,
	bool inplace, unsigned int piece = 0)
{
	size_t n = in.size();
	std::vector<u8> srcbuf(n + 3), dstbuf(n + 3);
	std::copy(in.begin(), in.end(), srcbuf.begin() + 1);
	unsigned int p = piece ? piece : (unsigned int)std::max<size_t>(n, 1);
	unsigned int nents = (unsigned int)std::max<size_t>((n + p - 1) / p, 1);
	std::vector<struct scatterlist> src(nents), dst(nents);
	sg_init_table(src.data(), nents);
	sg_init_table(dst.data(), nents);
	for (unsigned int i = 0; i < nents; i++) {
		unsigned int len = (unsigned int)std::min<size_t>(p, n - std::min<size_t>(n, (size_t)i * p));
		sg_set_buf(&src[i], srcbuf.data() + 1 + (size_t)i * p, len);
		sg_set_buf(&dst[i], dstbuf.data() + 1 + (size_t)i * p, len);
	}
	std::vector<u64> reqbuf((sizeof(struct skcipher_request) + tfm->reqsize) / 8 + 1);
	auto *req = reinterpret_cast<struct skcipher_request *>(reqbuf.data());
	skcipher_request_set_tfm(req, tfm);
	skcipher_request_set_callback(req, 0, nullptr, nullptr);
	skcipher_request_set_crypt(req, src.data(), inplace ? src.data() : dst.data(), (unsigned int)n,
				   iv->empty() ? nullptr : iv->data());
	int err = enc ? crypto_skcipher_encrypt(req) : crypto_skcipher_decrypt(req);
	const std::vector<u8> &res = inplace ? srcbuf : dstbuf;
	out->assign(res.begin() + 1, res.begin() + 1 + n);
	return err;
}

const char *const key128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char *const pt4 = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
			"30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST_F(Modes, Sp80038aVectorsEveryLayout)
{
	struct {
		const char *alg, *iv, *ct;
	} cases[] = {
		{ "ecb(aes)", "",
		  "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
		  "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4" },
		{ "cbc(aes)", "000102030405060708090a0b0c0d0e0f",
		  "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
		  "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7" },
		{ "cfb(aes)", "000102030405060708090a0b0c0d0e0f",
		  "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
		  "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6" },
		{ "ctr(aes)", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
		  "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
		  "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee" },
	};
	auto key = unhex(key128), pt = unhex(pt4);
	for (auto &c : cases) {
		struct crypto_skcipher *tfm = crypto_alloc_skcipher(c.alg, 0, 0);
		ASSERT_FALSE(IS_ERR(tfm)) << c.alg << " " << PTR_ERR(tfm);
		ASSERT_EQ(crypto_skcipher_setkey(tfm, key.data(), 16), 0);
		for (bool inplace : { false, true }) {
			for (unsigned int piece : { 0u, 1u, 5u, 16u, 17u, 31u }) {
				std::vector<u8> out, iv = unhex(c.iv), back;
				ASSERT_EQ(run(tfm, true, pt, &out, &iv, inplace, piece), 0);
				EXPECT_EQ(hex(out), c.ct) << c.alg << " inplace " << inplace << " piece " << piece;
				iv = unhex(c.iv);
				ASSERT_EQ(run(tfm, false, out, &back, &iv, inplace, piece), 0);
				EXPECT_EQ(hex(back), pt4) << c.alg << " inplace " << inplace << " piece " << piece;
			}
		}
		crypto_free_skcipher(tfm);
	}
}

TEST_F(Modes, CbcIvChainsAndShortRequestsFail)
{
	auto key = unhex(key128), pt = unhex(pt4);
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("cbc(aes)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key.data(), 16), 0);
	for (bool inplace : { false, true }) {
		std::vector<u8> iv = unhex("000102030405060708090a0b0c0d0e0f"), a, b;
		ASSERT_EQ(run(tfm, true, std::vector<u8>(pt.begin(), pt.begin() + 32), &a, &iv, inplace), 0);
		EXPECT_EQ(hex(iv), hex(a).substr(32)) << "IV after encryption is the last ciphertext block";
		ASSERT_EQ(run(tfm, true, std::vector<u8>(pt.begin() + 32, pt.end()), &b, &iv, inplace), 0);
		EXPECT_EQ(hex(a) + hex(b), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
					   "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
		iv = unhex("000102030405060708090a0b0c0d0e0f");
		std::vector<u8> back;
		ASSERT_EQ(run(tfm, false, a, &back, &iv, inplace), 0);
		EXPECT_EQ(hex(iv), hex(a).substr(32)) << "IV after decryption is the last ciphertext block";
	}
	std::vector<u8> iv(16), out;
	EXPECT_EQ(run(tfm, true, pattern(17), &out, &iv, false), -EINVAL);
	std::vector<u8> zero_iv(16, 7), empty_iv = zero_iv;
	EXPECT_EQ(run(tfm, true, {}, &out, &empty_iv, false), 0);
	EXPECT_EQ(empty_iv, zero_iv);
	crypto_free_skcipher(tfm);
}

TEST_F(Modes, CtrCounterWrapsAndPartialBlock)
{
	auto key = unhex(key128), pt = unhex(pt4);
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("ctr(aes)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_skcipher_tfm(tfm)), "ctr(aes-generic)");
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key.data(), 16), 0);
	std::vector<u8> iv(16, 0xff), out;
	ASSERT_EQ(run(tfm, true, std::vector<u8>(pt.begin(), pt.begin() + 33), &out, &iv, false, 7), 0);
	EXPECT_EQ(hex(out), "e13338e36cb71962e00d020b4cedbd86d3dae15b04bb352fa0f59febfcb4da3e67");
	/* All-ones wraps to zero; three blocks used (the last partly), so the counter is now 2. */
	EXPECT_EQ(hex(iv), "00000000000000000000000000000002");
	crypto_free_skcipher(tfm);
}

/* 17 bytes: one whole block and one keystream byte; the IV is then the first ciphertext block. */
TEST_F(Modes, CfbPartialTailLeavesIv)
{
	auto key = unhex(key128), pt = unhex(pt4);
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("cfb(aes)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key.data(), 16), 0);
	for (bool inplace : { false, true }) {
		std::vector<u8> iv = unhex("000102030405060708090a0b0c0d0e0f"), out, back;
		ASSERT_EQ(run(tfm, true, std::vector<u8>(pt.begin(), pt.begin() + 17), &out, &iv, inplace, 3), 0);
		EXPECT_EQ(hex(out), "3b3fd92eb72dad20333449f8e83cfb4ac8");
		EXPECT_EQ(hex(iv), "3b3fd92eb72dad20333449f8e83cfb4a");
		iv = unhex("000102030405060708090a0b0c0d0e0f");
		ASSERT_EQ(run(tfm, false, out, &back, &iv, inplace, 3), 0);
		EXPECT_EQ(hex(back), hex(pt).substr(0, 34));
		std::vector<u8> one;
		iv = unhex("000102030405060708090a0b0c0d0e0f");
		ASSERT_EQ(run(tfm, true, std::vector<u8>(pt.begin(), pt.begin() + 1), &one, &iv, inplace), 0);
		EXPECT_EQ(hex(one), "3b");
	}
	crypto_free_skcipher(tfm);
}

TEST_F(Modes, XtsWithStealing)
{
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("xts(aes)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_skcipher_tfm(tfm)), "xts(ecb(aes-generic))");

	/* IEEE P1619 vector 1: equal (zero) key halves are accepted outside FIPS mode. */
	std::vector<u8> zero_key(32), iv(16), out, back;
	ASSERT_EQ(crypto_skcipher_setkey(tfm, zero_key.data(), 32), 0);
	ASSERT_EQ(run(tfm, true, std::vector<u8>(32), &out, &iv, false), 0);
	EXPECT_EQ(hex(out), "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e");

	/* Stealing for every tail length; values from an independent implementation. */
	auto key = unhex("2718281828459045235360287471352631415926535897932384626433832795");
	auto pt = unhex("7942bdf22106f0847762f0f3cb4d764dc7072051159a0f89f2c6dacae344bb31"
			"1245fd6f84df9ad7c5b3d076ac0e8f53a7356c88913f20f6f72db022d24d0a96");
	struct {
		size_t n;
		const char *ct;
	} cases[] = {
		{ 16, "a6d98cc58a589f01a8c5408a48e10d9b" },
		{ 17, "8fdb6059159816fa89e8a51de730c4dda6" },
		{ 31, "b055f0a9d32252f8bc12bc7ee3d0780fa6d98cc58a589f01a8c5408a48e10d" },
		{ 33, "a6d98cc58a589f01a8c5408a48e10d9ba84b91aac21ddf42f42d4e2f1970c25277" },
		{ 47, "a6d98cc58a589f01a8c5408a48e10d9b0d049700c14495dbe979409c778b132777c4cd12fd27cf31eded069c33ae60" },
		{ 64, "a6d98cc58a589f01a8c5408a48e10d9b77c4cd12fd27cf31eded069c33ae60df"
		      "f32795f41180abdb52154ac5cd869ae04159db5258a33112baa3d710ea519330" },
	};
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key.data(), 32), 0);
	for (auto &c : cases) {
		for (bool inplace : { false, true }) {
			for (unsigned int piece : { 0u, 5u, 16u }) {
				std::vector<u8> in(pt.begin(), pt.begin() + c.n), z(16);
				ASSERT_EQ(run(tfm, true, in, &out, &z, inplace, piece), 0);
				EXPECT_EQ(hex(out), c.ct) << c.n << " inplace " << inplace << " piece " << piece;
				z.assign(16, 0);
				ASSERT_EQ(run(tfm, false, out, &back, &z, inplace, piece), 0);
				EXPECT_EQ(hex(back), hex(in)) << c.n << " inplace " << inplace << " piece " << piece;
			}
		}
	}
	std::vector<u8> z(16);
	EXPECT_EQ(run(tfm, true, pattern(15), &out, &z, false), -EINVAL);
	EXPECT_EQ(crypto_skcipher_setkey(tfm, key.data(), 31), -EINVAL);
	crypto_skcipher_set_flags(tfm, CRT_F_REQ_FORBID_WEAK_KEYS);
	EXPECT_EQ(crypto_skcipher_setkey(tfm, zero_key.data(), 32), -EINVAL);
	crypto_free_skcipher(tfm);
}

/* RFC 3962 examples: CS3 stealing with the last two blocks always swapped. */
TEST_F(Modes, CtsRfc3962EveryLayout)
{
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("cts(cbc(aes))", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_skcipher_tfm(tfm)), "cts(cbc(aes-generic))");
	EXPECT_EQ(crypto_skcipher_ivsize(tfm), 16u);
	auto key = bytes("chicken teriyaki");
	auto pt = bytes("I would like the General Gau's Chicken, please, and wonton soup.");
	struct {
		size_t n;
		const char *ct;
	} cases[] = {
		{ 17, "c6353568f2bf8cb4d8a580362da7ff7f97" },
		{ 31, "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5" },
		{ 32, "39312523a78662d5be7fcbcc98ebf5a897687268d6ecccc0c07b25e25ecfe584" },
		{ 47, "97687268d6ecccc0c07b25e25ecfe584b3fffd940c16a18c1b5549d2f838029e39312523a78662d5be7fcbcc98ebf5" },
		{ 48, "97687268d6ecccc0c07b25e25ecfe5849dad8bbb96c4cdc03bc103e1a194bbd839312523a78662d5be7fcbcc98ebf5a8" },
		{ 64, "97687268d6ecccc0c07b25e25ecfe58439312523a78662d5be7fcbcc98ebf5a84807efe836ee89a526730dbc2f7bc8409dad8bbb96c4cdc03bc103e1a194bbd8" },
	};
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key.data(), 16), 0);
	for (auto &c : cases) {
		for (bool inplace : { false, true }) {
			for (unsigned int piece : { 0u, 1u, 5u, 16u, 17u }) {
				std::vector<u8> in(pt.begin(), pt.begin() + c.n), iv(16), out, back;
				ASSERT_EQ(run(tfm, true, in, &out, &iv, inplace, piece), 0);
				EXPECT_EQ(hex(out), c.ct) << c.n << " inplace " << inplace << " piece " << piece;
				iv.assign(16, 0);
				ASSERT_EQ(run(tfm, false, out, &back, &iv, inplace, piece), 0);
				EXPECT_EQ(hex(back), hex(in)) << c.n << " inplace " << inplace << " piece " << piece;
			}
		}
	}
	crypto_free_skcipher(tfm);
}

/* One block is plain CBC, every longer length inverts, shorter ones and non-CBC inners are refused. */
TEST_F(Modes, CtsEdges)
{
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("cts(cbc(aes))", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	auto key = unhex(key128), pt = unhex(pt4);
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key.data(), 16), 0);
	std::vector<u8> iv = unhex("000102030405060708090a0b0c0d0e0f"), out, back;
	ASSERT_EQ(run(tfm, true, std::vector<u8>(pt.begin(), pt.begin() + 16), &out, &iv, false), 0);
	EXPECT_EQ(hex(out), "7649abac8119b246cee98e9b12e9197d");
	for (size_t n = 16; n <= 80; n++) {
		std::vector<u8> in = pattern(n, (u32)n), iv0 = pattern(16, 99);
		iv = iv0;
		ASSERT_EQ(run(tfm, true, in, &out, &iv, n & 1, 7), 0) << n;
		iv = iv0;
		ASSERT_EQ(run(tfm, false, out, &back, &iv, !(n & 1), 3), 0) << n;
		ASSERT_EQ(hex(back), hex(in)) << n;
	}
	iv.assign(16, 0);
	EXPECT_EQ(run(tfm, true, pattern(15), &out, &iv, false), -EINVAL);
	EXPECT_EQ(run(tfm, false, pattern(15), &out, &iv, false), -EINVAL);
	crypto_free_skcipher(tfm);

	/* The instance is refused; the lookup then reports the name as not found. */
	tfm = crypto_alloc_skcipher("cts(ecb(aes))", 0, 0);
	EXPECT_TRUE(IS_ERR(tfm));
}

TEST_F(Modes, Rfc3686Vector)
{
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("rfc3686(ctr(aes))", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_skcipher_tfm(tfm)), "rfc3686(ctr(aes-generic))");
	EXPECT_EQ(crypto_skcipher_ivsize(tfm), 8u);
	u8 short_key[3] = {};
	EXPECT_EQ(crypto_skcipher_setkey(tfm, short_key, 3), -EINVAL);
	/* RFC 3686 test vector 1: AES-128 key, then the nonce. */
	auto key = unhex("ae6852f8121067cc4bf7a5765577f39e00000030");
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key.data(), 20), 0);
	for (bool inplace : { false, true }) {
		std::vector<u8> iv(8), out, back;
		ASSERT_EQ(run(tfm, true, bytes("Single block msg"), &out, &iv, inplace, 3), 0);
		EXPECT_EQ(hex(out), "e4095d4fb7a7b3792d6175a3261311b8");
		ASSERT_EQ(run(tfm, false, out, &back, &iv, inplace), 0);
		EXPECT_EQ(hex(back), hex(bytes("Single block msg")));
	}
	crypto_free_skcipher(tfm);
}

TEST_F(Modes, DesThroughTheApiAndWeakKeyPolicy)
{
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("ecb(des)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	auto key = unhex("133457799bbcdff1"), weak = unhex("0101010101010101");
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key.data(), 8), 0);
	std::vector<u8> iv, out;
	ASSERT_EQ(run(tfm, true, unhex("0123456789abcdef"), &out, &iv, false), 0);
	EXPECT_EQ(hex(out), "85e813540f0ab405");
	EXPECT_EQ(crypto_skcipher_setkey(tfm, weak.data(), 8), 0);
	crypto_skcipher_set_flags(tfm, CRT_F_REQ_FORBID_WEAK_KEYS);
	EXPECT_EQ(crypto_skcipher_setkey(tfm, weak.data(), 8), -EINVAL);
	crypto_free_skcipher(tfm);

	struct crypto_cipher *c = crypto_alloc_cipher("des", 0, 0);
	ASSERT_FALSE(IS_ERR(c));
	crypto_tfm_set_flags(crypto_cipher_tfm(c), CRT_F_REQ_FORBID_WEAK_KEYS);
	EXPECT_EQ(crypto_cipher_setkey(c, weak.data(), 8), -EINVAL);
	const u8 *ctx = static_cast<const u8 *>(crypto_tfm_ctx(crypto_cipher_tfm(c)));
	for (size_t i = 0; i < sizeof(struct des_ctx); i++)
		ASSERT_EQ(ctx[i], 0) << "refused key leaves a cleared context";
	crypto_free_cipher(c);
}

/* The generic table cipher agrees with the cache-neutral library for every key size. */
TEST_F(Modes, AesGenericMatchesLibrary)
{
	struct crypto_cipher *c = crypto_alloc_cipher("aes", 0, 0);
	ASSERT_FALSE(IS_ERR(c));
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_cipher_tfm(c)), "aes-generic");
	for (unsigned int len : { 16u, 24u, 32u }) {
		for (u32 seed = 0; seed < 20; seed++) {
			auto key = pattern(len, seed), pt = pattern(16, seed + 77);
			struct crypto_aes_ctx lib;
			ASSERT_EQ(aes_expandkey(&lib, key.data(), len), 0);
			ASSERT_EQ(crypto_cipher_setkey(c, key.data(), len), 0);
			u8 a[16], b[16];
			aes_encrypt(&lib, a, pt.data());
			crypto_cipher_encrypt_one(c, b, pt.data());
			ASSERT_EQ(hex(a, 16), hex(b, 16));
			crypto_cipher_decrypt_one(c, b, b);
			ASSERT_EQ(hex(b, 16), hex(pt));
		}
	}
	u8 key[24] = {};
	EXPECT_EQ(crypto_cipher_setkey(c, key, 17), -EINVAL);
	crypto_free_cipher(c);
}

TEST_F(Modes, TemplateRefusals)
{
	/* The simple templates take single-block ciphers only. */
	crypto_test::TestHash notcipher("notcipher", "notcipher-x", 1);
	ASSERT_EQ(notcipher.reg(), 0);
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("ctr(notcipher)", 0, 0);
	EXPECT_TRUE(IS_ERR(tfm));
	tfm = crypto_alloc_skcipher("cbc(nosuchcipher)", 0, 0);
	EXPECT_TRUE(IS_ERR(tfm));
}

} // namespace
