/*
 * A legacy device interrupt end to end: the RTC's periodic interrupt on
 * ISA line 8 is requested, arrives through the I/O APIC on the vector the
 * vector domain chose, runs its handler in hard-interrupt context and
 * the softirq and tasklet it raises at interrupt exit; freeing it masks
 * the pin again. A table's I/O APIC address in RAM is refused.
 */
#include <asm/apic.h>
#include <asm/hpet.h>
#include <asm/hw_irq.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/irqdomain.h>
#include <asm/page_types.h>
#include <asm/irqflags.h>
#include <vatok/interrupt.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/irqdesc.h>
#include <vatok/ktest.h>

#include "rtc_irq_ktest.h"

namespace {

using namespace rtc_irq_ktest;

struct rtc_probe {
	unsigned int hard;		/* hard handler calls */
	unsigned int hard_in_irq;	/* ... of which in hard-interrupt context */
	int irq_seen;
	unsigned int soft;		/* softirq runs */
	unsigned int soft_in_softirq;	/* ... of which serving softirqs, interrupts on */
	unsigned int soft_saw_hard;	/* ... of which after the raising hard handler finished */
	unsigned int tasklet_runs;
	bool hard_done;
	struct tasklet_struct tasklet;
};

rtc_probe probe;

irqreturn_t rtc_test_handler(int irq, void *dev_id)
{
	auto *p = (rtc_probe *)dev_id;

	/* Reading register C acknowledges the RTC; stop after a few periods. */
	(void)cmos_read(RTC_REG_C);
	p->irq_seen = irq;
	p->hard++;
	if (in_hardirq())
		p->hard_in_irq++;
	if (p->hard >= 3)
		rtc_periodic_off();
	p->hard_done = false;
	raise_softirq(BLOCK_SOFTIRQ);
	tasklet_schedule(&p->tasklet);
	tasklet_schedule(&p->tasklet);
	p->hard_done = true;
	return IRQ_HANDLED;
}

void test_softirq_action(struct softirq_action *a)
{
	probe.soft++;
	if (in_serving_softirq() && !in_hardirq() && !irqs_disabled())
		probe.soft_in_softirq++;
	if (probe.hard_done)
		probe.soft_saw_hard++;
}

void test_tasklet(struct tasklet_struct *t)
{
	probe.tasklet_runs++;
}

/* The redirection entry of a pin: low word, high word. */
struct IO_APIC_route_entry read_rte(unsigned int pin)
{
	struct IO_APIC_route_entry e;

	e.w1 = io_apic_read(0, 0x10 + 2 * pin);
	e.w2 = io_apic_read(0, 0x11 + 2 * pin);
	return e;
}

bool wait_for(const unsigned int *counter, unsigned int n)
{
	for (unsigned long spins = 0; spins < (1UL << 32); spins++) {
		if (READ_ONCE(*counter) >= n)
			return true;
		cpu_relax();
	}
	return false;
}

void rtc_interrupt_arrives_through_the_ioapic(struct ktest *test)
{
	hpet_legacy_pause hpet_paused;
	struct irq_desc *desc = irq_to_desc(RTC_IRQ);

	if (!nr_ioapics) {
		ktest_skip(test, "no I/O APIC");
		return;
	}
	KTEST_ASSERT_NOT_NULL(test, desc);
	KTEST_ASSERT_FALSE(test, irqs_disabled());

	probe = {};
	tasklet_setup(&probe.tasklet, test_tasklet);
	open_softirq(BLOCK_SOFTIRQ, test_softirq_action);

	int ret = request_irq(RTC_IRQ, rtc_test_handler, 0, "rtc-test", &probe);
	KTEST_ASSERT_EQ(test, ret, 0);
	KTEST_EXPECT_STREQ(test, desc->irq_data.chip->name, "IO-APIC");

	/* The pin carries the vector the vector domain chose, unmasked, and the CPU's table points back. */
	struct irq_cfg *cfg = irq_cfg(RTC_IRQ);
	KTEST_ASSERT_NOT_NULL(test, cfg);
	struct IO_APIC_route_entry rte = read_rte(RTC_IRQ);
	KTEST_EXPECT_EQ(test, rte.w1 & 0xff, cfg->vector);
	KTEST_EXPECT_EQ(test, rte.w1 & IOAPIC_RTE_MASKED, 0u);
	KTEST_EXPECT_EQ(test, rte.w1 & IOAPIC_RTE_LEVEL, 0u);
	KTEST_EXPECT_GE(test, cfg->vector, (unsigned int)FIRST_EXTERNAL_VECTOR);
	KTEST_EXPECT_LT(test, cfg->vector, (unsigned int)FIRST_SYSTEM_VECTOR);
	KTEST_EXPECT_TRUE(test, per_cpu(vector_irq, 0)[cfg->vector] == desc);
	/* The line targets exactly the CPU its vector lives on. */
	const struct cpumask *eff = irq_data_get_effective_affinity_mask(&desc->irq_data);
	KTEST_EXPECT_EQ(test, cpumask_weight(eff), 1u);
	KTEST_EXPECT_TRUE(test, cpumask_test_cpu(0, eff));

	/* Periodic interrupt at 1024 Hz. */
	rtc_periodic_on();

	bool arrived = wait_for(&probe.hard, 3);
	rtc_periodic_off();
	(void)cmos_read(RTC_REG_C);
	KTEST_EXPECT_TRUE(test, arrived);

	/* One snapshot: a softirq still pending may run as soon as interrupts are back on. */
	unsigned long flags = native_irq_save();
	unsigned int hard = probe.hard, soft = probe.soft, tasklets = probe.tasklet_runs;
	unsigned int soft_in_softirq = probe.soft_in_softirq, soft_saw_hard = probe.soft_saw_hard;
	native_irq_restore(flags);

	KTEST_EXPECT_EQ(test, probe.irq_seen, (int)RTC_IRQ);
	KTEST_EXPECT_EQ(test, probe.hard_in_irq, hard);
	/* Each hard interrupt's softirq ran at its exit, after the handler, before the test saw it. */
	KTEST_EXPECT_GE(test, soft, 1u);
	KTEST_EXPECT_EQ(test, soft_in_softirq, soft);
	KTEST_EXPECT_EQ(test, soft_saw_hard, soft);
	/* Scheduled twice per interrupt, the tasklet ran once per interrupt at most. */
	KTEST_EXPECT_GE(test, tasklets, 1u);
	KTEST_EXPECT_LE(test, tasklets, hard);
	KTEST_EXPECT_GE(test, kstat_irqs_usr(RTC_IRQ), hard);

	const void *name = free_irq(RTC_IRQ, &probe);
	KTEST_EXPECT_STREQ(test, (const char *)name, "rtc-test");
	rte = read_rte(RTC_IRQ);
	KTEST_EXPECT_NE(test, rte.w1 & IOAPIC_RTE_MASKED, 0u);
	KTEST_EXPECT_FALSE(test, irq_has_action(RTC_IRQ));
	open_softirq(BLOCK_SOFTIRQ, nullptr);
}

/*
 * An I/O APIC address that a table puts in RAM is refused before anything
 * is written there (selecting a register is a write).
 */
void an_ioapic_address_in_ram_is_refused(struct ktest *test)
{
	if (!nr_ioapics) {
		ktest_skip(test, "no I/O APIC");
		return;
	}
	u32 *page = (u32 *)__get_free_page(GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, page);
	u64 phys = __pa(page);
	if (phys >> 32) {
		free_page((unsigned long)page);
		ktest_skip(test, "no page below 4 GiB");
		return;
	}
	for (int i = 0; i < 8; i++)
		page[i] = 0x5a5a0000U + (u32)i;
	struct ioapic_domain_cfg cfg = { .type = IOAPIC_DOMAIN_DYNAMIC, .ops = &mp_ioapic_irqdomain_ops,
					 .dev = nullptr };
	int before = nr_ioapics;

	KTEST_EXPECT_EQ(test, mp_register_ioapic(0x42, (u32)phys, 1000, &cfg), -EINVAL);
	KTEST_EXPECT_EQ(test, nr_ioapics, before);
	for (int i = 0; i < 8; i++)
		KTEST_EXPECT_EQ(test, page[i], 0x5a5a0000U + (u32)i);
	free_page((unsigned long)page);
}

const struct ktest_case io_apic_cases[] = {
	KTEST_CASE(rtc_interrupt_arrives_through_the_ioapic),
	KTEST_CASE(an_ioapic_address_in_ram_is_refused),
	{},
};

} // namespace

KTEST_SUITE(io_apic, io_apic_cases);
