/* CRC-32C through the crypto API, so that an accelerated implementation is used. */
#ifndef _VATOK_CRC32C_H
#define _VATOK_CRC32C_H

#include <vatok/types.h>

u32 crc32c(u32 crc, const void *address, unsigned int length);
/* The driver name of the transform in use. */
const char *crc32c_impl(void);

/* Start-up (initcall level 6): allocates the transform; its error is the result. */
int libcrc32c_mod_init(void);
void libcrc32c_mod_fini(void);

#endif
