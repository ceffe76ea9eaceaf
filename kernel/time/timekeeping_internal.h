/*
 * The timekeeper's records and the internal steps shared by the clock
 * core files (and exercised directly by the host tests).
 */
#ifndef _KERNEL_TIME_TIMEKEEPING_INTERNAL_H
#define _KERNEL_TIME_TIMEKEEPING_INTERNAL_H

#include <vatok/clocksource.h>
#include <vatok/seqlock.h>
#include <vatok/spinlock_types.h>
#include <vatok/timekeeping.h>

/* One NTP interval: one tick at 250 Hz. */
#define NTP_INTERVAL_LENGTH 4000000ULL
#define NTP_SCALE_SHIFT 32

/* Everything a reader needs to turn a counter value into one clock. */
struct tk_read_base {
	struct clocksource *clock;
	u64 mask;
	u64 cycle_last;
	u32 mult;
	u32 shift;
	u64 xtime_nsec;
	ktime_t base;
	u64 base_real;
};

struct timekeeper {
	struct tk_read_base tkr_mono;
	struct tk_read_base tkr_raw;
	u64 xtime_sec;
	unsigned long ktime_sec;
	struct timespec64 wall_to_monotonic;
	ktime_t offs_real;
	ktime_t offs_boot;
	ktime_t offs_tai;
	s32 tai_offset;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
	ktime_t next_leap_ktime;
	u64 raw_sec;
	struct timespec64 monotonic_to_boot;
	u64 cycle_interval;
	u64 xtime_interval;
	s64 xtime_remainder;
	u64 raw_interval;
	u64 ntp_tick;
	s64 ntp_error;
	u32 ntp_error_shift;
	u32 ntp_err_mult;
	u32 skip_second_overflow;
};

/* Two copies, so that a reader interrupting the writer always finds a whole one. */
struct tk_fast {
	seqcount_t seq;
	struct tk_read_base base[2];
};

enum timekeeping_adv_mode {
	TK_ADV_TICK = 0,
	TK_ADV_FREQ = 1,
};

#define TK_ACT_CLEAR_NTP 1U
#define TK_ACT_MIRROR 2U
#define TK_ACT_CLOCK_WAS_SET 4U

extern raw_spinlock_t timekeeper_lock;

void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock);
void timekeeping_forward_now(struct timekeeper *tk);
u64 logarithmic_accumulation(struct timekeeper *tk, u64 offset, u32 shift, unsigned int *clock_set);
unsigned int accumulate_nsecs_to_secs(struct timekeeper *tk);
void timekeeping_adjust(struct timekeeper *tk, s64 offset);
void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm);
void timekeeping_update(struct timekeeper *tk, unsigned int action);
bool timekeeping_advance(enum timekeeping_adv_mode mode);
/* Nanoseconds of the current second plus the delta since cycle_last. */
u64 timekeeping_cycles_to_ns(const struct tk_read_base *tkr, u64 cycles);

/* The live timekeeper, for the clock-setting code and tests. */
struct timekeeper *timekeeper_live(void);

/* Time since boot from the scheduler clock, before any clock source works. */
u64 sched_clock(void);
u64 sched_clock_cpu(int cpu);

/* The scheduler's load average, updated once per jiffy by the duty holder. */
void calc_global_load(void);

/* Clock-source core hooks used by the timekeeper. */
void change_clocksource(struct clocksource *clock);

#endif
