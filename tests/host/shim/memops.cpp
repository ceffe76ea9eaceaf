/*
 * Host stand-ins for the architecture's block memory operations, which the
 * kernel image takes from assembly: test programs use the C library's.
 */
#include <vatok/string.h>

#undef memcpy
#undef memmove
#undef memset

extern "C" void *vatok_memcpy(void *dest, const void *src, size_t n)
{
	return ::memcpy(dest, src, n);
}

extern "C" void *vatok_memmove(void *dest, const void *src, size_t n)
{
	return ::memmove(dest, src, n);
}

extern "C" void *vatok_memset(void *s, int c, size_t n)
{
	return ::memset(s, c, n);
}

void *__memset(void *s, int c, size_t n)
{
	return ::memset(s, c, n);
}

void *__memmove(void *dest, const void *src, size_t n)
{
	return ::memmove(dest, src, n);
}
