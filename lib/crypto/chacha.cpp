/*
 * Portable ChaCha core: the double-round permutation, one keystream block,
 * and the HChaCha subkey derivation. No shared state; never sleeps.
 */
#include <crypto/chacha.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

namespace {

__always_inline void quarter_round(u32 *x, int a, int b, int c, int d)
{
	x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 16);
	x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 12);
	x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 8);
	x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 7);
}

void chacha_permute(u32 *x, int nrounds)
{
	/* Other round counts are a caller's mistake, but still well defined. */
	(void)WARN_ON_ONCE(nrounds != 20 && nrounds != 12);

	for (int i = 0; i < nrounds; i += 2) {
		quarter_round(x, 0, 4, 8, 12);
		quarter_round(x, 1, 5, 9, 13);
		quarter_round(x, 2, 6, 10, 14);
		quarter_round(x, 3, 7, 11, 15);

		quarter_round(x, 0, 5, 10, 15);
		quarter_round(x, 1, 6, 11, 12);
		quarter_round(x, 2, 7, 8, 13);
		quarter_round(x, 3, 4, 9, 14);
	}
}

} // namespace

void chacha_block_generic(u32 *state, u8 *stream, int nrounds)
{
	u32 x[16];

	memcpy(x, state, sizeof(x));
	chacha_permute(x, nrounds);
	for (int i = 0; i < 16; i++)
		put_unaligned_le32(x[i] + state[i], stream + 4 * i);
	state[12]++;
}

void hchacha_block_generic(const u32 *state, u32 *out, int nrounds)
{
	u32 x[16];

	memcpy(x, state, sizeof(x));
	chacha_permute(x, nrounds);
	memcpy(&out[0], &x[0], 16);
	memcpy(&out[4], &x[12], 16);
}
