/*
 * The architecture's busy-wait primitives that delay-loop calibration
 * measures: a loop of a given number of iterations, and a free-running
 * counter read (0 on success).
 */
#ifndef _ASM_X86_DELAY_H
#define _ASM_X86_DELAY_H

void __delay(unsigned long loops);
int read_current_timer(unsigned long *timer_val);

#endif
