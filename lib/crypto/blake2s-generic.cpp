/*
 * The portable BLAKE2s compression function: ten rounds of the G function
 * over the chaining value, the IV, the counter and the final flags.
 */
#include <crypto/blake2s.h>
#include <vatok/bitops.h>
#include <vatok/unaligned.h>

namespace {

const u8 blake2s_sigma[10][16] = {
	{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
	{ 14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3 },
	{ 11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4 },
	{ 7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8 },
	{ 9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13 },
	{ 2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9 },
	{ 12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11 },
	{ 13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10 },
	{ 6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5 },
	{ 10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0 },
};

__always_inline void G(u32 *v, const u32 *m, int r, int i, int a, int b, int c, int d)
{
	v[a] += v[b] + m[blake2s_sigma[r][2 * i]];
	v[d] = ror32(v[d] ^ v[a], 16);
	v[c] += v[d];
	v[b] = ror32(v[b] ^ v[c], 12);
	v[a] += v[b] + m[blake2s_sigma[r][2 * i + 1]];
	v[d] = ror32(v[d] ^ v[a], 8);
	v[c] += v[d];
	v[b] = ror32(v[b] ^ v[c], 7);
}

} // namespace

void blake2s_compress_generic(struct blake2s_state *state, const u8 *block, size_t nblocks, const u32 inc)
{
	u32 m[16], v[16];

	while (nblocks > 0) {
		state->t[0] += inc;
		state->t[1] += (state->t[0] < inc);
		for (int i = 0; i < 16; i++)
			m[i] = get_unaligned_le32(block + 4 * i);
		for (int i = 0; i < 8; i++)
			v[i] = state->h[i];
		v[8] = BLAKE2S_IV0;
		v[9] = BLAKE2S_IV1;
		v[10] = BLAKE2S_IV2;
		v[11] = BLAKE2S_IV3;
		v[12] = BLAKE2S_IV4 ^ state->t[0];
		v[13] = BLAKE2S_IV5 ^ state->t[1];
		v[14] = BLAKE2S_IV6 ^ state->f[0];
		v[15] = BLAKE2S_IV7 ^ state->f[1];

		for (int r = 0; r < 10; r++) {
			G(v, m, r, 0, 0, 4, 8, 12);
			G(v, m, r, 1, 1, 5, 9, 13);
			G(v, m, r, 2, 2, 6, 10, 14);
			G(v, m, r, 3, 3, 7, 11, 15);
			G(v, m, r, 4, 0, 5, 10, 15);
			G(v, m, r, 5, 1, 6, 11, 12);
			G(v, m, r, 6, 2, 7, 8, 13);
			G(v, m, r, 7, 3, 4, 9, 14);
		}
		for (int i = 0; i < 8; i++)
			state->h[i] ^= v[i] ^ v[i + 8];

		block += BLAKE2S_BLOCK_SIZE;
		nblocks--;
	}
}

/* Replaced by a vector implementation where the processor has one. */
__attribute__((weak)) void blake2s_compress(struct blake2s_state *state, const u8 *block, size_t nblocks,
					    const u32 inc)
{
	blake2s_compress_generic(state, block, nblocks, inc);
}
