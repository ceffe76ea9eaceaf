/*
 * The SHA-1 block function for callers that do their own buffering and
 * padding: one 64-byte block at a time, with the message schedule kept in
 * the caller's 16-word workspace as a rolling window.
 */
#include <crypto/sha1.h>
#include <vatok/bitops.h>
#include <vatok/unaligned.h>

const u8 sha1_zero_message_hash[SHA1_DIGEST_SIZE] = {
	0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
	0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09,
};

void sha1_init(u32 *digest)
{
	digest[0] = SHA1_H0;
	digest[1] = SHA1_H1;
	digest[2] = SHA1_H2;
	digest[3] = SHA1_H3;
	digest[4] = SHA1_H4;
}

namespace {

/* Word t of the schedule: the message for t < 16, else the recurrence. */
__always_inline u32 sha1_word(const u8 *data, u32 *w, unsigned int t)
{
	u32 v;

	if (t < 16)
		v = get_unaligned_be32(data + 4 * t);
	else
		v = rol32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
	w[t & 15] = v;
	return v;
}

} // namespace

void sha1_transform(u32 *digest, const u8 *data, u32 *array)
{
	u32 a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];

	for (unsigned int t = 0; t < 80; t++) {
		u32 f, k;

		if (t < 20) {
			f = d ^ (b & (c ^ d));
			k = 0x5a827999;
		} else if (t < 40) {
			f = b ^ c ^ d;
			k = 0x6ed9eba1;
		} else if (t < 60) {
			f = (b & c) | (d & (b | c));
			k = 0x8f1bbcdc;
		} else {
			f = b ^ c ^ d;
			k = 0xca62c1d6;
		}
		u32 tmp = rol32(a, 5) + f + e + k + sha1_word(data, array, t);
		e = d;
		d = c;
		c = rol32(b, 30);
		b = a;
		a = tmp;
	}
	digest[0] += a;
	digest[1] += b;
	digest[2] += c;
	digest[3] += d;
	digest[4] += e;
}
