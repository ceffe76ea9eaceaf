/* CRC-16 with polynomial 0x8005, least significant bit first. */
#include <vatok/crc16.h>

#include "crc_tables.h"

static constexpr auto crc16_gen = crc_tables::reflected<u16>(0xa001);
static_assert(crc16_gen.v[1] == 0xc0c1, "CRC-16 table");

extern const u16 crc16_table[256];
constexpr u16 crc16_table[256] = {
#define E(i) crc16_gen.v[i]
#include "crc_table_256.h"
#undef E
};

u16 crc16(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc16_byte(crc, *buffer++);
	return crc;
}
