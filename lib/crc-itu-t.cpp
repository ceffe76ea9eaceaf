/* CRC-16 ITU-T V.41: polynomial 0x1021, most significant bit first. */
#include <vatok/crc-itu-t.h>

#include "crc_tables.h"

static constexpr auto itu_t_gen = crc_tables::normal<u16, 16>(0x1021);

extern const u16 crc_itu_t_table[256];
constexpr u16 crc_itu_t_table[256] = {
#define E(i) itu_t_gen.v[i]
#include "crc_table_256.h"
#undef E
};

u16 crc_itu_t(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc_itu_t_byte(crc, *buffer++);
	return crc;
}
