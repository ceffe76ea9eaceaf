/*
 * Setting a line's CPU affinity: validating the request against the
 * online CPUs, handing it to the chip, and deferring it to the line's
 * next interrupt when the chip can only move the line from there (or is
 * busy finishing an earlier move).
 *
 * Everything here runs under the descriptor lock; the scratch mask has
 * its own raw lock nested inside it.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/printk.h>

#include "internals.h"

static DEFINE_RAW_SPINLOCK(tmp_mask_lock);
static struct cpumask tmp_mask;

int irq_can_set_affinity(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || irqd_has_set(&desc->irq_data, IRQD_PER_CPU | IRQD_NO_BALANCING))
		return 0;
	return desc->irq_data.chip && desc->irq_data.chip->irq_set_affinity;
}

/*
 * Program the chip with the online part of mask (forced: with mask as it
 * is, for the hot-plug code that may target a CPU on its way down).
 * -EBUSY from the chip means "an earlier move is not finished yet".
 */
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	struct irq_chip *chip = irq_data_get_irq_chip(data);
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	raw_spin_lock(&tmp_mask_lock);
	cpumask_and(&tmp_mask, mask, cpu_online_mask);
	if (force)
		ret = chip->irq_set_affinity(data, mask, true);
	else if (cpumask_empty(&tmp_mask))
		ret = -EINVAL;
	else
		ret = chip->irq_set_affinity(data, &tmp_mask, false);
	raw_spin_unlock(&tmp_mask_lock);

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(desc->irq_common_data.affinity, mask);
		fallthrough;
	case IRQ_SET_MASK_OK_NOCOPY:
		if (cpumask_empty(irq_data_get_effective_affinity_mask(data)))
			pr_warn_once("genirq: irq_chip %s did not update eff. affinity mask of irq %u\n", chip->name,
				     data->irq);
		irq_set_thread_affinity(desc);
		ret = 0;
		break;
	default:
		break;
	}
	return ret;
}

/* Defer the change to the line's next interrupt, which applies it from the interrupt path. */
static void irq_set_affinity_pending(struct irq_data *data, const struct cpumask *dest)
{
	struct irq_desc *desc = irq_data_to_desc(data);

	irqd_set(data, IRQD_SETAFFINITY_PENDING);
	cpumask_copy(desc->pending_mask, dest);
}

static int irq_try_set_affinity(struct irq_data *data, const struct cpumask *dest, bool force)
{
	int ret = irq_do_set_affinity(data, dest, force);

	/* A chip still busy with the previous move takes this one at the next interrupt. */
	if (ret == -EBUSY && !force) {
		irq_set_affinity_pending(data, dest);
		ret = 0;
	}
	return ret;
}

/* Descriptor lock held, interrupts off. */
int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_chip *chip = irq_data_get_irq_chip(data);
	struct irq_desc *desc = irq_data_to_desc(data);
	int ret = 0;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	/* Before activation only the wish is recorded; activation programs it. */
	if (irqd_has_set(data, IRQD_AFFINITY_ON_ACTIVATE) && !irqd_is_activated(data)) {
		cpumask_copy(desc->irq_common_data.affinity, mask);
		cpumask_copy(desc->irq_common_data.effective_affinity, mask);
		irqd_set(data, IRQD_AFFINITY_SET);
		return 0;
	}

	if (irqd_has_set(data, IRQD_MOVE_PCNTXT) && !irqd_has_set(data, IRQD_SETAFFINITY_PENDING))
		ret = irq_try_set_affinity(data, mask, force);
	else
		irq_set_affinity_pending(data, mask);

	irqd_set(data, IRQD_AFFINITY_SET);
	return ret;
}

static int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;
	int ret;

	if (!desc)
		return -EINVAL;
	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = irq_set_affinity_locked(irq_desc_get_irq_data(desc), mask, force);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, false);
}

int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, true);
}
