/*
 * The tick counter and its wrap-safe comparisons. jiffies advances HZ
 * times a second; it belongs to the timer core.
 */
#ifndef _VATOK_JIFFIES_H
#define _VATOK_JIFFIES_H

#include <vatok/seqlock.h>
#include <vatok/spinlock_types.h>
#include <vatok/time64.h>
#include <vatok/types.h>

#define HZ 250

/*
 * The counter starts five minutes before its 32-bit wrap, so that code
 * comparing jiffies without the wrap-safe helpers fails early.
 */
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

extern unsigned long volatile jiffies;
/* The same counter under its 64-bit name. */
extern u64 volatile jiffies_64 __asm__("jiffies");

/* Writers of jiffies and the next tick period hold the lock and the count. */
extern raw_spinlock_t jiffies_lock;
extern seqcount_t jiffies_seq;

static inline u64 get_jiffies_64(void)
{
	return jiffies_64;
}

/* True when a is later than b, counting across a wrap of the counter. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_after_jiffies(a) time_before(jiffies, a)

/* Clock ticks as user space counts them (times(2), /proc). */
#define USER_HZ 100
#define TICK_NSEC (NSEC_PER_SEC / HZ)
/* The largest tick distance a timeout may span: half the signed range, less one. */
#define MAX_JIFFY_OFFSET ((long)((~0UL >> 2) - 1))

static inline unsigned int jiffies_to_msecs(unsigned long j)
{
	return (unsigned int)((MSEC_PER_SEC / HZ) * j);
}

/* Rounds up; durations beyond the largest timeout saturate. */
static inline unsigned long msecs_to_jiffies(unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return (m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

/* A tick is 4 ms and a user tick 10 ms: scale through nanoseconds. */
static inline long jiffies_to_clock_t(unsigned long x)
{
	return (long)(((u64)x * TICK_NSEC) / (NSEC_PER_SEC / USER_HZ));
}

static inline unsigned long clock_t_to_jiffies(unsigned long x)
{
	if (x >= ~0UL / HZ * USER_HZ)
		return ~0UL;
	return (unsigned long)(((u64)x * HZ) / USER_HZ);
}

#endif /* _VATOK_JIFFIES_H */
