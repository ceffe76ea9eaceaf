/* Calendar time as real-time clocks report it. */
#ifndef _VATOK_RTC_H
#define _VATOK_RTC_H

#include <vatok/types.h>

struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;  /* 0..11 */
	int tm_year; /* years since 1900 */
	int tm_wday;
	int tm_yday;
	int tm_isdst;
};

/* Days in month (0..11) of year. */
int rtc_month_days(unsigned int month, unsigned int year);
/* Day of the year, 0-based. */
int rtc_year_days(unsigned int day, unsigned int month, unsigned int year);
/* Seconds since 1970-01-01 00:00:00 UTC and back; the weekday and year day are filled in. */
void rtc_time64_to_tm(time64_t time, struct rtc_time *tm);
time64_t rtc_tm_to_time64(const struct rtc_time *tm);
/* 0 when tm is a real date and time of a year from 1970 on, else -EINVAL. */
int rtc_valid_tm(const struct rtc_time *tm);

#endif
