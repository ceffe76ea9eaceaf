/* The AES library: key lengths, the standard's vectors, decryption and in-place use. */
#include <crypto/aes.h>
#include <vatok/errno.h>
#include <vatok/string.h>

#include "vectors.h"

using namespace cryptotest;

namespace {

struct aes_vec {
	const char *key, *pt, *ct;
} const aes_vectors[] = {
	/* FIPS 197 appendix C */
	{ "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a" },
	{ "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
	  "dda97ca4864cdfe06eaf70a0ec0d7191" },
	{ "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
	  "8ea2b7ca516745bfeafc49904b496089" },
	/* FIPS 197 appendix B */
	{ "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32" },
	/* SP 800-38A F.1.1 first block */
	{ "2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a", "3ad77bb40d7a3660a89ecaf32466ef97" },
};

TEST(AesLib, StandardVectorsBothWaysAndInPlace)
{
	for (auto &v : aes_vectors) {
		auto key = unhex(v.key), pt = unhex(v.pt);
		struct crypto_aes_ctx ctx;
		ASSERT_EQ(aes_expandkey(&ctx, key.data(), key.size()), 0);
		EXPECT_EQ(ctx.key_length, key.size());
		/* At an odd address, to show alignment does not matter. */
		u8 buf[33];
		u8 *out = buf + 1;
		aes_encrypt(&ctx, out, pt.data());
		EXPECT_EQ(hex(out, 16), v.ct) << v.key;
		aes_decrypt(&ctx, out, out);
		EXPECT_EQ(hex(out, 16), v.pt) << v.key;
		memcpy(out, pt.data(), 16);
		aes_encrypt(&ctx, out, out);
		EXPECT_EQ(hex(out, 16), v.ct) << v.key;
	}
}

TEST(AesLib, RefusesOtherKeyLengthsWithoutWriting)
{
	u8 key[40] = {};
	for (unsigned int len : { 0u, 1u, 15u, 17u, 23u, 25u, 31u, 33u, 40u }) {
		struct crypto_aes_ctx ctx;
		memset(&ctx, 0x5a, sizeof(ctx));
		EXPECT_EQ(aes_expandkey(&ctx, key, len), -EINVAL) << len;
		const u8 *raw = (const u8 *)&ctx;
		for (size_t i = 0; i < sizeof(ctx); i++)
			ASSERT_EQ(raw[i], 0x5a);
	}
}

TEST(AesLib, DecryptInvertsForRandomKeys)
{
	for (unsigned int len : { 16u, 24u, 32u }) {
		for (u32 seed = 0; seed < 50; seed++) {
			auto key = pattern(len, seed), pt = pattern(16, seed + 1000);
			struct crypto_aes_ctx ctx;
			ASSERT_EQ(aes_expandkey(&ctx, key.data(), len), 0);
			u8 ct[16], back[16];
			aes_encrypt(&ctx, ct, pt.data());
			aes_decrypt(&ctx, back, ct);
			ASSERT_EQ(hex(back, 16), hex(pt));
		}
	}
}

} // namespace
