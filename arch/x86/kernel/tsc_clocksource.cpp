/*
 * The time-stamp counter as clock sources: "tsc-early", registered at
 * boot before the frequency is final, and "tsc", registered once it is
 * (directly when the processor reports it, or after a one-second
 * refinement against the HPET or the PM timer). Also the late
 * calibration when the early one failed, and the checks that keep an
 * unsynchronised or unstable counter out of timekeeping.
 */
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <vatok/clocksource.h>
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/timekeeping.h>
#include <vatok/workqueue.h>

#undef pr_fmt
#define pr_fmt(fmt) "tsc: " fmt

bool is_hpet_enabled(void);
void lapic_update_tsc_freq(void);
void clear_sched_clock_stable(void);
u64 sched_clock(void);
void sched_clock_tick_stable(void);

static u64 read_tsc(struct clocksource *cs)
{
	return rdtsc();
}

static int tsc_cs_enable(struct clocksource *cs)
{
	return 0;
}

bool tsc_verify_tsc_adjust(bool resume);

/* After system sleep the firmware may have written TSC_ADJUST: check it again. */
static void tsc_resume(struct clocksource *cs)
{
	(void)tsc_verify_tsc_adjust(true);
}

static void tsc_cs_mark_unstable(struct clocksource *cs)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	if (using_native_sched_clock())
		clear_sched_clock_stable();
	pr_info("Marking TSC unstable due to clocksource watchdog\n");
}

static void tsc_cs_tick_stable(struct clocksource *cs)
{
	if (tsc_unstable)
		return;
	if (using_native_sched_clock())
		sched_clock_tick_stable();
}

static struct clocksource clocksource_tsc_early = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.uncertainty_margin = 32 * NSEC_PER_MSEC,
	.name = "tsc-early",
	.rating = 299,
	.vdso_clock_mode = VDSO_CLOCKMODE_TSC,
	.flags = CS_FLAG_CONTINUOUS | CS_FLAG_MUST_VERIFY,
	.enable = tsc_cs_enable,
	.resume = tsc_resume,
	.mark_unstable = tsc_cs_mark_unstable,
	.tick_stable = tsc_cs_tick_stable,
};

static struct clocksource clocksource_tsc = {
	.read = read_tsc,
	.mask = CLOCKSOURCE_MASK(64),
	.name = "tsc",
	.rating = 300,
	.vdso_clock_mode = VDSO_CLOCKMODE_TSC,
	.flags = CS_FLAG_CONTINUOUS | CS_FLAG_MUST_VERIFY | CS_FLAG_HRES_VALID | CS_FLAG_VERIFY_PERCPU,
	.enable = tsc_cs_enable,
	.resume = tsc_resume,
	.mark_unstable = tsc_cs_mark_unstable,
	.tick_stable = tsc_cs_tick_stable,
};

/*
 * The always-running timer (ART) that some devices timestamp with: its
 * ratio to the TSC from CPUID 0x15 and the TSC_ADJUST offset at boot.
 */
#define ART_CPUID_LEAF 0x15
#define ART_MIN_DENOMINATOR 1

static u32 art_to_tsc_numerator;
static u32 art_to_tsc_denominator;
static u64 art_to_tsc_offset;
struct clocksource *art_related_clocksource;

static void __init detect_art(void)
{
	u32 unused;

	if (boot_cpu_data.cpuid_level < ART_CPUID_LEAF)
		return;
	/* Under a hypervisor the ART is not the host's; without a non-stop, adjustable TSC it drifts away. */
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR) || !boot_cpu_has(X86_FEATURE_NONSTOP_TSC) ||
	    !boot_cpu_has(X86_FEATURE_TSC_ADJUST))
		return;

	cpuid(ART_CPUID_LEAF, &art_to_tsc_denominator, &art_to_tsc_numerator, &unused, &unused);
	if (art_to_tsc_denominator < ART_MIN_DENOMINATOR)
		return;

	rdmsrl(MSR_IA32_TSC_ADJUST, art_to_tsc_offset);
	setup_force_cpu_cap(X86_FEATURE_ART);
}

/* ART cycles to TSC cycles; the quotient first, so that the product cannot overflow. */
struct system_counterval_t convert_art_to_tsc(u64 art)
{
	u64 tmp, res, rem;

	rem = art % art_to_tsc_denominator;
	res = art / art_to_tsc_denominator * art_to_tsc_numerator;
	tmp = rem * art_to_tsc_numerator;
	res += tmp / art_to_tsc_denominator + art_to_tsc_offset;
	return (struct system_counterval_t){ .cycles = res, .cs = art_related_clocksource };
}

/* Nanoseconds of ART time to TSC cycles at the TSC's rate. */
struct system_counterval_t convert_art_ns_to_tsc(u64 art_ns)
{
	u64 tmp, res, rem;

	rem = art_ns % NSEC_PER_MSEC;
	res = art_ns / NSEC_PER_MSEC * tsc_khz;
	tmp = rem * tsc_khz;
	res += tmp / NSEC_PER_MSEC;
	return (struct system_counterval_t){ .cycles = res, .cs = art_related_clocksource };
}

/* For tests: the ratio and offset that the conversions use. */
void art_set_conversion(u32 numerator, u32 denominator, u64 offset)
{
	art_to_tsc_numerator = numerator;
	art_to_tsc_denominator = denominator;
	art_to_tsc_offset = offset;
}

/* Called when the counter was found unstable: neither source may be trusted. */
void tsc_mark_clocksources_unstable(void)
{
	clocksource_mark_unstable(&clocksource_tsc_early);
	clocksource_mark_unstable(&clocksource_tsc);
}

static void tsc_disable_clocksource_watchdog(void)
{
	clocksource_tsc_early.flags &= ~CS_FLAG_MUST_VERIFY;
	clocksource_tsc.flags &= ~CS_FLAG_MUST_VERIFY;
}

int unsynchronized_tsc(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || tsc_unstable)
		return 1;
	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC))
		return 0;
	if (tsc_clocksource_reliable)
		return 0;
	/* Other vendors' counters drift apart across packages. */
	if (boot_cpu_data.x86_vendor != X86_VENDOR_RIZAZ && num_possible_cpus() > 1)
		return 1;
	return 0;
}

static void tsc_refine_calibration_work(struct work_struct *work);
static struct delayed_work tsc_irqwork;

static void tsc_refine_calibration_work(struct work_struct *work)
{
	static u64 tsc_start = ~0ULL, ref_start;
	static bool hpet;
	u64 tsc_stop, ref_stop, delta;
	unsigned long freq;

	if (tsc_unstable)
		goto unreg;

	/* First run, or a restart: take the start readings and measure for a second. */
	if (tsc_start == ~0ULL) {
restart:
		hpet = is_hpet_enabled();
		tsc_start = tsc_read_refs(&ref_start, hpet);
		schedule_delayed_work(&tsc_irqwork, HZ);
		return;
	}

	tsc_stop = tsc_read_refs(&ref_stop, hpet);

	/* No reference counter at all: keep the boot value. */
	if (ref_start == ref_stop)
		goto out;
	if (tsc_stop == ~0ULL) {
		tsc_start = ~0ULL;
		goto restart;
	}

	delta = tsc_stop - tsc_start;
	if (hpet)
		freq = calc_hpet_ref(delta, ref_start, ref_stop);
	else
		freq = calc_pmtimer_ref(delta, ref_start, ref_stop);

	/* A refinement farther than 1% from the boot value is not believed. */
	if (freq != ~0UL && (unsigned long)abs((long)tsc_khz - (long)freq) <= tsc_khz / 100) {
		unsigned int cpu;

		tsc_khz = (unsigned int)freq;
		pr_info("Refined TSC clocksource calibration: %lu.%03lu MHz\n", (unsigned long)tsc_khz / 1000,
			(unsigned long)tsc_khz % 1000);
		lapic_update_tsc_freq();
		for_each_possible_cpu(cpu)
			set_cyc2ns_scale(tsc_khz, (int)cpu, tsc_stop);
	}

out:
	if (tsc_unstable)
		goto unreg;
	if (boot_cpu_has(X86_FEATURE_ART))
		art_related_clocksource = &clocksource_tsc;
	clocksource_register_khz(&clocksource_tsc, tsc_khz);
unreg:
	clocksource_unregister(&clocksource_tsc_early);
}

static int __init init_tsc_clocksource(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || !tsc_khz)
		return 0;

	if (tsc_unstable) {
		clocksource_unregister(&clocksource_tsc_early);
		return 0;
	}

	if (boot_cpu_has(X86_FEATURE_NONSTOP_TSC_S3))
		clocksource_tsc.flags |= CS_FLAG_SUSPEND_NONSTOP;

	/* A frequency the processor reported needs no refinement. */
	if (boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ)) {
		if (boot_cpu_has(X86_FEATURE_ART))
			art_related_clocksource = &clocksource_tsc;
		clocksource_register_khz(&clocksource_tsc, tsc_khz);
		clocksource_unregister(&clocksource_tsc_early);
		return 0;
	}

	INIT_DELAYED_WORK(&tsc_irqwork, tsc_refine_calibration_work);
	schedule_delayed_work(&tsc_irqwork, 0);
	return 0;
}
device_initcall(init_tsc_clocksource);

/* Resume: continue the scheduler clock from the value saved at suspend, on every CPU. */
void tsc_restore_sched_clock_state(void)
{
	unsigned long long offset;
	unsigned long flags;
	unsigned int cpu;

	local_irq_save(flags);
	cyc2ns_set_offset(smp_processor_id(), 0);
	offset = tsc_saved_sched_clock() - sched_clock();
	for_each_possible_cpu(cpu)
		cyc2ns_set_offset((int)cpu, offset);
	local_irq_restore(flags);
}

void __init tsc_init(void)
{
	unsigned int cpu;

	x86_platform.calibrate_cpu = native_calibrate_cpu;

	if (!boot_cpu_has(X86_FEATURE_TSC)) {
		setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
		return;
	}

	if (!tsc_khz) {
		/* The early calibration failed: try again now that more timers exist. */
		if (!determine_cpu_tsc_frequencies(false)) {
			mark_tsc_unstable("could not calculate TSC khz");
			setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
			return;
		}
		tsc_enable_sched_clock();
	}

	for_each_possible_cpu(cpu)
		cyc2ns_copy_to((int)cpu);

	lpj_fine = (unsigned long)tsc_khz * 1000 / HZ;

	if (boot_cpu_has(X86_FEATURE_TSC_RELIABLE))
		tsc_clocksource_reliable = 1;

	/* A counter that cannot drift needs no watchdog. */
	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC) && boot_cpu_has(X86_FEATURE_NONSTOP_TSC) &&
	    boot_cpu_has(X86_FEATURE_TSC_ADJUST))
		tsc_disable_clocksource_watchdog();

	if (unsynchronized_tsc()) {
		mark_tsc_unstable("TSCs unsynchronized");
		return;
	}

	if (tsc_clocksource_reliable || no_tsc_watchdog)
		tsc_disable_clocksource_watchdog();

	clocksource_register_khz(&clocksource_tsc_early, tsc_khz);
	detect_art();
}
