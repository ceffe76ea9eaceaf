/*
 * Message-signalled interrupts: the message a device writes to raise an
 * interrupt, and the generic MSI interrupt domain whose levels compose the
 * message from the parent levels and hand it to the device's chip.
 */
#ifndef _VATOK_MSI_H
#define _VATOK_MSI_H

#include <asm/irqdomain.h>
#include <vatok/irqdomain.h>
#include <vatok/types.h>

/* What an allocation passes down the hierarchy: the architecture's request. */
typedef struct irq_alloc_info msi_alloc_info_t;

struct device;

struct msi_msg {
	u32 address_lo;
	u32 address_hi;
	u32 data;
};

enum {
	MSI_FLAG_USE_DEF_DOM_OPS = 0x1,
	MSI_FLAG_USE_DEF_CHIP_OPS = 0x2,
	MSI_FLAG_MULTI_PCI_MSI = 0x4,
	MSI_FLAG_PCI_MSIX = 0x8,
	MSI_FLAG_ACTIVATE_EARLY = 0x10,
	MSI_FLAG_MUST_REACTIVATE = 0x20,
	MSI_FLAG_LEVEL_CAPABLE = 0x40,
	MSI_FLAG_DEV_SYSFS = 0x80,
	MSI_FLAG_MSIX_CONTIGUOUS = 0x100,
	MSI_FLAG_ALLOC_SIMPLE_MSI_DESCS = 0x200,
	MSI_FLAG_FREE_MSI_DESCS = 0x400,
};

struct msi_domain_info;

struct msi_domain_ops {
	irq_hw_number_t (*get_hwirq)(struct msi_domain_info *info, msi_alloc_info_t *arg);
	int (*msi_init)(struct irq_domain *domain, struct msi_domain_info *info, unsigned int virq,
			irq_hw_number_t hwirq, msi_alloc_info_t *arg);
	void (*msi_free)(struct irq_domain *domain, struct msi_domain_info *info, unsigned int virq);
	int (*msi_check)(struct irq_domain *domain, struct msi_domain_info *info, struct device *dev);
	int (*msi_prepare)(struct irq_domain *domain, struct device *dev, int nvec, msi_alloc_info_t *arg);
	void (*set_desc)(msi_alloc_info_t *arg, struct msi_desc *desc);
	int (*domain_alloc_irqs)(struct irq_domain *domain, struct device *dev, int nvec);
	void (*domain_free_irqs)(struct irq_domain *domain, struct device *dev);
};

struct msi_domain_info {
	u32 flags;
	struct msi_domain_ops *ops;
	struct irq_chip *chip;
	void *chip_data;
	irq_flow_handler_t handler;
	void *handler_data;
	const char *handler_name;
	void *data;
};

/*
 * Completes info (default operations where its flags ask for them) and
 * creates an MSI domain over parent with info as its host data; nullptr
 * when the domain cannot be allocated.
 */
struct irq_domain *msi_create_irq_domain(struct fwnode_handle *fwnode, struct msi_domain_info *info,
					 struct irq_domain *parent);
struct msi_domain_info *msi_get_domain_info(struct irq_domain *domain);
/* The chip's affinity change: the parent moves the interrupt, then the new message is written. */
int msi_domain_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);

#endif /* _VATOK_MSI_H */
