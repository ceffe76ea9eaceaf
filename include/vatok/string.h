/*
 * The kernel's own string and memory functions and the helpers built on
 * them. The compiler may emit calls to memcpy/memset/memmove/memcmp itself,
 * so those keep C linkage; memcpy, memmove and memset are the architecture's.
 */
#ifndef _VATOK_STRING_H
#define _VATOK_STRING_H

#include <vatok/compiler.h>
#include <vatok/stdarg.h>
#include <vatok/types.h>

extern "C" {
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
int bcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
}

void *__memset(void *s, int c, size_t n);
void *__memmove(void *dest, const void *src, size_t n);

size_t strnlen(const char *s, size_t count);
char *strcpy(char *dest, const char *src);
char *stpcpy(char *__restrict__ dest, const char *__restrict__ src);
char *strncpy(char *dest, const char *src, size_t count);
__must_check ssize_t strscpy(char *dest, const char *src, size_t count);
ssize_t strscpy_pad(char *dest, const char *src, size_t count);
size_t strlcpy(char *dest, const char *src, size_t size);
char *strcat(char *dest, const char *src);
char *strncat(char *dest, const char *src, size_t count);
size_t strlcat(char *dest, const char *src, size_t count);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t count);
int strcasecmp(const char *s1, const char *s2);
int strncasecmp(const char *s1, const char *s2, size_t len);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strchrnul(const char *s, int c);
char *strnchr(const char *s, size_t count, int c);
char *strnchrnul(const char *s, size_t count, int c);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *cs, const char *ct);
char *strstr(const char *s1, const char *s2);
char *strnstr(const char *s1, const char *s2, size_t len);
char *strsep(char **s, const char *ct);
void *memchr(const void *s, int c, size_t n);
void *memscan(void *addr, int c, size_t size);
void *memchr_inv(const void *start, int c, size_t bytes);

char *skip_spaces(const char *str);
char *strim(char *s);
char *strreplace(char *s, char old, char repl);
void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);
bool sysfs_streq(const char *s1, const char *s2);
int match_string(const char *const *array, size_t n, const char *string);
int __sysfs_match_string(const char *const *array, size_t n, const char *s);
#define sysfs_match_string(_a, _s) __sysfs_match_string(_a, ARRAY_SIZE(_a), _s)

/* Clears memory in a way the compiler may not drop as a dead store. */
static inline void memzero_explicit(void *s, size_t count)
{
	memset(s, 0, count);
	__asm__ __volatile__("" : : "r"(s) : "memory");
}

/* Called by the fortified string operations when a copy would overrun. */
__noreturn void fortify_panic(const char *name);
void __read_overflow2_field(size_t avail, size_t wanted);
void __write_overflow_field(size_t avail, size_t wanted);

/* Duplicating helpers (memory allocators). */
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
void *kmemdup_nul(const char *s, size_t len, gfp_t gfp);

#endif /* _VATOK_STRING_H */
