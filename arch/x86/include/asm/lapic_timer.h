/*
 * The local APIC timer: its start-up entry points, and the arithmetic of
 * its calibration, kept free of hardware so that it can be checked on its
 * own.
 */
#ifndef _ASM_X86_LAPIC_TIMER_H
#define _ASM_X86_LAPIC_TIMER_H

#include <vatok/acpi_pmtmr.h>
#include <vatok/jiffies.h>
#include <vatok/types.h>

/* The timer counts the bus clock divided by 16 (divide register value 0x3). */
#define APIC_DIVISOR 16
/* The deadline device counts in units of 8 TSC cycles. */
#define TSC_DIVISOR 8
/* Calibration runs over HZ/10 ticks: 100 ms. */
#define LAPIC_CAL_LOOPS (HZ / 10)


/* The PM-timer's 22-bit-shift clock-source multiplier, rounded to nearest. */
#define LAPIC_PM_MULT 1171742219ULL
#define LAPIC_PM_SHIFT 22

/* Bus clocks per ns of the divided counter in 32.32 fixed point, for a period of one tick. */
static constexpr u32 lapic_timer_mult(u32 period, u32 shift)
{
	return (u32)((((u64)(period / APIC_DIVISOR)) << shift) / (1000000000ULL / HZ));
}

static constexpr u64 lapic_pm_ticks_to_ns(u64 pm_ticks)
{
	return (pm_ticks * LAPIC_PM_MULT) >> LAPIC_PM_SHIFT;
}

/* Whether a PM-timer delta over the calibration is 100 ms within 1 %; the edges are out. */
static constexpr bool lapic_cal_pm_window_ok(long deltapm)
{
	constexpr long expect = PMTMR_TICKS_PER_SEC / 10;
	constexpr long tolerance = PMTMR_TICKS_PER_SEC / 1000;

	return deltapm > expect - tolerance && deltapm < expect + tolerance;
}

/* Whether the timer's own run of LAPIC_CAL_LOOPS periods moved jiffies by about as much. */
static constexpr bool lapic_cal_jiffies_ok(unsigned long deltaj)
{
	return deltaj >= LAPIC_CAL_LOOPS - 2 && deltaj <= LAPIC_CAL_LOOPS + 2;
}

/* Fewer bus clocks per tick than microseconds per tick: too coarse to drive the tick. */
static constexpr bool lapic_timer_period_too_slow(u32 period)
{
	return period < 1000000 / HZ;
}

struct x86_cpu_id;

extern int disable_apic_timer;
extern int local_apic_timer_c2_ok;

void setup_boot_APIC_clock(void);
void setup_secondary_APIC_clock(void);
bool apic_needs_pit(void);
void lapic_update_tsc_freq(void);
bool apic_validate_deadline_timer(void);
const struct x86_cpu_id *lapic_deadline_erratum(void);

#endif /* _ASM_X86_LAPIC_TIMER_H */
