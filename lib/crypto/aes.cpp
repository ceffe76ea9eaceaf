/*
 * AES key expansion and block functions for callers that keep a key
 * schedule of their own. The block functions use only the two 256-byte
 * S-boxes, which they read in full before any data-dependent lookup, and
 * compute (Inv)MixColumns arithmetically, so their cache footprint does
 * not reveal key or data.
 */
#include <crypto/aes.h>
#include <crypto/aes_sbox.h>
#include <vatok/bitops.h>
#include <vatok/errno.h>
#include <vatok/unaligned.h>

const u8 (&crypto_aes_sbox)[256] = aes_sbox_data.b;
const u8 (&crypto_aes_inv_sbox)[256] = aes_inv_sbox_data.b;

namespace {

/* Doubling of the four bytes of a column in GF(2^8). */
__always_inline u32 mul_by_x(u32 w)
{
	return ((w & 0x7f7f7f7f) << 1) ^ (((w & 0x80808080) >> 7) * 0x1b);
}

__always_inline u32 mix_columns(u32 x)
{
	u32 y = mul_by_x(x) ^ ror32(x, 16);

	return y ^ ror32(x ^ y, 8);
}

/* InvMixColumns = MixColumns after multiplying by 4x^2 + 5. */
u32 inv_mix_columns(u32 x)
{
	u32 y = mul_by_x(mul_by_x(x));

	return mix_columns(x ^ y ^ ror32(y, 16));
}

__always_inline u32 subw(u32 in)
{
	return crypto_aes_sbox[in & 0xff] ^ (crypto_aes_sbox[(in >> 8) & 0xff] << 8) ^
	       (crypto_aes_sbox[(in >> 16) & 0xff] << 16) ^ (crypto_aes_sbox[in >> 24] << 24);
}

/* SubBytes and ShiftRows of output column pos. */
__always_inline u32 subshift(const u32 *in, int pos)
{
	return crypto_aes_sbox[in[pos] & 0xff] ^ (crypto_aes_sbox[(in[(pos + 1) % 4] >> 8) & 0xff] << 8) ^
	       (crypto_aes_sbox[(in[(pos + 2) % 4] >> 16) & 0xff] << 16) ^
	       (crypto_aes_sbox[in[(pos + 3) % 4] >> 24] << 24);
}

__always_inline u32 inv_subshift(const u32 *in, int pos)
{
	return crypto_aes_inv_sbox[in[pos] & 0xff] ^ (crypto_aes_inv_sbox[(in[(pos + 3) % 4] >> 8) & 0xff] << 8) ^
	       (crypto_aes_inv_sbox[(in[(pos + 2) % 4] >> 16) & 0xff] << 16) ^
	       (crypto_aes_inv_sbox[in[(pos + 1) % 4] >> 24] << 24);
}

/*
 * XOR of four S-box entries, one per cache line, that cancel out. The
 * volatile read keeps the compiler from folding them away.
 */
__always_inline u32 touch(const u8 *box, int a, int b, int c, int d)
{
	const volatile u8 *v = box;

	return v[a] ^ v[b] ^ v[c] ^ v[d];
}

} // namespace

int aes_expandkey(struct crypto_aes_ctx *ctx, const u8 *in_key, unsigned int key_len)
{
	if (key_len != AES_KEYSIZE_128 && key_len != AES_KEYSIZE_192 && key_len != AES_KEYSIZE_256)
		return -EINVAL;

	u32 kwords = key_len / sizeof(u32);
	u32 rc = 1;

	ctx->key_length = key_len;
	for (u32 i = 0; i < kwords; i++)
		ctx->key_enc[i] = get_unaligned_le32(in_key + i * sizeof(u32));

	for (u32 i = 0; i < 10; i++, rc = mul_by_x(rc)) {
		u32 *rki = ctx->key_enc + i * kwords;
		u32 *rko = rki + kwords;

		rko[0] = ror32(subw(rki[kwords - 1]), 8) ^ rc ^ rki[0];
		rko[1] = rko[0] ^ rki[1];
		rko[2] = rko[1] ^ rki[2];
		rko[3] = rko[2] ^ rki[3];

		if (key_len == AES_KEYSIZE_192) {
			if (i >= 7)
				break;
			rko[4] = rko[3] ^ rki[4];
			rko[5] = rko[4] ^ rki[5];
		} else if (key_len == AES_KEYSIZE_256) {
			if (i >= 6)
				break;
			rko[4] = subw(rko[3]) ^ rki[4];
			rko[5] = rko[4] ^ rki[5];
			rko[6] = rko[5] ^ rki[6];
			rko[7] = rko[6] ^ rki[7];
		}
	}

	/* The equivalent inverse cipher's schedule: reversed, inner keys InvMixColumns'd. */
	ctx->key_dec[0] = ctx->key_enc[key_len + 24];
	ctx->key_dec[1] = ctx->key_enc[key_len + 25];
	ctx->key_dec[2] = ctx->key_enc[key_len + 26];
	ctx->key_dec[3] = ctx->key_enc[key_len + 27];

	u32 i = 4;
	for (u32 j = key_len + 20; j > 0; i += 4, j -= 4) {
		ctx->key_dec[i] = inv_mix_columns(ctx->key_enc[j]);
		ctx->key_dec[i + 1] = inv_mix_columns(ctx->key_enc[j + 1]);
		ctx->key_dec[i + 2] = inv_mix_columns(ctx->key_enc[j + 2]);
		ctx->key_dec[i + 3] = inv_mix_columns(ctx->key_enc[j + 3]);
	}
	ctx->key_dec[i] = ctx->key_enc[0];
	ctx->key_dec[i + 1] = ctx->key_enc[1];
	ctx->key_dec[i + 2] = ctx->key_enc[2];
	ctx->key_dec[i + 3] = ctx->key_enc[3];
	return 0;
}

void aes_encrypt(const struct crypto_aes_ctx *ctx, u8 *out, const u8 *in)
{
	const u32 *rkp = ctx->key_enc + 4;
	int rounds = 6 + ctx->key_length / 4;
	u32 st0[4], st1[4];

	st0[0] = ctx->key_enc[0] ^ get_unaligned_le32(in);
	st0[1] = ctx->key_enc[1] ^ get_unaligned_le32(in + 4);
	st0[2] = ctx->key_enc[2] ^ get_unaligned_le32(in + 8);
	st0[3] = ctx->key_enc[3] ^ get_unaligned_le32(in + 12);

	st0[0] ^= touch(crypto_aes_sbox, 0, 64, 134, 195);
	st0[1] ^= touch(crypto_aes_sbox, 16, 82, 158, 221);
	st0[2] ^= touch(crypto_aes_sbox, 32, 96, 160, 234);
	st0[3] ^= touch(crypto_aes_sbox, 48, 112, 186, 241);

	for (int round = 0;; round += 2, rkp += 8) {
		st1[0] = mix_columns(subshift(st0, 0)) ^ rkp[0];
		st1[1] = mix_columns(subshift(st0, 1)) ^ rkp[1];
		st1[2] = mix_columns(subshift(st0, 2)) ^ rkp[2];
		st1[3] = mix_columns(subshift(st0, 3)) ^ rkp[3];

		if (round == rounds - 2)
			break;

		st0[0] = mix_columns(subshift(st1, 0)) ^ rkp[4];
		st0[1] = mix_columns(subshift(st1, 1)) ^ rkp[5];
		st0[2] = mix_columns(subshift(st1, 2)) ^ rkp[6];
		st0[3] = mix_columns(subshift(st1, 3)) ^ rkp[7];
	}

	put_unaligned_le32(subshift(st1, 0) ^ rkp[4], out);
	put_unaligned_le32(subshift(st1, 1) ^ rkp[5], out + 4);
	put_unaligned_le32(subshift(st1, 2) ^ rkp[6], out + 8);
	put_unaligned_le32(subshift(st1, 3) ^ rkp[7], out + 12);
}

void aes_decrypt(const struct crypto_aes_ctx *ctx, u8 *out, const u8 *in)
{
	const u32 *rkp = ctx->key_dec + 4;
	int rounds = 6 + ctx->key_length / 4;
	u32 st0[4], st1[4];

	st0[0] = ctx->key_dec[0] ^ get_unaligned_le32(in);
	st0[1] = ctx->key_dec[1] ^ get_unaligned_le32(in + 4);
	st0[2] = ctx->key_dec[2] ^ get_unaligned_le32(in + 8);
	st0[3] = ctx->key_dec[3] ^ get_unaligned_le32(in + 12);

	st0[0] ^= touch(crypto_aes_inv_sbox, 0, 64, 129, 200);
	st0[1] ^= touch(crypto_aes_inv_sbox, 16, 83, 150, 212);
	st0[2] ^= touch(crypto_aes_inv_sbox, 32, 96, 160, 236);
	st0[3] ^= touch(crypto_aes_inv_sbox, 48, 112, 187, 247);

	for (int round = 0;; round += 2, rkp += 8) {
		st1[0] = inv_mix_columns(inv_subshift(st0, 0)) ^ rkp[0];
		st1[1] = inv_mix_columns(inv_subshift(st0, 1)) ^ rkp[1];
		st1[2] = inv_mix_columns(inv_subshift(st0, 2)) ^ rkp[2];
		st1[3] = inv_mix_columns(inv_subshift(st0, 3)) ^ rkp[3];

		if (round == rounds - 2)
			break;

		st0[0] = inv_mix_columns(inv_subshift(st1, 0)) ^ rkp[4];
		st0[1] = inv_mix_columns(inv_subshift(st1, 1)) ^ rkp[5];
		st0[2] = inv_mix_columns(inv_subshift(st1, 2)) ^ rkp[6];
		st0[3] = inv_mix_columns(inv_subshift(st1, 3)) ^ rkp[7];
	}

	put_unaligned_le32(inv_subshift(st1, 0) ^ rkp[4], out);
	put_unaligned_le32(inv_subshift(st1, 1) ^ rkp[5], out + 4);
	put_unaligned_le32(inv_subshift(st1, 2) ^ rkp[6], out + 8);
	put_unaligned_le32(inv_subshift(st1, 3) ^ rkp[7], out + 12);
}
