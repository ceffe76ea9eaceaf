/*
 * The tick counter and the clock sources built on it: "jiffies", the
 * timekeeper's first source, and "refined-jiffies", the same count
 * converted at the rate of the hardware that really drives the tick.
 */
#include <vatok/clocksource.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>

#include "timekeeping_internal.h"

static u64 jiffies_read(struct clocksource *cs)
{
	return (u64)jiffies;
}

/* One count is one 4 ms tick. */
#define JIFFIES_SHIFT 8
#define NSEC_PER_JIFFY ((u32)TICK_NSEC)

static struct clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = NSEC_PER_JIFFY << JIFFIES_SHIFT,
	.shift = JIFFIES_SHIFT,
	.uncertainty_margin = 32 * NSEC_PER_MSEC,
	.max_cycles = 10,
	.name = "jiffies",
	.rating = 1,
};

static struct clocksource refined_jiffies;

struct clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}

static int __init init_jiffies_clocksource(void)
{
	return __clocksource_register_scale(&clocksource_jiffies, 1, 0);
}
core_initcall(init_jiffies_clocksource);

int register_refined_jiffies(long cycles_per_second)
{
	u64 nsec_per_tick, shift_hz;
	long cycles_per_tick;

	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;

	/* The true tick rate, times 256. */
	cycles_per_tick = (cycles_per_second + HZ / 2) / HZ;
	shift_hz = (u64)cycles_per_second << 8;
	shift_hz += (u64)cycles_per_tick / 2;
	shift_hz = div64_u64(shift_hz, (u64)cycles_per_tick);

	nsec_per_tick = (u64)NSEC_PER_SEC << 8;
	nsec_per_tick += (u32)shift_hz / 2;
	nsec_per_tick = div_u64(nsec_per_tick, (u32)shift_hz);

	refined_jiffies.mult = (u32)(nsec_per_tick << JIFFIES_SHIFT);

	__clocksource_register_scale(&refined_jiffies, 1, 0);
	return 0;
}
