/*
 * The I/O APICs: routers that turn device lines (pins) into messages to
 * local APICs. One record per I/O APIC, the interrupt-source table from
 * the firmware, and the mapping of global system interrupts (GSIs) to
 * kernel interrupt numbers.
 */
#ifndef _ASM_X86_IO_APIC_H
#define _ASM_X86_IO_APIC_H

#include <asm/mpspec.h>
#include <vatok/types.h>

struct irq_domain_ops;
struct irq_domain;
struct device_node;

#define MAX_IO_APICS 128
#define MP_MAX_IOAPIC_PIN 127

enum ioapic_domain_type {
	IOAPIC_DOMAIN_INVALID,
	IOAPIC_DOMAIN_LEGACY,
	IOAPIC_DOMAIN_STRICT,
	IOAPIC_DOMAIN_DYNAMIC,
};

struct ioapic_domain_cfg {
	enum ioapic_domain_type type;
	const struct irq_domain_ops *ops;
	struct device_node *dev;
};

struct mp_ioapic_gsi {
	u32 gsi_base;
	u32 gsi_end;
};

/* Attributes of a GSI being mapped: node, trigger, polarity. */
struct irq_alloc_info;
struct ioapic_alloc_attr {
	int node;
	bool valid;
	bool is_level;
	bool active_low;
};

/* One 64-bit redirection-table entry, read and written as two words. */
struct IO_APIC_route_entry {
	u32 w1;
	u32 w2;
};
static_assert(sizeof(struct IO_APIC_route_entry) == 8);

#define IOAPIC_RTE_VECTOR(v) ((v) & 0xffU)
#define IOAPIC_RTE_DELIVERY_MODE_SHIFT 8
#define IOAPIC_RTE_DEST_LOGICAL (1U << 11)
#define IOAPIC_RTE_DELIVERY_STATUS (1U << 12)
#define IOAPIC_RTE_ACTIVE_LOW (1U << 13)
#define IOAPIC_RTE_REMOTE_IRR (1U << 14)
#define IOAPIC_RTE_LEVEL (1U << 15)
#define IOAPIC_RTE_MASKED (1U << 16)
#define IOAPIC_RTE_DESTID_SHIFT 24 /* in the high word */

extern int nr_ioapics;
extern u32 gsi_top;
extern int skip_ioapic_setup;
extern unsigned long io_apic_irqs;
extern int mp_irq_entries;
extern struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
extern int noioapicquirk;
extern int noioapicreroute;
extern const struct irq_domain_ops mp_ioapic_irqdomain_ops;

#define IO_APIC_IRQ(x) (((x) >= NR_IRQS_LEGACY) || ((1UL << (x)) & io_apic_irqs))

int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg);
void mp_save_irq(struct mpc_intsrc *m);
int mp_find_ioapic(u32 gsi);
int mp_find_ioapic_pin(int ioapic, u32 gsi);
int mpc_ioapic_id(int ioapic);
unsigned int mpc_ioapic_addr(int ioapic);
struct mp_ioapic_gsi *mp_ioapic_gsi_routing(int ioapic);
int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct ioapic_alloc_attr *info);
void mp_unmap_irq(int irq);
bool mp_ioapic_registered(u32 gsi_base);
int mp_unregister_ioapic(u32 gsi_base);
int acpi_get_override_irq(u32 gsi, int *trigger, int *polarity);
void disable_ioapic_support(void);
void io_apic_init_mappings(void);
void arch_early_ioapic_init(void);
void enable_IO_APIC(void);
void setup_IO_APIC(void);
void mask_ioapic_entries(void);
/* A copy of every pin's entry, to undo a switch-over that failed. */
int save_ioapic_entries(void);
void restore_ioapic_entries(void);
unsigned int io_apic_read(unsigned int apic, unsigned int reg);

#define IOAPIC_MAP_ALLOC 0x1
#define IOAPIC_MAP_CHECK 0x2

#endif /* _ASM_X86_IO_APIC_H */
