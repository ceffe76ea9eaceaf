/*
 * Vector dispatch on this CPU, driven by self-interrupts: a device vector
 * with an empty slot or a shut-down marker, the unclaimed system vectors
 * that land in the spurious handler, and the platform-IPI and thermal
 * system vectors with their counters.
 */
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irqflags.h>
#include <vatok/irqdesc.h>
#include <vatok/ktest.h>

namespace {

/* Send a vector to this CPU and let it be taken before returning. */
void self_interrupt(unsigned int vector)
{
	apic->send_IPI_self((int)vector);
	apic->wait_icr_idle();
	for (int i = 0; i < 1000; i++)
		cpu_relax();
}

bool in_service(unsigned int vector)
{
	return apic_read(APIC_ISR + ((vector & ~0x1fU) >> 1)) & (1U << (vector & 0x1f));
}

unsigned int platform_calls;
void platform_callback(void)
{
	platform_calls++;
}

void vectors_without_handlers(struct ktest *test)
{
	if (!apic_is_enabled() || irqs_disabled()) {
		ktest_skip(test, "needs the local APIC and interrupts on");
		return;
	}
	/* A device vector nobody owns: acknowledged (not left in service), slot stays empty. */
	const unsigned int free_vector = 0xe0;
	KTEST_ASSERT_TRUE(test, per_cpu(vector_irq, 0)[free_vector] == VECTOR_UNUSED);
	self_interrupt(free_vector);
	KTEST_EXPECT_FALSE(test, in_service(free_vector));
	KTEST_EXPECT_TRUE(test, per_cpu(vector_irq, 0)[free_vector] == VECTOR_UNUSED);

	/* A late interrupt of a shut-down line empties its slot. */
	struct irq_desc *const markers[] = { VECTOR_SHUTDOWN, VECTOR_RETRIGGERED };
	for (struct irq_desc *marker : markers) {
		per_cpu(vector_irq, 0)[free_vector] = marker;
		self_interrupt(free_vector);
		KTEST_EXPECT_FALSE(test, in_service(free_vector));
		KTEST_EXPECT_TRUE(test, per_cpu(vector_irq, 0)[free_vector] == VECTOR_UNUSED);
	}

	/* Unclaimed system vectors go to the spurious handler, which acknowledges what is in service. */
	const unsigned int unclaimed[] = { MANAGED_IRQ_SHUTDOWN_VECTOR, 0xf5 };
	for (unsigned int vector : unclaimed) {
		unsigned int before = per_cpu(irq_stat, 0).irq_spurious_count;

		self_interrupt(vector);
		KTEST_EXPECT_EQ(test, per_cpu(irq_stat, 0).irq_spurious_count, before + 1);
		KTEST_EXPECT_FALSE(test, in_service(vector));
	}
}

void platform_ipi_and_thermal(struct ktest *test)
{
	if (!apic_is_enabled() || irqs_disabled()) {
		ktest_skip(test, "needs the local APIC and interrupts on");
		return;
	}
	irq_cpustat_t *s = &per_cpu(irq_stat, 0);
	unsigned int plt = s->x86_platform_ipis, trm = s->irq_thermal_count;
	/* The local timer may tick in between: leave its count out of the comparisons. */
	auto untimed_total = [s] {
		unsigned long flags = native_irq_save();
		u64 t = arch_irq_stat_cpu(0) - s->apic_timer_irqs;

		native_irq_restore(flags);
		return t;
	};
	u64 total = untimed_total();

	self_interrupt(X86_PLATFORM_IPI_VECTOR);
	KTEST_EXPECT_EQ(test, s->x86_platform_ipis, plt + 1);
	/* Platform interrupts count in the total only while a platform listens. */
	KTEST_EXPECT_EQ(test, untimed_total(), total);

	platform_calls = 0;
	x86_platform_ipi_callback = platform_callback;
	self_interrupt(X86_PLATFORM_IPI_VECTOR);
	KTEST_EXPECT_EQ(test, platform_calls, 1u);
	KTEST_EXPECT_EQ(test, untimed_total(), total + plt + 2);
	x86_platform_ipi_callback = nullptr;

	self_interrupt(THERMAL_APIC_VECTOR);
	KTEST_EXPECT_EQ(test, s->irq_thermal_count, trm + 1);
	KTEST_EXPECT_FALSE(test, in_service(THERMAL_APIC_VECTOR));
}

const struct ktest_case x86_irq_cases[] = {
	KTEST_CASE(vectors_without_handlers),
	KTEST_CASE(platform_ipi_and_thermal),
	{},
};

} // namespace

KTEST_SUITE(x86_irq, x86_irq_cases);
