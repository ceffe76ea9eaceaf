/*
 * The kernel's own string and memory functions. The compiler may emit calls
 * to memcpy/memset/memmove/memcmp itself, so those keep C linkage.
 */
#ifndef _VATOK_STRING_H
#define _VATOK_STRING_H

#include <vatok/compiler.h>
#include <vatok/types.h>

extern "C" {
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
}

size_t strnlen(const char *s, size_t count);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t count);
char *strchr(const char *s, int c);
char *strstr(const char *s1, const char *s2);

#endif /* _VATOK_STRING_H */
