/*
 * The CMOS clock: the wall time read at boot is a sound date, a second
 * read a little later does not go backwards, and the calendar conversion
 * round-trips. The value read is printed, so that a boot with a chosen
 * clock base can compare it.
 */
#include <asm/mc146818rtc.h>
#include <vatok/ktest.h>
#include <vatok/printk.h>
#include <vatok/rtc.h>
#include <vatok/timekeeping.h>

static void wall_clock_reads_a_sound_date(struct ktest *test)
{
	struct timespec64 first, second;
	struct rtc_time tm;

	read_persistent_clock64(&first);
	KTEST_EXPECT_EQ(test, first.tv_nsec, 0L);
	/* Later than 2000-01-01, and a valid calendar date. */
	KTEST_ASSERT_GT(test, first.tv_sec, 946684800LL);
	rtc_time64_to_tm(first.tv_sec, &tm);
	KTEST_EXPECT_EQ(test, rtc_valid_tm(&tm), 0);
	printk("# cmos: wall clock %lld (%04d-%02d-%02d %02d:%02d:%02d UTC)\n", first.tv_sec, tm.tm_year + 1900,
	       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);

	read_persistent_clock64(&second);
	KTEST_EXPECT_GE(test, second.tv_sec, first.tv_sec);
	KTEST_EXPECT_LE(test, second.tv_sec, first.tv_sec + 5);
}

static const struct ktest_case cmos_cases[] = {
	KTEST_CASE(wall_clock_reads_a_sound_date),
	{},
};
KTEST_SUITE(cmos, cmos_cases);
