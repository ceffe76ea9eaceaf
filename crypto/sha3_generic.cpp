/*
 * "sha3-224-generic" ... "sha3-512-generic": Keccak-f[1600] sponges with
 * the SHA-3 padding. One record serves all four; the digest size of the
 * transform selects the rate.
 */
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <crypto/sha3.h>
#include <vatok/bitops.h>
#include <vatok/fips.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

namespace {

const u64 keccakf_rndc[24] = {
	0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
	0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
	0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
	0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
	0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
	0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

/* Rotation of each lane along the rho-pi walk, and the lane it lands on. */
const u8 keccakf_rotc[24] = { 1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44 };
const u8 keccakf_piln[24] = { 10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1 };

/* One round without iota: theta, rho, pi and chi. */
void keccakf_round(u64 *st)
{
	u64 bc[5];

	for (int i = 0; i < 5; i++)
		bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
	for (int i = 0; i < 5; i++) {
		u64 t = bc[(i + 4) % 5] ^ rol64(bc[(i + 1) % 5], 1);
		for (int j = 0; j < 25; j += 5)
			st[j + i] ^= t;
	}

	u64 t = st[1];
	for (int i = 0; i < 24; i++) {
		int j = keccakf_piln[i];
		u64 next = st[j];
		st[j] = rol64(t, keccakf_rotc[i]);
		t = next;
	}

	for (int j = 0; j < 25; j += 5) {
		for (int i = 0; i < 5; i++)
			bc[i] = st[j + i];
		for (int i = 0; i < 5; i++)
			st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
	}
}

void keccakf(u64 *st)
{
	for (int round = 0; round < 24; round++) {
		keccakf_round(st);
		st[0] ^= keccakf_rndc[round];
	}
}

void absorb(struct sha3_state *sctx, const u8 *block)
{
	for (unsigned int i = 0; i < sctx->rsizw; i++)
		sctx->st[i] ^= get_unaligned_le64(block + 8 * i);
	keccakf(sctx->st);
}

struct sha3_state *state_of(struct shash_desc *desc)
{
	return static_cast<struct sha3_state *>(shash_desc_ctx(desc));
}

} // namespace

int crypto_sha3_init(struct shash_desc *desc)
{
	struct sha3_state *sctx = state_of(desc);
	unsigned int digest_size = crypto_shash_digestsize(desc->tfm);

	sctx->rsiz = 200 - 2 * digest_size;
	sctx->rsizw = sctx->rsiz / 8;
	sctx->partial = 0;
	memset(sctx->st, 0, sizeof(sctx->st));
	return 0;
}

int crypto_sha3_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	struct sha3_state *sctx = state_of(desc);
	unsigned int done = 0;

	/* An empty message may come as a null pointer. */
	if (!len)
		return 0;
	if (sctx->partial + len > sctx->rsiz - 1) {
		if (sctx->partial) {
			done = sctx->rsiz - sctx->partial;
			memcpy(sctx->buf + sctx->partial, data, done);
			absorb(sctx, sctx->buf);
		}
		/* Whole blocks straight from the caller's buffer. */
		for (; len - done >= sctx->rsiz; done += sctx->rsiz)
			absorb(sctx, data + done);
		sctx->partial = 0;
	}
	memcpy(sctx->buf + sctx->partial, data + done, len - done);
	sctx->partial += len - done;
	return 0;
}

int crypto_sha3_final(struct shash_desc *desc, u8 *out)
{
	struct sha3_state *sctx = state_of(desc);
	unsigned int digest_size = crypto_shash_digestsize(desc->tfm);
	unsigned int i;

	sctx->buf[sctx->partial] = 0x06;
	memset(sctx->buf + sctx->partial + 1, 0, sctx->rsiz - sctx->partial - 1);
	sctx->buf[sctx->rsiz - 1] |= 0x80;
	absorb(sctx, sctx->buf);

	for (i = 0; i < digest_size / 8; i++)
		put_unaligned_le64(sctx->st[i], out + 8 * i);
	if (digest_size & 4)
		put_unaligned_le32((u32)sctx->st[i], out + 8 * i);
	memzero_explicit(sctx, sizeof(*sctx));
	return 0;
}

namespace {

#define SHA3_ALG(bits)                                                       \
	{                                                                    \
		.init = crypto_sha3_init,                                    \
		.update = crypto_sha3_update,                                \
		.final = crypto_sha3_final,                                  \
		.descsize = sizeof(struct sha3_state),                       \
		.halg = {                                                    \
			.digestsize = SHA3_##bits##_DIGEST_SIZE,             \
			.base = {                                            \
				.cra_blocksize = SHA3_##bits##_BLOCK_SIZE,   \
				.cra_name = "sha3-" #bits,                   \
				.cra_driver_name = "sha3-" #bits "-generic", \
			},                                                   \
		},                                                           \
	}

/* Priority 0: any other implementation of these names is preferred. */
constinit struct shash_alg algs[4] = { SHA3_ALG(224), SHA3_ALG(256), SHA3_ALG(384), SHA3_ALG(512) };

} // namespace

int sha3_generic_mod_init(void)
{
	int err = crypto_register_shashes(algs, ARRAY_SIZE(algs));

	if (!err && fips_enabled)
		for (auto &a : algs)
			pr_notice("alg: %s (%s) is registered as an approved service\n", a.base.cra_driver_name,
				  a.base.cra_name);
	return err;
}

void sha3_generic_mod_fini(void)
{
	crypto_unregister_shashes(algs, ARRAY_SIZE(algs));
}
