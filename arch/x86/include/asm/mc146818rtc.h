/* The PC's CMOS clock: raw register access and the platform's wall clock. */
#ifndef _ASM_X86_MC146818RTC_H
#define _ASM_X86_MC146818RTC_H

#include <vatok/spinlock_types.h>
#include <vatok/time64.h>

/* Serialises every index/data access to the CMOS ports. */
extern spinlock_t rtc_lock;
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);

void mach_get_cmos_time(struct timespec64 *now);
int mach_set_cmos_time(const struct timespec64 *now);

#endif /* _ASM_X86_MC146818RTC_H */
