/*
 * Clock sources: free-running counters that drivers describe and register
 * here; the best one drives timekeeping. nanoseconds = (cycles * mult) >> shift.
 */
#ifndef _VATOK_CLOCKSOURCE_H
#define _VATOK_CLOCKSOURCE_H

#include <vatok/list.h>
#include <vatok/types.h>

struct module;

enum clocksource_ids {
	CSID_GENERIC = 0,
	CSID_ARM_ARCH_COUNTER = 1,
	CSID_MAX = 2,
};

enum vdso_clock_mode {
	VDSO_CLOCKMODE_NONE = 0,
	VDSO_CLOCKMODE_TSC = 1,
	VDSO_CLOCKMODE_PVCLOCK = 2,
	VDSO_CLOCKMODE_HVCLOCK = 3,
	VDSO_CLOCKMODE_MAX = 4,
	VDSO_CLOCKMODE_TIMENS = 0x7fffffff,
};

#define CS_FLAG_CONTINUOUS 0x01UL
#define CS_FLAG_MUST_VERIFY 0x02UL
#define CS_FLAG_WATCHDOG 0x10UL
#define CS_FLAG_HRES_VALID 0x20UL
#define CS_FLAG_UNSTABLE 0x40UL
#define CS_FLAG_SUSPEND_NONSTOP 0x80UL
#define CS_FLAG_RESELECT 0x100UL
#define CS_FLAG_VERIFY_PERCPU 0x200UL

struct clocksource {
	u64 (*read)(struct clocksource *cs);
	u64 mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	u32 maxadj;
	u32 uncertainty_margin;
	u64 max_cycles;
	const char *name;
	struct list_head list;
	int rating;
	enum clocksource_ids id;
	enum vdso_clock_mode vdso_clock_mode;
	unsigned long flags;
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	void (*suspend)(struct clocksource *cs);
	void (*resume)(struct clocksource *cs);
	void (*mark_unstable)(struct clocksource *cs);
	void (*tick_stable)(struct clocksource *cs);
	struct list_head wd_list;
	u64 cs_last;
	u64 wd_last;
	struct module *owner;
};

#define CLOCKSOURCE_MASK(bits) ((u64)((bits) < 64 ? ((1ULL << ((bits) & 63)) - 1) : ~0ULL))

/* Nanoseconds of cycles at (mult, shift); the product wraps at 64 bits. */
static inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return (s64)((cycles * mult) >> shift);
}

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc);

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq);

static inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}

static inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}

static inline void __clocksource_update_freq_khz(struct clocksource *cs, u32 khz)
{
	__clocksource_update_freq_scale(cs, 1000, khz);
}

int clocksource_unregister(struct clocksource *cs);
void clocksource_change_rating(struct clocksource *cs, int rating);
void clocksource_mark_unstable(struct clocksource *cs);
void clocksource_touch_watchdog(void);
void clocksource_suspend(void);
void clocksource_resume(void);
void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles);
u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 now);
int register_refined_jiffies(long cycles_per_second);
struct clocksource *clocksource_default_clock(void);

/* Architecture hook run before a source is registered. */
void clocksource_arch_init(struct clocksource *cs);

/* Counter delta since last, modulo mask; a small step backwards reads as 0. */
static inline u64 clocksource_delta(u64 now, u64 last, u64 mask)
{
	u64 ret = (now - last) & mask;

	return (ret & ~(mask >> 1)) ? 0 : ret;
}

#endif /* _VATOK_CLOCKSOURCE_H */
