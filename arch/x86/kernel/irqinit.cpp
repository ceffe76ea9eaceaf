/*
 * Start-up of interrupt handling: the legacy lines on the 8259 with their
 * ISA vectors on the boot CPU, the sealed interrupt descriptor table, and
 * the system vectors reserved in the vector allocator.
 */
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/x86_init.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/irq.h>
#include <vatok/irqdesc.h>
#include <vatok/printk.h>

void __init init_ISA_irqs(void)
{
	struct irq_chip *chip = legacy_pic->chip;

	init_bsp_APIC();
	legacy_pic->init(0);
	for (int i = 0; i < nr_legacy_irqs(); i++) {
		irq_set_chip_and_handler(i, chip, handle_level_irq);
		irq_set_status_flags(i, IRQ_LEVEL);
	}
}

void __init native_init_IRQ(void)
{
	x86_init.irqs.pre_vector_init();
	idt_setup_apic_and_irq_gates();
	lapic_assign_system_vectors();

	/* Without an I/O APIC the 8259 cascade input is a line of its own. */
	if (!acpi_ioapic && nr_legacy_irqs()) {
		if (request_irq(PIC_CASCADE_IR, no_action, IRQF_NO_THREAD, "cascade", nullptr))
			pr_err("%s: request_irq() failed\n", "cascade");
	}
}

void __init init_IRQ(void)
{
	/* The legacy lines start on their ISA vectors on the boot CPU. */
	for (int i = 0; i < nr_legacy_irqs(); i++)
		per_cpu(vector_irq, 0)[ISA_IRQ_VECTOR(i)] = irq_to_desc((unsigned int)i);
	x86_init.irqs.intr_init();
}
