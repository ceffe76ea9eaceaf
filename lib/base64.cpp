/*
 * Base64 encoding and decoding through a bit accumulator. The decoder
 * takes padding anywhere and does not require it, but it never lets a
 * '=' swallow data: the bits a padding character completes into a byte
 * must be zero, like the bits left over at the end, so every accepted
 * text decodes to exactly the bytes it encodes.
 */
#include <vatok/base64.h>

namespace {

const char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	return -1;
}

} // namespace

int base64_encode(const u8 *src, int srclen, char *dst)
{
	u32 ac = 0;
	int bits = 0;
	int i;
	char *cp = dst;

	for (i = 0; i < srclen; i++) {
		ac = (ac << 8) | src[i];
		bits += 8;
		do {
			bits -= 6;
			*cp++ = base64_table[(ac >> bits) & 0x3f];
		} while (bits >= 6);
	}
	if (bits)
		*cp++ = base64_table[(ac << (6 - bits)) & 0x3f];
	while ((cp - dst) % 4)
		*cp++ = '=';
	return cp - dst;
}

int base64_decode(const char *src, int srclen, u8 *dst)
{
	u32 ac = 0;
	int bits = 0;
	int i;
	u8 *bp = dst;

	for (i = 0; i < srclen; i++) {
		int v;

		if (src[i] == '=') {
			ac = (ac << 6);
			bits += 6;
			if (bits >= 8) {
				bits -= 8;
				/* Padding completes no byte of data. */
				if ((ac >> bits) & 0xff)
					return -1;
			}
			continue;
		}
		v = base64_value(src[i]);
		if (v < 0)
			return -1;
		ac = (ac << 6) | v;
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			*bp++ = (u8)(ac >> bits);
		}
	}
	if (ac & ((1U << bits) - 1))
		return -1;
	return bp - dst;
}
