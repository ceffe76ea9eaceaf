/*
 * Byte helpers shared by algorithms: big-endian counter increment, XOR of
 * byte ranges, and comparison in time independent of the contents.
 */
#include <crypto/algapi.h>
#include <vatok/unaligned.h>

/* Native-endian words at any address. */
template <typename T>
static inline T load(const void *p)
{
	T v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}

template <typename T>
static inline void store(void *p, T v)
{
	__builtin_memcpy(p, &v, sizeof(v));
}

void crypto_inc(u8 *a, unsigned int size)
{
	__be32 *b = (__be32 *)(a + size);
	u32 c;

	for (; size >= 4; size -= 4) {
		c = get_unaligned_be32(--b) + 1;
		put_unaligned_be32(c, b);
		if (likely(c))
			return;
	}
	a += size;
	while (size--) {
		if (++*--a)
			break;
	}
}

void __crypto_xor(u8 *dst, const u8 *src1, const u8 *src2, unsigned int len)
{
	while (len >= 8) {
		store<u64>(dst, load<u64>(src1) ^ load<u64>(src2));
		dst += 8;
		src1 += 8;
		src2 += 8;
		len -= 8;
	}
	if (len >= 4) {
		store<u32>(dst, load<u32>(src1) ^ load<u32>(src2));
		dst += 4;
		src1 += 4;
		src2 += 4;
		len -= 4;
	}
	if (len >= 2) {
		store<u16>(dst, (u16)(load<u16>(src1) ^ load<u16>(src2)));
		dst += 2;
		src1 += 2;
		src2 += 2;
		len -= 2;
	}
	if (len)
		*dst = *src1 ^ *src2;
}

/*
 * The accumulator is passed through an empty asm after each step so that
 * the compiler cannot turn the loop into an early exit.
 */
#define OPTIMIZER_HIDE_VAR(var) __asm__("" : "=r"(var) : "0"(var))

static unsigned long __crypto_memneq_generic(const void *a, const void *b, size_t size)
{
	unsigned long neq = 0;

	while (size >= sizeof(unsigned long)) {
		neq |= load<unsigned long>(a) ^ load<unsigned long>(b);
		OPTIMIZER_HIDE_VAR(neq);
		a = (const u8 *)a + sizeof(unsigned long);
		b = (const u8 *)b + sizeof(unsigned long);
		size -= sizeof(unsigned long);
	}
	while (size > 0) {
		neq |= *(const unsigned char *)a ^ *(const unsigned char *)b;
		OPTIMIZER_HIDE_VAR(neq);
		a = (const u8 *)a + 1;
		b = (const u8 *)b + 1;
		size -= 1;
	}
	return neq;
}

static inline unsigned long __crypto_memneq_16(const void *a, const void *b)
{
	unsigned long neq = 0;

	neq |= load<unsigned long>(a) ^ load<unsigned long>(b);
	OPTIMIZER_HIDE_VAR(neq);
	neq |= load<unsigned long>((const u8 *)a + 8) ^ load<unsigned long>((const u8 *)b + 8);
	OPTIMIZER_HIDE_VAR(neq);
	return neq;
}

unsigned long __crypto_memneq(const void *a, const void *b, size_t size)
{
	if (size == 16)
		return __crypto_memneq_16(a, b);
	return __crypto_memneq_generic(a, b, size);
}
