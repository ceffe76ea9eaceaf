/* Greatest common divisor. */
#ifndef _VATOK_GCD_H
#define _VATOK_GCD_H

unsigned long gcd(unsigned long a, unsigned long b) __attribute__((const));

#endif
