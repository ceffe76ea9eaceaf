/*
 * The table-driven 64-bit CRCs: ECMA-182 (most significant bit first) and
 * the Rocksoft CRC (reflected, inverted on entry and on return).
 */
#include <vatok/crc64.h>

#include "crc_tables.h"

#define CRC64_ECMA182_POLY 0x42f0e1eba9ea3693ULL
#define CRC64_ROCKSOFT_POLY 0x9a6c9329ac4bc9b5ULL

static constexpr auto crc64table = crc_tables::normal<u64, 64>(CRC64_ECMA182_POLY);
static constexpr auto crc64rocksofttable = crc_tables::reflected<u64>(CRC64_ROCKSOFT_POLY);

u64 crc64_be(u64 crc, const void *p, size_t len)
{
	const u8 *b = static_cast<const u8 *>(p);

	while (len--)
		crc = (crc << 8) ^ crc64table.v[((crc >> 56) ^ *b++) & 0xff];
	return crc;
}

u64 crc64_rocksoft_generic(u64 crc, const void *p, size_t len)
{
	const u8 *b = static_cast<const u8 *>(p);

	crc = ~crc;
	while (len--)
		crc = (crc >> 8) ^ crc64rocksofttable.v[(crc ^ *b++) & 0xff];
	return ~crc;
}
