/*
 * CRC-32 (IEEE 802.3) in both bit orders and CRC-32C (Castagnoli). All are
 * update functions: the caller picks the initial value (usually ~0) and any
 * final inversion.
 */
#ifndef _VATOK_CRC32_H
#define _VATOK_CRC32_H

#include <vatok/types.h>

u32 crc32_le(u32 crc, const void *p, size_t len);
u32 crc32_be(u32 crc, const void *p, size_t len);
u32 __crc32c_le(u32 crc, const void *p, size_t len);
u32 crc32_le_base(u32 crc, const void *p, size_t len);
u32 crc32_be_base(u32 crc, const void *p, size_t len);
u32 __crc32c_le_base(u32 crc, const void *p, size_t len);

/* The state after len zero bytes, without touching memory. */
u32 crc32_le_shift(u32 crc, size_t len);
u32 __crc32c_le_shift(u32 crc, size_t len);

/* The CRC of A followed by B, from the CRCs of A and of B (seeded with 0) and B's length. */
static inline u32 crc32_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return crc32_le_shift(crc1, len2) ^ crc2;
}

static inline u32 __crc32c_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return __crc32c_le_shift(crc1, len2) ^ crc2;
}

#define crc32(seed, data, length) crc32_le(seed, (const void *)(data), length)

#endif
