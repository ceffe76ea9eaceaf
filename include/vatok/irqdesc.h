/*
 * The descriptor of one kernel interrupt number: its chip data, flow
 * handler, installed actions and counters, and the lock-free lookup from
 * number to descriptor.
 */
#ifndef _VATOK_IRQDESC_H
#define _VATOK_IRQDESC_H

#include <vatok/atomic.h>
#include <vatok/irq.h>
#include <vatok/mutex.h>
#include <vatok/rcupdate.h>
#include <vatok/spinlock.h>
#include <vatok/wait.h>

struct irqaction;
struct irq_affinity_notify;
struct module;
struct proc_dir_entry;

/* Per-CPU counters of one line. */
struct irqstat {
	unsigned int cnt;
};

struct irq_desc {
	struct irq_common_data irq_common_data;
	struct irq_data irq_data;
	struct irqstat __percpu *kstat_irqs;
	irq_flow_handler_t handle_irq;
	struct irqaction *action;
	unsigned int status_use_accessors;
	unsigned int core_internal_state__do_not_mess_with_it;
	unsigned int depth;
	unsigned int wake_depth;
	unsigned int tot_count;
	unsigned int irq_count;
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	atomic_t threads_handled;
	int threads_handled_last;
	raw_spinlock_t lock;
	struct cpumask *percpu_enabled;
	const struct cpumask *percpu_affinity;
	const struct cpumask *affinity_hint;
	struct irq_affinity_notify *affinity_notify;
	cpumask_var_t pending_mask;
	unsigned long threads_oneshot;
	atomic_t threads_active;
	struct wait_queue_head wait_for_threads;
	unsigned int nr_actions;
	unsigned int no_suspend_depth;
	unsigned int cond_suspend_depth;
	unsigned int force_resume_depth;
	struct proc_dir_entry *dir;
	struct rcu_head rcu;
	struct mutex request_mutex;
	int parent_irq;
	struct module *owner;
	const char *name;
};

/* A CPU mask and whether the kernel manages the line's affinity. */
struct irq_affinity_desc {
	struct cpumask mask;
	unsigned int is_managed : 1;
};

struct irq_desc *irq_to_desc(unsigned int irq);
unsigned int irq_get_next_irq(unsigned int offset);

static inline struct irq_desc *irq_data_to_desc(struct irq_data *data)
{
	return container_of(data->common, struct irq_desc, irq_common_data);
}
static inline unsigned int irq_desc_get_irq(struct irq_desc *desc)
{
	return desc->irq_data.irq;
}
static inline struct irq_data *irq_desc_get_irq_data(struct irq_desc *desc)
{
	return &desc->irq_data;
}
static inline struct irq_chip *irq_desc_get_chip(struct irq_desc *desc)
{
	return desc->irq_data.chip;
}
static inline void *irq_desc_get_chip_data(struct irq_desc *desc)
{
	return desc->irq_data.chip_data;
}
static inline void *irq_desc_get_handler_data(struct irq_desc *desc)
{
	return desc->irq_common_data.handler_data;
}
static inline bool irq_desc_has_action(struct irq_desc *desc)
{
	return desc && desc->action != nullptr;
}
static inline void generic_handle_irq_desc(struct irq_desc *desc)
{
	desc->handle_irq(desc);
}
/* A descriptor pointer, not a marker value (null or the top page of addresses). */
static inline bool irq_desc_valid(struct irq_desc *desc)
{
	return desc && (unsigned long)desc < (unsigned long)-4096;
}

int handle_irq_desc(struct irq_desc *desc);
int generic_handle_irq(unsigned int irq);
int generic_handle_irq_safe(unsigned int irq);
int generic_handle_domain_irq(struct irq_domain *domain, unsigned int hwirq);
int generic_handle_domain_irq_safe(struct irq_domain *domain, unsigned int hwirq);
int generic_handle_domain_nmi(struct irq_domain *domain, unsigned int hwirq);

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity);
void irq_free_descs(unsigned int irq, unsigned int cnt);
#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs(irq, from, cnt, node, nullptr, nullptr)
#define irq_alloc_desc_at(at, node) __irq_alloc_descs(at, at, 1, node, nullptr, nullptr)
static inline void irq_free_desc(unsigned int irq)
{
	irq_free_descs(irq, 1);
}
int early_irq_init(void);
void irq_lock_sparse(void);
void irq_unlock_sparse(void);

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
int irq_set_percpu_devid(unsigned int irq);
int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);

void kstat_incr_irq_this_cpu(unsigned int irq);
unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
unsigned int kstat_irqs_usr(unsigned int irq);

extern struct cpumask *irq_default_affinity;

/* The built-in maximum and the head room dynamic numbers may grow into. */
#define NR_IRQS 524544
#define IRQ_BITMAP_BITS (NR_IRQS + 8196)

#endif /* _VATOK_IRQDESC_H */
