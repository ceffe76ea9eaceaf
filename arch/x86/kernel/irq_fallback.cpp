/*
 * The interrupt core and the interrupt-controller drivers take locks and
 * allocate memory, so until the locking core and the allocators are in
 * the normal image they link only into the test image. These do-nothing
 * stand-ins of their start-up entry points keep the normal image booting
 * meanwhile; the real definitions replace them wherever they are linked.
 */
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/time.h>
#include <vatok/compiler.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/radix-tree.h>

__weak int early_irq_init(void)
{
	return 0;
}

/* Nothing could handle a legacy line yet: keep every 8259 input masked. */
__weak void init_IRQ(void)
{
	outb(0xff, 0x21);
	outb(0xff, 0xa1);
}

__weak void softirq_init(void) {}
__weak void init_ISA_irqs(void) {}
__weak void native_init_IRQ(void) {}
__weak void apic_intr_mode_select(void) {}
__weak void apic_intr_mode_init(void) {}
__weak void check_x2apic(void) {}
__weak void acpi_boot_table_init(void) {}

__weak int early_acpi_boot_init(void)
{
	return 1;
}

__weak int acpi_boot_init(void)
{
	return 1;
}

__weak void init_apic_mappings(void) {}

/* No legacy tick without the interrupt core to deliver it. */
__weak void hpet_time_init(void) {}

/* The radix tree's node cache needs the slab allocator; nothing uses the tree without it. */
__weak void radix_tree_init(void) {}
__weak void io_apic_init_mappings(void) {}

/* The entry stubs' handlers; their gates are installed only by the real start-up. */
extern "C" __weak void common_interrupt(struct pt_regs *regs, unsigned long vector) {}
extern "C" __weak void spurious_interrupt(struct pt_regs *regs, unsigned long vector) {}
extern "C" __weak void sysvec_error_interrupt(struct pt_regs *regs) {}
extern "C" __weak void sysvec_spurious_apic_interrupt(struct pt_regs *regs) {}
extern "C" __weak void sysvec_irq_work(struct pt_regs *regs) {}
extern "C" __weak void sysvec_x86_platform_ipi(struct pt_regs *regs) {}
extern "C" __weak void sysvec_thermal(struct pt_regs *regs) {}
extern "C" __weak void sysvec_kvm_posted_intr_ipi(struct pt_regs *regs) {}
extern "C" __weak void sysvec_kvm_posted_intr_wakeup_ipi(struct pt_regs *regs) {}
extern "C" __weak void sysvec_kvm_posted_intr_nested_ipi(struct pt_regs *regs) {}
extern "C" __weak void sysvec_reschedule_ipi(struct pt_regs *regs) {}
extern "C" __weak void sysvec_call_function(struct pt_regs *regs) {}
extern "C" __weak void sysvec_call_function_single(struct pt_regs *regs) {}
extern "C" __weak void sysvec_reboot(struct pt_regs *regs) {}

