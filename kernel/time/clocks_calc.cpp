/*
 * Conversion arithmetic between a counter's cycles and nanoseconds (or
 * the reverse, for event devices): the multiplier and shift accurate over
 * a range, and the longest span that converts without overflowing. Pure
 * arithmetic, used by clock sources, clock events and the scheduler clock.
 */
#include <vatok/clocksource.h>

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp;
	u32 sft, sftacc = 32;

	/* Bits the product of the longest conversion needs beyond 32. */
	tmp = ((u64)maxsec * from) >> 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}

	/* The largest shift whose multiplier leaves room for maxsec seconds of cycles. */
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64)to << sft;
		tmp += from / 2;
		tmp /= from;
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	u64 max_nsecs, max_cycles;

	max_cycles = ~0ULL / ((u64)mult + maxadj);
	if (max_cycles > mask)
		max_cycles = mask;

	/* The smallest adjusted multiplier gives the shortest time. */
	max_nsecs = (u64)clocksource_cyc2ns(max_cycles, mult - maxadj, shift);
	if (max_cyc)
		*max_cyc = max_cycles;

	/* Half of it, so that a wrapped counter can still be noticed. */
	return max_nsecs >> 1;
}
