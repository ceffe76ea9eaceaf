/*
 * Kernel time values: nanosecond constants and struct timespec64, whose
 * nanoseconds are kept normalised to 0..999,999,999.
 */
#ifndef _VATOK_TIME64_H
#define _VATOK_TIME64_H

#include <vatok/math64.h>
#include <vatok/types.h>

#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L

/* The largest whole second a ktime_t can hold. */
#define KTIME_SEC_MAX (__INT64_MAX__ / NSEC_PER_SEC)
#define TIME64_MAX ((s64)~((u64)1 << 63))
/* The latest wall time that may be set: KTIME_SEC_MAX less 30 years of 365 days. */
#define TIME_SETTOD_SEC_MAX (KTIME_SEC_MAX - 30LL * 365 * 24 * 3600)

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

/* Normalises nsec into 0..999,999,999, moving whole seconds into sec. */
static inline void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = (long)nsec;
}

static inline struct timespec64 timespec64_add(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;

	set_normalized_timespec64(&r, a.tv_sec + b.tv_sec, (s64)a.tv_nsec + b.tv_nsec);
	return r;
}

static inline struct timespec64 timespec64_sub(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;

	set_normalized_timespec64(&r, a.tv_sec - b.tv_sec, (s64)a.tv_nsec - b.tv_nsec);
	return r;
}

static inline int timespec64_compare(const struct timespec64 *a, const struct timespec64 *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec ? -1 : 1;
	if (a->tv_nsec != b->tv_nsec)
		return a->tv_nsec < b->tv_nsec ? -1 : 1;
	return 0;
}

static inline bool timespec64_valid(const struct timespec64 *ts)
{
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < NSEC_PER_SEC;
}

/* A wall time that timekeeping accepts as a setting. */
static inline bool timespec64_valid_settod(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec <= TIME_SETTOD_SEC_MAX;
}

/* Nanoseconds, saturating at the largest ktime_t for seconds beyond it. */
static inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return __INT64_MAX__;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return -__INT64_MAX__ - 1;
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}

static inline struct timespec64 ns_to_timespec64(s64 nsec)
{
	struct timespec64 ts;
	s64 sec = nsec / NSEC_PER_SEC;
	s64 rem = nsec % NSEC_PER_SEC;

	if (rem < 0) {
		rem += NSEC_PER_SEC;
		sec--;
	}
	ts.tv_sec = sec;
	ts.tv_nsec = (long)rem;
	return ts;
}

#endif /* _VATOK_TIME64_H */
