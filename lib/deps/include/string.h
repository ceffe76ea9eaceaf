/*
 * The part of the C library's <string.h> that the dependency libraries use,
 * for their freestanding kernel build: the kernel's own string functions.
 */
#ifndef _VATOK_DEPS_STRING_H
#define _VATOK_DEPS_STRING_H

#include <stddef.h>

void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);

/* The old BSD name (source first), which libgcrypt still uses. */
static inline void bcopy(const void *src, void *dest, size_t n)
{
	memmove(dest, src, n);
}

#endif
