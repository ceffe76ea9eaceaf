/*
 * The x86 root interrupt domain and what the domains above it pass down:
 * the allocation request (struct irq_alloc_info) and the resulting target
 * (struct irq_cfg: destination APIC ID and vector).
 */
#ifndef _ASM_X86_IRQDOMAIN_H
#define _ASM_X86_IRQDOMAIN_H

#include <vatok/irq.h>
#include <vatok/irqdomain.h>

struct msi_desc;

enum irq_alloc_type {
	X86_IRQ_ALLOC_TYPE_IOAPIC = 1,
	X86_IRQ_ALLOC_TYPE_HPET,
	X86_IRQ_ALLOC_TYPE_PCI_MSI,
	X86_IRQ_ALLOC_TYPE_PCI_MSIX,
	X86_IRQ_ALLOC_TYPE_DMAR,
	X86_IRQ_ALLOC_TYPE_AMDVI,
	X86_IRQ_ALLOC_TYPE_UV,
};

#define X86_IRQ_ALLOC_CONTIGUOUS_VECTORS 0x1
#define X86_IRQ_ALLOC_LEGACY 0x2

struct ioapic_alloc_info {
	int pin;
	int node;
	u32 is_level : 1;
	u32 active_low : 1;
	u32 valid : 1;
};

struct irq_alloc_info {
	enum irq_alloc_type type;
	u32 flags;
	u32 devid;
	irq_hw_number_t hwirq;
	const struct cpumask *mask;
	struct msi_desc *desc;
	void *data;
	union {
		struct ioapic_alloc_info ioapic;
	};
};

struct irq_cfg {
	unsigned int dest_apicid;
	unsigned int vector;
};

extern struct irq_domain *x86_vector_domain;
extern struct irq_chip lapic_controller;

void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask);
void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src);
struct irq_cfg *irqd_cfg(struct irq_data *irq_data);
/*
 * Whether an interrupt lookup (irq_fwspec) names an I/O APIC ("IO-APIC-<n>")
 * or an HPET ("HPET-MSI-<n>") together with its number.
 */
bool x86_fwspec_is_ioapic(struct irq_fwspec *fwspec);
bool x86_fwspec_is_hpet(struct irq_fwspec *fwspec);
struct irq_cfg *irq_cfg(unsigned int irq);
void apic_ack_irq(struct irq_data *data);
void apic_ack_edge(struct irq_data *data);
/* Ending a move between CPUs: from the first interrupt on the new target (complete) or any path (send). */
void irq_complete_move(struct irq_cfg *cfg);
void send_cleanup_vector(struct irq_cfg *cfg);
void lock_vector_lock(void);
void unlock_vector_lock(void);

#endif /* _ASM_X86_IRQDOMAIN_H */
