/*
 * Moving every interrupt off a CPU that goes offline: lines that target
 * it are re-targeted at their affinity's online CPUs (or any online CPU
 * when none of those is left); a kernel-managed line whose CPUs are all
 * gone is shut down instead.
 */
#include <vatok/cpumask.h>
#include <vatok/irqdesc.h>
#include <vatok/jiffies.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>
#include <vatok/smp.h>

#include "internals.h"

/* Whether the line targets this CPU (warning when its targets are all offline already). */
static bool irq_needs_fixup(struct irq_data *d)
{
	const struct cpumask *m = irq_data_get_effective_affinity_mask(d);
	unsigned int cpu = smp_processor_id();

	if (cpumask_empty(m))
		m = irq_data_get_affinity_mask(d);
	bool others = cpumask_weight(m) > (cpumask_test_cpu(cpu, m) ? 1U : 0U);

	if (others && cpumask_any_and(m, cpu_online_mask) >= nr_cpu_ids) {
		pr_warn("Eff. affinity %*pbl of IRQ %u contains only offline CPUs after offlining CPU %u\n",
			(int)nr_cpu_ids, cpumask_bits(m), d->irq, cpu);
		return true;
	}
	return cpumask_test_cpu(cpu, m);
}

/* Descriptor lock held. Returns whether the line lost its affinity. */
static bool migrate_one_irq(struct irq_desc *desc)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);
	struct irq_chip *chip = irq_data_get_irq_chip(d);
	bool maskchip = !irqd_has_set(d, IRQD_MOVE_PCNTXT) && !irqd_irq_masked(d);
	const struct cpumask *affinity;
	bool brokeaff = false;
	int err;

	if (!chip || !chip->irq_set_affinity) {
		pr_debug("IRQ %u: Unable to migrate away\n", d->irq);
		return false;
	}
	if (irqd_has_set(d, IRQD_PER_CPU) || !irqd_is_started(d) || !irq_needs_fixup(d)) {
		/* A pending move to this CPU alone has nowhere to go now. */
		irq_fixup_move_pending(desc, false);
		return false;
	}

	/* A half-finished vector move of the line cannot wait for its next interrupt. */
	irq_force_complete_move(desc);

	if (irq_fixup_move_pending(desc, true))
		affinity = desc->pending_mask;
	else
		affinity = irq_data_get_affinity_mask(d);

	if (maskchip && chip->irq_mask)
		chip->irq_mask(d);

	if (cpumask_any_and(affinity, cpu_online_mask) >= nr_cpu_ids) {
		if (irqd_affinity_is_managed(d)) {
			irqd_set(d, IRQD_MANAGED_SHUTDOWN);
			irq_shutdown_and_deactivate(desc);
			return false;
		}
		affinity = cpu_online_mask;
		brokeaff = true;
	}

	err = irq_do_set_affinity(d, affinity, false);
	if (err) {
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

		if (__ratelimit(&rs))
			pr_warn("IRQ%u: set affinity failed(%d).\n", d->irq, err);
		brokeaff = false;
	}

	if (maskchip && chip->irq_unmask)
		chip->irq_unmask(d);
	return brokeaff;
}

/* On the outgoing CPU, interrupts off, after it left the online mask. */
void irq_migrate_all_off_this_cpu(void)
{
	for (unsigned int irq = irq_get_next_irq(0); irq < (unsigned int)nr_irqs; irq = irq_get_next_irq(irq + 1)) {
		struct irq_desc *desc = irq_to_desc(irq);
		bool affinity_broken;

		if (!desc)
			continue;
		raw_spin_lock(&desc->lock);
		affinity_broken = migrate_one_irq(desc);
		raw_spin_unlock(&desc->lock);

		if (affinity_broken) {
			static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);

			if (__ratelimit(&rs))
				pr_debug("IRQ %u: no longer affine to CPU%u\n", irq, smp_processor_id());
		}
	}
}
