/*
 * Multipliers and shifts for dividing by invariant integers using
 * multiplication (Granlund and Montgomery).
 */
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/kernel.h>
#include <vatok/reciprocal_div.h>

struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	u64 m;
	int l;

	l = fls(d - 1);
	m = ((1ULL << 32) * ((1ULL << l) - d));
	m /= d;
	++m;
	R.m = (u32)m;
	R.sh1 = (u8)min(l, 1);
	R.sh2 = (u8)max(l - 1, 0);
	return R;
}

struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R;
	u32 l, post_shift;
	u64 mhigh, mlow;

	l = fls(d - 1);
	/*
	 * Above 2^31 the shifts below would reach 64 bits, which the hardware
	 * does not shift by: report it and hand back a harmless, unusable value.
	 */
	if (WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d,
		 "reciprocal_value_adv")) {
		R.m = 0;
		R.sh = 0;
		R.exp = 32;
		R.is_wide_m = false;
		return R;
	}
	post_shift = l;
	mlow = (1ULL << (32 + l)) / d;
	mhigh = ((1ULL << (32 + l)) + (1ULL << (32 + l - prec))) / d;

	for (; post_shift > 0; post_shift--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;

		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}

	R.m = (u32)mhigh;
	R.sh = (u8)post_shift;
	R.exp = (u8)l;
	R.is_wide_m = mhigh > 0xffffffffULL;
	return R;
}
