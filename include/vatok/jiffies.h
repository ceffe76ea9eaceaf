/*
 * The tick counter and its wrap-safe comparisons. jiffies advances HZ
 * times a second; it belongs to the timer core.
 */
#ifndef _VATOK_JIFFIES_H
#define _VATOK_JIFFIES_H

#include <vatok/types.h>

#define HZ 250

extern unsigned long volatile jiffies;

/* True when a is later than b, counting across a wrap of the counter. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_is_before_jiffies(a) time_after(jiffies, a)

#endif /* _VATOK_JIFFIES_H */
