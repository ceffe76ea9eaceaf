/*
 * SipHash-2-4 (64-bit result) and the faster, weaker hsiphash (SipHash-1-3
 * reduced to 32 bits on this 64-bit system), keyed with 128 bits. The
 * fixed-shape forms hash a few integers without a byte loop.
 */
#ifndef _VATOK_SIPHASH_H
#define _VATOK_SIPHASH_H

#include <vatok/types.h>

typedef struct {
	u64 key[2];
} siphash_key_t;

typedef struct {
	unsigned long key[2];
} hsiphash_key_t;

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key);
u64 siphash_1u64(const u64 first, const siphash_key_t *key);
u64 siphash_2u64(const u64 first, const u64 second, const siphash_key_t *key);
u64 siphash_3u64(const u64 first, const u64 second, const u64 third, const siphash_key_t *key);
u64 siphash_4u64(const u64 first, const u64 second, const u64 third, const u64 forth, const siphash_key_t *key);
u64 siphash_1u32(const u32 first, const siphash_key_t *key);
u64 siphash_3u32(const u32 first, const u32 second, const u32 third, const siphash_key_t *key);

static inline u64 siphash_2u32(const u32 first, const u32 second, const siphash_key_t *key)
{
	return siphash_1u64((u64)second << 32 | first, key);
}

static inline u64 siphash_4u32(const u32 first, const u32 second, const u32 third, const u32 forth,
			       const siphash_key_t *key)
{
	return siphash_2u64((u64)second << 32 | first, (u64)forth << 32 | third, key);
}

static inline u64 siphash(const void *data, size_t len, const siphash_key_t *key)
{
	return __siphash_unaligned(data, len, key);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key);
u32 hsiphash_1u32(const u32 first, const hsiphash_key_t *key);
u32 hsiphash_2u32(const u32 first, const u32 second, const hsiphash_key_t *key);
u32 hsiphash_3u32(const u32 first, const u32 second, const u32 third, const hsiphash_key_t *key);
u32 hsiphash_4u32(const u32 first, const u32 second, const u32 third, const u32 forth,
		  const hsiphash_key_t *key);

static inline u32 hsiphash(const void *data, size_t len, const hsiphash_key_t *key)
{
	return __hsiphash_unaligned(data, len, key);
}

#endif /* _VATOK_SIPHASH_H */
