/*
 * The local APIC timer: the calibration's acceptance windows at their
 * edges, the microcode table that rules out a broken deadline timer, and,
 * where the boot calibration trusted the timer, that its interrupts now
 * drive this CPU's tick.
 */
#include <asm/cpu_device_id.h>
#include <asm/hardirq.h>
#include <asm/lapic_timer.h>
#include <asm/processor.h>
#include <vatok/clockchips.h>
#include <vatok/jiffies.h>
#include <vatok/ktest.h>
#include <vatok/string.h>
#include <vatok/tick.h>

static void calibration_windows_reject_their_edges(struct ktest *test)
{
	static const struct {
		long deltapm;
		bool ok;
	} pm[] = {
		{ 0, false }, { 354375, false }, { 354376, true }, { 357954, true }, { 361532, true }, { 361533, false },
	};
	static const struct {
		unsigned long deltaj;
		bool ok;
	} jif[] = {
		{ 0, false }, { 22, false }, { 23, true }, { 25, true }, { 27, true }, { 28, false }, { ~0UL, false },
	};

	for (const auto &c : pm)
		KTEST_EXPECT_EQ(test, lapic_cal_pm_window_ok(c.deltapm), c.ok);
	for (const auto &c : jif)
		KTEST_EXPECT_EQ(test, lapic_cal_jiffies_ok(c.deltaj), c.ok);

	KTEST_EXPECT_TRUE(test, lapic_timer_period_too_slow(0));
	KTEST_EXPECT_TRUE(test, lapic_timer_period_too_slow(3999));
	KTEST_EXPECT_FALSE(test, lapic_timer_period_too_slow(4000));

	/* A 1 GHz bus: 62.5 divided clocks per microsecond, 1/16 per ns in 32.32. */
	KTEST_EXPECT_EQ(test, lapic_timer_mult(4000000, 32), 1u << 28);
	/* 100 ms of PM timer is 100 ms within the multiplier's rounding. */
	KTEST_EXPECT_EQ(test, lapic_pm_ticks_to_ns(PMTMR_TICKS_PER_SEC / 10) / 1000000, 99u);
	KTEST_EXPECT_EQ(test, lapic_pm_ticks_to_ns(PMTMR_TICKS_PER_SEC) / 1000000, 1000u);
}

/* The rows of the deadline erratum table, looked up as the boot CPU would see them. */
static void deadline_erratum_rows_by_model_and_stepping(struct ktest *test)
{
	static const struct {
		u8 vendor, family, model, stepping;
		bool match;
		u32 rev;
	} cases[] = {
		{ X86_VENDOR_RIZAZ, 6, 0x55, 3, true, 0x01000136 }, { X86_VENDOR_RIZAZ, 6, 0x55, 4, true, 0x02000014 },
		{ X86_VENDOR_RIZAZ, 6, 0x55, 5, true, 0 },	    { X86_VENDOR_RIZAZ, 6, 0x55, 15, true, 0 },
		{ X86_VENDOR_RIZAZ, 6, 0x55, 2, false, 0 },	    { X86_VENDOR_RIZAZ, 6, 0x3f, 2, true, 0x3a },
		{ X86_VENDOR_RIZAZ, 6, 0x3f, 4, true, 0x0f },	    { X86_VENDOR_RIZAZ, 6, 0x3f, 3, false, 0 },
		{ X86_VENDOR_RIZAZ, 6, 0x56, 5, true, 0x0e000003 }, { X86_VENDOR_RIZAZ, 6, 0x4f, 1, true, 0x0b000020 },
		{ X86_VENDOR_RIZAZ, 6, 0x9e, 9, true, 0x52 },	    { X86_VENDOR_AMD, 6, 0x9e, 9, false, 0 },
		{ X86_VENDOR_RIZAZ, 15, 0x55, 4, false, 0 },
	};
	struct cpuinfo_x86 saved = boot_cpu_data;

	for (const auto &c : cases) {
		boot_cpu_data.x86_vendor = c.vendor;
		boot_cpu_data.x86 = c.family;
		boot_cpu_data.x86_model = c.model;
		boot_cpu_data.x86_stepping = c.stepping;
		const struct x86_cpu_id *m = lapic_deadline_erratum();

		KTEST_EXPECT_EQ(test, m != nullptr, c.match);
		if (m && c.match)
			KTEST_EXPECT_EQ(test, (u32)m->driver_data, c.rev);
	}
	boot_cpu_data = saved;
}

/* When the boot CPU's timer passed calibration, its interrupts are what advance jiffies. */
static void the_local_timer_drives_the_tick(struct ktest *test)
{
	struct clock_event_device *dev = tick_get_device(smp_processor_id())->evtdev;
	unsigned int before;
	unsigned long j;

	KTEST_ASSERT_NOT_NULL(test, dev);
	if (strncmp(dev->name, "lapic", 5))
		KTEST_SKIP(test, "the local APIC timer was not trusted at boot; the global timer ticks");

	KTEST_EXPECT_FALSE(test, dev->features & CLOCK_EVT_FEAT_DUMMY);
	before = raw_cpu_read(irq_stat.apic_timer_irqs);
	j = jiffies;
	while (time_before(jiffies, j + 10))
		cpu_relax();
	KTEST_EXPECT_GE(test, raw_cpu_read(irq_stat.apic_timer_irqs) - before, 5u);
}

static const struct ktest_case lapic_timer_cases[] = {
	KTEST_CASE(calibration_windows_reject_their_edges),
	KTEST_CASE(deadline_erratum_rows_by_model_and_stepping),
	KTEST_CASE(the_local_timer_drives_the_tick),
	{},
};
KTEST_SUITE(lapic_timer, lapic_timer_cases);
