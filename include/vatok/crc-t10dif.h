/* CRC-16 of the SCSI data-integrity field (polynomial 0x8BB7, most significant bit first). */
#ifndef _VATOK_CRC_T10DIF_H
#define _VATOK_CRC_T10DIF_H

#include <vatok/types.h>

#define CRC_T10DIF_DIGEST_SIZE 2
#define CRC_T10DIF_BLOCK_SIZE 1
#define CRC_T10DIF_STRING "crct10dif"

/* The table-driven implementation the crypto API's generic algorithm uses too. */
u16 crc_t10dif_generic(u16 crc, const unsigned char *buffer, size_t len);

/* Through the crypto API when a transform exists, else the generic code. */
u16 crc_t10dif(const unsigned char *buffer, size_t len);
u16 crc_t10dif_update(u16 crc, const unsigned char *buffer, size_t len);

/* Start-up and exit of the crypto-backed entry points (initcall level 6). */
int crc_t10dif_mod_init(void);
void crc_t10dif_mod_fini(void);
/* Text of the read-only "crc_t10dif.transform" parameter; returns its length. */
int crc_t10dif_transform_show(char *buffer);

#endif
