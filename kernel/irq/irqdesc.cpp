/*
 * Interrupt descriptors: one per kernel interrupt number, kept in a radix
 * tree that readers search without locks (a removed descriptor is freed
 * only after an RCU grace period), allocated in ranges from a bitmap of
 * used numbers, with per-CPU counters. Also the entry points through which
 * the architecture and demultiplexing handlers hand an interrupt over.
 */
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/irqdomain.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/radix-tree.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "internals.h"

int nr_irqs = NR_IRQS;

static DEFINE_MUTEX(sparse_irq_lock);
static DECLARE_BITMAP(allocated_irqs, IRQ_BITMAP_BITS);
static RADIX_TREE(irq_desc_tree, GFP_KERNEL);

struct cpumask *irq_default_affinity;

/* The NUMA topology, where there is one; a single node otherwise. */
extern int cpu_to_node(int cpu) __weak;

/* Architecture defaults: no lower bound for dynamic numbers, the 16 legacy lines, nothing early. */
__weak unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	return from;
}

__weak int arch_probe_nr_irqs(void)
{
	return NR_IRQS_LEGACY;
}

__weak int arch_early_irq_init(void)
{
	return 0;
}

static struct cpumask *alloc_mask_node(int node)
{
	return (struct cpumask *)kzalloc_node(cpumask_size(), GFP_KERNEL, node);
}

/* "irqaffinity=": the CPUs new lines may be delivered to; the boot CPU always. */
static int __init irq_affinity_setup(char *str)
{
	if (!irq_default_affinity)
		irq_default_affinity = (struct cpumask *)kzalloc(cpumask_size(), GFP_KERNEL);
	if (!irq_default_affinity)
		return 1;
	(void)cpulist_parse(str, irq_default_affinity);
	cpumask_set_cpu(smp_processor_id(), irq_default_affinity);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);

static void init_irq_default_affinity(void)
{
	if (!irq_default_affinity)
		irq_default_affinity = (struct cpumask *)kzalloc(cpumask_size(), GFP_KERNEL);
	BUG_ON(!irq_default_affinity);
	if (cpumask_empty(irq_default_affinity))
		cpumask_setall(irq_default_affinity);
}

static void desc_set_defaults(unsigned int irq, struct irq_desc *desc, int node, const struct cpumask *affinity,
			      struct module *owner)
{
	unsigned int cpu;

	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->status_use_accessors &= ~IRQF_MODIFY_MASK;
	irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->tot_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	for_each_possible_cpu(cpu)
		per_cpu_ptr(desc->kstat_irqs, cpu)->cnt = 0;
	cpumask_copy(desc->irq_common_data.affinity, affinity ? affinity : irq_default_affinity);
	cpumask_clear(desc->pending_mask);
	desc->irq_common_data.node = (unsigned int)node;
}

static void free_desc_masks(struct irq_desc *desc)
{
	kfree(desc->pending_mask);
	kfree(desc->irq_common_data.effective_affinity);
	kfree(desc->irq_common_data.affinity);
}

static struct irq_desc *alloc_desc(int irq, int node, unsigned int flags, const struct cpumask *affinity,
				   struct module *owner)
{
	struct irq_desc *desc = (struct irq_desc *)kzalloc_node(sizeof(*desc), GFP_KERNEL, node);

	if (!desc)
		return nullptr;
	desc->kstat_irqs = alloc_percpu(struct irqstat);
	if (!desc->kstat_irqs)
		goto err_desc;
	desc->irq_common_data.affinity = alloc_mask_node(node);
	desc->irq_common_data.effective_affinity = alloc_mask_node(node);
	desc->pending_mask = alloc_mask_node(node);
	if (!desc->irq_common_data.affinity || !desc->irq_common_data.effective_affinity || !desc->pending_mask)
		goto err_masks;

	raw_spin_lock_init(&desc->lock);
	mutex_init(&desc->request_mutex);
	spin_lock_init(&desc->wait_for_threads.lock);
	INIT_LIST_HEAD(&desc->wait_for_threads.head);
	desc_set_defaults((unsigned int)irq, desc, node, affinity, owner);
	irqd_set(&desc->irq_data, flags);
	return desc;

err_masks:
	free_desc_masks(desc);
	free_percpu(desc->kstat_irqs);
err_desc:
	kfree(desc);
	return nullptr;
}

static void free_desc_memory(struct irq_desc *desc)
{
	free_desc_masks(desc);
	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

/* The last reference goes once no lock-free reader can still hold the descriptor. */
static void delayed_free_desc(struct rcu_head *rhp)
{
	free_desc_memory(container_of(rhp, struct irq_desc, rcu));
}

static void free_desc(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	radix_tree_delete(&irq_desc_tree, irq);
	call_rcu(&desc->rcu, delayed_free_desc);
}

struct irq_desc *irq_to_desc(unsigned int irq)
{
	return (struct irq_desc *)radix_tree_lookup(&irq_desc_tree, irq);
}

struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc ? &desc->irq_data : nullptr;
}

unsigned int irq_get_next_irq(unsigned int offset)
{
	return (unsigned int)find_next_bit(allocated_irqs, (unsigned long)nr_irqs, offset);
}

void irq_lock_sparse(void)
{
	mutex_lock(&sparse_irq_lock);
}

void irq_unlock_sparse(void)
{
	mutex_unlock(&sparse_irq_lock);
}

/*
 * Look the line up, refuse it by its per-CPU kind if asked, take the
 * chip's bus lock if asked, then the descriptor lock with interrupts off.
 */
struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return nullptr;
	if (check & IRQ_GET_DESC_CHECK_GLOBAL) {
		if (irq_settings_is_per_cpu_devid(desc))
			return nullptr;
	}
	if (check & IRQ_GET_DESC_CHECK_PERCPU) {
		if (!irq_settings_is_per_cpu_devid(desc))
			return nullptr;
	}
	if (bus)
		chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus)
		chip_bus_sync_unlock(desc);
}

static int alloc_descs(unsigned int start, unsigned int cnt, int node, const struct irq_affinity_desc *affinity,
		       struct module *owner)
{
	unsigned int i;

	/* Every element must name a CPU before anything is created. */
	if (affinity) {
		for (i = 0; i < cnt; i++) {
			if (cpumask_empty(&affinity[i].mask))
				return -EINVAL;
		}
	}

	for (i = 0; i < cnt; i++) {
		const struct cpumask *mask = nullptr;
		unsigned int flags = 0;

		if (affinity) {
			if (affinity->is_managed)
				flags = IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN;
			mask = &affinity->mask;
			node = cpu_to_node ? cpu_to_node((int)cpumask_first(mask)) : 0;
			affinity++;
		}

		struct irq_desc *desc = alloc_desc((int)(start + i), node, flags, mask, owner);
		if (!desc)
			goto err;
		if (radix_tree_insert(&irq_desc_tree, start + i, desc)) {
			free_desc_memory(desc);
			goto err;
		}
	}
	bitmap_set(allocated_irqs, start, cnt);
	return (int)start;

err:
	while (i--)
		free_desc(start + i);
	return -ENOMEM;
}

/*
 * Allocate cnt consecutive numbers: exactly from irq when it is not
 * negative, else the first free run at or above from (raised to the
 * architecture's lowest dynamic number).
 */
int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity)
{
	unsigned long start;
	int ret;

	if (!cnt)
		return -EINVAL;
	if (irq >= 0) {
		if ((unsigned int)irq < from)
			return -EINVAL;
		from = (unsigned int)irq;
	} else {
		from = arch_dynirq_lower_bound(from);
	}

	mutex_lock(&sparse_irq_lock);
	start = bitmap_find_next_zero_area(allocated_irqs, IRQ_BITMAP_BITS, from, cnt, 0);
	ret = -EEXIST;
	if (irq >= 0 && start != (unsigned long)irq)
		goto unlock;
	if (start + cnt > (unsigned long)nr_irqs) {
		ret = -ENOMEM;
		if (start + cnt > IRQ_BITMAP_BITS)
			goto unlock;
		nr_irqs = (int)(start + cnt);
	}
	ret = alloc_descs((unsigned int)start, cnt, node, affinity, owner);
unlock:
	mutex_unlock(&sparse_irq_lock);
	return ret;
}

/* Free cnt numbers from from; a range beyond nr_irqs (or wrapping past it) is ignored. */
void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= (unsigned int)nr_irqs || cnt > (unsigned int)nr_irqs - from)
		return;

	mutex_lock(&sparse_irq_lock);
	for (unsigned int i = 0; i < cnt; i++) {
		if (irq_to_desc(from + i))
			free_desc(from + i);
	}
	bitmap_clear(allocated_irqs, from, cnt);
	mutex_unlock(&sparse_irq_lock);
}

int __init early_irq_init(void)
{
	int i, initcnt, node = 0;

	init_irq_default_affinity();

	initcnt = arch_probe_nr_irqs();
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", NR_IRQS, nr_irqs, initcnt);

	if (WARN_ON(nr_irqs > IRQ_BITMAP_BITS))
		nr_irqs = IRQ_BITMAP_BITS;
	if (WARN_ON(initcnt > IRQ_BITMAP_BITS))
		initcnt = IRQ_BITMAP_BITS;
	if (initcnt > nr_irqs)
		nr_irqs = initcnt;

	for (i = 0; i < initcnt; i++) {
		struct irq_desc *desc = alloc_desc(i, node, 0, nullptr, nullptr);

		BUG_ON(!desc);
		set_bit((unsigned long)i, allocated_irqs);
		BUG_ON(radix_tree_insert(&irq_desc_tree, (unsigned long)i, desc));
	}
	return arch_early_irq_init();
}

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = (struct cpumask *)kzalloc(sizeof(*desc->percpu_enabled), GFP_KERNEL);
	if (!desc->percpu_enabled)
		return -ENOMEM;
	desc->percpu_affinity = affinity ? affinity : cpu_possible_mask;
	irq_set_percpu_devid_flags(irq);
	return 0;
}

int irq_set_percpu_devid(unsigned int irq)
{
	return irq_set_percpu_devid_partition(irq, nullptr);
}

int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

DEFINE_PER_CPU(unsigned int, irqs_sum);

/* One interrupt on this CPU: the line's counter, its total and the CPU total. */
void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	raw_cpu_ptr(desc->kstat_irqs)->cnt++;
	desc->tot_count++;
	raw_cpu_write(irqs_sum, raw_cpu_read(irqs_sum) + 1);
}

void kstat_incr_irq_this_cpu(unsigned int irq)
{
	kstat_incr_irqs_this_cpu(irq_to_desc(irq));
}

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc && desc->kstat_irqs ? per_cpu_ptr(desc->kstat_irqs, cpu)->cnt : 0;
}

unsigned int kstat_irqs_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned int sum = 0, cpu;

	if (!desc || !desc->kstat_irqs)
		return 0;
	if (!(irq_settings(desc) & (IRQ_PER_CPU | IRQ_PER_CPU_DEVID)) && !(desc->istate & IRQS_NMI))
		return desc->tot_count;
	for_each_possible_cpu(cpu)
		sum += per_cpu_ptr(desc->kstat_irqs, cpu)->cnt;
	return sum;
}

int handle_irq_desc(struct irq_desc *desc)
{
	if (!desc)
		return -EINVAL;
	if (WARN_ON_ONCE(!in_hardirq() && irqd_has_set(&desc->irq_data, IRQD_HANDLE_ENFORCE_IRQCTX)))
		return -EPERM;
	generic_handle_irq_desc(desc);
	return 0;
}

int generic_handle_irq(unsigned int irq)
{
	return handle_irq_desc(irq_to_desc(irq));
}

int generic_handle_irq_safe(unsigned int irq)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = generic_handle_irq(irq);

	local_irq_restore(flags);
	return ret;
}

int generic_handle_domain_irq(struct irq_domain *domain, unsigned int hwirq)
{
	return handle_irq_desc(irq_resolve_mapping(domain, hwirq));
}

int generic_handle_domain_irq_safe(struct irq_domain *domain, unsigned int hwirq)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = generic_handle_domain_irq(domain, hwirq);

	local_irq_restore(flags);
	return ret;
}

int generic_handle_domain_nmi(struct irq_domain *domain, unsigned int hwirq)
{
	WARN_ON_ONCE(!in_nmi());
	return handle_irq_desc(irq_resolve_mapping(domain, hwirq));
}
