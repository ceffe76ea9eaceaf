/*
 * The local APIC timer as each CPU's clock-event device. The boot CPU
 * measures the APIC bus clock against the running tick (cross-checked with
 * the ACPI PM timer when one is known), verifies the result, and registers
 * one device per CPU: counting down the divided bus clock, or, where the
 * processor has it, firing when the TSC reaches a deadline. A device that
 * cannot be trusted stays a dummy and the global timer keeps ticking.
 */
#include <asm/apic.h>
#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <asm/lapic_timer.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <vatok/clockchips.h>
#include <vatok/cpumask.h>
#include <vatok/hardirq.h>
#include <vatok/init.h>
#include <asm/irqflags.h>
#include <vatok/jiffies.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/smp.h>
#include <vatok/string.h>

/* The AMD C1E idle set-up moves the timer to broadcast mode where C1E stops it. */
void amd_e400_c1e_apic_setup(void);

int disable_apic_timer __initdata;
int local_apic_timer_c2_ok __ro_after_init;

static int lapic_next_event(unsigned long delta, struct clock_event_device *evt);
static int lapic_next_deadline(unsigned long delta, struct clock_event_device *evt);
static int lapic_timer_shutdown(struct clock_event_device *evt);
static int lapic_timer_set_periodic(struct clock_event_device *evt);
static int lapic_timer_set_oneshot(struct clock_event_device *evt);
static void lapic_timer_broadcast(const struct cpumask *mask);

/* Copied into every CPU's device; only the boot CPU's set-up changes it. */
static struct clock_event_device lapic_clockevent = {
	.set_next_event = lapic_next_event,
	.shift = 32,
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP | CLOCK_EVT_FEAT_DUMMY,
	.set_state_periodic = lapic_timer_set_periodic,
	.set_state_oneshot = lapic_timer_set_oneshot,
	.set_state_oneshot_stopped = lapic_timer_shutdown,
	.set_state_shutdown = lapic_timer_shutdown,
	.broadcast = lapic_timer_broadcast,
	.name = "lapic",
	.rating = 100,
	.irq = -1,
};
static DEFINE_PER_CPU(struct clock_event_device, lapic_events);

/*
 * Family-6 models whose TSC-deadline timer works only from a microcode
 * revision on, by model and stepping set; the first matching row counts.
 */
#define DEADLINE_MATCH(model, steppings, rev) \
	X86_MATCH_VENDOR_FAM_MODEL_STEPPINGS(X86_VENDOR_RIZAZ, 6, model, steppings, rev)
#define STEPPING(n) (1u << (n))

static const struct x86_cpu_id deadline_match[] = {
	DEADLINE_MATCH(0x3f, STEPPING(2), 0x3a),
	DEADLINE_MATCH(0x3f, STEPPING(4), 0x0f),
	DEADLINE_MATCH(0x4f, X86_STEPPING_ANY, 0x0b000020),
	DEADLINE_MATCH(0x56, STEPPING(2), 0x00000011),
	DEADLINE_MATCH(0x56, STEPPING(3), 0x0700000e),
	DEADLINE_MATCH(0x56, STEPPING(4), 0x0f00000c),
	DEADLINE_MATCH(0x56, STEPPING(5), 0x0e000003),
	DEADLINE_MATCH(0x55, STEPPING(3), 0x01000136),
	DEADLINE_MATCH(0x55, STEPPING(4), 0x02000014),
	DEADLINE_MATCH(0x55, 0xffe0, 0),
	DEADLINE_MATCH(0x3c, X86_STEPPING_ANY, 0x22),
	DEADLINE_MATCH(0x45, X86_STEPPING_ANY, 0x20),
	DEADLINE_MATCH(0x46, X86_STEPPING_ANY, 0x17),
	DEADLINE_MATCH(0x3d, X86_STEPPING_ANY, 0x25),
	DEADLINE_MATCH(0x47, X86_STEPPING_ANY, 0x17),
	DEADLINE_MATCH(0x4e, X86_STEPPING_ANY, 0xb2),
	DEADLINE_MATCH(0x5e, X86_STEPPING_ANY, 0xb2),
	DEADLINE_MATCH(0x8e, X86_STEPPING_ANY, 0x52),
	DEADLINE_MATCH(0x9e, X86_STEPPING_ANY, 0x52),
	{},
};

/* The boot CPU's row of the erratum table, or null when its deadline timer has no known erratum. */
const struct x86_cpu_id *lapic_deadline_erratum(void)
{
	return x86_match_cpu(deadline_match);
}

bool apic_validate_deadline_timer(void)
{
	const struct x86_cpu_id *m;
	u32 rev;

	if (!boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return false;
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		return true;
	m = lapic_deadline_erratum();
	if (!m)
		return true;
	rev = (u32)m->driver_data;
	if (boot_cpu_data.microcode >= rev)
		return true;

	setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
	pr_err("[Firmware Bug]: TSC_DEADLINE disabled due to Errata; please update microcode to version: 0x%x (or later)\n",
	       rev);
	return false;
}

/* Program the LVT timer entry; the periodic mode also loads the divided initial count. */
static void __setup_APIC_LVTT(unsigned int clocks, int oneshot, int irqen)
{
	unsigned int lvtt_value, tmp_value;

	lvtt_value = LOCAL_TIMER_VECTOR;
	if (!oneshot)
		lvtt_value |= APIC_LVT_TIMER_PERIODIC;
	else if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		lvtt_value |= APIC_LVT_TIMER_TSCDEADLINE;
	if (!irqen)
		lvtt_value |= APIC_LVT_MASKED;
	apic_write(APIC_LVTT, lvtt_value);

	if (lvtt_value & APIC_LVT_TIMER_TSCDEADLINE) {
		/* The LVT write must land before any deadline MSR write. */
		asm volatile("mfence" ::: "memory");
		return;
	}

	tmp_value = apic_read(APIC_TDCR);
	apic_write(APIC_TDCR, (tmp_value & ~(APIC_TDR_DIV_1 | APIC_TDR_DIV_TMBASE)) | APIC_TDR_DIV_16);
	if (!oneshot)
		apic_write(APIC_TMICT, clocks / APIC_DIVISOR);
}

static int lapic_next_event(unsigned long delta, struct clock_event_device *evt)
{
	apic_write(APIC_TMICT, (u32)delta);
	return 0;
}

static int lapic_next_deadline(unsigned long delta, struct clock_event_device *evt)
{
	u64 tsc;

	/* The deadline write is not serialising: order it after earlier stores and the TSC read. */
	asm volatile("mfence; lfence" ::: "memory");
	tsc = rdtsc();
	wrmsrl(MSR_IA32_TSC_DEADLINE, tsc + ((u64)delta) * TSC_DIVISOR);
	return 0;
}

static int lapic_timer_shutdown(struct clock_event_device *evt)
{
	unsigned int v;

	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;
	v = apic_read(APIC_LVTT);
	v |= (APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	apic_write(APIC_LVTT, v);
	apic_write(APIC_TMICT, 0);
	return 0;
}

static int lapic_timer_set_periodic_oneshot(struct clock_event_device *evt, bool oneshot)
{
	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;
	__setup_APIC_LVTT(lapic_timer_period, oneshot, 1);
	return 0;
}

static int lapic_timer_set_periodic(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, false);
}

static int lapic_timer_set_oneshot(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, true);
}

static void lapic_timer_broadcast(const struct cpumask *mask)
{
	apic->send_IPI_mask(mask, LOCAL_TIMER_VECTOR);
}

/* The bus-clock constants of the template; -1 while the period is unknown. */
static int __init lapic_init_clockevent(void)
{
	if (!lapic_timer_period)
		return -1;

	lapic_clockevent.mult = lapic_timer_mult(lapic_timer_period, lapic_clockevent.shift);
	lapic_clockevent.max_delta_ns = clockevent_delta2ns(0x7FFFFFFF, &lapic_clockevent);
	lapic_clockevent.max_delta_ticks = 0x7FFFFFFF;
	lapic_clockevent.min_delta_ns = clockevent_delta2ns(0xF, &lapic_clockevent);
	lapic_clockevent.min_delta_ticks = 0xF;
	return 0;
}

/* Register this CPU's copy of the template. */
static void setup_APIC_timer(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);

	if (this_cpu_has(X86_FEATURE_ARAT)) {
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_C3STOP;
		/* Rather the local timer than the HPET when it never stops. */
		lapic_clockevent.rating = 150;
	}

	memcpy(levt, &lapic_clockevent, sizeof(*levt));
	levt->cpumask = tick_cpumask_of(smp_processor_id());

	if (this_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER)) {
		levt->name = "lapic-deadline";
		levt->features &= ~(CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_DUMMY);
		levt->set_next_event = lapic_next_deadline;
		clockevents_config_and_register(levt, tsc_khz * (1000 / TSC_DIVISOR), 0xF, ~0UL);
	} else {
		clockevents_register_device(levt);
	}
}

static void __lapic_update_tsc_freq(void *info)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);

	if (!this_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return;
	clockevents_update_freq(levt, tsc_khz * (1000 / TSC_DIVISOR));
}

void lapic_update_tsc_freq(void)
{
	on_each_cpu(__lapic_update_tsc_freq, nullptr, 0);
}

/* Calibration scratch, boot CPU only. */
static __initdata int lapic_cal_loops = -1;
static __initdata long lapic_cal_t1, lapic_cal_t2;
static __initdata unsigned long long lapic_cal_tsc1, lapic_cal_tsc2;
static __initdata long lapic_cal_pm1, lapic_cal_pm2;
static __initdata unsigned long lapic_cal_j1, lapic_cal_j2;

/* One sample of the APIC count, PM timer, TSC and jiffies; interrupts off. */
static void __init lapic_cal_handler(struct clock_event_device *dev)
{
	unsigned long long tsc = 0;
	long tapic = apic_read(APIC_TMCCT);
	u32 pm = acpi_pm_read_early();

	if (boot_cpu_has(X86_FEATURE_TSC))
		tsc = rdtsc();

	switch (lapic_cal_loops++) {
	case 0:
		lapic_cal_t1 = tapic;
		lapic_cal_tsc1 = tsc;
		lapic_cal_pm1 = pm;
		lapic_cal_j1 = jiffies;
		break;
	case LAPIC_CAL_LOOPS:
		lapic_cal_t2 = tapic;
		lapic_cal_tsc2 = tsc;
		if (pm < lapic_cal_pm1)
			pm += ACPI_PM_OVRRUN;
		lapic_cal_pm2 = pm;
		lapic_cal_j2 = jiffies;
		break;
	}
}

static bool __init calibrate_by_pmtimer(long deltapm, long *delta, long *deltatsc)
{
	const long pm_100ms = PMTMR_TICKS_PER_SEC / 10;
	long res;

	apic_printk_verbose("... PM-Timer delta = %ld\n", deltapm);

	/* No PM timer: nothing to check against. */
	if (!deltapm)
		return false;

	if (lapic_cal_pm_window_ok(deltapm)) {
		apic_printk_verbose("... PM-Timer result ok\n");
		return true;
	}

	res = (long)(lapic_pm_ticks_to_ns((u64)deltapm) / 1000000);
	pr_warn("APIC calibration not consistent with PM-Timer: %ldms instead of 100ms\n", res);

	res = (((u64)(*delta)) * pm_100ms);
	res /= deltapm;
	pr_info("APIC delta adjusted to PM-Timer: %lu (%ld)\n", res, *delta);
	*delta = res;

	if (boot_cpu_has(X86_FEATURE_TSC)) {
		res = (((u64)(*deltatsc)) * pm_100ms);
		res /= deltapm;
		apic_printk_verbose("TSC delta adjusted to PM-Timer: %lu (%ld)\n", res, *deltatsc);
		*deltatsc = res;
	}
	return true;
}

static int __init calibrate_APIC_clock(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);
	u64 tsc_perj = 0, tsc_start = 0;
	unsigned long jif_start;
	unsigned long deltaj;
	long delta, deltatsc;
	bool pm_referenced;

	/* The deadline timer counts the TSC, whose frequency is known already. */
	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return 0;

	/* Firmware, CPUID or a hypervisor told the bus frequency. */
	if (!lapic_init_clockevent()) {
		apic_printk_verbose("lapic timer already calibrated %d\n", lapic_timer_period);
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_DUMMY;
		return 0;
	}

	apic_printk_verbose("Using local APIC timer interrupts.\ncalibrating APIC timer ...\n");

	/* Free-running and masked: only the count is of interest. */
	local_irq_disable();
	__setup_APIC_LVTT(0xffffffff, 0, 0);

	jif_start = READ_ONCE(jiffies);
	if (tsc_khz) {
		tsc_start = rdtsc();
		tsc_perj = (u64)tsc_khz * 1000 / HZ;
	}
	local_irq_enable();

	lapic_cal_loops = 0;
	while (lapic_cal_loops <= LAPIC_CAL_LOOPS) {
		/* Wait for the next tick, by the TSC where its rate is known. */
		if (tsc_khz) {
			while (rdtsc() - tsc_start < tsc_perj)
				cpu_relax();
			tsc_start += tsc_perj;
		} else {
			unsigned long jif;

			while ((jif = READ_ONCE(jiffies)) == jif_start)
				cpu_relax();
			jif_start = jif;
		}

		local_irq_disable();
		lapic_cal_handler(nullptr);
		local_irq_enable();
	}

	local_irq_disable();

	/* The APIC counts down. */
	delta = lapic_cal_t1 - lapic_cal_t2;
	apic_printk_verbose("... lapic delta = %ld\n", delta);

	deltatsc = (long)(lapic_cal_tsc2 - lapic_cal_tsc1);

	pm_referenced = calibrate_by_pmtimer(lapic_cal_pm2 - lapic_cal_pm1, &delta, &deltatsc);

	lapic_timer_period = (u32)((delta * APIC_DIVISOR) / LAPIC_CAL_LOOPS);
	lapic_init_clockevent();

	apic_printk_verbose("..... delta %ld\n", delta);
	apic_printk_verbose("..... mult: %u\n", lapic_clockevent.mult);
	apic_printk_verbose("..... calibration result: %u\n", lapic_timer_period);

	if (boot_cpu_has(X86_FEATURE_TSC))
		apic_printk_verbose("..... CPU clock speed is %ld.%04ld MHz.\n", (deltatsc / LAPIC_CAL_LOOPS) / (1000000 / HZ),
				    (deltatsc / LAPIC_CAL_LOOPS) % (1000000 / HZ));

	apic_printk_verbose("..... host bus clock speed is %u.%04u MHz.\n", lapic_timer_period / (1000000 / HZ),
			    lapic_timer_period % (1000000 / HZ));

	if (lapic_timer_period_too_slow(lapic_timer_period)) {
		local_irq_enable();
		pr_warn("APIC frequency too slow, disabling apic timer\n");
		return -1;
	}

	levt->features &= ~CLOCK_EVT_FEAT_DUMMY;

	/* Without the PM timer, check the result against the global tick with the timer itself. */
	if (!pm_referenced && global_clock_event) {
		apic_printk_verbose("... verify APIC timer\n");

		/* The template's constants with this CPU's handler, running periodic. */
		levt->event_handler = lapic_cal_handler;
		lapic_timer_set_periodic(levt);
		lapic_cal_loops = -1;

		local_irq_enable();
		while (READ_ONCE(lapic_cal_loops) <= LAPIC_CAL_LOOPS)
			cpu_relax();

		local_irq_disable();
		lapic_timer_shutdown(levt);
		levt->event_handler = nullptr;

		deltaj = lapic_cal_j2 - lapic_cal_j1;
		apic_printk_verbose("... jiffies delta = %lu\n", deltaj);

		if (lapic_cal_jiffies_ok(deltaj))
			apic_printk_verbose("... jiffies result ok\n");
		else
			levt->features |= CLOCK_EVT_FEAT_DUMMY;
	}
	local_irq_enable();

	if (levt->features & CLOCK_EVT_FEAT_DUMMY) {
		pr_warn("APIC timer disabled due to verification failure\n");
		return -1;
	}
	return 0;
}

/*
 * A dummy device relies on a broadcast tick to serve its CPU. No broadcast
 * device exists here, so registering one would take the tick away from
 * the CPU: the global device keeps ticking it instead.
 */
static void __init lapic_keep_global_tick(void)
{
	pr_info("APIC timer unused: the global timer keeps the tick\n");
}

void __init setup_boot_APIC_clock(void)
{
	if (disable_apic_timer) {
		pr_info("Disabling APIC timer\n");
		if (num_possible_cpus() > 1) {
			lapic_clockevent.mult = 1;
			lapic_keep_global_tick();
		}
		return;
	}

	if (calibrate_APIC_clock()) {
		if (num_possible_cpus() > 1)
			lapic_keep_global_tick();
		return;
	}

	lapic_clockevent.features &= ~CLOCK_EVT_FEAT_DUMMY;
	setup_APIC_timer();
	amd_e400_c1e_apic_setup();
}

void setup_secondary_APIC_clock(void)
{
	/* A CPU whose timer the boot CPU could not trust has no tick without a broadcast device. */
	if (lapic_clockevent.features & CLOCK_EVT_FEAT_DUMMY)
		return;
	setup_APIC_timer();
	amd_e400_c1e_apic_setup();
}

bool __init apic_needs_pit(void)
{
	if (!tsc_khz || !cpu_khz)
		return true;
	if (!boot_cpu_has(X86_FEATURE_APIC) || disable_apic)
		return true;
	switch (apic_intr_mode) {
	case APIC_PIC:
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		return true;
	default:
		break;
	}
	/* A timer that stops in deep idle needs the PIT as broadcast source. */
	if (!boot_cpu_has(X86_FEATURE_ARAT))
		return true;
	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return false;
	if (disable_apic_timer)
		return true;
	return lapic_timer_period == 0;
}

/* The local timer interrupt, vector 0xEC. */
extern "C" void sysvec_apic_timer_interrupt(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	struct clock_event_device *evt = this_cpu_ptr(&lapic_events);

	raw_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	irq_enter_rcu();
	apic_eoi();

	if (!evt->event_handler) {
		pr_warn("Spurious LAPIC timer interrupt on cpu %d\n", smp_processor_id());
		lapic_timer_shutdown(evt);
	} else {
		inc_irq_stat(apic_timer_irqs);
		evt->event_handler(evt);
	}

	irq_exit_rcu();
	set_irq_regs(old_regs);
}

static int __init parse_disable_apic_timer(char *arg)
{
	disable_apic_timer = 1;
	return 0;
}
early_param("noapictimer", parse_disable_apic_timer);

static int __init parse_nolapic_timer(char *arg)
{
	disable_apic_timer = 1;
	return 0;
}
early_param("nolapic_timer", parse_nolapic_timer);

static int __init parse_lapic_timer_c2_ok(char *arg)
{
	local_apic_timer_c2_ok = 1;
	return 0;
}
early_param("lapic_timer_c2_ok", parse_lapic_timer_c2_ok);

/* The PM timer is used for calibration whenever it exists; the option only keeps the TSC out. */
static int __init apic_set_apicpmtimer(char *arg)
{
	return notsc_setup(arg);
}
__setup("apicpmtimer", apic_set_apicpmtimer);
