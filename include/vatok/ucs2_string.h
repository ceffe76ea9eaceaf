/*
 * UCS-2 strings of the EFI variable interfaces: 16-bit code units ending
 * with a 0 unit. Each unit converts to UTF-8 by itself; surrogate pairs
 * are not combined.
 */
#ifndef _VATOK_UCS2_STRING_H
#define _VATOK_UCS2_STRING_H

#include <vatok/types.h>

typedef u16 ucs2_char_t;

unsigned long ucs2_strnlen(const ucs2_char_t *s, size_t maxlength);
unsigned long ucs2_strlen(const ucs2_char_t *s);
unsigned long ucs2_strsize(const ucs2_char_t *data, unsigned long maxlength);
int ucs2_strncmp(const ucs2_char_t *a, const ucs2_char_t *b, size_t len);
unsigned long ucs2_utf8size(const ucs2_char_t *src);
unsigned long ucs2_as_utf8(u8 *dest, const ucs2_char_t *src, unsigned long maxlength);

#endif /* _VATOK_UCS2_STRING_H */
