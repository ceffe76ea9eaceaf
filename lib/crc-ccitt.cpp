/*
 * CRC-16-CCITT, polynomial 0x1021, in both bit orders: least significant
 * bit first (KERMIT) and most significant bit first (CCITT-FALSE when
 * started at 0xFFFF).
 */
#include <vatok/crc-ccitt.h>

#include "crc_tables.h"

static constexpr auto ccitt_gen = crc_tables::reflected<u16>(0x8408);
static constexpr auto ccitt_false_gen = crc_tables::normal<u16, 16>(0x1021);

extern const u16 crc_ccitt_table[256];
constexpr u16 crc_ccitt_table[256] = {
#define E(i) ccitt_gen.v[i]
#include "crc_table_256.h"
#undef E
};

extern const u16 crc_ccitt_false_table[256];
constexpr u16 crc_ccitt_false_table[256] = {
#define E(i) ccitt_false_gen.v[i]
#include "crc_table_256.h"
#undef E
};

u16 crc_ccitt(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc_ccitt_byte(crc, *buffer++);
	return crc;
}

u16 crc_ccitt_false(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc_ccitt_false_byte(crc, *buffer++);
	return crc;
}
