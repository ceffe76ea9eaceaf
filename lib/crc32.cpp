/*
 * CRC-32 (IEEE 802.3) in both bit orders and CRC-32C, slice-by-8 over
 * build-time tables, plus the zero-extension ("shift") used to combine CRCs
 * of concatenated buffers.
 */
#include <vatok/crc32.h>
#include <vatok/unaligned.h>

#include "crc_tables.h"

#define CRC32_POLY_LE 0xedb88320u
#define CRC32_POLY_BE 0x04c11db7u
#define CRC32C_POLY_LE 0x82f63b78u

namespace {

constexpr auto crc32table_le = crc_tables::slice8(crc_tables::reflected<u32>(CRC32_POLY_LE));
constexpr auto crc32table_be =
	crc_tables::slice8(crc_tables::swapped(crc_tables::normal<u32, 32>(CRC32_POLY_BE)));
constexpr auto crc32ctable_le = crc_tables::slice8(crc_tables::reflected<u32>(CRC32C_POLY_LE));

static_assert(crc32table_le.v[1] == 0x77073096u, "CRC-32 table");
static_assert(crc32ctable_le.v[1] == 0xf26b8303u, "CRC-32C table");

u32 crc32_body(u32 crc, const u8 *p, size_t len, const u32 *tab)
{
	const u32 *t0 = tab, *t1 = tab + 256, *t2 = tab + 512, *t3 = tab + 768;
	const u32 *t4 = tab + 1024, *t5 = tab + 1280, *t6 = tab + 1536, *t7 = tab + 1792;

	/* Bytes one at a time up to 4-byte alignment. */
	while (len && ((uintptr_t)p & 3)) {
		crc = (crc >> 8) ^ t0[(crc ^ *p++) & 0xff];
		len--;
	}
	for (; len >= 8; len -= 8, p += 8) {
		u32 q = crc ^ get_unaligned_le32(p);
		u32 q2 = get_unaligned_le32(p + 4);

		crc = t7[q & 0xff] ^ t6[(q >> 8) & 0xff] ^ t5[(q >> 16) & 0xff] ^ t4[q >> 24] ^ t3[q2 & 0xff] ^
		      t2[(q2 >> 8) & 0xff] ^ t1[(q2 >> 16) & 0xff] ^ t0[q2 >> 24];
	}
	while (len--)
		crc = (crc >> 8) ^ t0[(crc ^ *p++) & 0xff];
	return crc;
}

/* x * y modulo the (bit-reversed) polynomial. */
u32 gf2_multiply(u32 x, u32 y, u32 modulus)
{
	u32 product = x & 1 ? y : 0;

	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ (product & 1 ? modulus : 0);
		x >>= 1;
		product ^= x & 1 ? y : 0;
	}
	return product;
}

u32 crc32_generic_shift(u32 crc, size_t len, u32 polynomial)
{
	u32 power = polynomial;	/* x^32 modulo the polynomial */

	for (size_t i = 0; i < 8 * (len & 3); i++)
		crc = (crc >> 1) ^ (crc & 1 ? polynomial : 0);

	len >>= 2;
	if (!len)
		return crc;
	for (;;) {
		/* crc *= x^(32 * 2^i) for each set bit i of len / 4 */
		if (len & 1)
			crc = gf2_multiply(crc, power, polynomial);
		len >>= 1;
		if (!len)
			break;
		power = gf2_multiply(power, power, polynomial);
	}
	return crc;
}

} // namespace

u32 crc32_le(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, static_cast<const u8 *>(p), len, crc32table_le.v);
}

u32 __crc32c_le(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, static_cast<const u8 *>(p), len, crc32ctable_le.v);
}

u32 crc32_be(u32 crc, const void *p, size_t len)
{
	u32 s = crc_tables::bswap32(crc);

	s = crc32_body(s, static_cast<const u8 *>(p), len, crc32table_be.v);
	return crc_tables::bswap32(s);
}

u32 crc32_le_base(u32 crc, const void *p, size_t len)
{
	return crc32_le(crc, p, len);
}

u32 crc32_be_base(u32 crc, const void *p, size_t len)
{
	return crc32_be(crc, p, len);
}

u32 __crc32c_le_base(u32 crc, const void *p, size_t len)
{
	return __crc32c_le(crc, p, len);
}

u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32_POLY_LE);
}

u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}
