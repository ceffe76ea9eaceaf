/* DES and triple DES: known answers, the weak-key set and the triple-DES key rules. */
#include <crypto/des.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/string.h>

#include "vectors.h"

using namespace cryptotest;

namespace {

TEST(DesLib, KnownAnswers)
{
	struct {
		const char *key, *pt, *ct;
	} cases[] = {
		{ "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405" },
		/* From an independent implementation (python3-cryptography). */
		{ "a54dca182530bb1d", "6d132cded6237b2e", "e58fbd35307e35dc" },
		{ "d91e3f721fcb1971", "174494d6493c9d5c", "83f9d12bbdf754b1" },
		{ "3460be31201e69fe", "daa0eee8b9997f5c", "5f0ddcf89b539f43" },
		{ "7c2999fdafe59325", "3cd654af4dfad714", "53039c2159e29cfe" },
	};
	for (auto &c : cases) {
		struct des_ctx ctx;
		auto key = unhex(c.key), pt = unhex(c.pt);
		ASSERT_EQ(des_expand_key(&ctx, key.data(), 8), 0);
		u8 out[9];
		des_encrypt(&ctx, out + 1, pt.data());
		EXPECT_EQ(hex(out + 1, 8), c.ct);
		des_decrypt(&ctx, out + 1, out + 1);
		EXPECT_EQ(hex(out + 1, 8), c.pt);
	}
	struct {
		const char *key, *pt, *ct;
	} cases3[] = {
		{ "27a0aeb3fee9232f8af2211f9ee491c5b10becb5563bfc1e", "6f93427ecbc8fe29", "affcae673fb8b1cd" },
		{ "55e5cd8e46dc8ed4b7c2764d2a5a4d767706f85d8690024a", "d6bda3401be9c8cb", "3102b51568165259" },
		{ "ccc935f6cd1f61226ae15338ae1a34004d33ba0d246ac04c", "81b1baf23e3bf9ee", "c40520366b78988e" },
	};
	for (auto &c : cases3) {
		struct des3_ede_ctx ctx;
		auto key = unhex(c.key), pt = unhex(c.pt);
		ASSERT_EQ(des3_ede_expand_key(&ctx, key.data(), 24), 0);
		u8 out[8];
		des3_ede_encrypt(&ctx, out, pt.data());
		EXPECT_EQ(hex(out, 8), c.ct);
		des3_ede_decrypt(&ctx, out, out);
		EXPECT_EQ(hex(out, 8), c.pt);
	}
}

const char *const weak_keys[16] = {
	"0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e",
	"01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
	"01e001e001f101f1", "e001e001f101f101", "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e",
	"011f011f010e010e", "1f011f010e010e01", "e0fee0fef1fef1fe", "fee0fee0fef1fef1",
};

TEST(DesLib, ExactlyTheWeakAndSemiWeakKeysAreFlagged)
{
	struct des_ctx ctx;
	for (const char *w : weak_keys) {
		auto key = unhex(w);
		EXPECT_EQ(des_expand_key(&ctx, key.data(), 8), -ENOKEY) << w;
		for (auto &b : key)
			b ^= 1;	/* the other parity setting */
		EXPECT_EQ(des_expand_key(&ctx, key.data(), 8), -ENOKEY) << w;
		for (auto &b : key)
			b ^= 1;
		for (int bit = 0; bit < 64; bit++) {
			if (bit % 8 == 7)
				continue;	/* parity bits */
			auto k2 = key;
			k2[bit / 8] ^= (u8)(0x80 >> (bit % 8));
			EXPECT_EQ(des_expand_key(&ctx, k2.data(), 8), 0) << w << " bit " << bit;
		}
	}
	u8 k[9] = {};
	EXPECT_EQ(des_expand_key(&ctx, k, 7), -EINVAL);
	EXPECT_EQ(des_expand_key(&ctx, k, 9), -EINVAL);
}

TEST(DesLib, TripleDesKeyRules)
{
	auto a = unhex("0123456789abcdef"), b = unhex("23456789abcdef01"), c = unhex("456789abcdef0123");
	auto cat = [](std::vector<u8> x, const std::vector<u8> &y, const std::vector<u8> &z) {
		x.insert(x.end(), y.begin(), y.end());
		x.insert(x.end(), z.begin(), z.end());
		return x;
	};
	struct des3_ede_ctx ctx;
	u8 k[25] = {};
	EXPECT_EQ(des3_ede_expand_key(&ctx, k, 16), -EINVAL);
	EXPECT_EQ(des3_ede_expand_key(&ctx, k, 25), -EINVAL);

	struct {
		std::vector<u8> key;
		int plain, fips;
	} cases[] = {
		{ cat(a, b, c), 0, 0 },
		{ cat(a, a, c), -ENOKEY, -EINVAL },
		{ cat(a, b, b), -ENOKEY, -EINVAL },
		{ cat(a, b, a), 0, -EINVAL },
	};
	for (auto &t : cases) {
		EXPECT_EQ(des3_ede_expand_key(&ctx, t.key.data(), 24), t.plain);
		fips_enabled = 1;
		memset(&ctx, 0x5a, sizeof(ctx));
		EXPECT_EQ(des3_ede_expand_key(&ctx, t.key.data(), 24), t.fips);
		if (t.fips == -EINVAL)
			EXPECT_EQ(((u8 *)&ctx)[0], 0x5a) << "nothing written";
		fips_enabled = 0;
	}

	/* Keys differing only in parity are not equal for these rules. */
	auto a2 = a;
	a2[0] ^= 1;
	EXPECT_EQ(des3_ede_expand_key(&ctx, cat(a, a2, c).data(), 24), 0);

	/* K1 = K2 = K3, once accepted, is single DES. */
	auto same = cat(a, a, a);
	EXPECT_EQ(des3_ede_expand_key(&ctx, same.data(), 24), -ENOKEY);
	struct des_ctx one;
	ASSERT_EQ(des_expand_key(&one, a.data(), 8), 0);
	u8 x[8], y[8];
	auto pt = pattern(8);
	des3_ede_encrypt(&ctx, x, pt.data());
	des_encrypt(&one, y, pt.data());
	EXPECT_EQ(hex(x, 8), hex(y, 8));
}

} // namespace
