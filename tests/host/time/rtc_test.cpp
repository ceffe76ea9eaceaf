/*
 * Calendar arithmetic of the CMOS clock: seconds since the epoch to a
 * date and back across leap days, centuries and the far range, and the
 * validity check that guards writes to the clock.
 */
#include <vatok/errno.h>
#include <vatok/rtc.h>

#include <random>

TEST(rtc, known_dates_convert_both_ways)
{
	struct {
		time64_t secs;
		int year, mon, mday, hour, min, sec, wday, yday;
	} cases[] = {
		{ 0, 1970, 1, 1, 0, 0, 0, 4, 0 },
		{ 951782400, 2000, 2, 29, 0, 0, 0, 2, 59 },	/* a leap day of a leap century */
		{ 1614834367, 2021, 3, 4, 5, 6, 7, 4, 62 },
		{ 4107542399LL, 2100, 2, 28, 23, 59, 59, 0, 58 }, /* 2100 is not a leap year */
		{ 4107542400LL, 2100, 3, 1, 0, 0, 0, 1, 59 },
		{ -1, 1969, 12, 31, 23, 59, 59, 3, 364 },
		{ 253402300799LL, 9999, 12, 31, 23, 59, 59, 5, 364 },
	};
	for (auto &c : cases) {
		struct rtc_time tm;

		rtc_time64_to_tm(c.secs, &tm);
		EXPECT_EQ(tm.tm_year + 1900, c.year) << c.secs;
		EXPECT_EQ(tm.tm_mon + 1, c.mon) << c.secs;
		EXPECT_EQ(tm.tm_mday, c.mday) << c.secs;
		EXPECT_EQ(tm.tm_hour, c.hour) << c.secs;
		EXPECT_EQ(tm.tm_min, c.min) << c.secs;
		EXPECT_EQ(tm.tm_sec, c.sec) << c.secs;
		EXPECT_EQ(tm.tm_wday, c.wday) << c.secs;
		EXPECT_EQ(tm.tm_yday, c.yday) << c.secs;
		EXPECT_EQ(rtc_tm_to_time64(&tm), c.secs);
	}
}

TEST(rtc, random_seconds_round_trip)
{
	std::mt19937_64 rng(2021);

	for (int i = 0; i < 100000; i++) {
		time64_t secs = (time64_t)(rng() % 253402300800ULL);
		struct rtc_time tm;

		rtc_time64_to_tm(secs, &tm);
		ASSERT_EQ(rtc_valid_tm(&tm), 0) << secs;
		ASSERT_EQ(rtc_tm_to_time64(&tm), secs);
	}
}

TEST(rtc, validity_check)
{
	struct rtc_time good = { 7, 6, 5, 4, 2, 121, 0, 0, 0 };
	EXPECT_EQ(rtc_valid_tm(&good), 0);

	struct {
		int field, value;
	} bad[] = {
		{ 0, 60 }, { 1, 60 }, { 2, 24 }, { 3, 0 }, { 3, 32 }, { 4, 12 }, { 4, -1 }, { 5, 69 }, { 5, 8100 },
	};
	for (auto &b : bad) {
		struct rtc_time tm = good;
		int *fields[] = { &tm.tm_sec, &tm.tm_min, &tm.tm_hour, &tm.tm_mday, &tm.tm_mon, &tm.tm_year };

		*fields[b.field] = b.value;
		EXPECT_EQ(rtc_valid_tm(&tm), -EINVAL) << "field " << b.field << " = " << b.value;
	}

	/* 29 February only in leap years. */
	struct rtc_time feb29 = { 0, 0, 0, 29, 1, 100, 0, 0, 0 };
	EXPECT_EQ(rtc_valid_tm(&feb29), 0);
	feb29.tm_year = 200;
	EXPECT_EQ(rtc_valid_tm(&feb29), -EINVAL);
	EXPECT_EQ(rtc_month_days(1, 2000), 29);
	EXPECT_EQ(rtc_month_days(1, 1900), 28);
}
