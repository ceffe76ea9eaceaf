/* Least common multiple. */
#ifndef _VATOK_LCM_H
#define _VATOK_LCM_H

unsigned long lcm(unsigned long a, unsigned long b) __attribute__((const));
unsigned long lcm_not_zero(unsigned long a, unsigned long b) __attribute__((const));

#endif
