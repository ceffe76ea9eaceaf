/*
 * HPET channels that send MSI messages as per-CPU clock events: the
 * message composition itself, and, on a machine whose HPET offers MSI
 * delivery and whose local APIC timers stop in deep C-states (booted so
 * by the system test), that every CPU's tick comes from its own channel,
 * whose route register names that CPU and the vector it was given, and
 * that a CPU going offline and online again gets a channel back.
 */
#include <asm/apic.h>
#include <asm/hpet.h>
#include <asm/irqdomain.h>
#include <asm/msi.h>
#include <asm/smp.h>
#include <vatok/atomic.h>
#include <vatok/clockchips.h>
#include <vatok/cpuhotplug.h>
#include <vatok/delay.h>
#include <vatok/errno.h>
#include <vatok/preempt.h>
#include <asm/irqflags.h>
#include <vatok/irqdesc.h>
#include <vatok/jiffies.h>
#include <vatok/kstrtox.h>
#include <vatok/ktest.h>
#include <vatok/msi.h>
#include <vatok/string.h>
#include <vatok/tick.h>
#include <vatok/workqueue.h>

static void msi_messages_name_destination_and_vector(struct ktest *test)
{
	static const struct {
		unsigned int dest, vector;
		bool dmar;
		u32 lo, hi, data;
	} cases[] = {
		{ 0, 0x31, false, 0xfee00000, 0, 0x31 },
		{ 0xff, 0xef, false, 0xfeeff000, 0, 0xef },
		/* The IOMMU's long form carries bits 8-31 in the high word. */
		{ 0x123, 0x40, true, 0xfee23000, 0x00000100, 0x40 },
		{ 0xffffffff, 0xff, true, 0xfeeff000, 0xffffff00, 0xff },
	};
	bool logical = apic && apic->dest_mode_logical;

	for (const auto &c : cases) {
		struct irq_cfg cfg = { .dest_apicid = c.dest, .vector = c.vector };
		struct msi_msg msg = { 0xdead, 0xbeef, 0xf00d };

		__irq_msi_compose_msg(&cfg, &msg, c.dmar);
		KTEST_EXPECT_EQ(test, msg.address_lo, c.lo | (logical ? X86_MSI_ADDR_DEST_MODE_LOGICAL : 0));
		KTEST_EXPECT_EQ(test, msg.address_hi, c.hi);
		KTEST_EXPECT_EQ(test, msg.data, c.data);
		KTEST_EXPECT_EQ(test, x86_msi_msg_get_destid(&msg, c.dmar), c.dmar ? c.dest : c.dest & 0xff);
		KTEST_EXPECT_EQ(test, x86_msi_msg_get_destid(&msg, false), c.dest & 0xff);
	}
}

/* The HPET channel serving cpu as its tick, or nullptr. */
static struct clock_event_device *hpet_tick_of(unsigned int cpu)
{
	struct clock_event_device *dev = tick_get_device((int)cpu)->evtdev;

	if (!dev || !dev->name || strncmp(dev->name, "hpet", 4) || !strcmp(dev->name, "hpet"))
		return nullptr;
	return dev;
}

static bool any_hpet_tick(void)
{
	unsigned int cpu;

	for_each_online_cpu(cpu)
		if (hpet_tick_of(cpu))
			return true;
	return false;
}

/*
 * A CPU with nothing to do stops its tick, so its channel is made to fire:
 * a work item on that CPU sleeps in short steps, each ended by the
 * channel's interrupt. The work item is static: one that never wakes up
 * stays queued, and no later check reuses it.
 */
static struct work_struct sleeper_work;
static atomic_t sleeper_stop;
static bool sleeper_stuck;

static void sleeper_fn(struct work_struct *work)
{
	while (!atomic_read(&sleeper_stop))
		msleep(5);
}

static bool channel_fires(unsigned int cpu, unsigned int irq)
{
	unsigned int before = kstat_irqs_usr(irq);
	unsigned long end = jiffies + 10 * HZ;
	bool fired = true;

	if (sleeper_stuck)
		return false;
	atomic_set(&sleeper_stop, 0);
	INIT_WORK(&sleeper_work, sleeper_fn);
	(void)schedule_work_on((int)cpu, &sleeper_work);

	while (kstat_irqs_usr(irq) < before + 5) {
		if (time_after(jiffies, end)) {
			fired = false;
			break;
		}
		msleep(10);
	}
	atomic_set(&sleeper_stop, 1);
	if (fired)
		(void)flush_work(&sleeper_work);
	else
		sleeper_stuck = true;
	return fired;
}

static void check_channel_of(struct ktest *test, unsigned int cpu)
{
	struct clock_event_device *dev = hpet_tick_of(cpu);

	if (!dev) {
		KTEST_FAIL(test, "CPU %u: tick device %s", cpu,
			   tick_get_device((int)cpu)->evtdev ? tick_get_device((int)cpu)->evtdev->name : "(none)");
		return;
	}
	unsigned int num = (unsigned int)simple_strtoull(dev->name + 4, nullptr, 10);
	struct irq_cfg *cfg = irq_cfg((unsigned int)dev->irq);

	KTEST_ASSERT_NOT_NULL(test, cfg);
	KTEST_EXPECT_EQ(test, dev->rating, 110);
	KTEST_EXPECT_TRUE(test, cpumask_equal(dev->cpumask, tick_cpumask_of((int)cpu)));

	/* Delivery by message, to this CPU's APIC, on the interrupt's vector. */
	u32 tcfg = hpet_readl(HPET_Tn_CFG(num));
	u32 data = hpet_readl(HPET_Tn_ROUTE(num)), addr = hpet_readl(HPET_Tn_ROUTE(num) + 4);

	KTEST_EXPECT_EQ(test, tcfg & (HPET_TN_FSB | HPET_TN_ENABLE), (u32)(HPET_TN_FSB | HPET_TN_ENABLE));
	KTEST_EXPECT_EQ(test, addr & X86_MSI_ADDR_BASE_MASK, X86_MSI_BASE_ADDRESS_LOW);
	KTEST_EXPECT_EQ(test, cfg->dest_apicid, (unsigned int)apic->calc_dest_apicid(cpu));
	KTEST_EXPECT_EQ(test, x86_msi_addr_destid_0_7(addr), cfg->dest_apicid & 0xff);
	KTEST_EXPECT_EQ(test, x86_msi_data_vector(data), cfg->vector);
	KTEST_EXPECT_EQ(test, !!(addr & X86_MSI_ADDR_DEST_MODE_LOGICAL), apic->dest_mode_logical);
	KTEST_EXPECT_STREQ(test, irq_to_desc((unsigned int)dev->irq)->irq_data.chip->name, "HPET-MSI");

	if (!channel_fires(cpu, (unsigned int)dev->irq))
		KTEST_FAIL(test, "CPU %u: %s did not fire", cpu, dev->name);
}

/* The channels reserved for per-CPU use: the interrupts of the HPET's MSI domain. */
static unsigned int reserved_channels(void)
{
	unsigned int n = 0;

	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);

		if (desc && desc->irq_data.chip && desc->irq_data.chip->name &&
		    !strcmp(desc->irq_data.chip->name, "HPET-MSI"))
			n++;
	}
	return n;
}

/* While channels last, every online CPU ticks from one of its own. */
static void every_cpu_ticks_from_its_own_channel(struct ktest *test)
{
	unsigned int cpu, with_channel = 0;

	if (!any_hpet_tick())
		KTEST_SKIP(test, "no per-CPU HPET channels (no MSI capability, or the APIC timer keeps running)");
	for_each_online_cpu(cpu) {
		if (!hpet_tick_of(cpu))
			continue;
		with_channel++;
		check_channel_of(test, cpu);
	}
	KTEST_EXPECT_EQ(test, with_channel, min(num_online_cpus(), reserved_channels()));

	/* One channel per CPU, never shared. */
	for_each_online_cpu(cpu) {
		unsigned int other;

		for_each_online_cpu(other)
			if (other != cpu && hpet_tick_of(cpu))
				KTEST_EXPECT_NE(test, hpet_tick_of(cpu), hpet_tick_of(other));
	}
}

static void a_cpu_back_online_gets_a_channel_again(struct ktest *test)
{
	unsigned int cpu = 1;

	if (!any_hpet_tick())
		KTEST_SKIP(test, "no per-CPU HPET channels");
	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "needs a second CPU");

	bool had_channel = hpet_tick_of(cpu) != nullptr;

	for (int round = 0; round < 2; round++) {
		KTEST_ASSERT_EQ(test, cpu_down(cpu, CPUHP_OFFLINE), 0);
		KTEST_EXPECT_FALSE(test, cpu_online(cpu));
		check_channel_of(test, 0);
		KTEST_ASSERT_EQ(test, cpu_up(cpu, CPUHP_ONLINE), 0);
		KTEST_EXPECT_EQ(test, hpet_tick_of(cpu) != nullptr, had_channel);
		if (had_channel)
			check_channel_of(test, cpu);
	}
}

/*
 * A channel asked for an event too close to now reports it as past
 * (-ETIME), so that the tick core retries instead of waiting a whole
 * counter wrap; a sane delta is accepted and restores this CPU's tick.
 */
static void an_event_too_close_is_reported_past(struct ktest *test)
{
	preempt_disable();
	struct clock_event_device *dev = hpet_tick_of((unsigned int)smp_processor_id());
	if (!dev) {
		preempt_enable();
		KTEST_SKIP(test, "this CPU does not tick from an HPET channel");
	}
	unsigned long flags = native_irq_save();
	int close = dev->set_next_event(1, dev);
	int sane = dev->set_next_event(100000, dev);
	native_irq_restore(flags);
	preempt_enable();
	KTEST_EXPECT_EQ(test, close, -ETIME);
	KTEST_EXPECT_EQ(test, sane, 0);
}

static const struct ktest_case hpet_msi_cases[] = {
	KTEST_CASE(msi_messages_name_destination_and_vector),
	KTEST_CASE(an_event_too_close_is_reported_past),
	KTEST_CASE(every_cpu_ticks_from_its_own_channel),
	KTEST_CASE(a_cpu_back_online_gets_a_channel_again),
	{},
};
KTEST_SUITE(hpet_msi, hpet_msi_cases);
