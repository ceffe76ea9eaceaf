/*
 * Interrupt domains: the list of controllers' number spaces, their
 * reverse maps from hardware number to kernel number (a linear array for
 * small numbers, a radix tree above), simple mappings, and allocation,
 * activation and freeing of interrupts through a hierarchy of domains.
 *
 * Every change of mappings holds irq_domain_mutex; lookups are lock-free.
 * Activation runs with the descriptor lock held and must not sleep.
 */
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fwnode.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/irqdomain.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "internals.h"

#undef pr_fmt
#define pr_fmt(fmt) "irq: " fmt

static LIST_HEAD(irq_domain_list);
static DEFINE_MUTEX(irq_domain_mutex);
static struct irq_domain *irq_default_domain;
static int unknown_domains;

struct irqchip_fwid {
	struct fwnode_handle fwnode;
	unsigned int type;
	char *name;
	phys_addr_t *pa;
};

static const char *irqchip_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return container_of(fwnode, struct irqchip_fwid, fwnode)->name;
}

static const struct fwnode_operations irqchip_fwnode_ops = {
	.get_name = irqchip_fwnode_get_name,
};

bool is_fwnode_irqchip(const struct fwnode_handle *fwnode)
{
	return fwnode && fwnode->ops == &irqchip_fwnode_ops;
}

struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa)
{
	struct irqchip_fwid *fwid = (struct irqchip_fwid *)kzalloc(sizeof(*fwid), GFP_KERNEL);
	char *n;

	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		n = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		n = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		n = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}
	if (!fwid || !n) {
		kfree(fwid);
		kfree(n);
		return nullptr;
	}
	fwid->type = type;
	fwid->name = n;
	fwid->pa = pa;
	fwnode_init(&fwid->fwnode, &irqchip_fwnode_ops);
	return &fwid->fwnode;
}

void irq_domain_free_fwnode(struct fwnode_handle *fwnode)
{
	if (WARN_ON(!is_fwnode_irqchip(fwnode)))
		return;
	struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);
	kfree(fwid->name);
	kfree(fwid);
}

static struct irq_domain *__irq_domain_create(struct fwnode_handle *fwnode, unsigned int size,
					      irq_hw_number_t hwirq_max, int direct_max,
					      const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain;

	/* Domains without reverse maps are not supported. */
	if (WARN_ON(direct_max))
		return nullptr;

	domain = (struct irq_domain *)kzalloc(sizeof(*domain) + sizeof(domain->revmap[0]) * size, GFP_KERNEL);
	if (!domain)
		return nullptr;

	if (is_fwnode_irqchip(fwnode)) {
		struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);

		domain->fwnode = fwnode;
		if (fwid->type == IRQCHIP_FWNODE_NAMED || fwid->type == IRQCHIP_FWNODE_NAMED_ID) {
			domain->name = kasprintf(GFP_KERNEL, "%s", fwid->name);
			if (!domain->name) {
				kfree(domain);
				return nullptr;
			}
			domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
		} else {
			domain->name = fwid->name;
		}
	}
	if (!domain->name) {
		if (fwnode)
			pr_err("Invalid fwnode type for irqdomain\n");
		domain->name = kasprintf(GFP_KERNEL, "unknown-%d", ++unknown_domains);
		if (!domain->name) {
			kfree(domain);
			return nullptr;
		}
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	}
	if (domain->fwnode)
		domain->fwnode->flags |= FWNODE_FLAG_INITIALIZED;

	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	mutex_init(&domain->revmap_mutex);
	domain->ops = ops;
	domain->host_data = host_data;
	domain->hwirq_max = hwirq_max;
	domain->revmap_size = size;
	if (ops && ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	return domain;
}

static void __irq_domain_publish(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	list_add(&domain->link, &irq_domain_list);
	mutex_unlock(&irq_domain_mutex);
	pr_debug("Added domain %s\n", domain->name);
}

struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size, irq_hw_number_t hwirq_max,
				    int direct_max, const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_create(fwnode, size, hwirq_max, direct_max, ops, host_data);

	if (domain)
		__irq_domain_publish(domain);
	return domain;
}

struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags, unsigned int size,
					       struct fwnode_handle *fwnode, const struct irq_domain_ops *ops,
					       void *host_data)
{
	struct irq_domain *domain =
		__irq_domain_create(fwnode, size, size ? size : ~0UL, 0, ops, host_data);

	if (domain) {
		domain->flags |= flags;
		domain->parent = parent;
		__irq_domain_publish(domain);
	}
	return domain;
}

struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size,
					    unsigned int first_irq, const struct irq_domain_ops *ops,
					    void *host_data)
{
	struct irq_domain *domain = __irq_domain_add(fwnode, size, size, 0, ops, host_data);

	if (!domain)
		return nullptr;
	if (first_irq > 0) {
		if (irq_alloc_descs((int)first_irq, first_irq, size, 0) < 0)
			pr_info("Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", first_irq);
		irq_domain_associate_many(domain, first_irq, 0, (int)size);
	}
	return domain;
}

struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size,
					    unsigned int first_irq, irq_hw_number_t first_hwirq,
					    const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain =
		__irq_domain_add(fwnode, (unsigned int)(first_hwirq + size), first_hwirq + size, 0, ops, host_data);

	if (domain)
		irq_domain_associate_many(domain, first_irq, first_hwirq, (int)size);
	return domain;
}

void irq_domain_remove(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	WARN_ON(!radix_tree_empty(&domain->revmap_tree));
	list_del(&domain->link);
	if (irq_default_domain == domain)
		irq_default_domain = nullptr;
	mutex_unlock(&irq_domain_mutex);

	if (domain->fwnode)
		domain->fwnode->flags &= ~FWNODE_FLAG_INITIALIZED;
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
}

void irq_set_default_host(struct irq_domain *domain)
{
	irq_default_domain = domain;
}

struct irq_domain *irq_get_default_host(void)
{
	return irq_default_domain;
}

/* Newest domain first; the first that says yes wins. */
struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	struct irq_domain *h, *found = nullptr;

	mutex_lock(&irq_domain_mutex);
	list_for_each_entry(h, &irq_domain_list, link) {
		int rc;

		if (h->ops->select && fwspec->param_count)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops->match)
			rc = h->ops->match(h, nullptr, bus_token);
		else
			rc = fwspec->fwnode && fwspec->fwnode == h->fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc) {
			found = h;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return found;
}

struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, unsigned int *irq)
{
	struct irq_data *data;

	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return nullptr;
	if (hwirq < domain->revmap_size)
		data = READ_ONCE(domain->revmap[hwirq]);
	else
		data = (struct irq_data *)radix_tree_lookup(&domain->revmap_tree, hwirq);
	if (!data)
		return nullptr;
	if (irq)
		*irq = data->irq;
	return irq_data_to_desc(data);
}

struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent_data) {
		if (d->domain == domain)
			return d;
	}
	return nullptr;
}

static void irq_domain_set_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, struct irq_data *irq_data)
{
	mutex_lock(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		WRITE_ONCE(domain->revmap[hwirq], irq_data);
	else
		(void)radix_tree_insert(&domain->revmap_tree, hwirq, irq_data);
	mutex_unlock(&domain->revmap_mutex);
}

static void irq_domain_clear_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	mutex_lock(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		WRITE_ONCE(domain->revmap[hwirq], nullptr);
	else
		(void)radix_tree_delete(&domain->revmap_tree, hwirq);
	mutex_unlock(&domain->revmap_mutex);
}

static int irq_domain_associate_locked(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	int ret;

	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", (int)hwirq, domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops->map) {
		ret = domain->ops->map(domain, virq, hwirq);
		if (ret) {
			/* A protected interrupt refuses silently. */
			if (ret != -EPERM)
				pr_info("%s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name, hwirq,
					virq, ret);
			irq_data->domain = nullptr;
			irq_data->hwirq = 0;
			return ret;
		}
	}
	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irq_data);
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

int irq_domain_associate(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	int ret;

	mutex_lock(&irq_domain_mutex);
	ret = irq_domain_associate_locked(domain, virq, hwirq);
	mutex_unlock(&irq_domain_mutex);
	return ret;
}

void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, irq_hw_number_t hwirq_base,
			       int count)
{
	for (int i = 0; i < count; i++)
		(void)irq_domain_associate(domain, irq_base + (unsigned int)i, hwirq_base + (irq_hw_number_t)i);
}

/*
 * Numbers for a domain: exactly virq when it is not negative, else from a
 * hint taken from the hardware number (never 0), retried from 1.
 */
static int irq_domain_alloc_descs(int virq, unsigned int cnt, irq_hw_number_t hwirq, int node,
				  const struct irq_affinity_desc *affinity)
{
	unsigned int hint;

	if (virq >= 0)
		return __irq_alloc_descs(virq, (unsigned int)virq, cnt, node, nullptr, affinity);
	hint = (unsigned int)(hwirq % (irq_hw_number_t)nr_irqs);
	if (hint == 0)
		hint = 1;
	virq = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
	if (virq <= 0 && hint > 1)
		virq = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	return virq;
}

unsigned int irq_create_mapping_affinity(struct irq_domain *domain, irq_hw_number_t hwirq,
					 const struct irq_affinity_desc *affinity)
{
	int virq;

	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", "irq_create_mapping_affinity", hwirq);
		return 0;
	}
	mutex_lock(&irq_domain_mutex);
	virq = (int)irq_find_mapping(domain, hwirq);
	if (virq) {
		mutex_unlock(&irq_domain_mutex);
		return (unsigned int)virq;
	}
	virq = irq_domain_alloc_descs(-1, 1, hwirq, 0, affinity);
	if (virq <= 0) {
		mutex_unlock(&irq_domain_mutex);
		return 0;
	}
	if (irq_domain_associate_locked(domain, (unsigned int)virq, hwirq)) {
		irq_free_desc((unsigned int)virq);
		mutex_unlock(&irq_domain_mutex);
		return 0;
	}
	mutex_unlock(&irq_domain_mutex);
	return (unsigned int)virq;
}

static void irq_domain_disassociate(struct irq_domain *domain, unsigned int irq)
{
	struct irq_data *irq_data = irq_get_irq_data(irq);
	irq_hw_number_t hwirq = irq_data->hwirq;

	irq_set_status_flags(irq, IRQ_NOREQUEST);
	(void)irq_set_chip(irq, nullptr);
	irq_set_handler(irq, nullptr);
	synchronize_irq(irq);
	if (domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	smp_mb();
	irq_data->domain = nullptr;
	irq_data->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
}

void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	struct irq_domain *domain;

	if (!virq || !irq_data)
		return;
	domain = irq_data->domain;
	if (WARN_ON(domain == nullptr))
		return;
	if (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY) {
		irq_domain_free_irqs(virq, 1);
		return;
	}
	mutex_lock(&irq_domain_mutex);
	irq_domain_disassociate(domain, virq);
	mutex_unlock(&irq_domain_mutex);
	irq_free_desc(virq);
}

/* Hierarchies. */

int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
				  struct irq_chip *chip, void *chip_data)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq);

	if (!irq_data)
		return -ENOENT;
	irq_data->hwirq = hwirq;
	irq_data->chip = chip ? chip : &no_irq_chip;
	irq_data->chip_data = chip_data;
	return 0;
}

void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
			 struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler, void *handler_data,
			 const char *handler_name)
{
	(void)irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	(void)irq_set_handler_data(virq, handler_data);
}

void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = &no_irq_chip;
	irq_data->chip_data = nullptr;
}

int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *irqd = irq_domain_get_irq_data(domain, virq);

	if (!irqd)
		return -EINVAL;
	irqd->chip = (struct irq_chip *)ERR_PTR(-ENOTCONN);
	return 0;
}

static void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		struct irq_data *tmp = irq_data->parent_data;

		irq_data->parent_data = nullptr;
		irq_data->domain = nullptr;
		while (tmp) {
			irq_data = tmp;
			tmp = tmp->parent_data;
			kfree(irq_data);
		}
	}
}

static int irq_domain_alloc_irq_data(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);

		irq_data->domain = domain;
		for (struct irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			struct irq_data *child = irq_data;

			irq_data = (struct irq_data *)kzalloc_node(sizeof(*irq_data), GFP_KERNEL,
								   (int)child->common->node);
			if (!irq_data) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
			irq_data->irq = child->irq;
			irq_data->common = child->common;
			irq_data->domain = parent;
			child->parent_data = irq_data;
		}
	}
	return 0;
}

/* Check the trim markers of one interrupt and cut the levels below the last real chip. */
static int irq_domain_trim_hierarchy(unsigned int virq)
{
	struct irq_data *tail = nullptr, *irqd, *irq_data = irq_get_irq_data(virq);

	if (IS_ERR_OR_NULL(irq_data->chip))
		return -EINVAL;
	for (irqd = irq_data->parent_data; irqd; irq_data = irqd, irqd = irqd->parent_data) {
		if (!irqd->chip && tail)
			continue;
		if (IS_ERR(irqd->chip)) {
			if (tail || PTR_ERR(irqd->chip) != -ENOTCONN)
				return -EINVAL;
			tail = irq_data;
			continue;
		}
		if (tail && irqd->chip)
			return -EINVAL;
		if (!irqd->chip)
			return -EINVAL;
	}
	if (!tail)
		return 0;

	pr_info("IRQ%d: trimming hierarchy from %s\n", virq, tail->parent_data->domain->name);
	irqd = tail;
	tail = tail->parent_data;
	irqd->parent_data = nullptr;
	while (tail) {
		irqd = tail;
		tail = tail->parent_data;
		kfree(irqd);
	}
	return 0;
}

static void irq_domain_insert_irq(unsigned int virq)
{
	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		struct irq_domain *domain = data->domain;

		domain->mapcount++;
		irq_domain_set_mapping(domain, data->hwirq, data);
		if (!domain->name && data->chip)
			domain->name = data->chip->name;
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

static int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
					void *arg, bool realloc, const struct irq_affinity_desc *affinity)
{
	int i, ret, virq;

	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0) {
			pr_debug("cannot allocate IRQ(base %d, count %d)\n", irq_base, nr_irqs);
			return virq;
		}
	}
	if (irq_domain_alloc_irq_data(domain, (unsigned int)virq, nr_irqs)) {
		pr_debug("cannot allocate memory for IRQ%d\n", virq);
		ret = -ENOMEM;
		goto out_free_desc;
	}
	if (!domain->ops->alloc) {
		pr_debug("domain->ops->alloc() is NULL\n");
		ret = -ENOSYS;
		goto out_free_irq_data;
	}
	ret = domain->ops->alloc(domain, (unsigned int)virq, nr_irqs, arg);
	if (ret < 0)
		goto out_free_irq_data;
	for (i = 0; i < (int)nr_irqs; i++) {
		ret = irq_domain_trim_hierarchy((unsigned int)(virq + i));
		if (ret)
			goto out_free_irq_data;
	}
	for (i = 0; i < (int)nr_irqs; i++)
		irq_domain_insert_irq((unsigned int)(virq + i));
	return virq;

out_free_irq_data:
	irq_domain_free_irq_data((unsigned int)virq, nr_irqs);
out_free_desc:
	if (!(realloc && irq_base >= 0))
		irq_free_descs((unsigned int)virq, nr_irqs);
	return ret;
}

int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const struct irq_affinity_desc *affinity)
{
	int ret;

	if (!domain) {
		domain = irq_default_domain;
		if (WARN(!domain, "domain is NULL; cannot allocate IRQ\n"))
			return -EINVAL;
	}
	mutex_lock(&irq_domain_mutex);
	ret = irq_domain_alloc_irqs_locked(domain, irq_base, nr_irqs, node, arg, realloc, affinity);
	mutex_unlock(&irq_domain_mutex);
	return ret;
}

int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg)
{
	if (!domain->parent || !domain->parent->ops->alloc)
		return -ENOSYS;
	return domain->parent->ops->alloc(domain->parent, irq_base, nr_irqs, arg);
}

/* The domain's free, one interrupt at a time, skipping those without a level in it. */
static void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (!domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++) {
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
	}
}

void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (domain->parent)
		irq_domain_free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq + i);

		if (irq_data)
			irq_domain_reset_irq_data(irq_data);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		(void)irq_set_handler_data(virq + i, nullptr);
		irq_set_handler(virq + i, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *data = irq_get_irq_data(virq);
	struct irq_domain *domain;

	if (WARN(!data || !data->domain || !data->domain->ops->free, "NULL pointer, cannot free irq\n"))
		return;
	domain = data->domain;

	mutex_lock(&irq_domain_mutex);
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_status_flags(virq + i, IRQ_NOREQUEST);
		(void)irq_set_chip(virq + i, nullptr);
		irq_set_handler(virq + i, nullptr);
		synchronize_irq(virq + i);
		smp_mb();
		for (struct irq_data *d = irq_get_irq_data(virq + i); d; d = d->parent_data) {
			d->domain->mapcount--;
			irq_domain_clear_mapping(d->domain, d->hwirq);
		}
	}
	irq_domain_free_irqs_hierarchy(domain, virq, nr_irqs);
	mutex_unlock(&irq_domain_mutex);

	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

/* From the root up; a failing level undoes the levels below it. */
static int __irq_domain_activate_irq(struct irq_data *irqd, bool reserve)
{
	int ret = 0;

	if (irqd && irqd->domain) {
		struct irq_domain *domain = irqd->domain;

		if (irqd->parent_data)
			ret = __irq_domain_activate_irq(irqd->parent_data, reserve);
		if (!ret && domain->ops->activate) {
			ret = domain->ops->activate(domain, irqd, reserve);
			if (ret && irqd->parent_data) {
				struct irq_data *p = irqd->parent_data;

				for (; p; p = p->parent_data)
					if (p->domain && p->domain->ops->deactivate)
						p->domain->ops->deactivate(p->domain, p);
			}
		}
	}
	return ret;
}

static void __irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	for (; irq_data && irq_data->domain; irq_data = irq_data->parent_data) {
		struct irq_domain *domain = irq_data->domain;

		if (domain->ops->deactivate)
			domain->ops->deactivate(domain, irq_data);
	}
}

int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	int ret = 0;

	if (!irqd_is_activated(irq_data))
		ret = __irq_domain_activate_irq(irq_data, reserve);
	if (!ret)
		irqd_set(irq_data, IRQD_ACTIVATED);
	return ret;
}

void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irqd_is_activated(irq_data)) {
		__irq_domain_deactivate_irq(irq_data);
		irqd_clear(irq_data, IRQD_ACTIVATED);
	}
}

/* Translation helpers for controller drivers. */

int irq_domain_xlate_onecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 2))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intspec[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int irq_domain_xlate_onetwocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
				unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & IRQ_TYPE_SENSE_MASK : IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_onecell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	char *name;

	if (domain->bus_token == bus_token)
		return;
	mutex_lock(&irq_domain_mutex);
	domain->bus_token = bus_token;
	name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, bus_token);
	if (!name) {
		mutex_unlock(&irq_domain_mutex);
		return;
	}
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	else
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	domain->name = name;
	mutex_unlock(&irq_domain_mutex);
}

bool irq_domain_hierarchical_is_msi_remap(struct irq_domain *domain)
{
	for (; domain; domain = domain->parent) {
		if (domain->flags & IRQ_DOMAIN_FLAG_MSI_REMAP)
			return true;
	}
	return false;
}

bool irq_domain_check_msi_remap(void)
{
	struct irq_domain *h;
	bool ret = true;

	mutex_lock(&irq_domain_mutex);
	list_for_each_entry(h, &irq_domain_list, link) {
		if ((h->flags & IRQ_DOMAIN_FLAG_MSI) && !irq_domain_hierarchical_is_msi_remap(h)) {
			ret = false;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return ret;
}

static int irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, irq_hw_number_t *hwirq,
				unsigned int *type)
{
	if (d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops->xlate)
		return d->ops->xlate(d, nullptr, fwspec->param, (unsigned int)fwspec->param_count, hwirq, type);
	*hwirq = fwspec->param[0];
	return 0;
}

/* Record a trigger type on a line that has none yet. */
static void irq_domain_store_type(unsigned int virq, unsigned int type)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);

	if (type != IRQ_TYPE_NONE)
		irqd_set_trigger_type(irq_data, type);
}

unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	struct irq_data *irq_data;
	irq_hw_number_t hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	int virq;

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_default_domain;
	}
	if (!domain) {
		pr_warn("no irq domain found for %s !\n", "<no-node>");
		return 0;
	}
	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	mutex_lock(&irq_domain_mutex);
	virq = (int)irq_find_mapping(domain, hwirq);
	if (virq) {
		unsigned int cur = irqd_get_trigger_type(irq_get_irq_data((unsigned int)virq));

		if (type != IRQ_TYPE_NONE && type != cur) {
			if (cur != IRQ_TYPE_NONE) {
				pr_warn("type mismatch, failed to map hwirq-%lu for %s!\n", hwirq, domain->name);
				virq = 0;
			} else {
				irq_domain_store_type((unsigned int)virq, type);
			}
		}
		mutex_unlock(&irq_domain_mutex);
		return (unsigned int)virq;
	}

	if (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY) {
		virq = irq_domain_alloc_irqs_locked(domain, -1, 1, -1, fwspec, false, nullptr);
		if (virq <= 0) {
			mutex_unlock(&irq_domain_mutex);
			return 0;
		}
	} else {
		virq = irq_domain_alloc_descs(-1, 1, hwirq, 0, nullptr);
		if (virq <= 0) {
			mutex_unlock(&irq_domain_mutex);
			return 0;
		}
		if (irq_domain_associate_locked(domain, (unsigned int)virq, hwirq)) {
			irq_free_desc((unsigned int)virq);
			mutex_unlock(&irq_domain_mutex);
			return 0;
		}
	}
	irq_data = irq_get_irq_data((unsigned int)virq);
	if (WARN_ON(!irq_data)) {
		mutex_unlock(&irq_domain_mutex);
		return 0;
	}
	irq_domain_store_type((unsigned int)virq, type);
	mutex_unlock(&irq_domain_mutex);
	return (unsigned int)virq;
}

/* Point the reverse map of the record's hardware number at this record. */
void irq_domain_fix_revmap(struct irq_data *d)
{
	struct irq_domain *domain = d->domain;

	mutex_lock(&domain->revmap_mutex);
	if (d->hwirq < domain->revmap_size) {
		WRITE_ONCE(domain->revmap[d->hwirq], d);
	} else if (radix_tree_lookup(&domain->revmap_tree, d->hwirq)) {
		(void)radix_tree_delete(&domain->revmap_tree, d->hwirq);
		(void)radix_tree_insert(&domain->revmap_tree, d->hwirq, d);
	}
	mutex_unlock(&domain->revmap_mutex);
}

/* Add a level on top of an existing interrupt whose top domain is domain's parent. */
int irq_domain_push_irq(struct irq_domain *domain, int virq, void *arg)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)virq);
	struct irq_data *parent_irq_data;
	struct irq_desc *desc = irq_to_desc((unsigned int)virq);
	int ret;

	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	if (WARN_ON(!(domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY)))
		return -EINVAL;
	if (!irq_data)
		return -EINVAL;
	if (domain->parent != irq_data->domain)
		return -EINVAL;

	parent_irq_data = (struct irq_data *)kzalloc_node(sizeof(*parent_irq_data), GFP_KERNEL,
							  (int)irq_data->common->node);
	if (!parent_irq_data)
		return -ENOMEM;

	mutex_lock(&irq_domain_mutex);
	*parent_irq_data = *irq_data;
	irq_data->parent_data = parent_irq_data;
	irq_data->domain = domain;
	irq_data->mask = 0;
	irq_data->hwirq = 0;
	irq_data->chip = nullptr;
	irq_data->chip_data = nullptr;

	ret = domain->ops->alloc(domain, (unsigned int)virq, 1, arg);
	if (ret) {
		/* Back to exactly what it was. */
		*irq_data = *parent_irq_data;
		kfree(parent_irq_data);
		mutex_unlock(&irq_domain_mutex);
		return ret;
	}
	irq_domain_fix_revmap(parent_irq_data);
	domain->mapcount++;
	irq_domain_set_mapping(domain, irq_data->hwirq, irq_data);
	mutex_unlock(&irq_domain_mutex);
	return 0;
}

/* Remove the top level of an interrupt; domain must be that top level and have a level below. */
int irq_domain_pop_irq(struct irq_domain *domain, int virq)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)virq);
	struct irq_data *parent_irq_data, *tmp_irq_data;
	struct irq_desc *desc = irq_to_desc((unsigned int)virq);

	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain || !irq_data)
		return -EINVAL;
	tmp_irq_data = irq_domain_get_irq_data(domain, (unsigned int)virq);
	if (WARN_ON(tmp_irq_data != irq_data))
		return -EINVAL;
	if (WARN_ON(irq_data->domain != domain))
		return -EINVAL;
	parent_irq_data = irq_data->parent_data;
	if (WARN_ON(!parent_irq_data))
		return -EINVAL;

	mutex_lock(&irq_domain_mutex);
	irq_data->parent_data = nullptr;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, irq_data->hwirq);
	irq_domain_free_irqs_hierarchy(domain, (unsigned int)virq, 1);
	*irq_data = *parent_irq_data;
	irq_domain_fix_revmap(irq_data);
	mutex_unlock(&irq_domain_mutex);

	kfree(parent_irq_data);
	return 0;
}
