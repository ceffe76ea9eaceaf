/*
 * Division by an invariant 32-bit integer through a precomputed multiplier
 * and shifts (Granlund and Montgomery), for hot paths that divide by the
 * same number many times.
 */
#ifndef _VATOK_RECIPROCAL_DIV_H
#define _VATOK_RECIPROCAL_DIV_H

#include <vatok/types.h>

struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;
};

/* d must be at least 1. */
struct reciprocal_value reciprocal_value(u32 d);
/* Multiplier for dividing numbers of prec bits by d. */
struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = (u32)(((u64)a * R.m) >> 32);

	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}

#endif /* _VATOK_RECIPROCAL_DIV_H */
