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

static void tsc_resume(struct clocksource *cs)
{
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
}
