/*
 * The High Precision Event Timer: a memory-mapped block with a free-running
 * main counter and comparator channels. Found by the firmware tables,
 * sanitised at boot, it offers its counter as the clock source "hpet" and
 * channel 0, in legacy replacement mode, as the global clock event device
 * "hpet" (the boot tick). The boot configuration is kept so that shutdown
 * can hand the block back as firmware left it.
 *
 * Channel configuration changes come from the clock-event core on the
 * owning CPU; the counter may be read from any CPU at once.
 */
#include <asm/cpufeature.h>
#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <vatok/clockchips.h>
#include <vatok/clocksource.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/iomap.h>
#include <vatok/jiffies.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "hpet: " fmt

/* MONITOR/MWAIT: CPUID leaf 1, ECX bit 3. */
#define CPUID1_ECX_MWAIT (4 * 32 + 3)

#define HPET_MASK CLOCKSOURCE_MASK(32)
#define HPET_MIN_PERIOD 100000UL
#define HPET_MAX_PERIOD 100000000UL
#define FSEC_PER_SEC 1000000000000000ULL
#define HPET_MIN_CYCLES 128
#define HPET_MIN_PROG_DELTA (HPET_MIN_CYCLES + (HPET_MIN_CYCLES >> 1))

enum hpet_mode {
	HPET_MODE_UNUSED = 0,
	HPET_MODE_LEGACY = 1,
	HPET_MODE_CLOCKEVT = 2,
	HPET_MODE_DEVICE = 3,
};

struct hpet_channel {
	struct clock_event_device evt;
	unsigned int num;
	unsigned int cpu;
	unsigned int irq;
	unsigned int in_use;
	enum hpet_mode mode;
	unsigned int boot_cfg;
	char name[10];
};

struct hpet_base {
	unsigned int nr_channels;
	unsigned int nr_clockevents;
	unsigned int boot_cfg;
	struct hpet_channel *channels;
};

unsigned long hpet_address;
u8 hpet_blockid;
bool hpet_msi_disable;
bool hpet_force_user;
static bool hpet_verbose;
static bool boot_hpet_disable;
static bool hpet_legacy_int_enabled;
static unsigned long hpet_freq;
static void __iomem *hpet_virt_address;
static struct hpet_base hpet_base;

static inline struct hpet_channel *clockevent_to_channel(struct clock_event_device *evt)
{
	return container_of(evt, struct hpet_channel, evt);
}

u32 hpet_readl(unsigned int a)
{
	return readl((const volatile void *)((char *)hpet_virt_address + a));
}

static inline void hpet_writel(u32 d, unsigned int a)
{
	writel(d, (volatile void *)((char *)hpet_virt_address + a));
}

static inline void hpet_set_mapping(void)
{
	hpet_virt_address = ioremap(hpet_address, HPET_MMAP_SIZE);
}

static inline void hpet_clear_mapping(void)
{
	iounmap(hpet_virt_address);
	hpet_virt_address = nullptr;
}

/* "hpet=" words are compared as prefixes: "disable", "force", "verbose". */
static int __init hpet_setup(char *str)
{
	while (str) {
		char *next = strchr(str, ',');

		if (next)
			*next++ = 0;
		if (!strncmp("disable", str, 7))
			boot_hpet_disable = true;
		if (!strncmp("force", str, 5))
			hpet_force_user = true;
		if (!strncmp("verbose", str, 7))
			hpet_verbose = true;
		str = next;
	}
	return 1;
}
__setup("hpet=", hpet_setup);

static int __init disable_hpet(char *str)
{
	boot_hpet_disable = true;
	return 1;
}
__setup("nohpet", disable_hpet);

static inline int is_hpet_capable(void)
{
	return !boot_hpet_disable && hpet_address;
}

bool is_hpet_enabled(void)
{
	return is_hpet_capable() && hpet_legacy_int_enabled;
}

static void _hpet_print_config(const char *function, int line)
{
	u32 i, id, period, cfg, status, channels, l, h;

	pr_info("%s(%d):\n", function, line);

	id = hpet_readl(HPET_ID);
	period = hpet_readl(HPET_PERIOD);
	pr_info("ID: 0x%x, PERIOD: 0x%x\n", id, period);

	cfg = hpet_readl(HPET_CFG);
	status = hpet_readl(HPET_STATUS);
	pr_info("CFG: 0x%x, STATUS: 0x%x\n", cfg, status);

	l = hpet_readl(HPET_COUNTER);
	h = hpet_readl(HPET_COUNTER + 4);
	pr_info("COUNTER_l: 0x%x, COUNTER_h: 0x%x\n", l, h);

	channels = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	for (i = 0; i < channels; i++) {
		l = hpet_readl(HPET_Tn_CFG(i));
		h = hpet_readl(HPET_Tn_CFG(i) + 4);
		pr_info("T%d: CFG_l: 0x%x, CFG_h: 0x%x\n", i, l, h);

		l = hpet_readl(HPET_Tn_CMP(i));
		h = hpet_readl(HPET_Tn_CMP(i) + 4);
		pr_info("T%d: CMP_l: 0x%x, CMP_h: 0x%x\n", i, l, h);

		l = hpet_readl(HPET_Tn_ROUTE(i));
		h = hpet_readl(HPET_Tn_ROUTE(i) + 4);
		pr_info("T%d ROUTE_l: 0x%x, ROUTE_h: 0x%x\n", i, l, h);
	}
}

#define hpet_print_config()                                              \
	do {                                                             \
		if (hpet_verbose)                                        \
			_hpet_print_config(__func__, __LINE__);          \
	} while (0)

static void hpet_stop_counter(void)
{
	u32 cfg = hpet_readl(HPET_CFG);

	cfg &= ~HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
}

static void hpet_reset_counter(void)
{
	hpet_writel(0, HPET_COUNTER);
	hpet_writel(0, HPET_COUNTER + 4);
}

static void hpet_start_counter(void)
{
	unsigned int cfg = hpet_readl(HPET_CFG);

	cfg |= HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);
}

static void hpet_restart_counter(void)
{
	hpet_stop_counter();
	hpet_reset_counter();
	hpet_start_counter();
}

static void hpet_resume_device(void)
{
}

static void hpet_resume_counter(struct clocksource *cs)
{
	hpet_resume_device();
	hpet_restart_counter();
}

static void hpet_enable_legacy_int(void)
{
	unsigned int cfg = hpet_readl(HPET_CFG);

	cfg |= HPET_CFG_LEGACY;
	hpet_writel(cfg, HPET_CFG);
	hpet_legacy_int_enabled = true;
}

static int hpet_clkevt_set_state_periodic(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	unsigned int cfg, cmp, now;
	u64 delta;

	hpet_stop_counter();
	delta = ((u64)(NSEC_PER_SEC / HZ)) * evt->mult;
	delta >>= evt->shift;
	now = hpet_readl(HPET_COUNTER);
	cmp = now + (unsigned int)delta;
	cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg |= HPET_TN_ENABLE | HPET_TN_PERIODIC | HPET_TN_SETVAL | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	hpet_writel(cmp, HPET_Tn_CMP(channel));
	/* Give the first write a microsecond; the second sets the period of the accumulator. */
	for (u64 start = rdtsc(); rdtsc() - start < (tsc_khz ? tsc_khz / 1000 + 1 : 4000);)
		cpu_relax();
	hpet_writel((unsigned int)delta, HPET_Tn_CMP(channel));
	hpet_start_counter();
	hpet_print_config();
	return 0;
}

static int hpet_clkevt_set_state_oneshot(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	unsigned int cfg;

	cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	return 0;
}

static int hpet_clkevt_set_state_shutdown(struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	unsigned int cfg;

	cfg = hpet_readl(HPET_Tn_CFG(channel));
	cfg &= ~HPET_TN_ENABLE;
	hpet_writel(cfg, HPET_Tn_CFG(channel));
	return 0;
}

static void hpet_clkevt_legacy_resume(struct clock_event_device *evt)
{
	hpet_enable_legacy_int();
	hpet_print_config();
}

static int hpet_clkevt_set_next_event(unsigned long delta, struct clock_event_device *evt)
{
	unsigned int channel = clockevent_to_channel(evt)->num;
	u32 cnt;
	s32 res;

	cnt = hpet_readl(HPET_COUNTER);
	cnt += (u32)delta;
	hpet_writel(cnt, HPET_Tn_CMP(channel));

	/*
	 * The comparator matches only on equality: if the counter passed the
	 * value while it was written, the event would come a full wrap late.
	 * Too close to now counts as already past.
	 */
	res = (s32)(cnt - hpet_readl(HPET_COUNTER));
	return res < HPET_MIN_CYCLES ? -ETIME : 0;
}

static void hpet_init_clockevent(struct hpet_channel *hc, unsigned int rating)
{
	struct clock_event_device *evt = &hc->evt;

	evt->rating = (int)rating;
	evt->irq = (int)hc->irq;
	evt->name = hc->name;
	evt->cpumask = tick_cpumask_of((int)hc->cpu);
	evt->set_state_oneshot = hpet_clkevt_set_state_oneshot;
	evt->set_next_event = hpet_clkevt_set_next_event;
	evt->set_state_shutdown = hpet_clkevt_set_state_shutdown;

	evt->features = CLOCK_EVT_FEAT_ONESHOT;
	if (hc->boot_cfg & HPET_TN_PERIODIC) {
		evt->features |= CLOCK_EVT_FEAT_PERIODIC;
		evt->set_state_periodic = hpet_clkevt_set_state_periodic;
	}
}

static void __init hpet_legacy_clockevent_register(struct hpet_channel *hc)
{
	/* The boot CPU takes the legacy interrupt; the channel serves it alone. */
	hc->cpu = (unsigned int)boot_cpu_data.cpu_index;
	(void)strscpy(hc->name, "hpet", sizeof(hc->name));
	hpet_init_clockevent(hc, 50);

	hc->evt.tick_resume = nullptr;
	hc->evt.resume = hpet_clkevt_legacy_resume;

	/* Periodic mode is offered for this channel whatever it reports. */
	hc->evt.features |= CLOCK_EVT_FEAT_PERIODIC;
	hc->evt.set_state_periodic = hpet_clkevt_set_state_periodic;

	hpet_enable_legacy_int();

	clockevents_config_and_register(&hc->evt, (u32)hpet_freq, HPET_MIN_PROG_DELTA, 0x7FFFFFFF);
	global_clock_event = &hc->evt;
	pr_debug("Clockevent registered\n");
}

static u64 read_hpet(struct clocksource *cs)
{
	return (u64)hpet_readl(HPET_COUNTER);
}

static struct clocksource clocksource_hpet = {
	.read = read_hpet,
	.mask = HPET_MASK,
	.name = "hpet",
	.rating = 250,
	.flags = CS_FLAG_CONTINUOUS,
	.resume = hpet_resume_counter,
};

/* A counter that does not move within 200,000 TSC cycles is dead. */
static bool __init hpet_counting(void)
{
	u64 start, now, t1;

	hpet_restart_counter();

	t1 = hpet_readl(HPET_COUNTER);
	start = rdtsc();

	do {
		if (t1 != hpet_readl(HPET_COUNTER))
			return true;
		now = rdtsc();
	} while ((now - start) < 200000UL);

	return false;
}

/* Package C-state PC10 can stop the HPET; such a machine must not use it. */
static bool __init hpet_is_pc10_damaged(void)
{
	unsigned long long pcfg;
	unsigned int eax, ebx, ecx, edx;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_RIZAZ || !boot_cpu_has(CPUID1_ECX_MWAIT) ||
	    boot_cpu_data.cpuid_level < 5)
		return false;

	cpuid(5, &eax, &ebx, &ecx, &edx);
	if ((ecx & 3) != 3 || !(edx >> 28))
		return false;

	rdmsrl(0xe2, pcfg);
	if (!(pcfg & 0x08))
		return false;

	if (hpet_force_user) {
		pr_warn("HPET force enabled via command line, but dysfunctional in PC10.\n");
		return false;
	}

	pr_info("HPET dysfunctional in PC10. Force disabled.\n");
	boot_hpet_disable = true;
	return true;
}

int __init hpet_enable(void)
{
	u32 hpet_period, cfg, id, irq;
	unsigned int i, channels;
	struct hpet_channel *hc;
	u64 freq;

	if (!is_hpet_capable())
		return 0;

	if (hpet_is_pc10_damaged())
		return 0;

	hpet_set_mapping();
	if (!hpet_virt_address)
		return 0;

	/* A register block that reads all ones is not there. */
	for (i = 0; hpet_readl(HPET_CFG) == 0xFFFFFFFF; i++) {
		if (i == 1000) {
			pr_warn("Config register invalid. Disabling HPET\n");
			goto out_nohpet;
		}
	}

	/* 10 GHz .. 10 MHz. */
	hpet_period = hpet_readl(HPET_PERIOD);
	if (hpet_period < HPET_MIN_PERIOD || hpet_period > HPET_MAX_PERIOD)
		goto out_nohpet;

	freq = FSEC_PER_SEC;
	freq /= hpet_period;
	hpet_freq = (unsigned long)freq;

	/* Channel 1 is needed to stand in for the RTC interrupt: one channel is not enough. */
	id = hpet_readl(HPET_ID);
	channels = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	if (channels <= 1)
		goto out_nohpet;

	hc = (struct hpet_channel *)kcalloc(channels, sizeof(*hc), GFP_KERNEL);
	if (!hc) {
		pr_warn("Disabling HPET.\n");
		goto out_nohpet;
	}
	hpet_base.channels = hc;
	hpet_base.nr_channels = channels;

	/* Stop the counter and legacy routing until they are set up. */
	cfg = hpet_readl(HPET_CFG);
	hpet_base.boot_cfg = cfg;
	cfg &= ~(HPET_CFG_ENABLE | HPET_CFG_LEGACY);
	hpet_writel(cfg, HPET_CFG);
	if (cfg)
		pr_warn("Global config: Unknown bits %#x\n", cfg);

	/* Interrupts of every channel off until a user claims it. */
	for (i = 0; i < channels; i++, hc++) {
		hc->num = i;

		cfg = hpet_readl(HPET_Tn_CFG(i));
		hc->boot_cfg = cfg;
		irq = (cfg & Tn_INT_ROUTE_CNF_MASK) >> Tn_INT_ROUTE_CNF_SHIFT;
		hc->irq = irq;

		cfg &= ~(HPET_TN_ENABLE | HPET_TN_LEVEL | HPET_TN_FSB);
		hpet_writel(cfg, HPET_Tn_CFG(i));

		cfg &= ~(HPET_TN_PERIODIC | HPET_TN_PERIODIC_CAP | HPET_TN_64BIT_CAP | HPET_TN_32BIT |
			 HPET_TN_ROUTE | HPET_TN_FSB_CAP);
		if (cfg)
			pr_warn("Channel #%u config: Unknown bits %#x\n", i, cfg);
	}
	hpet_print_config();

	if (!hpet_counting()) {
		pr_warn("Counter not counting. HPET disabled\n");
		goto out_nohpet;
	}

	clocksource_register_hz(&clocksource_hpet, (u32)hpet_freq);

	if (id & HPET_ID_LEGSUP) {
		hpet_legacy_clockevent_register(&hpet_base.channels[0]);
		hpet_base.channels[0].mode = HPET_MODE_LEGACY;
		hpet_base.channels[1].mode = HPET_MODE_LEGACY;
		return 1;
	}
	return 0;

out_nohpet:
	kfree(hpet_base.channels);
	hpet_base.channels = nullptr;
	hpet_base.nr_channels = 0;
	hpet_clear_mapping();
	hpet_address = 0;
	return 0;
}

/* Hand the block back as firmware left it (shutdown, and before a new kernel starts). */
void hpet_disable(void)
{
	unsigned int i;
	u32 cfg;

	if (!is_hpet_capable() || !hpet_virt_address)
		return;

	cfg = hpet_base.boot_cfg;
	cfg &= ~HPET_CFG_ENABLE;
	hpet_writel(cfg, HPET_CFG);

	for (i = 0; i < hpet_base.nr_channels; i++)
		hpet_writel(hpet_base.channels[i].boot_cfg, HPET_Tn_CFG(i));

	if (hpet_base.boot_cfg & HPET_CFG_ENABLE)
		hpet_writel(hpet_base.boot_cfg, HPET_CFG);
}
