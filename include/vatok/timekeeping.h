/*
 * The kernel's clocks: monotonic, real (wall), boot, TAI and raw
 * monotonic time, kept by the timekeeper from the current clock source.
 */
#ifndef _VATOK_TIMEKEEPING_H
#define _VATOK_TIMEKEEPING_H

#include <vatok/ktime.h>

struct clocksource;
struct notifier_block;

enum tk_offsets {
	TK_OFFS_REAL = 0,
	TK_OFFS_BOOT = 1,
	TK_OFFS_TAI = 2,
	TK_OFFS_MAX = 3,
};

/* A device's timestamp in the cycles of a system clock source. */
struct system_counterval_t {
	u64 cycles;
	struct clocksource *cs;
};

struct ktime_timestamps {
	u64 mono;
	u64 boot;
	u64 real;
};

ktime_t ktime_get(void);
ktime_t ktime_get_with_offset(enum tk_offsets offs);
ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs);
ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs);
ktime_t ktime_get_raw(void);
u32 ktime_get_resolution_ns(void);
void ktime_get_ts64(struct timespec64 *ts);
void ktime_get_real_ts64(struct timespec64 *ts);
void ktime_get_raw_ts64(struct timespec64 *ts);
void ktime_get_coarse_real_ts64(struct timespec64 *ts);
void ktime_get_coarse_ts64(struct timespec64 *ts);
time64_t ktime_get_seconds(void);
time64_t ktime_get_real_seconds(void);
time64_t __ktime_get_real_seconds(void);
void getboottime64(struct timespec64 *ts);
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai);
bool timekeeping_valid_for_hres(void);
u64 timekeeping_max_deferment(void);
unsigned long random_get_entropy_fallback(void);
int pvclock_gtod_register_notifier(struct notifier_block *nb);
int pvclock_gtod_unregister_notifier(struct notifier_block *nb);

u64 ktime_get_mono_fast_ns(void);
u64 ktime_get_raw_fast_ns(void);
u64 ktime_get_real_fast_ns(void);
u64 ktime_get_boot_fast_ns(void);
u64 ktime_get_tai_fast_ns(void);
void ktime_get_fast_timestamps(struct ktime_timestamps *snap);

static inline ktime_t ktime_get_real(void)
{
	return ktime_get_with_offset(TK_OFFS_REAL);
}

static inline ktime_t ktime_get_boottime(void)
{
	return ktime_get_with_offset(TK_OFFS_BOOT);
}

static inline ktime_t ktime_get_clocktai(void)
{
	return ktime_get_with_offset(TK_OFFS_TAI);
}

static inline u64 ktime_get_ns(void)
{
	return (u64)ktime_get();
}

static inline u64 ktime_get_real_ns(void)
{
	return (u64)ktime_get_real();
}

static inline u64 ktime_get_boottime_ns(void)
{
	return (u64)ktime_get_boottime();
}

static inline u64 ktime_get_raw_ns(void)
{
	return (u64)ktime_get_raw();
}

void update_wall_time(void);
void do_timer(unsigned long ticks);
int timekeeping_notify(struct clocksource *clock);
void timekeeping_warp_clock(void);
void timekeeping_init(void);

extern int timekeeping_suspended;
extern int persistent_clock_is_local;

/* The platform's battery-backed clock; the architecture provides them. */
void read_persistent_clock64(struct timespec64 *ts);
int update_persistent_clock64(struct timespec64 now);

/* The frequency-steering interface the timekeeper folds through. */
void ntp_init(void);
void ntp_clear(void);
u64 ntp_tick_length(void);
ktime_t ntp_get_next_leap(void);
int second_overflow(time64_t secs);

#endif /* _VATOK_TIMEKEEPING_H */
