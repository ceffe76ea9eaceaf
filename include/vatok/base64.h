/*
 * Base64 with the standard alphabet and '=' padding, without line breaks.
 */
#ifndef _VATOK_BASE64_H
#define _VATOK_BASE64_H

#include <vatok/types.h>

/* Characters written (a multiple of 4); no NUL. */
int base64_encode(const u8 *src, int srclen, char *dst);
/* Bytes written, or -1 for a character outside the alphabet or stray bits. */
int base64_decode(const char *src, int srclen, u8 *dst);

#endif /* _VATOK_BASE64_H */
