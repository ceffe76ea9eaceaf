/*
 * DES and triple DES. The S-boxes are folded together with the P
 * permutation into eight 64-entry tables built at compile time; a round
 * subkey is kept as eight 6-bit groups, four per word, the first group in
 * the top byte. Triple DES runs all 48 rounds between one initial and one
 * final permutation. Parity bits are ignored everywhere except in the
 * triple-DES key comparisons, which compare whole keys.
 */
#include <crypto/des.h>
#include <vatok/bitops.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

namespace {

/* Bit tables count from 1 at the most significant bit, as the standard writes them. */
constexpr u8 ip_table[64] = {
	58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
	62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
	57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
	61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr u8 p_table[32] = {
	16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
	2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};

constexpr u8 pc1[56] = {
	57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
	10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
	63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
	14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4,
};

constexpr u8 pc2[48] = {
	14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
	23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
	41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
	44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

/* Left rotations of the two key registers before each round. */
constexpr u8 rotations[16] = { 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1 };

constexpr u8 sbox[8][64] = {
	{ 14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
	  0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
	  4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
	  15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13 },
	{ 15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
	  3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
	  0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
	  13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9 },
	{ 10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
	  13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
	  13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
	  1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12 },
	{ 7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
	  13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
	  10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
	  3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14 },
	{ 2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
	  14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
	  4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
	  11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3 },
	{ 12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
	  10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
	  9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
	  4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13 },
	{ 4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
	  13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
	  1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
	  6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12 },
	{ 13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
	  1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
	  7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
	  2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11 },
};

/* Output bit i (from the top) of a permutation takes input bit table[i] of an n-bit value. */
constexpr u64 permute(u64 in, const u8 *table, int out_bits, int in_bits)
{
	u64 out = 0;
	for (int i = 0; i < out_bits; i++)
		out = (out << 1) | ((in >> (in_bits - table[i])) & 1);
	return out;
}

/* S-box i combined with P, indexed by the six expanded bits in order. */
struct sp_tables {
	u32 t[8][64];
	constexpr sp_tables() : t()
	{
		for (int i = 0; i < 8; i++)
			for (int v = 0; v < 64; v++) {
				int row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 15;
				u32 s = (u32)sbox[i][row * 16 + col] << (28 - 4 * i);
				t[i][v] = (u32)permute(s, p_table, 32, 32);
			}
	}
};

/* The inverse of the initial permutation. */
struct fp_table {
	u8 t[64];
	constexpr fp_table() : t()
	{
		for (int i = 0; i < 64; i++)
			t[ip_table[i] - 1] = (u8)(i + 1);
	}
};

constexpr sp_tables sp;
constexpr fp_table fp;

constexpr u32 mask28 = 0x0fffffff;

__always_inline u32 rot28(u32 v, int n)
{
	return ((v << n) | (v >> (28 - n))) & mask28;
}

/* A 28-bit register whose subkeys repeat under every rotation step. */
__always_inline bool degenerate_register(u32 v)
{
	return v == 0 || v == mask28 || v == 0x5555555 || v == 0xaaaaaaa;
}

/*
 * Builds one encryption schedule (pairs in round order) and returns zero
 * exactly when the key is one of the weak or semi-weak keys.
 */
u32 des_ekey(u32 *pe, const u8 *k)
{
	u64 cd = permute(get_unaligned_be64(k), pc1, 56, 64);
	u32 c = (u32)(cd >> 28) & mask28, d = (u32)cd & mask28;
	u32 strong = !degenerate_register(c) || !degenerate_register(d);

	for (int r = 0; r < 16; r++) {
		c = rot28(c, rotations[r]);
		d = rot28(d, rotations[r]);
		u64 sub = permute((u64)c << 28 | d, pc2, 48, 56);
		u32 w[2] = { 0, 0 };
		for (int g = 0; g < 8; g++)
			w[g / 4] |= (u32)((sub >> (42 - 6 * g)) & 63) << (24 - 8 * (g % 4));
		pe[2 * r] = w[0];
		pe[2 * r + 1] = w[1];
	}
	return strong;
}

/* Turns an encryption schedule into the decryption one: subkey pairs reversed. */
void reverse_pairs(u32 *dst, const u32 *src)
{
	for (int r = 0; r < 16; r++) {
		dst[2 * r] = src[2 * (15 - r)];
		dst[2 * r + 1] = src[2 * (15 - r) + 1];
	}
}

__always_inline u32 f(u32 r, u32 k0, u32 k1)
{
	return sp.t[0][(ror32(r, 1) >> 26) ^ (k0 >> 24)] ^ sp.t[1][(rol32(r, 3) >> 26) ^ ((k0 >> 16) & 63)] ^
	       sp.t[2][(rol32(r, 7) >> 26) ^ ((k0 >> 8) & 63)] ^ sp.t[3][(rol32(r, 11) >> 26) ^ (k0 & 63)] ^
	       sp.t[4][(rol32(r, 15) >> 26) ^ (k1 >> 24)] ^ sp.t[5][(rol32(r, 19) >> 26) ^ ((k1 >> 16) & 63)] ^
	       sp.t[6][(rol32(r, 23) >> 26) ^ ((k1 >> 8) & 63)] ^ sp.t[7][(rol32(r, 27) >> 26) ^ (k1 & 63)];
}

/*
 * Runs rounds over the subkey pairs from first, stepping by dir pairs,
 * then swaps the halves (the pre-output of one DES pass is the input of
 * the next).
 */
__always_inline void des_rounds(u32 &l, u32 &r, const u32 *k, int first, int rounds, int dir)
{
	for (int i = 0, p = first; i < rounds; i++, p += dir) {
		u32 t = r;
		r = l ^ f(r, k[2 * p], k[2 * p + 1]);
		l = t;
	}
	u32 t = l;
	l = r;
	r = t;
}

void crypt_block(const u32 *k, int first, int rounds, int dir, u8 *dst, const u8 *src)
{
	u64 v = permute(get_unaligned_be64(src), ip_table, 64, 64);
	u32 l = (u32)(v >> 32), r = (u32)v;

	des_rounds(l, r, k, first, rounds, dir);
	put_unaligned_be64(permute((u64)l << 32 | r, fp.t, 64, 64), dst);
}

} // namespace

int des_expand_key(struct des_ctx *ctx, const u8 *key, unsigned int keylen)
{
	if (keylen != DES_KEY_SIZE)
		return -EINVAL;
	return des_ekey(ctx->expkey, key) ? 0 : -ENOKEY;
}

void des_encrypt(const struct des_ctx *ctx, u8 *dst, const u8 *src)
{
	crypt_block(ctx->expkey, 0, 16, 1, dst, src);
}

void des_decrypt(const struct des_ctx *ctx, u8 *dst, const u8 *src)
{
	crypt_block(ctx->expkey, 15, 16, -1, dst, src);
}

int des3_ede_expand_key(struct des3_ede_ctx *ctx, const u8 *key, unsigned int keylen)
{
	if (keylen != DES3_EDE_KEY_SIZE)
		return -EINVAL;

	u8 k[DES3_EDE_KEY_SIZE];
	memcpy(k, key, sizeof(k));
	int err = fips_enabled ? -EINVAL : -ENOKEY;
	bool bad = !memcmp(k, k + 8, 8) || !memcmp(k + 8, k + 16, 8) || (fips_enabled && !memcmp(k, k + 16, 8));
	memzero_explicit(k, sizeof(k));

	if (bad && err == -EINVAL)
		return -EINVAL;

	u32 tmp[DES_EXPKEY_WORDS];
	(void)des_ekey(ctx->expkey, key);
	(void)des_ekey(tmp, key + 8);
	reverse_pairs(ctx->expkey + DES_EXPKEY_WORDS, tmp);
	memzero_explicit(tmp, sizeof(tmp));
	(void)des_ekey(ctx->expkey + 2 * DES_EXPKEY_WORDS, key + 16);
	return bad ? err : 0;
}

void des3_ede_encrypt(const struct des3_ede_ctx *ctx, u8 *dst, const u8 *src)
{
	u64 v = permute(get_unaligned_be64(src), ip_table, 64, 64);
	u32 l = (u32)(v >> 32), r = (u32)v;

	des_rounds(l, r, ctx->expkey, 0, 16, 1);
	des_rounds(l, r, ctx->expkey, 16, 16, 1);
	des_rounds(l, r, ctx->expkey, 32, 16, 1);
	put_unaligned_be64(permute((u64)l << 32 | r, fp.t, 64, 64), dst);
}

void des3_ede_decrypt(const struct des3_ede_ctx *ctx, u8 *dst, const u8 *src)
{
	u64 v = permute(get_unaligned_be64(src), ip_table, 64, 64);
	u32 l = (u32)(v >> 32), r = (u32)v;

	des_rounds(l, r, ctx->expkey, 47, 16, -1);
	des_rounds(l, r, ctx->expkey, 31, 16, -1);
	des_rounds(l, r, ctx->expkey, 15, 16, -1);
	put_unaligned_be64(permute((u64)l << 32 | r, fp.t, 64, 64), dst);
}
