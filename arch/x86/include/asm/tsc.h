/*
 * The time-stamp counter as start-up reads it before the clock core
 * exists: the raw counter, the reading taken at the 64-bit entry, and
 * nanoseconds since then at a rate measured once against the PIT.
 */
#ifndef _ASM_X86_TSC_H
#define _ASM_X86_TSC_H

#include <vatok/compiler.h>
#include <vatok/types.h>

static __always_inline u64 rdtsc(void)
{
	u32 lo, hi;

	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}

/* The counter at the first instruction of the 64-bit entry (0 if not taken). */
/* The counter read in order with the surrounding instructions (not moved before earlier loads). */
u64 rdtsc_ordered(void);

extern "C" u64 boot_tsc_entry;

/* Readings at the banner and at the end of the initcall levels. */
extern u64 boot_tsc_banner, boot_tsc_initcalls_done;

/* Counter ticks per millisecond, measured on first use; 0 when it cannot be. */
unsigned long boot_tsc_khz(void);
/* A fresh 10 ms measurement against the PIT, 0 when the PIT does not answer. */
unsigned long pit_measure_tsc_khz(void);

/* Nanoseconds of counter time since the 64-bit entry. */
u64 tsc_boot_ns(void);
u64 tsc_cycles_to_ns(u64 cycles);

/* Counter and processor frequencies in kHz; 0 until determined. */
extern unsigned int tsc_khz;
extern unsigned int cpu_khz;
/* The "notsc" option: the TSC is not to be trusted as a clock. */
int notsc_setup(char *str);
/* Local APIC timer ticks per jiffy, when the bus or crystal frequency is known. */
extern u32 lapic_timer_period;
extern int tsc_unstable;
extern int tsc_clocksource_reliable;
extern int no_tsc_watchdog;

unsigned long native_calibrate_tsc(void);
unsigned long native_calibrate_cpu_early(void);
unsigned long native_calibrate_cpu(void);
unsigned long cpu_khz_from_msr(void);
bool determine_cpu_tsc_frequencies(bool early);
/* The TSC and a reference counter (HPET or PM timer) read together; ~0 when disturbed. */
u64 tsc_read_refs(u64 *p, bool hpet);
/* TSC kHz from a TSC delta over two reference readings; ~0 without a usable reference. */
unsigned long calc_hpet_ref(u64 deltatsc, u64 hpet1, u64 hpet2);
unsigned long calc_pmtimer_ref(u64 deltatsc, u64 pm1, u64 pm2);
void recalibrate_cpu_khz(void);
void tsc_early_init(void);
void tsc_init(void);
void tsc_enable_sched_clock(void);
void cyc2ns_copy_to(int cpu);
void cyc2ns_set_offset(int cpu, u64 offset);
u64 tsc_saved_sched_clock(void);
void set_cyc2ns_scale(unsigned long khz, int cpu, unsigned long long tsc_now);

u64 native_sched_clock(void);
u64 native_sched_clock_from_tsc(u64 tsc);
bool using_native_sched_clock(void);
int check_tsc_unstable(void);
void mark_tsc_unstable(const char *reason);
int unsynchronized_tsc(void);
void tsc_save_sched_clock_state(void);
void tsc_restore_sched_clock_state(void);

/* Records this processor's TSC_ADJUST; true when it was brought to a package sibling's value. */
bool tsc_store_and_check_tsc_adjust(bool bootcpu);

struct system_counterval_t;
/* Always-running-timer timestamps in TSC cycles, against the clock source they relate to. */
struct system_counterval_t convert_art_to_tsc(u64 art);
struct system_counterval_t convert_art_ns_to_tsc(u64 art_ns);
void art_set_conversion(u32 numerator, u32 denominator, u64 offset);

#endif
