/*
 * Pending affinity moves: a change the chip could not take from process
 * context waits in the descriptor's pending mask until the line's next
 * interrupt, where the interrupt-controller code applies it with the line
 * masked; and the hot-plug check that drops a pending move whose CPUs all
 * went away.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/irqdesc.h>
#include <vatok/spinlock.h>

#include "internals.h"

/*
 * Whether a move is still pending for a CPU-offline sweep: false when none
 * is, or when its target CPUs are all offline (the move is then dropped).
 * force_clear consumes the pending move the caller is about to apply.
 */
bool irq_fixup_move_pending(struct irq_desc *desc, bool force_clear)
{
	struct irq_data *data = irq_desc_get_irq_data(desc);

	if (!irqd_has_set(data, IRQD_SETAFFINITY_PENDING))
		return false;
	if (cpumask_any_and(desc->pending_mask, cpu_online_mask) >= nr_cpu_ids) {
		irqd_clear(data, IRQD_SETAFFINITY_PENDING);
		return false;
	}
	if (force_clear)
		irqd_clear(data, IRQD_SETAFFINITY_PENDING);
	return true;
}

/* Descriptor lock held; the line is masked (or its chip does not care). */
void irq_move_masked_irq(struct irq_data *idata)
{
	struct irq_desc *desc = irq_data_to_desc(idata);
	struct irq_data *data = &desc->irq_data;
	struct irq_chip *chip = data->chip;

	if (likely(!irqd_has_set(data, IRQD_SETAFFINITY_PENDING)))
		return;
	irqd_clear(data, IRQD_SETAFFINITY_PENDING);

	if (irqd_has_set(data, IRQD_PER_CPU)) {
		WARN_ON(1);
		return;
	}
	if (unlikely(cpumask_empty(desc->pending_mask)))
		return;
	if (!chip || !chip->irq_set_affinity)
		return;
	lockdep_assert_held(&desc->lock);

	if (cpumask_any_and(desc->pending_mask, cpu_online_mask) < nr_cpu_ids) {
		int ret = irq_do_set_affinity(data, desc->pending_mask, false);

		/* The previous move has not finished: try again at the next interrupt. */
		if (ret == -EBUSY) {
			irqd_set(data, IRQD_SETAFFINITY_PENDING);
			return;
		}
	}
	cpumask_clear(desc->pending_mask);
}

/* From the line's interrupt path, descriptor lock held. */
void __irq_move_irq(struct irq_data *idata)
{
	struct irq_data *data = irq_desc_get_irq_data(irq_data_to_desc(idata));
	bool masked;

	if (unlikely(irqd_irq_disabled(data)))
		return;
	/* Masking keeps the device from firing at the old target while the chip is rewritten. */
	masked = irqd_irq_masked(data);
	if (!masked)
		data->chip->irq_mask(data);
	irq_move_masked_irq(data);
	if (!masked)
		data->chip->irq_unmask(data);
}
