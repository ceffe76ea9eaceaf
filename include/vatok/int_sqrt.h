/* Integer square root. */
#ifndef _VATOK_INT_SQRT_H
#define _VATOK_INT_SQRT_H

/* floor(sqrt(x)). */
unsigned long int_sqrt(unsigned long x);

#endif
