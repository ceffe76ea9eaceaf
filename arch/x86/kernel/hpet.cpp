/*
 * The High Precision Event Timer: a memory-mapped block with a free-running
 * main counter and comparator channels. Found by the firmware tables,
 * sanitised at boot, it offers its counter as the clock source "hpet" and
 * channel 0, in legacy replacement mode, as the global clock event device
 * "hpet" (the boot tick). Spare channels that can send MSI messages become
 * per-CPU clock events "hpet%d" where the local APIC timer stops in deep
 * C-states, and channel 1 stands in for the CMOS clock's interrupts that
 * legacy replacement routing takes away. The boot configuration is kept
 * so that shutdown can hand the block back as firmware left it.
 *
 * Channel configuration changes come from the clock-event core on the
 * owning CPU; the counter may be read from any CPU at once.
 */
#include <asm/cpufeature.h>
#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/irqdomain.h>
#include <asm/mc146818rtc.h>
#include <asm/msi.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <vatok/clockchips.h>
#include <vatok/clocksource.h>
#include <vatok/cpuhotplug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/iomap.h>
#include <vatok/irqdesc.h>
#include <vatok/jiffies.h>
#include <vatok/msi.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/qspinlock.h>
#include <vatok/rtc.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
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

/*
 * The last counter value read and the lock of the CPU reading the
 * hardware now, in one word read and written as a whole. A register read
 * costs hundreds of nanoseconds; CPUs that find the lock taken wait for
 * the value that CPU reads instead of reading the register themselves.
 */
union hpet_lock {
	struct {
		arch_spinlock_t lock;
		u32 value;
	};
	u64 lockval;
};
static_assert(sizeof(union hpet_lock) == sizeof(u64));

/* A cache line of its own: every CPU reads it, one writes it. */
alignas(64) static union hpet_lock hpet;

static inline bool hpet_lock_taken(const union hpet_lock *l)
{
	return l->lock.val.counter != 0;
}

static u64 read_hpet(struct clocksource *cs)
{
	union hpet_lock old, cur;
	unsigned long flags;

	/* An NMI may have interrupted the lock holder on this CPU. */
	if (in_nmi())
		return (u64)hpet_readl(HPET_COUNTER);

	old.lockval = READ_ONCE(hpet.lockval);
	if (!hpet_lock_taken(&old)) {
		local_irq_save(flags);
		if (queued_spin_trylock(&hpet.lock)) {
			cur.value = hpet_readl(HPET_COUNTER);
			WRITE_ONCE(hpet.value, cur.value);
			queued_spin_unlock(&hpet.lock);
			local_irq_restore(flags);
			return (u64)cur.value;
		}
		local_irq_restore(flags);
	}

	/* Another CPU is reading: its value is newer than any seen before this call. */
	do {
		cpu_relax();
		cur.lockval = READ_ONCE(hpet.lockval);
	} while (cur.value == old.value && hpet_lock_taken(&cur));
	return (u64)cur.value;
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

/*
 * Per-CPU clock events on channels that can send MSI messages. Each such
 * channel, allocated in the HPET's MSI domain above the vector domain,
 * serves one CPU while that CPU is online; the hot-plug core serialises
 * the online and dead steps that hand channels out and take them back.
 */
static DEFINE_PER_CPU(struct hpet_channel *, cpu_hpet_channel);
static struct irq_domain *hpet_domain;

static struct hpet_channel *irqd_to_hpet_channel(struct irq_data *data)
{
	return (struct hpet_channel *)data->common->handler_data;
}

/* Interrupt enable and MSI delivery go on and off together. */
static void hpet_msi_unmask(struct irq_data *data)
{
	struct hpet_channel *hc = irqd_to_hpet_channel(data);
	u32 cfg = hpet_readl(HPET_Tn_CFG(hc->num));

	cfg |= HPET_TN_ENABLE | HPET_TN_FSB;
	hpet_writel(cfg, HPET_Tn_CFG(hc->num));
}

static void hpet_msi_mask(struct irq_data *data)
{
	struct hpet_channel *hc = irqd_to_hpet_channel(data);
	u32 cfg = hpet_readl(HPET_Tn_CFG(hc->num));

	cfg &= ~(HPET_TN_ENABLE | HPET_TN_FSB);
	hpet_writel(cfg, HPET_Tn_CFG(hc->num));
}

/* The route register holds the data word low and the address high. */
static void hpet_msi_write(struct hpet_channel *hc, struct msi_msg *msg)
{
	hpet_writel(msg->data, HPET_Tn_ROUTE(hc->num));
	hpet_writel(msg->address_lo, HPET_Tn_ROUTE(hc->num) + 4);
}

static void hpet_msi_write_msg(struct irq_data *data, struct msi_msg *msg)
{
	hpet_msi_write(irqd_to_hpet_channel(data), msg);
}

static struct irq_chip hpet_msi_controller = {
	.name = "HPET-MSI",
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = hpet_msi_mask,
	.irq_unmask = hpet_msi_unmask,
	.irq_set_affinity = msi_domain_set_affinity,
	.irq_retrigger = irq_chip_retrigger_hierarchy,
	.irq_write_msi_msg = hpet_msi_write_msg,
	.flags = IRQCHIP_SKIP_SET_WAKE | IRQCHIP_AFFINITY_PRE_STARTUP,
};

static int hpet_msi_init(struct irq_domain *domain, struct msi_domain_info *info, unsigned int virq,
			 irq_hw_number_t hwirq, msi_alloc_info_t *arg)
{
	irq_set_status_flags(virq, IRQ_MOVE_PCNTXT);
	irq_domain_set_info(domain, virq, arg->hwirq, info->chip, nullptr, handle_edge_irq, arg->data, "edge");
	return 0;
}

static void hpet_msi_free(struct irq_domain *domain, struct msi_domain_info *info, unsigned int virq)
{
	irq_clear_status_flags(virq, IRQ_MOVE_PCNTXT);
}

static struct msi_domain_ops hpet_msi_domain_ops = {
	.msi_init = hpet_msi_init,
	.msi_free = hpet_msi_free,
};

static struct msi_domain_info hpet_msi_domain_info = {
	.flags = MSI_FLAG_USE_DEF_DOM_OPS,
	.ops = &hpet_msi_domain_ops,
	.chip = &hpet_msi_controller,
};

/*
 * The domain the block's messages are translated by: an interrupt
 * remapping unit would claim the block here; without one the vector
 * domain is the parent (none before the APIC is set up: no MSI).
 */
static struct irq_domain *hpet_parent_domain(u8 blockid)
{
	return x86_vector_domain;
}

static struct irq_domain *__init hpet_create_irq_domain(u8 blockid)
{
	struct irq_domain *parent = hpet_parent_domain(blockid), *d;
	struct fwnode_handle *fn;

	if (!parent)
		return nullptr;
	if (parent != x86_vector_domain)
		hpet_msi_controller.name = "IR-HPET-MSI";

	hpet_msi_domain_info.data = (void *)(unsigned long)blockid;
	fn = irq_domain_alloc_named_id_fwnode(hpet_msi_controller.name, blockid);
	if (!fn)
		return nullptr;
	d = msi_create_irq_domain(fn, &hpet_msi_domain_info, parent);
	if (!d)
		irq_domain_free_fwnode(fn);
	return d;
}

static int __init hpet_assign_irq(struct irq_domain *domain, struct hpet_channel *hc, unsigned int dev_num)
{
	struct irq_alloc_info info;

	init_irq_alloc_info(&info, nullptr);
	info.type = X86_IRQ_ALLOC_TYPE_HPET;
	info.data = hc;
	info.devid = hpet_blockid;
	info.hwirq = dev_num;
	return irq_domain_alloc_irqs(domain, 1, NUMA_NO_NODE, &info);
}

static irqreturn_t hpet_msi_interrupt_handler(int irq, void *data)
{
	struct hpet_channel *hc = (struct hpet_channel *)data;
	struct clock_event_device *evt = &hc->evt;

	if (!evt->event_handler) {
		pr_info("Spurious interrupt HPET channel %d\n", hc->num);
		return IRQ_HANDLED;
	}
	evt->event_handler(evt);
	return IRQ_HANDLED;
}

static int hpet_clkevt_msi_resume(struct clock_event_device *evt)
{
	struct hpet_channel *hc = clockevent_to_channel(evt);
	struct irq_data *data = irq_get_irq_data(hc->irq);
	struct msi_msg msg;

	/* Restore the message; the rest of the channel is set up again by the clock-event core. */
	__irq_msi_compose_msg(irqd_cfg(data), &msg, false);
	hpet_msi_write(hc, &msg);
	hpet_msi_unmask(data);
	return 0;
}

/*
 * The channel's interrupt targets its CPU from the start: the affinity is
 * set before the request, and the chip applies it before the first unmask.
 * Fails when the interrupt cannot be requested or not be delivered to the CPU.
 */
static int hpet_setup_msi_irq(struct hpet_channel *hc)
{
	struct irq_desc *desc = irq_to_desc(hc->irq);
	unsigned long flags;

	if (!desc)
		return -EINVAL;
	raw_spin_lock_irqsave(&desc->lock, flags);
	cpumask_clear(desc->irq_common_data.affinity);
	cpumask_set_cpu(hc->cpu, desc->irq_common_data.affinity);
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	if (request_irq(hc->irq, hpet_msi_interrupt_handler, IRQF_TIMER | IRQF_NO_BALANCING, hc->name, hc))
		return -EBUSY;

	/* A CPU whose vectors cannot take it would have its tick handled elsewhere. */
	if (!cpumask_test_cpu(hc->cpu, irq_data_get_effective_affinity_mask(irq_desc_get_irq_data(desc)))) {
		(void)free_irq(hc->irq, hc);
		return -EBUSY;
	}
	return 0;
}

static struct hpet_channel *hpet_get_unused_clockevent(void)
{
	for (unsigned int i = 0; i < hpet_base.nr_channels; i++) {
		struct hpet_channel *hc = hpet_base.channels + i;

		if (hc->mode != HPET_MODE_CLOCKEVT || hc->in_use)
			continue;
		hc->in_use = 1;
		return hc;
	}
	return nullptr;
}

/* Runs on the CPU coming up, in its hot-plug thread: may sleep. */
static int hpet_cpuhp_online(unsigned int cpu)
{
	struct hpet_channel *hc = hpet_get_unused_clockevent();
	struct clock_event_device *evt;

	if (!hc)
		return 0;

	hc->cpu = cpu;
	per_cpu(cpu_hpet_channel, cpu) = hc;
	if (hpet_setup_msi_irq(hc)) {
		/* This CPU keeps the clock-event devices it has. */
		hc->in_use = 0;
		per_cpu(cpu_hpet_channel, cpu) = nullptr;
		return 0;
	}

	evt = &hc->evt;
	hpet_init_clockevent(hc, 110);
	evt->tick_resume = hpet_clkevt_msi_resume;
	clockevents_config_and_register(evt, (u32)hpet_freq, HPET_MIN_PROG_DELTA, 0x7FFFFFFF);
	return 0;
}

/* Runs on a control CPU after cpu died. */
static int hpet_cpuhp_dead(unsigned int cpu)
{
	struct hpet_channel *hc = per_cpu(cpu_hpet_channel, cpu);

	if (!hc)
		return 0;
	(void)free_irq(hc->irq, hc);
	hc->in_use = 0;
	per_cpu(cpu_hpet_channel, cpu) = nullptr;
	return 0;
}

static void __init hpet_select_clockevents(void)
{
	unsigned int i;

	hpet_base.nr_clockevents = 0;

	/* Local APIC timers that keep running in deep C-states need no stand-in. */
	if (hpet_msi_disable || boot_cpu_has(X86_FEATURE_ARAT))
		return;

	hpet_print_config();

	hpet_domain = hpet_create_irq_domain(hpet_blockid);
	if (!hpet_domain)
		return;

	for (i = 0; i < hpet_base.nr_channels; i++) {
		struct hpet_channel *hc = hpet_base.channels + i;
		int irq;

		if (hc->mode != HPET_MODE_UNUSED || !(hc->boot_cfg & HPET_TN_FSB_CAP))
			continue;

		(void)snprintf(hc->name, sizeof(hc->name), "hpet%u", i);
		irq = hpet_assign_irq(hpet_domain, hc, hc->num);
		if (irq <= 0)
			continue;

		hc->irq = (unsigned int)irq;
		hc->mode = HPET_MODE_CLOCKEVT;
		if (++hpet_base.nr_clockevents == num_possible_cpus())
			break;
	}

	pr_info("%d channels of %d reserved for per-cpu timers\n", hpet_base.nr_clockevents,
		hpet_base.nr_channels);
}

/*
 * The channels nobody here uses belong to the HPET character device;
 * the per-CPU ones are reserved from it.
 */
static void __init hpet_reserve_platform_timers(void)
{
	for (unsigned int i = 0; i < hpet_base.nr_channels; i++) {
		struct hpet_channel *hc = hpet_base.channels + i;

		if (hc->mode == HPET_MODE_UNUSED)
			hc->mode = HPET_MODE_DEVICE;
	}
}

static int __init hpet_late_init(void)
{
	int ret;

	/* No quirk forces an address here: without the firmware's there is nothing. */
	if (!hpet_address || !hpet_virt_address)
		return -ENODEV;

	/* The first free channel goes to the character device. */
	for (unsigned int i = 0; i < hpet_base.nr_channels; i++) {
		if (hpet_base.channels[i].mode == HPET_MODE_UNUSED) {
			hpet_base.channels[i].mode = HPET_MODE_DEVICE;
			break;
		}
	}

	hpet_select_clockevents();
	hpet_reserve_platform_timers();
	hpet_print_config();

	if (!hpet_base.nr_clockevents)
		return 0;

	ret = cpuhp_setup_state(CPUHP_AP_X86_HPET_ONLINE, "x86/hpet:online", hpet_cpuhp_online, nullptr);
	if (ret)
		return ret;
	ret = cpuhp_setup_state(CPUHP_X86_HPET_DEAD, "x86/hpet:dead", nullptr, hpet_cpuhp_dead);
	if (ret) {
		cpuhp_remove_state(CPUHP_AP_X86_HPET_ONLINE);
		return ret;
	}
	return 0;
}
fs_initcall(hpet_late_init);

/*
 * CMOS clock interrupt emulation. Legacy replacement routing gives the
 * RTC's interrupt line to channel 1, so channel 1 polls at 64 Hz (or
 * ticks at the periodic rate when that is faster) and reports update,
 * alarm and periodic events to the RTC driver's handler. The flags and
 * rates are changed by the RTC driver under its own lock and read in the
 * interrupt.
 */
#define DEFAULT_RTC_INT_FREQ 64
#define DEFAULT_RTC_SHIFT 6
#define RTC_NUM_INTS 1

static unsigned long hpet_rtc_flags;
static int hpet_prev_update_sec;
static struct rtc_time hpet_alarm_time;
static unsigned long hpet_pie_count;
static u32 hpet_t1_cmp;
static u32 hpet_default_delta;
static u32 hpet_pie_delta;
static unsigned long hpet_pie_limit;
static rtc_irq_handler irq_handler;

/* Whether comparator c is still ahead of counter n (the counters wrap). */
static inline bool hpet_cnt_ahead(u32 c, u32 n)
{
	return (s32)(n - c) < 0;
}

int hpet_register_irq_handler(rtc_irq_handler handler)
{
	if (!is_hpet_enabled())
		return -ENODEV;
	if (irq_handler)
		return -EBUSY;
	irq_handler = handler;
	return 0;
}

/* Stops the emulated interrupts as well: nobody is left to hear them. */
void hpet_unregister_irq_handler(rtc_irq_handler handler)
{
	if (!is_hpet_enabled() || irq_handler != handler)
		return;
	irq_handler = nullptr;
	hpet_rtc_flags = 0;
}

static u32 hpet_rtc_delta(void)
{
	if ((hpet_rtc_flags & RTC_PIE) && !hpet_pie_limit)
		return hpet_pie_delta;
	return hpet_default_delta;
}

/* Arm channel 1 one delta from now. */
int hpet_rtc_timer_init(void)
{
	unsigned int cfg, cnt;
	unsigned long flags;

	if (!is_hpet_enabled())
		return 0;

	if (!hpet_default_delta) {
		struct clock_event_device *evt = &hpet_base.channels[0].evt;
		u64 clc = (u64)evt->mult * NSEC_PER_SEC;

		clc >>= evt->shift + DEFAULT_RTC_SHIFT;
		hpet_default_delta = (u32)clc;
	}

	local_irq_save(flags);
	cnt = hpet_rtc_delta() + hpet_readl(HPET_COUNTER);
	hpet_writel(cnt, HPET_Tn_CMP(1));
	hpet_t1_cmp = cnt;

	cfg = hpet_readl(HPET_Tn_CFG(1));
	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, HPET_Tn_CFG(1));
	local_irq_restore(flags);
	return 1;
}

static void hpet_disable_rtc_channel(void)
{
	u32 cfg = hpet_readl(HPET_Tn_CFG(1));

	cfg &= ~HPET_TN_ENABLE;
	hpet_writel(cfg, HPET_Tn_CFG(1));
}

int hpet_mask_rtc_irq_bit(unsigned long bit_mask)
{
	if (!is_hpet_enabled())
		return 0;

	hpet_rtc_flags &= ~bit_mask;
	if (!hpet_rtc_flags)
		hpet_disable_rtc_channel();
	return 1;
}

int hpet_set_rtc_irq_bit(unsigned long bit_mask)
{
	unsigned long oldbits = hpet_rtc_flags;

	if (!is_hpet_enabled())
		return 0;

	hpet_rtc_flags |= bit_mask;
	if ((bit_mask & RTC_UIE) && !(oldbits & RTC_UIE))
		hpet_prev_update_sec = -1;
	if (!oldbits)
		(void)hpet_rtc_timer_init();
	return 1;
}

int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec)
{
	if (!is_hpet_enabled())
		return 0;

	hpet_alarm_time.tm_hour = hrs;
	hpet_alarm_time.tm_min = min;
	hpet_alarm_time.tm_sec = sec;
	return 1;
}

/*
 * Up to 64 Hz the 64 Hz poll delivers every (64 / freq)-th tick; faster
 * rates program channel 1 at that rate. A rate of 0, or one faster than
 * the channel can be re-armed at, is refused with -EINVAL and changes
 * nothing: re-arming in the interrupt would never catch up with the counter.
 */
int hpet_set_periodic_freq(unsigned long freq)
{
	u64 clc;

	if (!is_hpet_enabled())
		return 0;
	if (!freq)
		return -EINVAL;

	if (freq <= DEFAULT_RTC_INT_FREQ) {
		hpet_pie_limit = DEFAULT_RTC_INT_FREQ / freq;
	} else {
		struct clock_event_device *evt = &hpet_base.channels[0].evt;

		clc = (u64)evt->mult * NSEC_PER_SEC;
		clc /= freq;
		clc >>= evt->shift;
		if (clc < HPET_MIN_PROG_DELTA)
			return -EINVAL;
		hpet_pie_delta = (u32)clc;
		hpet_pie_limit = 0;
	}
	return 1;
}

int hpet_rtc_dropped_irq(void)
{
	return is_hpet_enabled() ? 1 : 0;
}

/*
 * Move comparator 1 on by whole steps until it is ahead of the counter
 * again; the steps it had to skip are interrupts lost while this CPU had
 * interrupts off.
 */
static void hpet_rtc_timer_reinit(void)
{
	unsigned int delta;
	int lost_ints = -1;

	if (unlikely(!hpet_rtc_flags))
		hpet_disable_rtc_channel();

	delta = hpet_rtc_delta();
	do {
		hpet_t1_cmp += delta;
		hpet_writel(hpet_t1_cmp, HPET_Tn_CMP(1));
		lost_ints++;
	} while (!hpet_cnt_ahead(hpet_t1_cmp, hpet_readl(HPET_COUNTER)));

	if (lost_ints) {
		if (hpet_rtc_flags & RTC_PIE)
			hpet_pie_count += (unsigned long)lost_ints;
		if (printk_ratelimit())
			pr_warn("Lost %d RTC interrupts\n", lost_ints);
	}
}

/* The handler of the RTC's interrupt line while channel 1 stands in for it. */
irqreturn_t hpet_rtc_interrupt(int irq, void *dev_id)
{
	struct rtc_time curr_time = {};
	unsigned long rtc_int_flag = 0;

	hpet_rtc_timer_reinit();

	if (hpet_rtc_flags & (RTC_UIE | RTC_AIE)) {
		if (mc146818_get_time(&curr_time, 10)) {
			if (printk_ratelimit())
				pr_err("unable to read current time from RTC\n");
			return IRQ_HANDLED;
		}
	}

	if ((hpet_rtc_flags & RTC_UIE) && curr_time.tm_sec != hpet_prev_update_sec) {
		if (hpet_prev_update_sec >= 0)
			rtc_int_flag = RTC_UF;
		hpet_prev_update_sec = curr_time.tm_sec;
	}

	if ((hpet_rtc_flags & RTC_PIE) && ++hpet_pie_count >= hpet_pie_limit) {
		rtc_int_flag |= RTC_PF;
		hpet_pie_count = 0;
	}

	if ((hpet_rtc_flags & RTC_AIE) && curr_time.tm_sec == hpet_alarm_time.tm_sec &&
	    curr_time.tm_min == hpet_alarm_time.tm_min && curr_time.tm_hour == hpet_alarm_time.tm_hour)
		rtc_int_flag |= RTC_AF;

	if (rtc_int_flag) {
		rtc_int_flag |= RTC_IRQF | (RTC_NUM_INTS << 8);
		rtc_irq_handler handler = READ_ONCE(irq_handler);

		if (handler)
			handler((int)rtc_int_flag, dev_id);
	}
	return IRQ_HANDLED;
}
