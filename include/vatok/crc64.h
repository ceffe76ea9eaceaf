/*
 * 64-bit CRCs: ECMA-182 (most significant bit first, no inversion) and the
 * Rocksoft CRC of NVMe protection information (reflected, inverted inside).
 */
#ifndef _VATOK_CRC64_H
#define _VATOK_CRC64_H

#include <vatok/types.h>

#define CRC64_ROCKSOFT_STRING "crc64-rocksoft"

u64 crc64_be(u64 crc, const void *p, size_t len);
u64 crc64_rocksoft_generic(u64 crc, const void *p, size_t len);

/* Through the crypto API when a transform exists, else the generic code. */
u64 crc64_rocksoft(const unsigned char *buffer, size_t len);
u64 crc64_rocksoft_update(u64 crc, const unsigned char *buffer, size_t len);

/* Start-up and exit of the crypto-backed entry points (initcall level 6). */
int crc64_rocksoft_mod_init(void);
void crc64_rocksoft_mod_fini(void);
/* Text of the read-only "crc64_rocksoft.transform" parameter; returns its length. */
int crc64_rocksoft_transform_show(char *buffer);

#endif
