/* CRC-16 with polynomial 0x8005, least significant bit first (the ARC variant). */
#ifndef _VATOK_CRC16_H
#define _VATOK_CRC16_H

#include <vatok/types.h>

extern const u16 crc16_table[256];

u16 crc16(u16 crc, const u8 *buffer, size_t len);

static inline u16 crc16_byte(u16 crc, const u8 data)
{
	return (crc >> 8) ^ crc16_table[(crc ^ data) & 0xff];
}

#endif
