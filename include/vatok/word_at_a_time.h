/*
 * Word-at-a-time zero-byte search for little-endian 64-bit words: the
 * string routines read 8 bytes at once and locate the terminator from a
 * mask without a loop.
 */
#ifndef _VATOK_WORD_AT_A_TIME_H
#define _VATOK_WORD_AT_A_TIME_H

#include <vatok/compiler.h>
#include <vatok/types.h>

#define REPEAT_BYTE(x) ((~0ul / 0xff) * (x))
#define WORD_AT_A_TIME_ONES REPEAT_BYTE(0x01)
#define WORD_AT_A_TIME_HIGHS REPEAT_BYTE(0x80)

/* Word reads never cross this boundary unless the string is known to go on. */
#define PAGE_SIZE_WAT 4096UL

/* Non-zero when a has a zero byte; *bits marks it (and maybe bytes above it). */
static __always_inline unsigned long has_zero(unsigned long a, unsigned long *bits)
{
	unsigned long mask = ((a - WORD_AT_A_TIME_ONES) & ~a) & WORD_AT_A_TIME_HIGHS;

	*bits = mask;
	return mask;
}

static __always_inline unsigned long prep_zero_mask(unsigned long a, unsigned long bits)
{
	return bits;
}

/* 0xff in every byte below the first zero byte, 0 from it on. */
static __always_inline unsigned long create_zero_mask(unsigned long bits)
{
	bits = (bits - 1) & ~bits;
	return bits >> 7;
}

static __always_inline unsigned long zero_bytemask(unsigned long mask)
{
	return mask;
}

/* Index of the first zero byte, from a create_zero_mask() mask. */
static __always_inline unsigned long find_zero(unsigned long mask)
{
	return mask ? (64 - __builtin_clzl(mask)) / 8 : 0;
}

/*
 * A whole-word read that may run past the end of the object holding the
 * string (never past its page): the sanitizers of host builds must not
 * treat it as an overflow.
 */
#ifdef VATOK_HOST
static __attribute__((no_sanitize("address"), __noinline__, unused))
#else
static __always_inline
#endif
unsigned long read_word_at_a_time(const void *addr)
{
	typedef unsigned long __attribute__((aligned(1), may_alias)) unaligned_ulong;

	return *(const unaligned_ulong *)addr;
}

static __always_inline void store_unaligned_word(void *addr, unsigned long val)
{
	__builtin_memcpy(addr, &val, sizeof(val));
}

#endif /* _VATOK_WORD_AT_A_TIME_H */
