/*
 * SipHash-2-4 and hsiphash (SipHash-1-3 with a 32-bit result). Message
 * words are read little-endian at any alignment; the final word carries
 * the length in its top byte and the 1..7 leftover bytes (or one extra
 * 32-bit value) below it. No byte beyond the data is read.
 */
#include <vatok/compiler.h>
#include <vatok/siphash.h>

static __always_inline u64 rol64(u64 word, unsigned int shift)
{
	return (word << (shift & 63)) | (word >> ((-shift) & 63));
}

static __always_inline u64 get_unaligned_le64(const void *p)
{
	u64 v;

	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

#define SIPROUND(v0, v1, v2, v3)                                    \
	do {                                                        \
		v0 += v1; v1 = rol64(v1, 13); v1 ^= v0; v0 = rol64(v0, 32); \
		v2 += v3; v3 = rol64(v3, 16); v3 ^= v2;             \
		v0 += v3; v3 = rol64(v3, 21); v3 ^= v0;             \
		v2 += v1; v1 = rol64(v1, 17); v1 ^= v2; v2 = rol64(v2, 32); \
	} while (0)

namespace {

/* The state of one hash; C compression rounds per word, D final rounds. */
template <int C, int D> struct sip_state {
	u64 v0, v1, v2, v3;

	sip_state(u64 k0, u64 k1)
	    : v0(0x736f6d6570736575ULL ^ k0), v1(0x646f72616e646f6dULL ^ k1), v2(0x6c7967656e657261ULL ^ k0),
	      v3(0x7465646279746573ULL ^ k1)
	{
	}

	__always_inline void absorb(u64 m)
	{
		v3 ^= m;
		for (int i = 0; i < C; i++)
			SIPROUND(v0, v1, v2, v3);
		v0 ^= m;
	}

	__always_inline u64 finish(u64 b)
	{
		absorb(b);
		v2 ^= 0xff;
		for (int i = 0; i < D; i++)
			SIPROUND(v0, v1, v2, v3);
		return (v0 ^ v1) ^ (v2 ^ v3);
	}

	/* Every complete word, then the tail and the length. */
	u64 bytes(const u8 *data, size_t len)
	{
		const u8 *end = data + len - (len % sizeof(u64));
		const u8 left = len & (sizeof(u64) - 1);
		u64 b = ((u64)len) << 56;

		for (; data != end; data += sizeof(u64))
			absorb(get_unaligned_le64(data));
		switch (left) {
		case 7: b |= ((u64)end[6]) << 48; fallthrough;
		case 6: b |= ((u64)end[5]) << 40; fallthrough;
		case 5: b |= ((u64)end[4]) << 32; fallthrough;
		case 4: b |= ((u64)end[3]) << 24; fallthrough;
		case 3: b |= ((u64)end[2]) << 16; fallthrough;
		case 2: b |= ((u64)end[1]) << 8; fallthrough;
		case 1: b |= end[0];
		}
		return finish(b);
	}
};

using siphash24 = sip_state<2, 4>;
using hsiphash13 = sip_state<1, 3>;

} // namespace

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	return siphash24(key->key[0], key->key[1]).bytes((const u8 *)data, len);
}

u64 siphash_1u64(const u64 first, const siphash_key_t *key)
{
	siphash24 s(key->key[0], key->key[1]);

	s.absorb(first);
	return s.finish(8ULL << 56);
}

u64 siphash_2u64(const u64 first, const u64 second, const siphash_key_t *key)
{
	siphash24 s(key->key[0], key->key[1]);

	s.absorb(first);
	s.absorb(second);
	return s.finish(16ULL << 56);
}

u64 siphash_3u64(const u64 first, const u64 second, const u64 third, const siphash_key_t *key)
{
	siphash24 s(key->key[0], key->key[1]);

	s.absorb(first);
	s.absorb(second);
	s.absorb(third);
	return s.finish(24ULL << 56);
}

u64 siphash_4u64(const u64 first, const u64 second, const u64 third, const u64 forth, const siphash_key_t *key)
{
	siphash24 s(key->key[0], key->key[1]);

	s.absorb(first);
	s.absorb(second);
	s.absorb(third);
	s.absorb(forth);
	return s.finish(32ULL << 56);
}

u64 siphash_1u32(const u32 first, const siphash_key_t *key)
{
	siphash24 s(key->key[0], key->key[1]);

	return s.finish((4ULL << 56) | first);
}

u64 siphash_3u32(const u32 first, const u32 second, const u32 third, const siphash_key_t *key)
{
	siphash24 s(key->key[0], key->key[1]);

	s.absorb((u64)second << 32 | first);
	return s.finish((12ULL << 56) | third);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return (u32)hsiphash13(key->key[0], key->key[1]).bytes((const u8 *)data, len);
}

u32 hsiphash_1u32(const u32 first, const hsiphash_key_t *key)
{
	hsiphash13 s(key->key[0], key->key[1]);

	return (u32)s.finish((4ULL << 56) | first);
}

u32 hsiphash_2u32(const u32 first, const u32 second, const hsiphash_key_t *key)
{
	hsiphash13 s(key->key[0], key->key[1]);

	s.absorb((u64)second << 32 | first);
	return (u32)s.finish(8ULL << 56);
}

u32 hsiphash_3u32(const u32 first, const u32 second, const u32 third, const hsiphash_key_t *key)
{
	hsiphash13 s(key->key[0], key->key[1]);

	s.absorb((u64)second << 32 | first);
	return (u32)s.finish((12ULL << 56) | third);
}

u32 hsiphash_4u32(const u32 first, const u32 second, const u32 third, const u32 forth, const hsiphash_key_t *key)
{
	hsiphash13 s(key->key[0], key->key[1]);

	s.absorb((u64)second << 32 | first);
	s.absorb((u64)forth << 32 | third);
	return (u32)s.finish(16ULL << 56);
}
