/*
 * Handler registration: installing an action on a line (with the sharing
 * rules, the trigger set-up and the first start), removing it again, the
 * nested disable/enable count, and waiting for running handlers. Also the
 * handler threads: one kernel thread per action with a thread function,
 * woken when the primary handler asks for it, keeping a oneshot line
 * masked until every woken thread has finished; and forced threading
 * ("threadirqs"), which moves ordinary primary handlers into threads.
 *
 * Lock order: the line's request_mutex, then the chip's bus lock, then
 * the descriptor lock. Request and free may sleep.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/jump_label.h>
#include <vatok/kthread.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/task_work.h>
#include <vatok/wait.h>

#include "internals.h"

void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask, u32 flags);

DEFINE_STATIC_KEY_FALSE(force_irqthreads_key);

static int __init setup_forced_irqthreads(char *arg)
{
	static_branch_enable(&force_irqthreads_key);
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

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

/* The primary handler of a secondary action: only its thread ever runs. */
static irqreturn_t irq_forced_secondary_handler(int irq, void *dev_id)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

static inline bool irq_settings_can_thread(struct irq_desc *desc)
{
	return !(desc->status_use_accessors & IRQ_NOTHREAD);
}

/*
 * Under "threadirqs": the primary handler moves into the action's thread
 * and the line becomes oneshot; a thread function the action had goes to
 * a secondary action with a thread of its own. Handlers that must stay
 * in hard-interrupt context are left alone.
 */
static int irq_setup_forced_threading(struct irqaction *new_)
{
	if (!static_branch_unlikely(&force_irqthreads_key))
		return 0;
	if (new_->flags & (IRQF_NO_THREAD | IRQF_PER_CPU | IRQF_ONESHOT))
		return 0;
	if (new_->handler == irq_default_primary_handler)
		return 0;

	if (new_->handler && new_->thread_fn) {
		struct irqaction *sec = (struct irqaction *)kzalloc(sizeof(*sec), GFP_KERNEL);

		if (!sec)
			return -ENOMEM;
		sec->handler = irq_forced_secondary_handler;
		sec->thread_fn = new_->thread_fn;
		sec->dev_id = new_->dev_id;
		sec->irq = new_->irq;
		sec->name = new_->name;
		new_->secondary = sec;
	}
	new_->flags |= IRQF_ONESHOT;
	set_bit(IRQTF_FORCED_THREAD, &new_->thread_flags);
	new_->thread_fn = new_->handler;
	new_->handler = irq_default_primary_handler;
	return 0;
}

/*
 * Lets the line go again once the last woken oneshot thread is done. A
 * new interrupt that woke this thread meanwhile keeps its bit, and so the
 * line masked, for the run it asked for.
 */
static void irq_finalize_oneshot(struct irq_desc *desc, struct irqaction *action)
{
	if (!(desc->istate & IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
again:
	chip_bus_lock(desc);
	raw_spin_lock_irq(&desc->lock);

	/*
	 * The hard handler of a new interrupt runs on another processor:
	 * unmasking now could race with its mask and leave the line masked
	 * for good. Wait until it is done.
	 */
	if (unlikely(irqd_irq_inprogress(&desc->irq_data))) {
		raw_spin_unlock_irq(&desc->lock);
		chip_bus_sync_unlock(desc);
		cpu_relax();
		goto again;
	}

	if (!test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
		desc->threads_oneshot &= ~action->thread_mask;
		if (!desc->threads_oneshot && !irqd_irq_disabled(&desc->irq_data) &&
		    irqd_irq_masked(&desc->irq_data))
			unmask_threaded_irq(desc);
	}

	raw_spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}

/* One run of the thread function in an ordinary handler thread. */
static irqreturn_t irq_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);

	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	return ret;
}

/*
 * One run of a forced-threaded primary handler: it was written for hard
 * interrupt context, so it runs with bottom halves and interrupts off.
 */
static irqreturn_t irq_forced_thread_fn(struct irq_desc *desc, struct irqaction *action)
{
	irqreturn_t ret;

	local_bh_disable();
	local_irq_disable();
	ret = action->thread_fn((int)action->irq, action->dev_id);
	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	local_irq_enable();
	local_bh_enable();
	return ret;
}

static void wake_threads_waitq(struct irq_desc *desc)
{
	if (atomic_dec_and_test(&desc->threads_active))
		wake_up(&desc->wait_for_threads);
}

/* A forced-threaded primary handler asked for the thread function: the secondary thread runs it. */
static void irq_wake_secondary(struct irq_desc *desc, struct irqaction *action)
{
	struct irqaction *secondary = action->secondary;

	if (WARN_ON_ONCE(!secondary))
		return;
	raw_spin_lock_irq(&desc->lock);
	__irq_wake_thread(desc, secondary);
	raw_spin_unlock_irq(&desc->lock);
}

/* Follows a change of the line's effective affinity, before the next run. */
static void irq_thread_check_affinity(struct irq_desc *desc, struct irqaction *action)
{
	struct task_struct *curr = get_current();
	struct cpumask mask;
	unsigned long flags;

	if (!test_and_clear_bit(IRQTF_AFFINITY, &action->thread_flags))
		return;

	raw_spin_lock_irq(&desc->lock);
	cpumask_copy(&mask, irq_data_get_effective_affinity_mask(&desc->irq_data));
	raw_spin_unlock_irq(&desc->lock);

	/* A line not yet routed anywhere leaves the thread where it may run. */
	if (!cpumask_intersects(&mask, cpu_online_mask))
		return;
	raw_spin_lock_irqsave(&curr->pi_lock, flags);
	set_cpus_allowed_common(curr, &mask, 0);
	raw_spin_unlock_irqrestore(&curr->pi_lock, flags);
}

/*
 * Sleeps until the thread is woken to run: 0 to run, -1 to end. A stop
 * request with a wake-up still pending runs the handler once more first.
 */
static int irq_wait_for_interrupt(struct irqaction *action)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			return test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags) ? 0 : -1;
		}
		if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			__set_current_state(TASK_RUNNING);
			return 0;
		}
		schedule();
	}
}

/*
 * Runs as the exit-time work of a handler thread that dies while its
 * action is still installed: a run it owed is dropped, and a oneshot line
 * it was holding is let go, so neither free_irq nor the line waits for
 * it forever.
 */
static void irq_thread_dtor(struct callback_head *unused)
{
	struct task_struct *tsk = get_current();
	struct irqaction *action;
	struct irq_desc *desc;

	if (WARN_ON_ONCE(!(tsk->flags & PF_EXITING)))
		return;
	action = (struct irqaction *)kthread_data(tsk);
	pr_err("genirq: exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", tsk->comm, tsk->pid,
	       (int)action->irq);
	desc = irq_to_desc(action->irq);
	if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		wake_threads_waitq(desc);
	irq_finalize_oneshot(desc, action);
}

/* The body of every handler thread. */
static int irq_thread(void *data)
{
	struct callback_head on_exit_work;
	struct irqaction *action = (struct irqaction *)data;
	struct irq_desc *desc = irq_to_desc(action->irq);
	irqreturn_t (*handler_fn)(struct irq_desc *desc, struct irqaction *action);

	set_bit(IRQTF_READY, &action->thread_flags);
	wake_up(&desc->wait_for_threads);

	sched_set_fifo(get_current());

	if (static_branch_unlikely(&force_irqthreads_key) && test_bit(IRQTF_FORCED_THREAD, &action->thread_flags))
		handler_fn = irq_forced_thread_fn;
	else
		handler_fn = irq_thread_fn;

	init_task_work(&on_exit_work, irq_thread_dtor);
	/* Only an exited task refuses work, and this one is running. */
	WARN_ON_ONCE(task_work_add(get_current(), &on_exit_work, TWA_NONE));

	irq_thread_check_affinity(desc, action);

	while (!irq_wait_for_interrupt(action)) {
		irqreturn_t action_ret;

		irq_thread_check_affinity(desc, action);
		action_ret = handler_fn(desc, action);
		if (action_ret == IRQ_WAKE_THREAD)
			irq_wake_secondary(desc, action);
		wake_threads_waitq(desc);
	}

	/* Stopped on purpose: the exit-time report is only for a thread that dies unexpectedly. */
	task_work_cancel(get_current(), irq_thread_dtor);
	return 0;
}

/*
 * Creates the action's thread, not yet running: it is woken only once the
 * action is installed. May sleep; no lock held.
 */
static int setup_irq_thread(struct irqaction *new_, unsigned int irq, bool secondary)
{
	struct task_struct *t;

	if (!secondary)
		t = kthread_create(irq_thread, new_, "irq/%d-%s", irq, new_->name);
	else
		t = kthread_create(irq_thread, new_, "irq/%d-s-%s", irq, new_->name);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);

	/* Our own reference: the task record outlives a thread that dies early. */
	new_->thread = get_task_struct(t);
	/* Move to the line's processors before the first run. */
	set_bit(IRQTF_AFFINITY, &new_->thread_flags);
	return 0;
}

/* Starts an installed action's thread and waits until it is ready to be woken. */
static void wake_up_and_wait_for_irq_thread_ready(struct irq_desc *desc, struct irqaction *action)
{
	if (!action || !action->thread)
		return;
	wake_up_process(action->thread);
	wait_event(desc->wait_for_threads, test_bit(IRQTF_READY, &action->thread_flags));
}

/* Stops and releases the threads of an action (and of its secondary). May sleep. */
static void irq_release_threads(struct irqaction *action)
{
	struct irqaction *actions[] = { action, action->secondary };

	for (struct irqaction *a : actions) {
		struct task_struct *t = a ? a->thread : nullptr;

		if (!t)
			continue;
		a->thread = nullptr;
		kthread_stop(t);
		put_task_struct(t);
	}
}

void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action;
	unsigned long flags;

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return;

	raw_spin_lock_irqsave(&desc->lock, flags);
	for (action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread)
				__irq_wake_thread(desc, action);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

/* After a change of the line's effective affinity: each thread follows before its next run. */
void irq_set_thread_affinity(struct irq_desc *desc)
{
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->thread)
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
		if (action->secondary && action->secondary->thread)
			set_bit(IRQTF_AFFINITY, &action->secondary->thread_flags);
	}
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
	wait_event(desc->wait_for_threads, !atomic_read(&desc->threads_active));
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
	} else if (irq_settings_can_thread(desc)) {
		ret = irq_setup_forced_threading(new_);
		if (ret)
			return ret;
	}

	if (new_->thread_fn && !nested) {
		ret = setup_irq_thread(new_, irq, false);
		if (ret)
			return ret;
		if (new_->secondary) {
			ret = setup_irq_thread(new_->secondary, irq, true);
			if (ret)
				goto out_thread;
		}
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

	wake_up_and_wait_for_irq_thread_ready(desc, new_);
	wake_up_and_wait_for_irq_thread_ready(desc, new_->secondary);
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
out_thread:
	irq_release_threads(new_);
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

	/* A wake-up still pending runs once more before the thread ends. */
	irq_release_threads(action);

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
