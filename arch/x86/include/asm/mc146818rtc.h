/* The PC's CMOS clock: raw register access and the platform's wall clock. */
#ifndef _ASM_X86_MC146818RTC_H
#define _ASM_X86_MC146818RTC_H

#include <vatok/spinlock_types.h>
#include <vatok/time64.h>

/* Register B's interrupt enables and register C's flags (the same bits). */
#define RTC_UIE 0x10
#define RTC_AIE 0x20
#define RTC_PIE 0x40
#define RTC_UF 0x10
#define RTC_AF 0x20
#define RTC_PF 0x40
#define RTC_IRQF 0x80

/* Serialises every index/data access to the CMOS ports. */
extern spinlock_t rtc_lock;
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);

struct rtc_time;
/* The chip's date and time once a stable reading came within timeout_ms; else -EIO. */
int mc146818_get_time(struct rtc_time *time, int timeout_ms);

void mach_get_cmos_time(struct timespec64 *now);
int mach_set_cmos_time(const struct timespec64 *now);

#endif /* _ASM_X86_MC146818RTC_H */
