/*
 * The architecture's side of ACPI start-up: the switches that say how much
 * of ACPI is used, the interrupt model, and the start-up entry points that
 * read the boot tables.
 */
#ifndef _ASM_X86_ACPI_H
#define _ASM_X86_ACPI_H

#include <vatok/types.h>

enum acpi_irq_model_id {
	ACPI_IRQ_MODEL_PIC = 0,
	ACPI_IRQ_MODEL_IOAPIC = 1,
};

extern int acpi_disabled;
extern int acpi_pci_disabled;
extern int acpi_noirq;
extern int acpi_force;
extern int acpi_strict;
extern int acpi_lapic;
extern int acpi_ioapic;
extern enum acpi_irq_model_id acpi_irq_model;
extern u64 acpi_lapic_addr;
extern u8 acpi_sci_flags;
extern u32 acpi_sci_override_gsi;
extern int acpi_skip_timer_override;
extern int acpi_use_timer_override;
extern int acpi_fix_pin2_polarity;
extern int acpi_disable_cmcff;
extern bool acpi_support_online_capable;
extern int sbf_port;
extern u64 acpi_mp_wake_mailbox_paddr;

void disable_acpi(void);
void acpi_boot_table_init(void);
int early_acpi_boot_init(void);
int acpi_boot_init(void);
int acpi_mps_check(void);

/* ACPI trigger: 0 level, 1 edge; polarity: 0 active high, 1 active low. */
#define ACPI_LEVEL_SENSITIVE 0
#define ACPI_EDGE_SENSITIVE 1
#define ACPI_ACTIVE_HIGH 0
#define ACPI_ACTIVE_LOW 1

int acpi_gsi_to_irq(u32 gsi, unsigned int *irq);
int acpi_isa_irq_to_gsi(unsigned int isa_irq, u32 *gsi);
int acpi_register_gsi(void *dev, u32 gsi, int trigger, int polarity);
void acpi_unregister_gsi(u32 gsi);
void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger);

/* Firmware global lock: -1 when acquired, 0 when the caller must wait; release says whether to signal. */
int __acpi_acquire_global_lock(unsigned int *lock);
int __acpi_release_global_lock(unsigned int *lock);

void x86_default_set_root_pointer(u64 addr);
int acpi_wakeup_cpu(int apicid, unsigned long start_ip);
void acpi_generic_reduced_hw_init(void);
void arch_reserve_mem_area(u64 addr, size_t size);

#endif /* _ASM_X86_ACPI_H */
