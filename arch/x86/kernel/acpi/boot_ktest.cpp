/*
 * What start-up made of the firmware's MADT on this machine (QEMU's q35 or
 * pc): the interrupt model, the ISA-to-GSI map with the timer override,
 * the trigger of overridden lines; and the firmware global-lock primitive.
 */
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/hpet.h>
#include <asm/io_apic.h>
#include <vatok/ioport.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/errno.h>
#include <vatok/irqdesc.h>
#include <vatok/ktest.h>

namespace {

void madt_interrupt_routing(struct ktest *test)
{
	u32 gsi = 0xffff;

	if (acpi_disabled || !acpi_ioapic) {
		ktest_skip(test, "no ACPI I/O APIC routing");
		return;
	}
	KTEST_EXPECT_EQ(test, (int)acpi_irq_model, (int)ACPI_IRQ_MODEL_IOAPIC);
	KTEST_EXPECT_TRUE(test, acpi_lapic);
	KTEST_EXPECT_GE(test, num_processors, 1u);
	KTEST_EXPECT_TRUE(test, cpu_present(0));
	/* QEMU numbers its ACPI processors from 0 in APIC-ID order. */
	KTEST_EXPECT_EQ(test, x86_cpu_acpiid(0), 0u);

	/* QEMU routes ISA IRQ 0 to GSI 2, which then belongs to nobody else. */
	KTEST_EXPECT_EQ(test, acpi_isa_irq_to_gsi(0, &gsi), 0);
	KTEST_EXPECT_EQ(test, gsi, 2u);
	KTEST_EXPECT_EQ(test, acpi_isa_irq_to_gsi(2, &gsi), -1);
	KTEST_EXPECT_EQ(test, acpi_isa_irq_to_gsi(4, &gsi), 0);
	KTEST_EXPECT_EQ(test, gsi, 4u);
	KTEST_EXPECT_EQ(test, acpi_isa_irq_to_gsi(16, &gsi), -1);

	/* An ISA line without override is edge, active high; the overridden SCI line is level. */
	struct {
		u32 gsi;
		int level, low;
	} cases[] = { { 4, 0, 0 }, { 8, 0, 0 }, { 9, 1, 0 } };
	for (auto &c : cases) {
		int level = -1, low = -1;

		KTEST_EXPECT_EQ(test, acpi_get_override_irq(c.gsi, &level, &low), 0);
		if (level != c.level || low != c.low)
			ktest_fail(test, __FILE__, __LINE__, "GSI %u: level %d low %d, want %d %d", c.gsi, level, low,
				   c.level, c.low);
	}
	KTEST_EXPECT_EQ(test, mp_find_ioapic(23), 0);
	KTEST_EXPECT_EQ(test, mp_find_ioapic(24), -1);
}

/*
 * A legacy line only start-up has mapped takes its first real user's
 * trigger and polarity; after that a different one is refused. Line 5 has
 * no device on QEMU's boards.
 */
void first_user_sets_a_legacy_line(struct ktest *test)
{
	if (acpi_disabled || !acpi_ioapic) {
		ktest_skip(test, "no ACPI I/O APIC routing");
		return;
	}
	struct irq_desc *desc = irq_to_desc(5);
	KTEST_ASSERT_NOT_NULL(test, desc);
	KTEST_EXPECT_TRUE(test, irqd_is_level_type(&desc->irq_data));

	KTEST_EXPECT_EQ(test, acpi_register_gsi(nullptr, 5, ACPI_EDGE_SENSITIVE, ACPI_ACTIVE_HIGH), 5);
	KTEST_EXPECT_FALSE(test, irqd_is_level_type(&desc->irq_data));
	KTEST_EXPECT_TRUE(test, desc->handle_irq == handle_edge_irq);
	KTEST_EXPECT_EQ(test, acpi_register_gsi(nullptr, 5, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), -EBUSY);
	KTEST_EXPECT_EQ(test, acpi_register_gsi(nullptr, 5, ACPI_EDGE_SENSITIVE, ACPI_ACTIVE_HIGH), 5);
	unsigned int irq = 0;
	KTEST_EXPECT_EQ(test, acpi_gsi_to_irq(4, &irq), 0);
	KTEST_EXPECT_EQ(test, irq, 4u);
}

/*
 * A PCI line registered twice and unregistered twice is freed with its
 * last user; ISA lines are never freed, and an I/O APIC with lines in use
 * cannot be removed.
 */
void gsi_unregistration_and_ioapic_removal(struct ktest *test)
{
	if (acpi_disabled || !acpi_ioapic) {
		ktest_skip(test, "no ACPI I/O APIC routing");
		return;
	}
	const u32 gsi = 21;
	int irq = acpi_register_gsi(nullptr, gsi, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW);
	KTEST_ASSERT_GE(test, irq, 16);
	KTEST_EXPECT_EQ(test, acpi_register_gsi(nullptr, gsi, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), irq);
	acpi_unregister_gsi(gsi);
	KTEST_EXPECT_NOT_NULL(test, irq_to_desc((unsigned int)irq));
	acpi_unregister_gsi(gsi);
	KTEST_EXPECT_NULL(test, irq_to_desc((unsigned int)irq));

	mp_unmap_irq(4);
	KTEST_EXPECT_NOT_NULL(test, irq_to_desc(4));

	KTEST_EXPECT_TRUE(test, mp_ioapic_registered(0));
	KTEST_EXPECT_FALSE(test, mp_ioapic_registered(1));
	KTEST_EXPECT_EQ(test, mp_unregister_ioapic(1000), -ENODEV);
	KTEST_EXPECT_EQ(test, mp_unregister_ioapic(0), -EBUSY);
	KTEST_EXPECT_TRUE(test, mp_ioapic_registered(0));
}

const struct resource *find_resource_named(const struct resource *r, const char *name)
{
	for (const struct resource *c = r->child; c; c = c->sibling) {
		if (c->name && !strcmp(c->name, name))
			return c;
		if (const struct resource *found = find_resource_named(c, name))
			return found;
	}
	return nullptr;
}

/* The HPET table's block is in the I/O memory tree, 1 KiB from its address. */
void hpet_block_is_a_resource(struct ktest *test)
{
	if (acpi_disabled || !hpet_address) {
		ktest_skip(test, "no HPET table");
		return;
	}
	char name[16];
	snprintf(name, sizeof(name), "HPET %u", (unsigned int)hpet_blockid);
	const struct resource *r = find_resource_named(&iomem_resource, name);
	KTEST_ASSERT_NOT_NULL(test, r);
	KTEST_EXPECT_EQ(test, r->start, (resource_size_t)hpet_address);
	KTEST_EXPECT_EQ(test, r->end, (resource_size_t)hpet_address + 1023);
}

void global_lock(struct ktest *test)
{
	struct {
		unsigned int before;
		int acquired;
		unsigned int after;
	} cases[] = {
		{ 0x0, -1, 0x2 },	/* free: taken */
		{ 0x2, 0, 0x3 },	/* owned: wait, pending set */
		{ 0x3, 0, 0x3 },
		{ 0xf0, -1, 0xf2 },	/* other bits of the word stay */
		{ 0xf2, 0, 0xf3 },
	};
	for (auto &c : cases) {
		unsigned int lock = c.before;
		int ret = __acpi_acquire_global_lock(&lock);

		if (ret != c.acquired || lock != c.after)
			ktest_fail(test, __FILE__, __LINE__, "%#x: %d, %#x; want %d, %#x", c.before, ret, lock,
				   c.acquired, c.after);
	}
	unsigned int lock = 0xf3;
	KTEST_EXPECT_EQ(test, __acpi_release_global_lock(&lock), 1);
	KTEST_EXPECT_EQ(test, lock, 0xf0u);
	lock = 0x2;
	KTEST_EXPECT_EQ(test, __acpi_release_global_lock(&lock), 0);
	KTEST_EXPECT_EQ(test, lock, 0u);
}

const struct ktest_case acpi_boot_cases[] = {
	KTEST_CASE(madt_interrupt_routing),
	KTEST_CASE(first_user_sets_a_legacy_line),
	KTEST_CASE(gsi_unregistration_and_ioapic_removal),
	KTEST_CASE(hpet_block_is_a_resource),
	KTEST_CASE(global_lock),
	{},
};

} // namespace

KTEST_SUITE(acpi_boot, acpi_boot_cases);
