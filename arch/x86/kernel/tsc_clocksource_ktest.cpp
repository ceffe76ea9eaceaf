/*
 * Always-running-timer conversions: ART cycles scale by the CPUID ratio
 * (quotient first, so that large values do not overflow) plus the boot
 * TSC_ADJUST offset, and ART nanoseconds scale by the TSC rate.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <vatok/ktest.h>
#include <vatok/timekeeping.h>

static void art_conversions_scale_by_the_ratio_and_the_tsc_rate(struct ktest *test)
{
	static const struct {
		u32 num, den;
		u64 offset, art, cycles;
	} cases[] = {
		/* 3 × den + 1: 3 × num + num / den + offset. */
		{ 125, 2, 1000, 3 * 2 + 1, 3 * 125 + 125 / 2 + 1000 },
		{ 1, 1, 0, 0, 0 },
		/* Near the top of the range the quotient keeps the product in 64 bits. */
		{ 3, 2, 0, 1ULL << 62, 3ULL << 61 },
	};

	if (boot_cpu_has(X86_FEATURE_ART))
		KTEST_SKIP(test, "the processor's own ART ratio is in use");

	for (const auto &c : cases) {
		art_set_conversion(c.num, c.den, c.offset);
		KTEST_EXPECT_EQ(test, convert_art_to_tsc(c.art).cycles, c.cycles);
	}
	art_set_conversion(0, 0, 0);

	if (tsc_khz)
		KTEST_EXPECT_EQ(test, convert_art_ns_to_tsc(1500000).cycles, (u64)tsc_khz * 3 / 2);
}

static const struct ktest_case tsc_clocksource_cases[] = {
	KTEST_CASE(art_conversions_scale_by_the_ratio_and_the_tsc_rate),
	{},
};
KTEST_SUITE(tsc_clocksource, tsc_clocksource_cases);
