/*
 * The architecture's busy waits: a loop of a given number of units of the
 * current delay routine, microsecond and nanosecond waits scaled through
 * loops_per_jiffy, and the counter read the delay calibration can use
 * (0 on success).
 */
#ifndef _ASM_X86_DELAY_H
#define _ASM_X86_DELAY_H

void __delay(unsigned long loops);
/* Microseconds scaled by 2^32 / 10^6. */
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
int read_current_timer(unsigned long *timer_val);

/* Boot-time choice of the delay routine. */
void use_tsc_delay(void);
void use_tpause_delay(void);
void use_mwaitx_delay(void);

#define udelay(n) __udelay(n)
#define ndelay(n) __ndelay(n)

/* Longer waits in 1 ms steps, each well inside one call's range. */
static inline void mdelay(unsigned long msecs)
{
	while (msecs--)
		__const_udelay(1000UL * 0x10c7);
}

#endif
