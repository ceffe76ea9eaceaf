/*
 * The PC's battery-backed CMOS clock (an MC146818 at ports 0x70/0x71):
 * raw register access, and the platform's wall-clock read and write that
 * timekeeping uses at boot and when the time is synchronised.
 *
 * Every index/data port pair is accessed under rtc_lock with interrupts
 * off, so that the index written to port 0x70 cannot change before the
 * data port is used.
 */
#include <asm/io.h>
#include <asm/mc146818rtc.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <vatok/bcd.h>
#include <vatok/errno.h>
#include <vatok/printk.h>
#include <vatok/rtc.h>
#include <vatok/spinlock.h>
#include <vatok/time64.h>
#include <vatok/timekeeping.h>

#define RTC_PORT_INDEX 0x70
#define RTC_PORT_DATA 0x71

#define RTC_SECONDS 0
#define RTC_MINUTES 2
#define RTC_HOURS 4
#define RTC_DAY_OF_MONTH 7
#define RTC_MONTH 8
#define RTC_YEAR 9
#define RTC_REG_A 10
#define RTC_REG_B 11

#define RTC_UIP 0x80	   /* register A: an update is in progress */
#define RTC_SET 0x80	   /* register B: updates stopped while setting */
#define RTC_DM_BINARY 0x04 /* register B: binary, not BCD */
#define RTC_24H 0x02	   /* register B: 24-hour mode */

DEFINE_SPINLOCK(rtc_lock);

/* The caller holds rtc_lock with interrupts off. */
unsigned char rtc_cmos_read(unsigned char addr)
{
	outb(addr, RTC_PORT_INDEX);
	return inb(RTC_PORT_DATA);
}

void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	outb(addr, RTC_PORT_INDEX);
	outb(val, RTC_PORT_DATA);
}

static inline unsigned int bcd2bin(unsigned char val)
{
	return _bcd2bin(val);
}

static inline unsigned char bin2bcd(unsigned int val)
{
	return _bin2bcd(val);
}

/* True while the chip is updating its registers (they may be inconsistent). */
static bool mc146818_update_in_progress(void)
{
	unsigned long flags;
	unsigned char a;

	spin_lock_irqsave(&rtc_lock, flags);
	a = rtc_cmos_read(RTC_REG_A);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return a & RTC_UIP;
}

/*
 * Read the date and time: wait (at most timeout_ms) until no update is in
 * progress, read every register, and retry when an update started or the
 * seconds moved meanwhile. 0, or -EIO when no stable reading came in time.
 */
int mc146818_get_time(struct rtc_time *time, int timeout_ms)
{
	u64 deadline = tsc_khz ? rdtsc() + (u64)tsc_khz * (u64)timeout_ms : 0;
	unsigned long tries = 0, max_tries = (unsigned long)timeout_ms * 1000;
	unsigned char ctrl, seconds;
	unsigned long flags;

	for (;;) {
		if (deadline ? rdtsc() > deadline : ++tries > max_tries)
			return -EIO;
		if (mc146818_update_in_progress())
			continue;

		spin_lock_irqsave(&rtc_lock, flags);
		seconds = rtc_cmos_read(RTC_SECONDS);
		time->tm_sec = seconds;
		time->tm_min = rtc_cmos_read(RTC_MINUTES);
		time->tm_hour = rtc_cmos_read(RTC_HOURS);
		time->tm_mday = rtc_cmos_read(RTC_DAY_OF_MONTH);
		time->tm_mon = rtc_cmos_read(RTC_MONTH);
		time->tm_year = rtc_cmos_read(RTC_YEAR);
		ctrl = rtc_cmos_read(RTC_REG_B);
		bool stable = !(rtc_cmos_read(RTC_REG_A) & RTC_UIP) && rtc_cmos_read(RTC_SECONDS) == seconds;
		spin_unlock_irqrestore(&rtc_lock, flags);
		if (stable)
			break;
	}

	bool pm = false;
	if (!(ctrl & RTC_24H)) {
		pm = time->tm_hour & 0x80;
		time->tm_hour &= 0x7f;
	}
	if (!(ctrl & RTC_DM_BINARY)) {
		time->tm_sec = (int)bcd2bin((unsigned char)time->tm_sec);
		time->tm_min = (int)bcd2bin((unsigned char)time->tm_min);
		time->tm_hour = (int)bcd2bin((unsigned char)time->tm_hour);
		time->tm_mday = (int)bcd2bin((unsigned char)time->tm_mday);
		time->tm_mon = (int)bcd2bin((unsigned char)time->tm_mon);
		time->tm_year = (int)bcd2bin((unsigned char)time->tm_year);
	}
	if (!(ctrl & RTC_24H)) {
		/* 12-hour mode: 12 AM is 0, 12 PM is 12. */
		time->tm_hour %= 12;
		if (pm)
			time->tm_hour += 12;
	}

	/* Two-digit years: 70..99 are the 1900s, 00..69 the 2000s. */
	if (time->tm_year <= 69)
		time->tm_year += 100;
	time->tm_mon--;
	return 0;
}

static int mc146818_set_time(const struct rtc_time *time)
{
	unsigned int sec = (unsigned int)time->tm_sec, min = (unsigned int)time->tm_min;
	unsigned int hrs = (unsigned int)time->tm_hour, day = (unsigned int)time->tm_mday;
	unsigned int mon = (unsigned int)time->tm_mon + 1, yrs = (unsigned int)time->tm_year % 100;
	unsigned char save_control;
	unsigned long flags;

	/* The chip holds two-digit years from 1970 to 2069 only. */
	if (time->tm_year < 70 || time->tm_year > 169)
		return -EINVAL;

	spin_lock_irqsave(&rtc_lock, flags);
	save_control = rtc_cmos_read(RTC_REG_B);
	if (!(save_control & RTC_DM_BINARY)) {
		sec = bin2bcd(sec);
		min = bin2bcd(min);
		hrs = bin2bcd(hrs);
		day = bin2bcd(day);
		mon = bin2bcd(mon);
		yrs = bin2bcd(yrs);
	}
	if (!(save_control & RTC_24H) && (hrs & 0x7f) >= 12)
		hrs = ((save_control & RTC_DM_BINARY) ? hrs - 12 : bin2bcd(bcd2bin((unsigned char)hrs) - 12)) | 0x80;

	/* Stop updates while the registers are written. */
	rtc_cmos_write(save_control | RTC_SET, RTC_REG_B);
	rtc_cmos_write((unsigned char)yrs, RTC_YEAR);
	rtc_cmos_write((unsigned char)mon, RTC_MONTH);
	rtc_cmos_write((unsigned char)day, RTC_DAY_OF_MONTH);
	rtc_cmos_write((unsigned char)hrs, RTC_HOURS);
	rtc_cmos_write((unsigned char)min, RTC_MINUTES);
	rtc_cmos_write((unsigned char)sec, RTC_SECONDS);
	rtc_cmos_write(save_control, RTC_REG_B);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return 0;
}

void mach_get_cmos_time(struct timespec64 *now)
{
	struct rtc_time tm = {};

	if (mc146818_get_time(&tm, 1000)) {
		pr_err("Unable to read current time from RTC\n");
		now->tv_sec = now->tv_nsec = 0;
		return;
	}
	now->tv_sec = rtc_tm_to_time64(&tm);
	now->tv_nsec = 0;
}

int mach_set_cmos_time(const struct timespec64 *now)
{
	unsigned long long nowtime = (unsigned long long)now->tv_sec;
	struct rtc_time tm;
	int retval;

	rtc_time64_to_tm((time64_t)nowtime, &tm);
	if (rtc_valid_tm(&tm)) {
		pr_err("%s: Invalid RTC value: write of %llx to RTC failed\n", __func__, nowtime);
		return -EINVAL;
	}

	retval = mc146818_set_time(&tm);
	if (retval)
		pr_err("%s: RTC write failed with error %d\n", __func__, retval);
	return retval;
}

void read_persistent_clock64(struct timespec64 *ts)
{
	if (!x86_platform.get_wallclock)
		x86_platform.get_wallclock = mach_get_cmos_time;
	x86_platform.get_wallclock(ts);
}

int update_persistent_clock64(struct timespec64 now)
{
	if (!x86_platform.set_wallclock)
		x86_platform.set_wallclock = mach_set_cmos_time;
	return x86_platform.set_wallclock(&now);
}
