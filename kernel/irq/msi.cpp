/*
 * The generic MSI interrupt domain. A level of this domain sits on top of
 * a parent (on x86 the vector domain) that chooses the CPU and vector; at
 * activation and at every affinity change the message is composed from the
 * parents and written to the device through the MSI level's chip.
 *
 * Per-device descriptor tables are for bus code (PCI MSI and MSI-X) that
 * this kernel does not have yet; devices that own their interrupts
 * directly (the HPET channels) allocate in the domain with their own
 * allocation record.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/irqdesc.h>
#include <vatok/msi.h>
#include <vatok/printk.h>
#include <vatok/string.h>

static irq_hw_number_t msi_domain_ops_get_hwirq(struct msi_domain_info *info, msi_alloc_info_t *arg)
{
	return arg->hwirq;
}

static int msi_domain_ops_init(struct irq_domain *domain, struct msi_domain_info *info, unsigned int virq,
			       irq_hw_number_t hwirq, msi_alloc_info_t *arg)
{
	(void)irq_domain_set_hwirq_and_chip(domain, virq, hwirq, info->chip, info->chip_data);
	if (info->handler && info->handler_name) {
		__irq_set_handler(virq, info->handler, 0, info->handler_name);
		if (info->handler_data)
			(void)irq_set_handler_data(virq, info->handler_data);
	}
	return 0;
}

static int msi_domain_ops_check(struct irq_domain *domain, struct msi_domain_info *info, struct device *dev)
{
	return 0;
}

static int msi_domain_ops_prepare(struct irq_domain *domain, struct device *dev, int nvec, msi_alloc_info_t *arg)
{
	memset(arg, 0, sizeof(*arg));
	return 0;
}

static void msi_domain_ops_set_desc(msi_alloc_info_t *arg, struct msi_desc *desc)
{
	arg->desc = desc;
}

static struct msi_domain_ops msi_domain_ops_default = {
	.get_hwirq = msi_domain_ops_get_hwirq,
	.msi_init = msi_domain_ops_init,
	.msi_check = msi_domain_ops_check,
	.msi_prepare = msi_domain_ops_prepare,
	.set_desc = msi_domain_ops_set_desc,
};

/* A second message is for level-triggered MSI; a domain that cannot do it must leave it empty. */
static void msi_check_level(struct irq_domain *domain, struct msi_msg *msg)
{
	struct msi_domain_info *info = (struct msi_domain_info *)domain->host_data;

	if ((info->flags & MSI_FLAG_LEVEL_CAPABLE) && (info->chip->flags & IRQCHIP_SUPPORTS_LEVEL_MSI))
		return;
	WARN_ON(msg[1].address_lo || msg[1].address_hi || msg[1].data);
}

static void msi_compose_and_write(struct irq_data *irq_data)
{
	struct msi_msg msg[2] = {};

	BUG_ON(irq_chip_compose_msi_msg(irq_data, msg));
	msi_check_level(irq_data->domain, msg);
	irq_data->chip->irq_write_msi_msg(irq_data, msg);
}

/* Runs under the descriptor's lock with interrupts off; must not sleep. */
int msi_domain_set_affinity(struct irq_data *irq_data, const struct cpumask *mask, bool force)
{
	struct irq_data *parent = irq_data->parent_data;
	int ret;

	ret = parent->chip->irq_set_affinity(parent, mask, force);
	if (ret >= 0 && ret != IRQ_SET_MASK_OK_DONE)
		msi_compose_and_write(irq_data);
	return ret;
}

static int msi_domain_activate(struct irq_domain *domain, struct irq_data *irq_data, bool early)
{
	msi_compose_and_write(irq_data);
	return 0;
}

static void msi_domain_deactivate(struct irq_domain *domain, struct irq_data *irq_data)
{
	struct msi_msg msg[2] = {};

	irq_data->chip->irq_write_msi_msg(irq_data, msg);
}

static int msi_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct msi_domain_info *info = (struct msi_domain_info *)domain->host_data;
	struct msi_domain_ops *ops = info->ops;
	irq_hw_number_t hwirq = ops->get_hwirq(info, (msi_alloc_info_t *)arg);
	int i, ret;

	if (irq_find_mapping(domain, hwirq) > 0)
		return -EEXIST;

	if (domain->parent) {
		ret = irq_domain_alloc_irqs_parent(domain, virq, nr_irqs, arg);
		if (ret < 0)
			return ret;
	}

	for (i = 0; i < (int)nr_irqs; i++) {
		ret = ops->msi_init(domain, info, virq + i, hwirq + i, (msi_alloc_info_t *)arg);
		if (ret < 0) {
			if (ops->msi_free) {
				for (i--; i >= 0; i--)
					ops->msi_free(domain, info, virq + i);
			}
			irq_domain_free_irqs_top(domain, virq, nr_irqs);
			return ret;
		}
	}
	return 0;
}

static void msi_domain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	struct msi_domain_info *info = (struct msi_domain_info *)domain->host_data;

	if (info->ops->msi_free) {
		for (unsigned int i = 0; i < nr_irqs; i++)
			info->ops->msi_free(domain, info, virq + i);
	}
	irq_domain_free_irqs_top(domain, virq, nr_irqs);
}

static const struct irq_domain_ops msi_domain_ops = {
	.alloc = msi_domain_alloc,
	.free = msi_domain_free,
	.activate = msi_domain_activate,
	.deactivate = msi_domain_deactivate,
};

static void msi_domain_update_dom_ops(struct msi_domain_info *info)
{
	struct msi_domain_ops *ops = info->ops;

	if (!ops) {
		info->ops = &msi_domain_ops_default;
		return;
	}
	if (!(info->flags & MSI_FLAG_USE_DEF_DOM_OPS))
		return;
	if (!ops->get_hwirq)
		ops->get_hwirq = msi_domain_ops_default.get_hwirq;
	if (!ops->msi_init)
		ops->msi_init = msi_domain_ops_default.msi_init;
	if (!ops->msi_check)
		ops->msi_check = msi_domain_ops_default.msi_check;
	if (!ops->msi_prepare)
		ops->msi_prepare = msi_domain_ops_default.msi_prepare;
	if (!ops->set_desc)
		ops->set_desc = msi_domain_ops_default.set_desc;
}

static void msi_domain_update_chip_ops(struct msi_domain_info *info)
{
	struct irq_chip *chip = info->chip;

	BUG_ON(!chip || !chip->irq_mask || !chip->irq_unmask);
	if (!chip->irq_set_affinity)
		chip->irq_set_affinity = msi_domain_set_affinity;
}

struct irq_domain *msi_create_irq_domain(struct fwnode_handle *fwnode, struct msi_domain_info *info,
					 struct irq_domain *parent)
{
	msi_domain_update_dom_ops(info);
	if (info->flags & MSI_FLAG_USE_DEF_CHIP_OPS)
		msi_domain_update_chip_ops(info);

	return irq_domain_create_hierarchy(parent, IRQ_DOMAIN_FLAG_MSI, 0, fwnode, &msi_domain_ops, info);
}

struct msi_domain_info *msi_get_domain_info(struct irq_domain *domain)
{
	return (struct msi_domain_info *)domain->host_data;
}
