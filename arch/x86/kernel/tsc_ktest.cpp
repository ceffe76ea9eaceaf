/*
 * The counter's calibration and the scheduler clock: the choice between
 * the processor's and the counter's figures, the boot figure against an
 * independent measurement with the PIT (when the early calibration found
 * one; under emulation it may give up, leaving it to the timer start-up),
 * and a scheduler clock that advances at the counter's rate without going
 * backwards.
 */
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <vatok/ktest.h>
#include <vatok/printk.h>

static unsigned long stub_cpu_khz, stub_tsc_khz;

static unsigned long stub_calibrate_cpu(void)
{
	return stub_cpu_khz;
}

static unsigned long stub_calibrate_tsc(void)
{
	return stub_tsc_khz;
}

/*
 * The choice between the processor and counter figures: the counter's is
 * authoritative when they are more than 10% apart, and stands in for a
 * missing processor figure.
 */
static void counter_figure_wins_when_the_two_disagree(struct ktest *test)
{
	static const struct {
		unsigned long cpu, tsc;
		bool ok;
		unsigned int cpu_khz, tsc_khz;
	} cases[] = {
		{ 2000000, 2100000, true, 2000000, 2100000 }, /* 5% apart: both kept */
		{ 2000000, 2200000, true, 2000000, 2200000 }, /* exactly 10%: both kept */
		{ 2000000, 2300000, true, 2300000, 2300000 }, /* more than 10%: the counter's */
		{ 2000000, 0, true, 2000000, 2000000 },	      /* no counter figure: the processor's */
		{ 0, 1500000, true, 1500000, 1500000 },
		{ 0, 0, false, 0, 0 },
	};
	unsigned long (*saved_cpu)(void) = x86_platform.calibrate_cpu;
	unsigned long (*saved_tsc)(void) = x86_platform.calibrate_tsc;
	unsigned int saved_cpu_khz = cpu_khz, saved_tsc_khz = tsc_khz;

	x86_platform.calibrate_cpu = stub_calibrate_cpu;
	x86_platform.calibrate_tsc = stub_calibrate_tsc;
	for (const auto &c : cases) {
		stub_cpu_khz = c.cpu;
		stub_tsc_khz = c.tsc;
		cpu_khz = tsc_khz = 0;
		KTEST_EXPECT_EQ(test, determine_cpu_tsc_frequencies(true), c.ok);
		KTEST_EXPECT_EQ(test, cpu_khz, c.cpu_khz);
		KTEST_EXPECT_EQ(test, tsc_khz, c.tsc_khz);
	}
	x86_platform.calibrate_cpu = saved_cpu;
	x86_platform.calibrate_tsc = saved_tsc;
	cpu_khz = saved_cpu_khz;
	tsc_khz = saved_tsc_khz;
}

/* Within 10 % of each other. */
static bool khz_agree(unsigned long a, unsigned long b)
{
	return a < b + b / 10 && a > b - b / 10;
}

/*
 * Whatever the boot found agrees with an independent measurement against
 * the PIT. An emulated PIT runs late when the host is busy, so one
 * measurement can be far off: a disagreement is measured again a few
 * times before it counts. A wrong calibration disagrees with every one.
 */
static void boot_frequency_agrees_with_the_pit(struct ktest *test)
{
	unsigned long pit_khz = boot_tsc_khz();

	if (!tsc_khz) {
		ktest_skip(test, "no frequency at boot: the early calibration gave up");
		return;
	}
	KTEST_ASSERT_NE(test, pit_khz, 0UL);
	for (int retry = 0; retry < 5 && !khz_agree(tsc_khz, pit_khz); retry++) {
		unsigned long again = pit_measure_tsc_khz();

		if (again)
			pit_khz = again;
	}
	printk("# tsc: calibrated %u kHz, independent PIT measurement %lu kHz\n", tsc_khz, pit_khz);
	KTEST_EXPECT_LT(test, (unsigned long)tsc_khz, pit_khz + pit_khz / 10);
	KTEST_EXPECT_GT(test, (unsigned long)tsc_khz, pit_khz - pit_khz / 10);
}

static void scheduler_clock_follows_the_counter(struct ktest *test)
{
	u64 base = rdtsc();

	/* Without a boot figure, run the clock at the independent measurement. */
	if (!tsc_khz) {
		tsc_khz = cpu_khz = (unsigned int)boot_tsc_khz();
		KTEST_ASSERT_NE(test, tsc_khz, 0U);
		tsc_enable_sched_clock();
	}

	/* One second of cycles converts to one second, to the nanosecond scale's rounding. */
	u64 one_s = native_sched_clock_from_tsc(base + (u64)tsc_khz * 1000) - native_sched_clock_from_tsc(base);
	KTEST_EXPECT_LT(test, one_s, 1000000000ULL + 1000);
	KTEST_EXPECT_GT(test, one_s, 1000000000ULL - 1000);

	u64 prev = native_sched_clock();
	for (int i = 0; i < 100000; i++) {
		u64 now = native_sched_clock();

		KTEST_ASSERT_GE(test, now, prev);
		prev = now;
	}
}

static const struct ktest_case tsc_cases[] = {
	KTEST_CASE(counter_figure_wins_when_the_two_disagree),
	KTEST_CASE(boot_frequency_agrees_with_the_pit),
	KTEST_CASE(scheduler_clock_follows_the_counter),
	{},
};
KTEST_SUITE(tsc, tsc_cases);
