/* Counting the set bits of a byte range of any alignment. */
#include <vatok/bitmap.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>

size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	size_t longs;
	const unsigned char *bitmap = (const unsigned char *)ptr;

	for (; bytes > 0 && ((unsigned long)bitmap) % sizeof(long); bytes--, bitmap++)
		ret += hweight8(*bitmap);

	longs = bytes / sizeof(long);
	if (longs) {
		/* The bitmap weight routine counts in an unsigned int of bits. */
		BUG_ON(longs >= INT_MAX / BITS_PER_LONG);
		ret += bitmap_weight((const unsigned long *)bitmap, (unsigned int)(longs * BITS_PER_LONG));
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}
	for (; bytes > 0; bytes--, bitmap++)
		ret += hweight8(*bitmap);
	return ret;
}
