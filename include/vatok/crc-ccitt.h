/*
 * CRC-16-CCITT (polynomial 0x1021): crc_ccitt least significant bit first
 * (KERMIT), crc_ccitt_false most significant bit first (start with 0xFFFF
 * for CCITT-FALSE).
 */
#ifndef _VATOK_CRC_CCITT_H
#define _VATOK_CRC_CCITT_H

#include <vatok/types.h>

extern const u16 crc_ccitt_table[256];
extern const u16 crc_ccitt_false_table[256];

u16 crc_ccitt(u16 crc, const u8 *buffer, size_t len);
u16 crc_ccitt_false(u16 crc, const u8 *buffer, size_t len);

static inline u16 crc_ccitt_byte(u16 crc, const u8 c)
{
	return (crc >> 8) ^ crc_ccitt_table[(crc ^ c) & 0xff];
}

static inline u16 crc_ccitt_false_byte(u16 crc, const u8 c)
{
	return (crc << 8) ^ crc_ccitt_false_table[(crc >> 8) ^ c];
}

#endif
