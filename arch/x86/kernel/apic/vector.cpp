/*
 * The root interrupt domain ("VECTOR"): assigns each device interrupt a
 * (CPU, vector) pair from the vector matrix, keeps every CPU's vector
 * table in step, and hands the domains above the result to program their
 * hardware. Interrupts that are set up but not started hold only a
 * reservation.
 *
 * Moving an interrupt to another CPU happens in two phases so that an
 * interrupt already in flight to the old vector is still handled: the new
 * target is recorded and the old vector kept until the first interrupt
 * arrives on the new CPU; that CPU then asks the old one (clean-up IPI on
 * vector 0x20) to release the old vector once nothing is pending on it.
 *
 * vector_lock serialises every change of vectors and vector tables; it
 * nests inside the descriptor lock and is taken with interrupts off.
 */
#include <asm/irqflags.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irqdomain.h>
#include <asm/msi.h>
#include <asm/trace/irq_vectors.h>
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/fwnode.h>
#include <vatok/irqdesc.h>
#include <vatok/kstrtox.h>
#include <vatok/list.h>
#include <vatok/mmzone.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/topology.h>

struct apic_chip_data {
	struct irq_cfg hw_irq_cfg;
	unsigned int vector;
	unsigned int prev_vector;
	unsigned int cpu;
	unsigned int prev_cpu;
	unsigned int irq;
	struct hlist_node clist;
	unsigned int move_in_progress : 1;
	unsigned int is_managed : 1;
	unsigned int can_reserve : 1;
	unsigned int has_reserved : 1;
};

struct irq_domain *x86_vector_domain;
static DEFINE_RAW_SPINLOCK(vector_lock);
static struct irq_matrix *vector_matrix;
static struct cpumask *vector_searchmask;
/* Per CPU: the interrupts whose old vector on this CPU waits for the clean-up IPI. */
static DEFINE_PER_CPU(struct hlist_head, cleanup_list);

void lock_vector_lock(void)
{
	raw_spin_lock(&vector_lock);
}

void unlock_vector_lock(void)
{
	raw_spin_unlock(&vector_lock);
}

void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask)
{
	memset(info, 0, sizeof(*info));
	info->mask = mask;
}

void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src)
{
	if (src)
		*dst = *src;
	else
		memset(dst, 0, sizeof(*dst));
}

static struct apic_chip_data *apic_chip_data(struct irq_data *irqd)
{
	if (!irqd)
		return nullptr;
	while (irqd->parent_data)
		irqd = irqd->parent_data;
	return (struct apic_chip_data *)irqd->chip_data;
}

struct irq_cfg *irqd_cfg(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	return apicd ? &apicd->hw_irq_cfg : nullptr;
}

struct irq_cfg *irq_cfg(unsigned int irq)
{
	return irqd_cfg(irq_get_irq_data(irq));
}

static void apic_update_irq_cfg(struct irq_data *irqd, unsigned int vector, unsigned int cpu)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	apicd->hw_irq_cfg.vector = vector;
	apicd->hw_irq_cfg.dest_apicid = apic->calc_dest_apicid(cpu);
	cpumask_clear(irqd->common->effective_affinity);
	cpumask_set_cpu(cpu, irqd->common->effective_affinity);
	trace_vector_config(irqd->irq, vector, cpu, apicd->hw_irq_cfg.dest_apicid);
}

/*
 * Record a new target (lock held). The old vector stays in its CPU's table
 * until the move completes, unless that CPU is offline already.
 */
static void apic_update_vector(struct irq_data *irqd, unsigned int newvec, unsigned int newcpu)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	struct irq_desc *desc = irq_data_to_desc(irqd);
	bool managed = irqd_affinity_is_managed(irqd);

	trace_vector_update(irqd->irq, newvec, newcpu, apicd->vector, apicd->cpu);
	apicd->prev_vector = 0;
	if (apicd->vector && apicd->vector != MANAGED_IRQ_SHUTDOWN_VECTOR) {
		if (cpu_online(apicd->cpu)) {
			apicd->move_in_progress = true;
			apicd->prev_vector = apicd->vector;
			apicd->prev_cpu = apicd->cpu;
			WARN_ON_ONCE(apicd->cpu == newcpu);
		} else {
			irq_matrix_free(vector_matrix, apicd->cpu, apicd->vector, managed);
		}
	}
	apicd->vector = newvec;
	apicd->cpu = newcpu;
	BUG_ON(irq_desc_valid(per_cpu(vector_irq, newcpu)[newvec]));
	per_cpu(vector_irq, newcpu)[newvec] = desc;
}

static int assign_vector_locked(struct irq_data *irqd, const struct cpumask *dest)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool resvd = apicd->has_reserved;
	unsigned int cpu = apicd->cpu;
	int vector = (int)apicd->vector;

	if (vector && cpu_online(cpu) && cpumask_test_cpu(cpu, dest))
		return 0;
	/* One move at a time: the previous one must have been cleaned up. */
	if (apicd->move_in_progress || !hlist_unhashed(&apicd->clist))
		return -EBUSY;
	vector = irq_matrix_alloc(vector_matrix, dest, resvd, &cpu);
	trace_vector_alloc(irqd->irq, (unsigned int)vector, resvd, vector);
	if (vector < 0)
		return vector;
	apic_update_vector(irqd, (unsigned int)vector, cpu);
	apic_update_irq_cfg(irqd, (unsigned int)vector, cpu);
	return 0;
}

static int assign_vector_in_locked(struct irq_data *irqd, const struct cpumask *a, const struct cpumask *b)
{
	cpumask_and(vector_searchmask, a, b);
	if (cpumask_empty(vector_searchmask))
		return -ENOSPC;
	return assign_vector_locked(irqd, vector_searchmask);
}

/* Any suitable CPU: the line's node first, its affinity before anything else. */
static int assign_irq_vector_any_locked(struct irq_data *irqd)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);
	int node = (int)irqd->common->node;

	if (node != NUMA_NO_NODE && !assign_vector_in_locked(irqd, affmsk, cpumask_of_node(node)))
		return 0;
	if (!assign_vector_in_locked(irqd, affmsk, cpu_online_mask))
		return 0;
	if (node != NUMA_NO_NODE && !assign_vector_in_locked(irqd, cpumask_of_node(node), cpu_online_mask))
		return 0;
	return assign_vector_locked(irqd, cpu_online_mask);
}

/* A kernel-managed line takes one of the vectors reserved for it on a CPU of dest. */
static int assign_managed_vector(struct irq_data *irqd, const struct cpumask *dest)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned int cpu;
	int vector;

	cpumask_and(vector_searchmask, dest, affmsk);
	if (apicd->vector && cpumask_test_cpu(apicd->cpu, vector_searchmask))
		return 0;
	vector = irq_matrix_alloc_managed(vector_matrix, vector_searchmask, &cpu);
	trace_vector_alloc_managed(irqd->irq, (unsigned int)vector, vector);
	if (vector < 0)
		return vector;
	apic_update_vector(irqd, (unsigned int)vector, cpu);
	apic_update_irq_cfg(irqd, (unsigned int)vector, cpu);
	return 0;
}

static void reserve_irq_vector_locked(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	irq_matrix_reserve(vector_matrix);
	apicd->can_reserve = true;
	apicd->has_reserved = true;
	irqd_set(irqd, IRQD_CAN_RESERVE);
	trace_vector_reserve(irqd->irq, 0);
	apic_update_irq_cfg(irqd, MANAGED_IRQ_SHUTDOWN_VECTOR, cpumask_first(cpu_online_mask));
}

static void clear_irq_vector(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool managed = irqd_affinity_is_managed(irqd);
	unsigned int vector = apicd->vector;

	if (!vector)
		return;
	trace_vector_clear(irqd->irq, vector, apicd->cpu, apicd->prev_vector, apicd->prev_cpu);
	per_cpu(vector_irq, apicd->cpu)[vector] = VECTOR_SHUTDOWN;
	if (vector != MANAGED_IRQ_SHUTDOWN_VECTOR)
		irq_matrix_free(vector_matrix, apicd->cpu, vector, managed);
	apicd->vector = 0;

	/* A move in flight: its old vector goes too. */
	vector = apicd->prev_vector;
	if (!vector)
		return;
	per_cpu(vector_irq, apicd->prev_cpu)[vector] = VECTOR_SHUTDOWN;
	irq_matrix_free(vector_matrix, apicd->prev_cpu, vector, managed);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
	hlist_del_init(&apicd->clist);
}

static int activate_reserved(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int ret = assign_irq_vector_any_locked(irqd);

	if (!ret) {
		apicd->has_reserved = false;
		if (!(__irqd_to_state(irqd) & IRQD_CAN_RESERVE))
			apicd->can_reserve = false;
	}
	if (!cpumask_subset(irq_data_get_effective_affinity_mask(irqd), irq_data_get_affinity_mask(irqd)))
		pr_warn("irq %u: Affinity broken due to vector space exhaustion.\n", irqd->irq);
	return ret;
}

static int activate_managed(struct irq_data *irqd)
{
	const struct cpumask *dest = irq_data_get_affinity_mask(irqd);
	int ret;

	cpumask_and(vector_searchmask, dest, cpu_online_mask);
	if (WARN_ON_ONCE(cpumask_empty(vector_searchmask))) {
		pr_err("Managed startup for irq %u, but no CPU\n", irqd->irq);
		return -EINVAL;
	}
	ret = assign_managed_vector(irqd, vector_searchmask);
	if (WARN_ON_ONCE(ret < 0))
		pr_err("Managed startup irq %u, no vector available\n", irqd->irq);
	return ret;
}

static int x86_vector_activate(struct irq_domain *dom, struct irq_data *irqd, bool reserve)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;
	int ret = 0;

	trace_vector_activate(irqd->irq, apicd->is_managed, apicd->can_reserve, reserve);
	raw_spin_lock_irqsave(&vector_lock, flags);
	if (!apicd->can_reserve && !apicd->is_managed)
		(void)assign_irq_vector_any_locked(irqd);
	else if (reserve || (__irqd_to_state(irqd) & IRQD_MANAGED_SHUTDOWN))
		apic_update_irq_cfg(irqd, MANAGED_IRQ_SHUTDOWN_VECTOR, cpumask_first(cpu_online_mask));
	else if (apicd->is_managed)
		ret = activate_managed(irqd);
	else if (apicd->has_reserved)
		ret = activate_reserved(irqd);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return ret;
}

static void x86_vector_deactivate(struct irq_domain *dom, struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;

	trace_vector_deactivate(irqd->irq, apicd->is_managed, apicd->can_reserve, false);
	if (!apicd->is_managed && !apicd->can_reserve)
		return;
	if (apicd->has_reserved)
		return;
	raw_spin_lock_irqsave(&vector_lock, flags);
	clear_irq_vector(irqd);
	if (apicd->can_reserve)
		reserve_irq_vector_locked(irqd);
	else
		apic_update_irq_cfg(irqd, MANAGED_IRQ_SHUTDOWN_VECTOR, cpumask_first(cpu_online_mask));
	raw_spin_unlock_irqrestore(&vector_lock, flags);
}

static void x86_vector_free_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irqd = irq_domain_get_irq_data(x86_vector_domain, virq + i);
		struct apic_chip_data *apicd;
		unsigned long flags;

		if (!irqd || !irqd->chip_data)
			continue;
		apicd = (struct apic_chip_data *)irqd->chip_data;
		raw_spin_lock_irqsave(&vector_lock, flags);
		clear_irq_vector(irqd);
		trace_vector_teardown(irqd->irq, apicd->is_managed, apicd->has_reserved);
		if (apicd->has_reserved)
			irq_matrix_remove_reserved(vector_matrix);
		if (apicd->is_managed)
			irq_matrix_remove_managed(vector_matrix, irq_data_get_affinity_mask(irqd));
		irq_domain_reset_irq_data(irqd);
		raw_spin_unlock_irqrestore(&vector_lock, flags);
		kfree(apicd);
	}
}

/* A legacy line keeps its ISA vector 0x30 + irq on CPU 0 when it is already active. */
static bool vector_configure_legacy(unsigned int virq, struct irq_data *irqd, struct apic_chip_data *apicd)
{
	unsigned long flags;
	bool realloc = false;

	apicd->vector = ISA_IRQ_VECTOR(virq);
	apicd->cpu = 0;

	raw_spin_lock_irqsave(&vector_lock, flags);
	if (irqd_is_activated(irqd)) {
		trace_vector_setup(virq, true, 0);
		apic_update_irq_cfg(irqd, apicd->vector, apicd->cpu);
	} else {
		apicd->can_reserve = true;
		irqd_set(irqd, IRQD_CAN_RESERVE);
		clear_irq_vector(irqd);
		realloc = true;
	}
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return realloc;
}

static int x86_vector_alloc_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = (struct irq_alloc_info *)arg;
	unsigned int i;
	int err = 0;

	if (disable_apic)
		return -ENXIO;
	if ((info->flags & X86_IRQ_ALLOC_CONTIGUOUS_VECTORS) && nr_irqs > 1)
		return -ENOSYS;
	if (WARN_ON_ONCE((info->flags & X86_IRQ_ALLOC_LEGACY) && virq == PIC_CASCADE_IR))
		return -EINVAL;

	for (i = 0; i < nr_irqs; i++) {
		struct irq_data *irqd = irq_domain_get_irq_data(domain, virq + i);
		struct apic_chip_data *apicd;
		unsigned long flags;

		BUG_ON(!irqd);
		WARN_ON_ONCE(irqd->chip_data);
		apicd = (struct apic_chip_data *)kzalloc(sizeof(*apicd), GFP_KERNEL);
		if (!apicd) {
			err = -ENOMEM;
			goto error;
		}
		apicd->irq = virq + i;
		INIT_HLIST_NODE(&apicd->clist);
		irqd->chip = &lapic_controller;
		irqd->chip_data = apicd;
		irqd->hwirq = virq + i;
		irqd_set(irqd, IRQD_SINGLE_TARGET | IRQD_HANDLE_ENFORCE_IRQCTX | IRQD_AFFINITY_ON_ACTIVATE);

		if ((info->flags & X86_IRQ_ALLOC_LEGACY) && !vector_configure_legacy(virq + i, irqd, apicd))
			continue;

		raw_spin_lock_irqsave(&vector_lock, flags);
		if (irqd_affinity_is_managed(irqd)) {
			apicd->is_managed = true;
			err = irq_matrix_reserve_managed(vector_matrix, irq_data_get_affinity_mask(irqd));
			trace_vector_reserve_managed(irqd->irq, err);
		} else if (info->mask) {
			cpumask_and(vector_searchmask, info->mask, cpu_online_mask);
			err = assign_vector_locked(irqd, vector_searchmask);
		} else {
			reserve_irq_vector_locked(irqd);
		}
		raw_spin_unlock_irqrestore(&vector_lock, flags);
		trace_vector_setup(virq + i, false, err);
		if (err) {
			irqd->chip_data = nullptr;
			kfree(apicd);
			goto error;
		}
	}
	return 0;

error:
	x86_vector_free_irqs(domain, virq, i);
	return err;
}

/* An interrupt-controller node named prefix followed by the lookup's one parameter in decimal. */
static bool x86_fwspec_is_named(struct irq_fwspec *fwspec, const char *prefix)
{
	size_t len = strlen(prefix);
	unsigned long id;
	const char *name;

	if (fwspec->param_count != 1 || !is_fwnode_irqchip(fwspec->fwnode))
		return false;
	name = fwspec->fwnode->ops->get_name(fwspec->fwnode);
	if (!name || strncmp(name, prefix, len))
		return false;
	return !kstrtoul(name + len, 10, &id) && id == fwspec->param[0];
}

bool x86_fwspec_is_ioapic(struct irq_fwspec *fwspec)
{
	return x86_fwspec_is_named(fwspec, "IO-APIC-");
}

bool x86_fwspec_is_hpet(struct irq_fwspec *fwspec)
{
	return x86_fwspec_is_named(fwspec, "HPET-MSI-");
}

/*
 * I/O APIC and HPET lines are parented here, unless the APIC takes IDs
 * only interrupt remapping can address: then the remapping domains take them.
 */
static int x86_vector_select(struct irq_domain *d, struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	if (apic->apic_id_valid(32768))
		return 0;
	return x86_fwspec_is_ioapic(fwspec) || x86_fwspec_is_hpet(fwspec);
}

static const struct irq_domain_ops x86_vector_domain_ops = {
	.select = x86_vector_select,
	.alloc = x86_vector_alloc_irqs,
	.free = x86_vector_free_irqs,
	.activate = x86_vector_activate,
	.deactivate = x86_vector_deactivate,
};

/*
 * Called by the interrupt core with the descriptor lock held and
 * interrupts off. -EBUSY while the previous move is not cleaned up; the
 * chips above program their hardware from the new configuration.
 */
static int apic_set_affinity(struct irq_data *irqd, const struct cpumask *dest, bool force)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int err;

	if (WARN_ON_ONCE(!irqd_is_activated(irqd)))
		return -EIO;
	raw_spin_lock(&vector_lock);
	cpumask_and(vector_searchmask, dest, cpu_online_mask);
	if (apicd->is_managed)
		err = assign_managed_vector(irqd, vector_searchmask);
	else
		err = assign_vector_locked(irqd, vector_searchmask);
	raw_spin_unlock(&vector_lock);
	return err ? err : IRQ_SET_MASK_OK;
}

/* Raise the interrupt again by sending its vector to its CPU. */
static int apic_retrigger_irq(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;

	raw_spin_lock_irqsave(&vector_lock, flags);
	apic->send_IPI((int)apicd->cpu, (int)apicd->vector);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return 1;
}

/* Release the old vector of a finished move, lock held. */
static void free_moved_vector(struct apic_chip_data *apicd)
{
	unsigned int vector = apicd->prev_vector;
	unsigned int cpu = apicd->prev_cpu;

	trace_vector_free_moved(apicd->irq, cpu, vector, apicd->is_managed);
	irq_matrix_free(vector_matrix, cpu, vector, apicd->is_managed);
	per_cpu(vector_irq, cpu)[vector] = VECTOR_UNUSED;
	hlist_del_init(&apicd->clist);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
}

/*
 * The clean-up IPI on the old CPU of a move. An old vector still pending
 * in this CPU's IRR is left for one more round: the interrupt must be
 * delivered through it before it goes.
 */
extern "C" void sysvec_irq_move_cleanup(struct pt_regs *regs)
{
	struct hlist_head *clhead = this_cpu_ptr(&cleanup_list);
	struct apic_chip_data *apicd;
	struct hlist_node *tmp;

	raw_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	irq_enter_rcu();
	apic_eoi();

	raw_spin_lock(&vector_lock);
	hlist_for_each_entry_safe(apicd, tmp, clhead, clist) {
		unsigned int irr, vector = apicd->prev_vector;

		irr = apic_read(APIC_IRR + (vector / 32 * 0x10));
		if (irr & (1U << (vector % 32))) {
			apic->send_IPI_self(IRQ_MOVE_CLEANUP_VECTOR);
			continue;
		}
		free_moved_vector(apicd);
	}
	raw_spin_unlock(&vector_lock);
	irq_exit_rcu();
}

/* Hard-interrupt context: the first interrupt on the new target ends the move. */
static void __send_cleanup_vector(struct apic_chip_data *apicd)
{
	unsigned int cpu;

	raw_spin_lock(&vector_lock);
	apicd->move_in_progress = 0;
	cpu = apicd->prev_cpu;
	if (cpu_online(cpu)) {
		hlist_add_head(&apicd->clist, per_cpu_ptr(&cleanup_list, cpu));
		apic->send_IPI((int)cpu, IRQ_MOVE_CLEANUP_VECTOR);
	} else if (apicd->prev_vector) {
		/* The old CPU went away meanwhile: nothing of the old vector is left to wait for. */
		irq_matrix_free(vector_matrix, cpu, apicd->prev_vector, apicd->is_managed);
		apicd->prev_vector = 0;
	}
	raw_spin_unlock(&vector_lock);
}

void send_cleanup_vector(struct irq_cfg *cfg)
{
	struct apic_chip_data *apicd = container_of(cfg, struct apic_chip_data, hw_irq_cfg);

	if (apicd->move_in_progress)
		__send_cleanup_vector(apicd);
}

void irq_complete_move(struct irq_cfg *cfg)
{
	struct apic_chip_data *apicd = container_of(cfg, struct apic_chip_data, hw_irq_cfg);

	if (likely(!apicd->move_in_progress))
		return;
	if (apicd->cpu == smp_processor_id())
		__send_cleanup_vector(apicd);
}

/*
 * CPU offline, interrupts off, descriptor lock held: a move that has not
 * been cleaned up yet cannot wait for its next interrupt any more, so the
 * old vector is released now.
 */
void irq_force_complete_move(struct irq_desc *desc)
{
	struct irq_data *irqd = irq_domain_get_irq_data(x86_vector_domain, irq_desc_get_irq(desc));
	struct apic_chip_data *apicd;

	if (!irqd)
		return;
	raw_spin_lock(&vector_lock);
	apicd = apic_chip_data(irqd);
	if (apicd && apicd->prev_vector) {
		if (apicd->move_in_progress)
			pr_warn("IRQ fixup: irq %d move in progress, old vector %d\n", irqd->irq,
				apicd->prev_vector);
		free_moved_vector(apicd);
	}
	raw_spin_unlock(&vector_lock);
}

/* A pending affinity change is applied here, from the line's own interrupt, before the EOI. */
void apic_ack_irq(struct irq_data *irqd)
{
	irq_move_irq(irqd);
	apic_eoi();
}

void apic_ack_edge(struct irq_data *irqd)
{
	irq_complete_move(irqd_cfg(irqd));
	apic_ack_irq(irqd);
}

/* The message that reaches the interrupt's current CPU and vector, for MSI levels above. */
static void x86_vector_msi_compose_msg(struct irq_data *data, struct msi_msg *msg)
{
	__irq_msi_compose_msg(irqd_cfg(data), msg, false);
}

struct irq_chip lapic_controller = {
	.name = "APIC",
	.irq_ack = apic_ack_edge,
	.irq_set_affinity = apic_set_affinity,
	.irq_retrigger = apic_retrigger_irq,
	.irq_compose_msi_msg = x86_vector_msi_compose_msg,
};

int __init arch_probe_nr_irqs(void)
{
	int nr;

	if ((unsigned int)nr_irqs > NR_VECTORS * nr_cpu_ids)
		nr_irqs = (int)(NR_VECTORS * nr_cpu_ids);
	nr = (int)(gsi_top + (unsigned int)nr_legacy_irqs() + 8 * nr_cpu_ids);
	if (gsi_top <= NR_IRQS_LEGACY)
		nr += (int)(8 * nr_cpu_ids);
	else
		nr += (int)(gsi_top * 16);
	if (nr < nr_irqs)
		nr_irqs = nr;
	return legacy_pic->probe();
}

int __init arch_early_irq_init(void)
{
	struct fwnode_handle *fn = irq_domain_alloc_named_fwnode("VECTOR");

	BUG_ON(!fn);
	x86_vector_domain = irq_domain_create_hierarchy(nullptr, 0, 0, fn, &x86_vector_domain_ops, nullptr);
	BUG_ON(x86_vector_domain == nullptr);
	irq_set_default_host(x86_vector_domain);

	vector_searchmask = (struct cpumask *)kzalloc(cpumask_size(), GFP_KERNEL);
	BUG_ON(!vector_searchmask);
	vector_matrix = irq_alloc_matrix(NR_VECTORS, FIRST_EXTERNAL_VECTOR, FIRST_SYSTEM_VECTOR);
	BUG_ON(!vector_matrix);

	arch_early_ioapic_init();
	return 0;
}

/* A legacy vector the PIC drives: a system vector on every CPU, never moved. */
void lapic_assign_legacy_vector(unsigned int irq, bool replace)
{
	irq_matrix_assign_system(vector_matrix, ISA_IRQ_VECTOR(irq), replace);
}

void __init lapic_update_legacy_vectors(void)
{
	if (nr_ioapics)
		return;
	for (unsigned int i = 0; i < (unsigned int)nr_legacy_irqs(); i++) {
		if (i != PIC_CASCADE_IR)
			lapic_assign_legacy_vector(i, true);
	}
}

void __init lapic_assign_system_vectors(void)
{
	unsigned int i, vector;

	for_each_set_bit(vector, system_vectors, NR_VECTORS)
		irq_matrix_assign_system(vector_matrix, vector, false);
	if (nr_legacy_irqs() > 1)
		lapic_assign_legacy_vector(PIC_CASCADE_IR, false);

	irq_matrix_online(vector_matrix);

	for (i = 0; i < (unsigned int)nr_legacy_irqs(); i++) {
		if (i != PIC_CASCADE_IR)
			irq_matrix_assign(vector_matrix, ISA_IRQ_VECTOR(i));
	}
}

/* Lock held by the caller, on the CPU coming up: its table starts empty but for 8259-driven lines. */
void lapic_online(void)
{
	irq_matrix_online(vector_matrix);
	for (unsigned int vector = 0; vector < NR_VECTORS; vector++) {
		int isairq = (int)vector - ISA_IRQ_VECTOR(0);
		struct irq_desc *desc = VECTOR_UNUSED;

		if (isairq >= 0 && isairq < nr_legacy_irqs() && !test_bit(isairq, &io_apic_irqs))
			desc = irq_to_desc((unsigned int)isairq);
		this_cpu_write(vector_irq[vector], desc);
	}
}

void lapic_offline(void)
{
	struct hlist_head *clhead = this_cpu_ptr(&cleanup_list);
	struct apic_chip_data *apicd;
	struct hlist_node *tmp;
	unsigned long flags;

	raw_spin_lock_irqsave(&vector_lock, flags);
	/* Old vectors still waiting here for their clean-up IPI would stay taken for good: free them now. */
	hlist_for_each_entry_safe(apicd, tmp, clhead, clist)
		free_moved_vector(apicd);
	irq_matrix_offline(vector_matrix);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
}

/* On the CPU about to go: whether the other CPUs have room for its vectors. */
int lapic_can_unplug_cpu(void)
{
	unsigned int rsvd, avl, tomove, cpu = smp_processor_id();
	unsigned long flags;
	int ret = 0;

	raw_spin_lock_irqsave(&vector_lock, flags);
	tomove = irq_matrix_allocated(vector_matrix);
	avl = irq_matrix_available(vector_matrix, true);
	if (avl < tomove) {
		pr_warn("CPU %u has %u vectors, %u available. Cannot disable CPU\n", cpu, tomove, avl);
		ret = -ENOSPC;
	} else {
		rsvd = irq_matrix_reserved(vector_matrix);
		if (avl < rsvd)
			pr_warn("Reserved vectors %u > available %u. IRQ request may fail\n", rsvd, avl);
	}
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return ret;
}
