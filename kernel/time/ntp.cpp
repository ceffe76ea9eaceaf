/*
 * The frequency-steering state the timekeeper folds through. No time
 * daemon can adjust the clock yet, so it holds the nominal tick length
 * (one 4 ms tick on the 2^32 scale) and never announces a leap second.
 */
#include <vatok/timekeeping.h>

#include "timekeeping_internal.h"

static u64 tick_length;

static void ntp_update_frequency(void)
{
	tick_length = NTP_INTERVAL_LENGTH << NTP_SCALE_SHIFT;
}

void ntp_clear(void)
{
	ntp_update_frequency();
}

void ntp_init(void)
{
	ntp_clear();
}

u64 ntp_tick_length(void)
{
	if (!tick_length)
		ntp_update_frequency();
	return tick_length;
}

ktime_t ntp_get_next_leap(void)
{
	return KTIME_MAX;
}

int second_overflow(time64_t secs)
{
	return 0;
}
