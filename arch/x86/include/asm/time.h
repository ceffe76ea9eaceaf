/* Time start-up and the CMOS clock of the PC platform. */
#ifndef _ASM_X86_TIME_H
#define _ASM_X86_TIME_H

#include <vatok/spinlock_types.h>
#include <vatok/time64.h>

/* Serialises every index/data access to the CMOS ports. */
extern spinlock_t rtc_lock;
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);

void mach_get_cmos_time(struct timespec64 *now);
int mach_set_cmos_time(const struct timespec64 *now);

void hpet_time_init(void);
void time_init(void);
/* Set by time_init; start-up calls it once interrupts may be set up. */
extern void (*late_time_init)(void);
bool pit_timer_init(void);

#endif /* _ASM_X86_TIME_H */
