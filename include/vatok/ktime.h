/*
 * ktime_t: signed 64-bit nanoseconds. The largest value means "never";
 * additions that would pass it saturate there.
 */
#ifndef _VATOK_KTIME_H
#define _VATOK_KTIME_H

#include <vatok/time64.h>

#ifndef _VATOK_KTIME_T
#define _VATOK_KTIME_T
typedef s64 ktime_t;
#endif

#define KTIME_MAX ((s64)~((u64)1 << 63))

/* Seconds and nanoseconds; seconds past the largest ktime_t saturate to never. */
static inline ktime_t ktime_set(s64 secs, unsigned long nsecs)
{
	if (secs >= KTIME_SEC_MAX)
		return KTIME_MAX;
	return secs * NSEC_PER_SEC + (s64)nsecs;
}

#define ktime_add(a, b) ((ktime_t)((u64)(a) + (u64)(b)))
#define ktime_sub(a, b) ((ktime_t)((u64)(a) - (u64)(b)))
#define ktime_add_ns(kt, ns) ((ktime_t)((u64)(kt) + (u64)(ns)))
#define ktime_sub_ns(kt, ns) ((ktime_t)((u64)(kt) - (u64)(ns)))

static inline s64 ktime_to_ns(ktime_t kt)
{
	return kt;
}

static inline ktime_t ns_to_ktime(u64 ns)
{
	return (ktime_t)ns;
}

static inline ktime_t ms_to_ktime(u64 ms)
{
	return (ktime_t)(ms * NSEC_PER_MSEC);
}

static inline s64 ktime_to_us(ktime_t kt)
{
	return kt / NSEC_PER_USEC;
}

static inline s64 ktime_to_ms(ktime_t kt)
{
	return kt / NSEC_PER_MSEC;
}

static inline int ktime_compare(ktime_t a, ktime_t b)
{
	return a < b ? -1 : a > b ? 1 : 0;
}

static inline bool ktime_after(ktime_t a, ktime_t b)
{
	return a > b;
}

static inline bool ktime_before(ktime_t a, ktime_t b)
{
	return a < b;
}

static inline ktime_t timespec64_to_ktime(struct timespec64 ts)
{
	return ktime_set(ts.tv_sec, (unsigned long)ts.tv_nsec);
}

static inline struct timespec64 ktime_to_timespec64(ktime_t kt)
{
	return ns_to_timespec64(kt);
}

/* The sum, or never when it is negative or smaller than either operand. */
static inline ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs)
{
	ktime_t res = ktime_add(lhs, rhs);

	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}

#endif /* _VATOK_KTIME_H */
