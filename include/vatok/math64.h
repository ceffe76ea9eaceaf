/* 64-bit division helpers. */
#ifndef _VATOK_MATH64_H
#define _VATOK_MATH64_H

#include <vatok/types.h>

static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = (u32)(dividend % divisor);
	return dividend / divisor;
}

static inline u64 div_u64(u64 dividend, u32 divisor)
{
	return dividend / divisor;
}

static inline s64 div_s64(s64 dividend, s32 divisor)
{
	return dividend / divisor;
}

static inline u64 div64_u64(u64 dividend, u64 divisor)
{
	return dividend / divisor;
}

/*
 * Quotient by repeated subtraction, for callers that know the quotient is
 * small (a loop beats a divide then). divisor must not be 0.
 */
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);

#endif /* _VATOK_MATH64_H */
