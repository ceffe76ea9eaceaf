/* Time start-up of the architecture. */
#ifndef _ASM_X86_TIME_H
#define _ASM_X86_TIME_H

void hpet_time_init(void);
void time_init(void);
/* Set by time_init; start-up calls it once interrupts may be set up. */
extern void (*late_time_init)(void);
bool pit_timer_init(void);

#endif
