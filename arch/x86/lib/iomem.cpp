/*
 * Copies to and from device memory. The device side is accessed in
 * naturally aligned 4-byte units for the bulk; confidential guests whose
 * hypervisor cannot emulate string instructions on device memory get
 * single-byte accesses instead.
 */
#include <asm/io.h>
#include <vatok/string.h>
#include <vatok/types.h>

enum cc_attr {
	CC_ATTR_MEM_ENCRYPT,
	CC_ATTR_HOST_MEM_ENCRYPT,
	CC_ATTR_GUEST_MEM_ENCRYPT,
	CC_ATTR_GUEST_STATE_ENCRYPT,
	CC_ATTR_GUEST_UNROLL_STRING_IO,
};
static_assert(CC_ATTR_GUEST_UNROLL_STRING_IO == 4, "the attribute's number");

/* The confidential-computing attributes belong to the platform code; no attribute until it exists. */
__attribute__((weak)) bool cc_platform_has(enum cc_attr attr)
{
	return false;
}

#define movs(type, to, from) \
	asm volatile("movs" type : "=&D"(to), "=&S"(from) : "0"(to), "1"(from) : "memory")

static void unrolled_memcpy(volatile u8 *dst, const volatile u8 *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dst[i] = src[i];
}

/*
 * The string copy of both directions: the device side (dev, the source
 * or the destination) is aligned with a byte and a word move first, so
 * that the bulk reaches it in aligned 4-byte units.
 */
static void string_io_copy(void *to, const void *from, size_t n, const volatile void *dev)
{
	unsigned long dev_addr = (unsigned long)dev;
	size_t rest;

	if (cc_platform_has(CC_ATTR_GUEST_UNROLL_STRING_IO)) {
		unrolled_memcpy((volatile u8 *)to, (const volatile u8 *)from, n);
		return;
	}
	if (!n)
		return;
	if (dev_addr & 1) {
		movs("b", to, from);
		n--;
		dev_addr++;
	}
	if (n > 1 && (dev_addr & 2)) {
		movs("w", to, from);
		n -= 2;
	}
	rest = n & 3;
	asm volatile("rep movsl" : "=&c"(n), "=&D"(to), "=&S"(from) : "0"(n / 4), "1"(to), "2"(from) : "memory");
	if (rest & 2)
		movs("w", to, from);
	if (rest & 1)
		movs("b", to, from);
}

void memcpy_fromio(void *to, const volatile void *from, size_t n)
{
	string_io_copy(to, (const void *)from, n, from);
}

void memcpy_toio(volatile void *to, const void *from, size_t n)
{
	string_io_copy((void *)to, from, n, to);
}

void memset_io(volatile void *a, int b, size_t c)
{
	if (cc_platform_has(CC_ATTR_GUEST_UNROLL_STRING_IO)) {
		volatile u8 *p = (volatile u8 *)a;

		for (size_t i = 0; i < c; i++)
			p[i] = (u8)b;
		return;
	}
	memset((void *)a, b, c);
}

void __iowrite32_copy(void *to, const void *from, unsigned int count)
{
	asm volatile("rep movsl" : "=&c"(count), "=&D"(to), "=&S"(from) : "0"((size_t)count), "1"(to), "2"(from) : "memory");
}
