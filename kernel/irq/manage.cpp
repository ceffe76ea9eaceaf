/*
 * Handler registration: installing an action on a line (with the sharing
 * rules, the trigger set-up and the first start), removing it again, the
 * nested disable/enable count, and waiting for running handlers.
 *
 * Lock order: the line's request_mutex, then the chip's bus lock, then
 * the descriptor lock. Request and free may sleep.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/printk.h>
#include <vatok/slab.h>

#include "internals.h"

/* The primary handler of an action that only has a thread function. */
static irqreturn_t irq_default_primary_handler(int irq, void *dev_id)
{
	return IRQ_WAKE_THREAD;
}

static irqreturn_t irq_nested_primary_handler(int irq, void *dev_id)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

/*
 * Handler threads run in kernel threads, which the scheduler provides;
 * until it does, a request that needs a thread is refused here.
 */
static int setup_irq_thread(struct irqaction *new_, unsigned int irq, bool secondary)
{
	return -ENOSYS;
}

/* Wait until no CPU runs the line's hard handlers (and, with sync_chip, the chip agrees). */
bool __synchronize_hardirq(struct irq_desc *desc, bool sync_chip)
{
	struct irq_data *irqd = irq_desc_get_irq_data(desc);
	bool inprogress;

	do {
		unsigned long flags;

		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();

		raw_spin_lock_irqsave(&desc->lock, flags);
		inprogress = irqd_irq_inprogress(&desc->irq_data);
		if (!inprogress && sync_chip && irqd->chip->irq_get_irqchip_state) {
			bool active = false;

			if (!irqd->chip->irq_get_irqchip_state(irqd, IRQCHIP_STATE_ACTIVE, &active))
				inprogress = active;
		}
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
	return !atomic_read(&desc->threads_active);
}

bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc) {
		(void)__synchronize_hardirq(desc, false);
		return !atomic_read(&desc->threads_active);
	}
	return true;
}

void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return;
	(void)__synchronize_hardirq(desc, true);
	/* No handler threads exist yet, so nothing can keep this count up for long. */
	while (atomic_read(&desc->threads_active))
		cpu_relax();
}

bool irq_has_action(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc && desc->action;
}

bool irq_check_status_bit(unsigned int irq, unsigned int bitmask)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc && (desc->status_use_accessors & bitmask);
}

int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	int canrequest = 0;

	if (!desc)
		return 0;
	if (!(desc->status_use_accessors & IRQ_NOREQUEST)) {
		if (!desc->action || (irqflags & desc->action->flags & IRQF_SHARED))
			canrequest = 1;
	}
	irq_put_desc_unlock(desc, flags);
	return canrequest;
}

/* Program the trigger type; descriptor locked. */
int __irq_set_trigger(struct irq_desc *desc, unsigned long flags)
{
	struct irq_chip *chip = desc->irq_data.chip;
	bool unmask = false;
	int ret;

	if (!chip || !chip->irq_set_type) {
		pr_debug("genirq: No set_type function for IRQ %d (%s)\n", irq_desc_get_irq(desc),
			 chip ? (chip->name ?: "unknown") : "unknown");
		return 0;
	}
	if (chip->flags & IRQCHIP_SET_TYPE_MASKED) {
		if (!irqd_irq_masked(&desc->irq_data))
			mask_irq(desc);
		if (!irqd_irq_disabled(&desc->irq_data))
			unmask = true;
	}

	flags &= IRQ_TYPE_SENSE_MASK;
	ret = chip->irq_set_type(&desc->irq_data, (unsigned int)flags);

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		irqd_clear(&desc->irq_data, IRQD_TRIGGER_MASK);
		irqd_set(&desc->irq_data, (unsigned int)flags);
		fallthrough;
	case IRQ_SET_MASK_OK_NOCOPY:
		flags = irqd_get_trigger_type(&desc->irq_data);
		desc->status_use_accessors &= ~(IRQ_TYPE_SENSE_MASK | IRQ_LEVEL);
		desc->status_use_accessors |= (unsigned int)flags;
		irqd_clear(&desc->irq_data, IRQD_LEVEL);
		if (flags & IRQ_TYPE_LEVEL_MASK) {
			desc->status_use_accessors |= IRQ_LEVEL;
			irqd_set(&desc->irq_data, IRQD_LEVEL);
		}
		ret = 0;
		break;
	default:
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pS)\n", flags, irq_desc_get_irq(desc),
		       (void *)chip->irq_set_type);
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

static void release_chip_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;

	if (c->irq_release_resources)
		c->irq_release_resources(&desc->irq_data);
}

int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_)
{
	struct irqaction *old, **old_ptr;
	unsigned long flags, thread_mask = 0;
	int ret, nested, shared = 0;

	if (!desc)
		return -EINVAL;
	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;

	new_->irq = irq;
	if (!(new_->flags & IRQF_TRIGGER_MASK))
		new_->flags |= irqd_get_trigger_type(&desc->irq_data);

	nested = !!(desc->status_use_accessors & IRQ_NESTED_THREAD);
	if (nested) {
		if (!new_->thread_fn)
			return -EINVAL;
		new_->handler = irq_nested_primary_handler;
	} else if (new_->thread_fn) {
		ret = setup_irq_thread(new_, irq, false);
		if (ret)
			return ret;
	}

	if (desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_->flags &= ~IRQF_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);

	if (!desc->action && desc->irq_data.chip->irq_request_resources) {
		ret = desc->irq_data.chip->irq_request_resources(&desc->irq_data);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n", new_->name, irq,
			       desc->irq_data.chip->name);
			goto out_bus_unlock;
		}
	}

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		unsigned int oldtype;

		if (desc->istate & IRQS_NMI) {
			pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n", new_->name,
			       irq, desc->irq_data.chip->name);
			ret = -EINVAL;
			goto out_unlock;
		}
		if (irqd_has_set(&desc->irq_data, IRQD_DEFAULT_TRIGGER_SET)) {
			oldtype = irqd_get_trigger_type(&desc->irq_data);
		} else {
			oldtype = new_->flags & IRQF_TRIGGER_MASK;
			irqd_set_trigger_type(&desc->irq_data, oldtype);
		}
		if (!((old->flags & new_->flags) & IRQF_SHARED) || (oldtype != (new_->flags & IRQF_TRIGGER_MASK)) ||
		    ((old->flags ^ new_->flags) & IRQF_ONESHOT))
			goto mismatch;
		if ((old->flags & IRQF_PER_CPU) != (new_->flags & IRQF_PER_CPU))
			goto mismatch;

		do {
			thread_mask |= old->thread_mask;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = 1;
	}

	if (new_->flags & IRQF_ONESHOT) {
		if (thread_mask == ~0UL) {
			ret = -EBUSY;
			goto out_unlock;
		}
		new_->thread_mask = 1UL << ffz(thread_mask);
	} else if (new_->handler == irq_default_primary_handler &&
		   !(desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
		pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n", new_->name,
		       irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		if (new_->flags & IRQF_TRIGGER_MASK) {
			ret = __irq_set_trigger(desc, new_->flags & IRQF_TRIGGER_MASK);
			if (ret)
				goto out_unlock;
		}
		ret = irq_activate(desc);
		if (ret)
			goto out_unlock;

		desc->istate &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
		irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);

		if (new_->flags & IRQF_PER_CPU) {
			irqd_set(&desc->irq_data, IRQD_PER_CPU);
			desc->status_use_accessors |= IRQ_PER_CPU;
			if (new_->flags & IRQF_NO_DEBUG)
				desc->status_use_accessors |= IRQ_NO_DEBUG;
		}
		if (new_->flags & IRQF_ONESHOT)
			desc->istate |= IRQS_ONESHOT;
		if (new_->flags & IRQF_NO_BALANCING) {
			desc->status_use_accessors |= IRQ_NO_BALANCING;
			irqd_set(&desc->irq_data, IRQD_NO_BALANCING);
		}

		if (!(new_->flags & IRQF_NO_AUTOEN) && !(desc->status_use_accessors & IRQ_NOAUTOEN)) {
			(void)irq_startup(desc, true, false);
		} else {
			WARN_ON_ONCE(new_->flags & IRQF_SHARED);
			desc->depth = 1;
		}
	} else if (new_->flags & IRQF_TRIGGER_MASK) {
		unsigned int nmsk = new_->flags & IRQF_TRIGGER_MASK;
		unsigned int omsk = irqd_get_trigger_type(&desc->irq_data);

		if (nmsk != omsk)
			pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
	}

	*old_ptr = new_;
	desc->nr_actions++;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;

	/* A shared line that spurious detection switched off gets another chance. */
	if (shared && (desc->istate & IRQS_SPURIOUS_DISABLED)) {
		desc->istate &= ~IRQS_SPURIOUS_DISABLED;
		__enable_irq(desc);
	}

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
	return 0;

mismatch:
	if (!(new_->flags & IRQF_TRY_SHARE)) {
		pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq, new_->flags, new_->name,
		       old->flags, old->name);
	}
	ret = -EBUSY;

out_unlock:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (!desc->action)
		release_chip_resources(desc);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
	return ret;
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long irqflags,
			 const char *devname, void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	int retval;

	if (irq == IRQ_NOT_CONNECTED)
		return -ENOTCONN;

	if (((irqflags & IRQF_SHARED) && !dev_id) || ((irqflags & IRQF_SHARED) && (irqflags & IRQF_NO_AUTOEN)) ||
	    (!(irqflags & IRQF_SHARED) && (irqflags & IRQF_SUSPEND_SHARED_OK)) ||
	    ((irqflags & IRQF_NO_SUSPEND) && (irqflags & IRQF_SUSPEND_SHARED_OK)))
		return -EINVAL;

	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (desc->status_use_accessors & IRQ_NOREQUEST)
		return -EINVAL;
	if (WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return -EINVAL;

	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	action = (struct irqaction *)kzalloc(sizeof(*action), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = (unsigned int)irqflags;
	action->name = devname;
	action->dev_id = dev_id;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0) {
		kfree(action);
		return retval;
	}

	retval = __setup_irq(irq, desc, action);
	if (retval) {
		(void)irq_chip_pm_put(&desc->irq_data);
		kfree(action->secondary);
		kfree(action);
	}
	return retval;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	struct irq_desc *desc;
	int ret;

	if (irq == IRQ_NOT_CONNECTED)
		return -ENOTCONN;
	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (desc->status_use_accessors & IRQ_NESTED_THREAD) {
		ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return !ret ? IRQC_IS_NESTED : ret;
	}
	ret = request_irq(irq, handler, flags, name, dev_id);
	return !ret ? IRQC_IS_HARDIRQ : ret;
}

/* Remove the first action of dev_id; returns its name, or null when nothing was freed. */
const void *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action, **action_ptr;
	unsigned long flags;
	const char *devname;

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);

	action_ptr = &desc->action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}

	*action_ptr = action->next;
	desc->nr_actions--;

	if (!desc->action) {
		desc->status_use_accessors &= ~IRQ_DISABLE_UNLAZY;
		irq_shutdown(desc);
	}
	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);

	/* Handlers of the removed action may still run on another CPU. */
	(void)__synchronize_hardirq(desc, true);

	if (!desc->action) {
		chip_bus_lock(desc);
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		release_chip_resources(desc);
		chip_bus_sync_unlock(desc);
	}
	mutex_unlock(&desc->request_mutex);

	(void)irq_chip_pm_put(&desc->irq_data);
	kfree(action->secondary);
	devname = action->name;
	kfree(action);
	return devname;
}

void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

static int __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}

void disable_irq_nosync(unsigned int irq)
{
	(void)__disable_irq_nosync(irq);
}

/* May sleep: waits for running handlers. */
void disable_irq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
	err_out:
		WARN(1, KERN_WARNING "Unbalanced enable for IRQ %d\n", irq_desc_get_irq(desc));
		break;
	case 1:
		if (desc->istate & IRQS_SUSPENDED)
			goto err_out;
		/* The line is probed no more; a line never started (no auto-enable) starts now. */
		desc->status_use_accessors |= IRQ_NOPROBE;
		(void)irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	if (WARN(!desc->irq_data.chip, KERN_ERR "enable_irq before setup/request_irq: irq %u\n", irq))
		goto out;
	__enable_irq(desc);
out:
	irq_put_desc_busunlock(desc, flags);
}
