/*
 * "aes-generic": the single-block AES cipher with the classic 32-bit table
 * method (four 4 KiB tables per direction, built at compile time from the
 * S-boxes). Its lookups depend on the data; callers that need a
 * cache-neutral block function use the library's aes_encrypt instead.
 */
#include <crypto/aes.h>
#include <crypto/aes_sbox.h>
#include <crypto/algapi.h>
#include <crypto/fips_algs.h>
#include <vatok/bitops.h>
#include <vatok/crypto.h>
#include <vatok/fips.h>
#include <vatok/printk.h>
#include <vatok/unaligned.h>

namespace {

constexpr u8 gf_mul(u8 a, u8 b)
{
	u8 r = 0;
	while (b) {
		if (b & 1)
			r ^= a;
		a = (u8)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
		b >>= 1;
	}
	return r;
}

constexpr u32 rotl(u32 v, int n)
{
	return n ? (v << n) | (v >> (32 - n)) : v;
}

/* A table set: entry [r][x] is the column word of byte x in row r. */
struct aes_tables {
	u32 t[4][256];
};

constexpr const u8 (&fwd_sbox)[256] = aes_sbox_data.b;



/* Forward: column (2s, s, s, 3s); inverse: (14s, 9s, 13s, 11s); rotated per row. */
constexpr aes_tables make_round_table(bool inverse)
{
	aes_tables tab = {};
	for (int x = 0; x < 256; x++) {
		u8 s = inverse ? aes_inv_sbox_data.b[x] : fwd_sbox[x];
		u32 w = inverse ? (u32)gf_mul(s, 14) | (u32)gf_mul(s, 9) << 8 | (u32)gf_mul(s, 13) << 16 |
					  (u32)gf_mul(s, 11) << 24
				: (u32)gf_mul(s, 2) | (u32)s << 8 | (u32)s << 16 | (u32)gf_mul(s, 3) << 24;
		for (int r = 0; r < 4; r++)
			tab.t[r][x] = rotl(w, 8 * r);
	}
	return tab;
}

constexpr aes_tables make_last_table(bool inverse)
{
	aes_tables tab = {};
	for (int x = 0; x < 256; x++) {
		u32 s = inverse ? aes_inv_sbox_data.b[x] : fwd_sbox[x];
		for (int r = 0; r < 4; r++)
			tab.t[r][x] = s << (8 * r);
	}
	return tab;
}

constexpr aes_tables ft = make_round_table(false);
constexpr aes_tables it = make_round_table(true);
constexpr aes_tables fl = make_last_table(false);
constexpr aes_tables il = make_last_table(true);

static_assert(ft.t[0][0] == 0xa56363c6, "forward table");
static_assert(it.t[0][0] == 0x50a7f451, "inverse table");

__always_inline u32 byte(u32 x, int n)
{
	return (x >> (8 * n)) & 0xff;
}

/* Output column c takes row r from input column c + r (encrypting) or c - r (decrypting). */
__always_inline void round_fwd(const aes_tables &t, u32 *bo, const u32 *bi, const u32 *k)
{
	for (int c = 0; c < 4; c++)
		bo[c] = t.t[0][byte(bi[c], 0)] ^ t.t[1][byte(bi[(c + 1) & 3], 1)] ^ t.t[2][byte(bi[(c + 2) & 3], 2)] ^
			t.t[3][byte(bi[(c + 3) & 3], 3)] ^ k[c];
}

__always_inline void round_inv(const aes_tables &t, u32 *bo, const u32 *bi, const u32 *k)
{
	for (int c = 0; c < 4; c++)
		bo[c] = t.t[0][byte(bi[c], 0)] ^ t.t[1][byte(bi[(c + 3) & 3], 1)] ^ t.t[2][byte(bi[(c + 2) & 3], 2)] ^
			t.t[3][byte(bi[(c + 1) & 3], 3)] ^ k[c];
}

void crypto_aes_encrypt(struct crypto_tfm *tfm, u8 *out, const u8 *in)
{
	const struct crypto_aes_ctx *ctx = static_cast<const struct crypto_aes_ctx *>(crypto_tfm_ctx(tfm));
	const u32 *kp = ctx->key_enc + 4;
	u32 b0[4], b1[4];

	for (int c = 0; c < 4; c++)
		b0[c] = get_unaligned_le32(in + 4 * c) ^ ctx->key_enc[c];

	if (ctx->key_length > 24) {
		round_fwd(ft, b1, b0, kp);
		round_fwd(ft, b0, b1, kp + 4);
		kp += 8;
	}
	if (ctx->key_length > 16) {
		round_fwd(ft, b1, b0, kp);
		round_fwd(ft, b0, b1, kp + 4);
		kp += 8;
	}
	for (int r = 0; r < 4; r++) {
		round_fwd(ft, b1, b0, kp);
		round_fwd(ft, b0, b1, kp + 4);
		kp += 8;
	}
	round_fwd(ft, b1, b0, kp);
	round_fwd(fl, b0, b1, kp + 4);

	for (int c = 0; c < 4; c++)
		put_unaligned_le32(b0[c], out + 4 * c);
}

void crypto_aes_decrypt(struct crypto_tfm *tfm, u8 *out, const u8 *in)
{
	const struct crypto_aes_ctx *ctx = static_cast<const struct crypto_aes_ctx *>(crypto_tfm_ctx(tfm));
	const u32 *kp = ctx->key_dec + 4;
	u32 b0[4], b1[4];

	for (int c = 0; c < 4; c++)
		b0[c] = get_unaligned_le32(in + 4 * c) ^ ctx->key_dec[c];

	if (ctx->key_length > 24) {
		round_inv(it, b1, b0, kp);
		round_inv(it, b0, b1, kp + 4);
		kp += 8;
	}
	if (ctx->key_length > 16) {
		round_inv(it, b1, b0, kp);
		round_inv(it, b0, b1, kp + 4);
		kp += 8;
	}
	for (int r = 0; r < 4; r++) {
		round_inv(it, b1, b0, kp);
		round_inv(it, b0, b1, kp + 4);
		kp += 8;
	}
	round_inv(it, b1, b0, kp);
	round_inv(il, b0, b1, kp + 4);

	for (int c = 0; c < 4; c++)
		put_unaligned_le32(b0[c], out + 4 * c);
}

constinit struct crypto_alg aes_alg = {
	.cra_flags = CRA_TYPE_CIPHER,
	.cra_blocksize = AES_BLOCK_SIZE,
	.cra_ctxsize = sizeof(struct crypto_aes_ctx),
	.cra_priority = 100,
	.cra_name = "aes",
	.cra_driver_name = "aes-generic",
	.cra_u = { .cipher = {
		.cia_min_keysize = AES_MIN_KEY_SIZE,
		.cia_max_keysize = AES_MAX_KEY_SIZE,
		.cia_setkey = crypto_aes_set_key,
		.cia_encrypt = crypto_aes_encrypt,
		.cia_decrypt = crypto_aes_decrypt,
	} },
};

} // namespace

const u32 (&crypto_ft_tab)[4][256] = ft.t;
const u32 (&crypto_it_tab)[4][256] = it.t;

int crypto_aes_set_key(struct crypto_tfm *tfm, const u8 *in_key, unsigned int key_len)
{
	return aes_expandkey(static_cast<struct crypto_aes_ctx *>(crypto_tfm_ctx(tfm)), in_key, key_len);
}

int aes_init(void)
{
	int err = crypto_register_alg(&aes_alg);

	if (!err && fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", aes_alg.cra_driver_name,
			  aes_alg.cra_name);
	return err;
}

void aes_fini(void)
{
	crypto_unregister_alg(&aes_alg);
}
