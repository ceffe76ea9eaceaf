/* Integer base-2 logarithms and power-of-two rounding. */
#ifndef _VATOK_LOG2_H
#define _VATOK_LOG2_H

#include <vatok/bitops.h>

/* floor(log2(n)); n must not be 0. */
static constexpr __always_inline int ilog2(u64 n)
{
	return 63 - __builtin_clzll(n);
}

static constexpr __always_inline bool is_power_of_2(unsigned long n)
{
	return n != 0 && (n & (n - 1)) == 0;
}

/* Smallest power of two >= n; n must be between 1 and 2^63. */
static constexpr __always_inline unsigned long roundup_pow_of_two(unsigned long n)
{
	return n <= 1 ? 1UL : 1UL << (64 - __builtin_clzl(n - 1));
}

/* Largest power of two <= n; n must not be 0. */
static constexpr __always_inline unsigned long rounddown_pow_of_two(unsigned long n)
{
	return 1UL << (63 - __builtin_clzl(n));
}

/* ceil(log2(n)); n must not be 0. */
static constexpr __always_inline int order_base_2(unsigned long n)
{
	return n > 1 ? ilog2(n - 1) + 1 : 0;
}

#endif /* _VATOK_LOG2_H */
