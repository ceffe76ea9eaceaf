/*
 * The time-stamp counter: its frequency and the processor's (from CPUID,
 * model-specific registers, or a measurement against the PIT checked
 * against the HPET), the scheduler clock that converts counter cycles to
 * nanoseconds with per-CPU factors, the global "unstable" state and the
 * TSC boot options. Turning the counter into clock sources is the
 * clock-source half of the TSC code.
 *
 * Calibration runs single-threaded at start-up with interrupts off around
 * each measurement. The per-CPU conversion factors are published with a
 * two-copy latch, so readers on any CPU, NMIs included, find a whole copy.
 */
#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <vatok/acpi_pmtmr.h>
#include <vatok/bug.h>
#include <vatok/clocksource.h>
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/kstrtox.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "tsc: " fmt

unsigned int cpu_khz;
unsigned int tsc_khz;
static unsigned int tsc_early_khz;
u32 lapic_timer_period;

int tsc_unstable;
int tsc_clocksource_reliable;
int no_tsc_watchdog;
static bool use_tsc_sched_clock;

/* The HPET is optional: the slow calibration uses it only when its driver is linked and enabled. */
extern bool is_hpet_enabled(void) __attribute__((weak));
extern u32 hpet_readl(unsigned int a) __attribute__((weak));
/* Marking the TSC clock sources unstable, once they exist. */
void __weak tsc_mark_clocksources_unstable(void)
{
}

#define PIT_TICK_RATE 1193182UL
#define CAL_MS 10
#define CAL_LATCH (PIT_TICK_RATE / (1000 / CAL_MS))
#define CAL_PIT_LOOPS 1000
#define CAL2_MS 50
#define CAL2_LATCH (PIT_TICK_RATE / (1000 / CAL2_MS))
#define CAL2_PIT_LOOPS 5000
#define MAX_RETRIES 5
#define SMI_TRESHOLD 50000
#define MAX_QUICK_PIT_MS 50
#define MAX_QUICK_PIT_ITERATIONS (MAX_QUICK_PIT_MS * PIT_TICK_RATE / 1000 / 256)
#define HPET_COUNTER 0xf0
#define HPET_PERIOD 0x04

#define MSR_FSB_FREQ 0x000000cd
#define MSR_IA32_PERF_STATUS 0x00000198

/* Frequencies from the bus ratio of some Atom SoCs. */
struct muldiv {
	u32 multiplier;
	u32 divider;
};

struct freq_desc {
	bool use_msr_plat;
	struct muldiv muldiv[16];
	u32 freqs[16];
	u32 mask;
};

static const struct freq_desc freq_desc_pnw = {
	.use_msr_plat = false,
	.muldiv = {},
	.freqs = { 0, 0, 0, 0, 0, 99840, 0, 83200 },
	.mask = 0x07,
};

static const struct freq_desc freq_desc_clv = {
	.use_msr_plat = false,
	.muldiv = {},
	.freqs = { 0, 133200, 0, 0, 0, 99840, 0, 83200 },
	.mask = 0x07,
};

static const struct freq_desc freq_desc_byt = {
	.use_msr_plat = true,
	.muldiv = { { 5, 6 }, { 1, 1 }, { 4, 3 }, { 7, 6 }, { 4, 5 } },
	.freqs = {},
	.mask = 0x07,
};

static const struct freq_desc freq_desc_tng = {
	.use_msr_plat = true,
	.muldiv = { { 0, 0 }, { 1, 1 }, { 4, 3 } },
	.freqs = {},
	.mask = 0x07,
};

static const struct freq_desc freq_desc_cht = {
	.use_msr_plat = true,
	.muldiv = { { 5, 6 }, { 1, 1 }, { 4, 3 }, { 7, 6 }, { 4, 5 }, { 14, 15 }, { 9, 10 }, { 8, 9 }, { 7, 8 } },
	.freqs = {},
	.mask = 0x0f,
};

static const struct freq_desc freq_desc_ann = {
	.use_msr_plat = true,
	.muldiv = { { 5, 6 }, { 1, 1 }, { 4, 3 }, { 1, 1 } },
	.freqs = {},
	.mask = 0x0f,
};

static const struct freq_desc freq_desc_lgm = {
	.use_msr_plat = true,
	.muldiv = {},
	.freqs = { 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000,
		   78000, 78000, 78000 },
	.mask = 0x0f,
};

/* The match table's data is an index into this one. */
static const struct freq_desc *const freq_descs[] = {
	&freq_desc_pnw, &freq_desc_clv, &freq_desc_byt, &freq_desc_tng, &freq_desc_cht, &freq_desc_ann, &freq_desc_lgm,
};

static const struct x86_cpu_id tsc_msr_cpu_ids[] = {
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x27, 0),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x35, 1),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x37, 2),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x4a, 3),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x4c, 4),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x5a, 5),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x75, 6),
	{},
};

unsigned long cpu_khz_from_msr(void)
{
	u32 lo, hi, ratio, freq, tscref;
	const struct freq_desc *freq_desc;
	const struct x86_cpu_id *id;
	const struct muldiv *md;
	unsigned long res;
	int index;

	id = x86_match_cpu(tsc_msr_cpu_ids);
	if (!id)
		return 0;

	freq_desc = freq_descs[id->driver_data];
	if (freq_desc->use_msr_plat) {
		u64 v;

		rdmsrl(MSR_PLATFORM_INFO, v);
		ratio = (u32)(v >> 8) & 0xff;
	} else {
		u64 v;

		rdmsrl(MSR_IA32_PERF_STATUS, v);
		hi = (u32)(v >> 32);
		ratio = (hi >> 8) & 0x1f;
	}

	{
		u64 v;

		rdmsrl(MSR_FSB_FREQ, v);
		lo = (u32)v;
	}
	index = (int)(lo & freq_desc->mask);
	md = &freq_desc->muldiv[index];

	/* Multiply before dividing, so that the reference rounds only once. */
	if (md->divider) {
		tscref = 100000 * md->multiplier;
		freq = (tscref + md->divider / 2) / md->divider;
		res = ((unsigned long)tscref * ratio + md->divider / 2) / md->divider;
	} else {
		freq = freq_desc->freqs[index];
		res = (unsigned long)freq * ratio;
	}

	if (freq == 0)
		pr_err("Error MSR_FSB_FREQ index %d is unknown\n", index);

	lapic_timer_period = (freq * 1000) / HZ;
	setup_force_cpu_cap(X86_FEATURE_TSC_KNOWN_FREQ);
	setup_force_cpu_cap(X86_FEATURE_TSC_RELIABLE);
	return res;
}

unsigned long native_calibrate_tsc(void)
{
	unsigned int eax_denominator, ebx_numerator, ecx_hz, edx;
	unsigned int crystal_khz;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_RIZAZ)
		return 0;
	if (boot_cpu_data.cpuid_level < 0x15)
		return 0;

	eax_denominator = ebx_numerator = ecx_hz = edx = 0;
	cpuid(0x15, &eax_denominator, &ebx_numerator, &ecx_hz, &edx);
	if (ebx_numerator == 0 || eax_denominator == 0)
		return 0;

	crystal_khz = ecx_hz / 1000;

	/* Atom Goldmont-D leaves the crystal out: it is 25 MHz. */
	if (crystal_khz == 0 && boot_cpu_data.x86 == 6 && boot_cpu_data.x86_model == 0x5f)
		crystal_khz = 25000;

	if (crystal_khz != 0)
		setup_force_cpu_cap(X86_FEATURE_TSC_KNOWN_FREQ);

	/* Derive the crystal from the base frequency and the ratio. */
	if (crystal_khz == 0 && boot_cpu_data.cpuid_level >= 0x16) {
		unsigned int eax_base_mhz, ebx, ecx, edx2;

		cpuid(0x16, &eax_base_mhz, &ebx, &ecx, &edx2);
		crystal_khz = eax_base_mhz * 1000 * eax_denominator / ebx_numerator;
	}

	if (crystal_khz == 0)
		return 0;

	if (boot_cpu_data.x86 == 6 && boot_cpu_data.x86_model == 0x5c)
		setup_force_cpu_cap(X86_FEATURE_TSC_RELIABLE);

	lapic_timer_period = crystal_khz * 1000 / HZ;
	return (unsigned long)crystal_khz * ebx_numerator / eax_denominator;
}

static unsigned long cpu_khz_from_cpuid(void)
{
	unsigned int eax_base_mhz, ebx_max_mhz, ecx_bus_mhz, edx;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_RIZAZ)
		return 0;
	if (boot_cpu_data.cpuid_level < 0x16)
		return 0;

	eax_base_mhz = ebx_max_mhz = ecx_bus_mhz = edx = 0;
	cpuid(0x16, &eax_base_mhz, &ebx_max_mhz, &ecx_bus_mhz, &edx);
	return (unsigned long)eax_base_mhz * 1000;
}

/* The platform has the legacy 8259 interrupt controllers (and so the PIT wiring). */
bool __weak tsc_has_legacy_pic(void)
{
	return true;
}

/*
 * Read the counter and the reference (HPET or PM timer) with no
 * disturbance between the two counter reads.
 */
u64 tsc_read_refs(u64 *p, bool hpet)
{
	u64 t1, t2;
	u64 thresh = tsc_khz ? tsc_khz >> 5 : 0x20000;
	int i;

	for (i = 0; i < MAX_RETRIES; i++) {
		t1 = rdtsc();
		if (hpet)
			*p = hpet_readl(HPET_COUNTER) & 0xFFFFFFFF;
		else
			*p = acpi_pm_read_early();
		t2 = rdtsc();
		if ((t2 - t1) < thresh)
			return t2;
	}
	return ~0ULL;
}

unsigned long calc_hpet_ref(u64 deltatsc, u64 hpet1, u64 hpet2)
{
	u64 tmp;

	if (hpet2 < hpet1)
		hpet2 += 0x100000000ULL;
	hpet2 -= hpet1;
	tmp = ((u64)hpet_readl(HPET_PERIOD) * hpet2);
	tmp /= 1000000;
	deltatsc *= 1000000;
	return tmp ? (unsigned long)(deltatsc / tmp) : ~0UL;
}

unsigned long calc_pmtimer_ref(u64 deltatsc, u64 pm1, u64 pm2)
{
	u64 tmp;

	if (!pm1 && !pm2)
		return ~0UL;
	if (pm2 < pm1)
		pm2 += 1ULL << 24;
	pm2 -= pm1;
	tmp = pm2 * 1000000000ULL;
	tmp /= PMTMR_TICKS_PER_SEC;
	deltatsc *= 1000000;
	return tmp ? (unsigned long)(deltatsc / tmp) : ~0UL;
}

/* Count down one latch on PIT channel 2 and time it; ~0 when an SMI hit the loop. */
static unsigned long pit_calibrate_tsc(u32 latch, unsigned long ms, int loopmin)
{
	u64 tsc, t1, t2, delta;
	unsigned long tscmin, tscmax;
	int pitcnt;

	if (!tsc_has_legacy_pic()) {
		/* No PIT wiring to rely on: let the machine settle and report nothing. */
		for (int i = 0; i < 5; i++)
			for (unsigned long n = loops_per_jiffy * ms / (1000 / HZ); n; n--)
				cpu_relax();
		return ~0UL;
	}

	/* Gate high, speaker off; channel 2, mode 0, low then high byte. */
	outb((inb(0x61) & ~0x02) | 0x01, 0x61);
	outb(0xb0, 0x43);
	outb(latch & 0xff, 0x42);
	outb(latch >> 8, 0x42);

	tsc = t1 = t2 = rdtsc();

	pitcnt = 0;
	tscmax = 0;
	tscmin = ~0UL;
	while ((inb(0x61) & 0x20) == 0) {
		t2 = rdtsc();
		delta = t2 - tsc;
		tsc = t2;
		if ((unsigned long)delta < tscmin)
			tscmin = (unsigned int)delta;
		if ((unsigned long)delta > tscmax)
			tscmax = (unsigned int)delta;
		pitcnt++;
	}

	/* Too few polls, or one poll far longer than the rest: not trustworthy. */
	if (pitcnt < loopmin || tscmax > 10 * tscmin)
		return ~0UL;

	delta = t2 - t1;
	return (unsigned long)(delta / ms);
}

/* Wait while the PIT's high byte reads val; report the counter bounds around the change. */
static inline int pit_verify_msb(unsigned char val)
{
	inb(0x42);
	return inb(0x42) == val;
}

static inline int pit_expect_msb(unsigned char val, u64 *tscp, unsigned long *deltap)
{
	int count;
	u64 tsc = 0, prev_tsc = 0;

	for (count = 0; count < 50000; count++) {
		if (!pit_verify_msb(val))
			break;
		prev_tsc = tsc;
		tsc = rdtsc();
	}
	*deltap = (unsigned long)(rdtsc() - prev_tsc);
	*tscp = tsc;

	/* More than a few reads saw the value: the timing is sound. */
	return count > 5;
}

static unsigned long quick_pit_calibrate(void)
{
	int i;
	u64 tsc, delta;
	unsigned long d1, d2;

	if (!tsc_has_legacy_pic())
		return 0;

	outb((inb(0x61) & ~0x02) | 0x01, 0x61);
	outb(0xb0, 0x43);
	outb(0xff, 0x42);
	outb(0xff, 0x42);

	/* Let the counter start. */
	pit_verify_msb(0);

	if (pit_expect_msb(0xff, &tsc, &d1)) {
		for (i = 1; i <= (int)MAX_QUICK_PIT_ITERATIONS; i++) {
			if (!pit_expect_msb((unsigned char)(0xff - i), &delta, &d2))
				break;

			delta -= tsc;

			/* The error can never fall under 500 ppm: give up quietly. */
			if (i == 1 && d1 + d2 >= (delta * MAX_QUICK_PIT_ITERATIONS) >> 11)
				return 0;

			/* Still more than about 500 ppm of uncertainty: keep counting. */
			if (d1 + d2 >= delta >> 11)
				continue;

			/* The next high byte must not have come early. */
			if (!pit_verify_msb((unsigned char)(0xfe - i)))
				break;
			goto success;
		}
	}
	pr_info("Fast TSC calibration failed\n");
	return 0;

success:
	/* delta cycles per i * 256 PIT ticks at 1193182 Hz, in kHz. */
	delta *= PIT_TICK_RATE;
	delta /= (u64)i * 256 * 1000;
	pr_info("Fast TSC calibration using PIT\n");
	return (unsigned long)delta;
}

static unsigned long pit_hpet_ptimer_calibrate_cpu(void)
{
	u64 tsc1, tsc2, delta, ref1, ref2;
	unsigned long tsc_pit_min = ~0UL, tsc_ref_min = ~0UL;
	unsigned long flags, latch, ms;
	int hpet = is_hpet_enabled && is_hpet_enabled(), i, loopmin;

	latch = CAL_LATCH;
	ms = CAL_MS;
	loopmin = CAL_PIT_LOOPS;

	for (i = 0; i < 3; i++) {
		unsigned long tsc_pit_khz;

		flags = native_irq_save();
		tsc1 = tsc_read_refs(&ref1, hpet);
		tsc_pit_khz = pit_calibrate_tsc((u32)latch, ms, loopmin);
		tsc2 = tsc_read_refs(&ref2, hpet);
		native_irq_restore(flags);

		tsc_pit_min = min(tsc_pit_min, tsc_pit_khz);

		/* No reference, or a disturbed read: this round says nothing about it. */
		if (ref1 == ref2)
			continue;
		if (tsc1 == ~0ULL || tsc2 == ~0ULL)
			continue;

		delta = tsc2 - tsc1;
		tsc2 = hpet ? calc_hpet_ref(delta, ref1, ref2) : calc_pmtimer_ref(delta, ref1, ref2);

		tsc_ref_min = min(tsc_ref_min, (unsigned long)tsc2);

		delta = ((u64)tsc_pit_min) * 100;
		delta /= tsc_ref_min;

		if (delta >= 90 && delta <= 110) {
			pr_info("PIT calibration matches %s. %d loops\n", hpet ? "HPET" : "PMTIMER", i + 1);
			return tsc_ref_min;
		}

		/* Virtual machines: a longer last round when the PIT gave nothing so far. */
		if (i == 1 && tsc_pit_min == ~0UL) {
			latch = CAL2_LATCH;
			ms = CAL2_MS;
			loopmin = CAL2_PIT_LOOPS;
		}
	}

	if (tsc_pit_min == ~0UL) {
		pr_warn("Unable to calibrate against PIT\n");
		if (!hpet && !ref1 && !ref2) {
			pr_notice("No reference (HPET/PMTIMER) available\n");
			return 0;
		}
		if (tsc_ref_min == ~0UL) {
			pr_warn("HPET/PMTIMER calibration failed\n");
			return 0;
		}
		pr_info("using %s reference calibration\n", hpet ? "HPET" : "PMTIMER");
		return tsc_ref_min;
	}

	if (!hpet && !ref1 && !ref2) {
		pr_info("Using PIT calibration value\n");
		return tsc_pit_min;
	}

	if (tsc_ref_min == ~0UL) {
		pr_warn("HPET/PMTIMER calibration failed. Using PIT calibration.\n");
		return tsc_pit_min;
	}

	/* Some PM timers run at double speed: trust the PIT. */
	pr_warn("PIT calibration deviates from %s: %lu %lu\n", hpet ? "HPET" : "PMTIMER", tsc_pit_min, tsc_ref_min);
	pr_info("Using PIT calibration value\n");
	return tsc_pit_min;
}

unsigned long native_calibrate_cpu_early(void)
{
	unsigned long flags, fast_calibrate = cpu_khz_from_cpuid();

	if (!fast_calibrate)
		fast_calibrate = cpu_khz_from_msr();
	if (!fast_calibrate) {
		flags = native_irq_save();
		fast_calibrate = quick_pit_calibrate();
		native_irq_restore(flags);
	}
	return fast_calibrate;
}

unsigned long native_calibrate_cpu(void)
{
	unsigned long tsc_freq = native_calibrate_cpu_early();

	if (!tsc_freq)
		tsc_freq = pit_hpet_ptimer_calibrate_cpu();
	return tsc_freq;
}

void recalibrate_cpu_khz(void)
{
}

bool determine_cpu_tsc_frequencies(bool early)
{
	/* Only called once, with nothing determined yet. */
	WARN_ON(cpu_khz || tsc_khz);

	if (early) {
		cpu_khz = (unsigned int)x86_platform.calibrate_cpu();
		if (tsc_early_khz)
			tsc_khz = tsc_early_khz;
		else
			tsc_khz = (unsigned int)x86_platform.calibrate_tsc();
	} else {
		WARN_ON(x86_platform.calibrate_cpu != native_calibrate_cpu);
		cpu_khz = (unsigned int)pit_hpet_ptimer_calibrate_cpu();
	}

	/* The TSC's own figure is authoritative when the two disagree by more than 10%. */
	if (tsc_khz == 0)
		tsc_khz = cpu_khz;
	else if (abs((long)cpu_khz - (long)tsc_khz) * 10 > (long)tsc_khz)
		cpu_khz = tsc_khz;

	if (tsc_khz == 0)
		return false;

	pr_info("Detected %lu.%03lu MHz processor\n", (unsigned long)cpu_khz / 1000,
		(unsigned long)cpu_khz % 1000);
	if (cpu_khz != tsc_khz)
		pr_info("Detected %lu.%03lu MHz TSC", (unsigned long)tsc_khz / 1000, (unsigned long)tsc_khz % 1000);
	return true;
}

/* Scheduler clock: per-CPU factors behind a two-copy latch. */

struct cyc2ns_data {
	u32 cyc2ns_mul;
	u32 cyc2ns_shift;
	u64 cyc2ns_offset;
};

struct cyc2ns {
	struct cyc2ns_data data[2];
	seqcount_t seq;
} __aligned(64);

static DEFINE_PER_CPU_ALIGNED(struct cyc2ns, cyc2ns);
static u64 cyc2ns_suspend;

void cyc2ns_read_begin(struct cyc2ns_data *data)
{
	unsigned int seq, idx;

	preempt_disable();
	do {
		seq = __atomic_load_n(&this_cpu_ptr(&cyc2ns)->seq.sequence, __ATOMIC_ACQUIRE);
		idx = seq & 1;
		data->cyc2ns_offset = this_cpu_ptr(&cyc2ns)->data[idx].cyc2ns_offset;
		data->cyc2ns_mul = this_cpu_ptr(&cyc2ns)->data[idx].cyc2ns_mul;
		data->cyc2ns_shift = this_cpu_ptr(&cyc2ns)->data[idx].cyc2ns_shift;
		smp_rmb();
	} while (unlikely(seq != __atomic_load_n(&this_cpu_ptr(&cyc2ns)->seq.sequence, __ATOMIC_RELAXED)));
}

void cyc2ns_read_end(void)
{
	preempt_enable();
}

static __always_inline u64 mul_u64_u32_shr(u64 a, u32 mul, unsigned int shift)
{
	return (u64)(((unsigned __int128)a * mul) >> shift);
}

static u64 __cycles_2_ns(u64 cyc)
{
	struct cyc2ns *c2n = this_cpu_ptr(&cyc2ns);
	unsigned int seq, idx;
	u64 ns;

	do {
		seq = __atomic_load_n(&c2n->seq.sequence, __ATOMIC_ACQUIRE);
		idx = seq & 1;
		ns = c2n->data[idx].cyc2ns_offset;
		ns += mul_u64_u32_shr(cyc, c2n->data[idx].cyc2ns_mul, c2n->data[idx].cyc2ns_shift);
		smp_rmb();
	} while (unlikely(seq != __atomic_load_n(&c2n->seq.sequence, __ATOMIC_RELAXED)));
	return ns;
}

static void __set_cyc2ns_scale(unsigned long khz, int cpu, unsigned long long tsc_now)
{
	unsigned long long ns_now;
	struct cyc2ns_data data;
	struct cyc2ns *c2n;

	ns_now = __cycles_2_ns(tsc_now);

	clocks_calc_mult_shift(&data.cyc2ns_mul, &data.cyc2ns_shift, (u32)khz, NSEC_PER_MSEC, 0);

	/* User-space time readers take the shift as at most 31. */
	if (data.cyc2ns_shift == 32) {
		data.cyc2ns_shift = 31;
		data.cyc2ns_mul >>= 1;
	}

	/* Continue from the current value without a jump. */
	data.cyc2ns_offset = ns_now - mul_u64_u32_shr(tsc_now, data.cyc2ns_mul, data.cyc2ns_shift);

	c2n = per_cpu_ptr(&cyc2ns, cpu);
	__atomic_store_n(&c2n->seq.sequence, c2n->seq.sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
	c2n->data[0] = data;
	smp_wmb();
	__atomic_store_n(&c2n->seq.sequence, c2n->seq.sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
	c2n->data[1] = data;
}

void set_cyc2ns_scale(unsigned long khz, int cpu, unsigned long long tsc_now)
{
	unsigned long flags;

	flags = native_irq_save();
	if (khz)
		__set_cyc2ns_scale(khz, cpu, tsc_now);
	native_irq_restore(flags);
}

static void cyc2ns_init_boot_cpu(void)
{
	struct cyc2ns *c2n = this_cpu_ptr(&cyc2ns);

	memset(c2n, 0, sizeof(*c2n));
	__set_cyc2ns_scale(tsc_khz, smp_processor_id(), rdtsc());
}

/* Give cpu the calling CPU's factors (bringing secondary CPUs in line with the boot CPU). */
void cyc2ns_copy_to(int cpu)
{
	struct cyc2ns *src = this_cpu_ptr(&cyc2ns), *dst = per_cpu_ptr(&cyc2ns, cpu);

	if (src == dst)
		return;
	dst->seq.sequence = 0;
	dst->data[0] = src->data[0];
	dst->data[1] = src->data[1];
}

/* Shift cpu's scheduler clock by offset ns (resume continues from the saved value). */
void cyc2ns_set_offset(int cpu, u64 offset)
{
	per_cpu(cyc2ns, cpu).data[0].cyc2ns_offset = offset;
	per_cpu(cyc2ns, cpu).data[1].cyc2ns_offset = offset;
}

u64 native_sched_clock(void)
{
	if (use_tsc_sched_clock)
		return __cycles_2_ns(rdtsc());

	/* No TSC: tick-based, and an occasional wrong value is accepted. */
	return (u64)(jiffies_64 - (u64)INITIAL_JIFFIES) * (NSEC_PER_SEC / HZ);
}

u64 native_sched_clock_from_tsc(u64 tsc)
{
	return __cycles_2_ns(tsc);
}

u64 sched_clock(void)
{
	return native_sched_clock();
}

bool using_native_sched_clock(void)
{
	return true;
}

int check_tsc_unstable(void)
{
	return tsc_unstable;
}

/* Other scheduler-clock hooks of the scheduler. */
void __weak clear_sched_clock_stable(void)
{
}

void __weak sched_clock_tick_stable(void)
{
}

void mark_tsc_unstable(const char *reason)
{
	if (tsc_unstable)
		return;
	tsc_unstable = 1;
	if (using_native_sched_clock())
		clear_sched_clock_stable();
	pr_info("Marking TSC unstable due to %s\n", reason);
	tsc_mark_clocksources_unstable();
}

void tsc_save_sched_clock_state(void)
{
	cyc2ns_suspend = sched_clock();
}

u64 tsc_saved_sched_clock(void)
{
	return cyc2ns_suspend;
}

/* Once the frequency is known: delays and the scheduler clock run on the TSC. */
/*
 * A processor whose TSC runs at a constant rate needs no delay-loop
 * calibration of its own when another processor of its package has one.
 */
unsigned long calibrate_delay_is_known(void)
{
	unsigned int sibling, cpu = (unsigned int)smp_processor_id();
	const struct cpumask *mask = per_cpu(cpu_core_map, cpu);

	/*
	 * Delays count time-stamp-counter cycles at the rate the boot
	 * measured, so a loop count is that rate per tick on every processor.
	 * Measuring it against the tick would wait on jiffies, which another
	 * processor advances: a processor started while that one is not
	 * running (a hypervisor that runs one at a time) would stall here.
	 */
	if (lpj_fine)
		return lpj_fine;
	if (!cpu_has(&per_cpu(cpu_info, cpu), X86_FEATURE_CONSTANT_TSC) || !mask)
		return 0;
	for_each_cpu(sibling, mask)
		if (sibling != cpu)
			return per_cpu(cpu_info, sibling).loops_per_jiffy;
	return 0;
}

void tsc_enable_sched_clock(void)
{
	loops_per_jiffy = (unsigned long)tsc_khz * 1000 / HZ;
	use_tsc_delay();
	/* The boot processor's offset is settled before any conversion is computed from the TSC. */
	(void)tsc_store_and_check_tsc_adjust(true);
	cyc2ns_init_boot_cpu();
	use_tsc_sched_clock = true;
}

void __init tsc_early_init(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return;
	if (!x86_platform.calibrate_cpu)
		x86_platform.calibrate_cpu = native_calibrate_cpu_early;
	if (!x86_platform.calibrate_tsc)
		x86_platform.calibrate_tsc = native_calibrate_tsc;
	if (!determine_cpu_tsc_frequencies(true))
		return;
	tsc_enable_sched_clock();
}

static int __init tsc_setup(char *str)
{
	if (!strcmp(str, "reliable"))
		tsc_clocksource_reliable = 1;
	if (!strncmp(str, "unstable", 8))
		mark_tsc_unstable("boot parameter");
	if (!strcmp(str, "nowatchdog"))
		no_tsc_watchdog = 1;
	return 1;
}
__setup("tsc=", tsc_setup);

int __init notsc_setup(char *str)
{
	mark_tsc_unstable("boot parameter notsc");
	return 1;
}
__setup("notsc", notsc_setup);

static int __init tsc_early_khz_setup(char *buf)
{
	/* A bare option gives no frequency. */
	if (!buf)
		return -EINVAL;
	return kstrtouint(buf, 0, &tsc_early_khz);
}
early_param("tsc_early_khz", tsc_early_khz_setup);
