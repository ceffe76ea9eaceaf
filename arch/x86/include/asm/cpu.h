/* Small processor helpers: signature decoding and friends. */
#ifndef _ASM_X86_CPU_H
#define _ASM_X86_CPU_H

#include <vatok/types.h>

/* Family, model and stepping of a processor signature (CPUID 1 EAX). */
unsigned int x86_family(unsigned int sig);
unsigned int x86_model(unsigned int sig);
unsigned int x86_stepping(unsigned int sig);

/* Decimal digits of val, with one more for a minus sign. */
int num_digits(int val);

/* A boot-time random value for address-space randomisation; purpose names it in the log. */
unsigned long kaslr_get_random_long(const char *purpose);

#endif
