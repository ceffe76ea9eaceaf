/* Small integer helpers that need no 64-bit division tricks. */
#ifndef _VATOK_MATH_H
#define _VATOK_MATH_H

#include <vatok/types.h>

/* base^exp by squaring; wraps on overflow; exp 0 gives 1. */
u64 int_pow(u64 base, unsigned int exp);

#endif
