/* The kernel's random-number generator: what other code calls. */
#ifndef _VATOK_RANDOM_H
#define _VATOK_RANDOM_H

#include <vatok/types.h>

void get_random_bytes(void *buf, size_t len);
/* Sleeps until the generator is seeded: 0, or -ERESTARTSYS when a signal came first. */
int wait_for_random_bytes(void);
/* 32 random bits; never blocks. */
u32 get_random_u32(void);
/* A uniformly distributed number below ceil (ceil > 0). */
u32 __get_random_u32_below(u32 ceil);

static inline u32 get_random_u32_below(u32 ceil)
{
	return __get_random_u32_below(ceil);
}

#endif /* _VATOK_RANDOM_H */
