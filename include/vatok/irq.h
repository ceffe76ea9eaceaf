/*
 * Interrupt lines as the interrupt core sees them: the chip operations,
 * the per-line data, flow handlers and set-up calls, and the per-CPU
 * vector matrix the architecture allocates device vectors from.
 */
#ifndef _VATOK_IRQ_H
#define _VATOK_IRQ_H

#include <vatok/cpumask.h>
#include <vatok/irqreturn.h>
#include <vatok/types.h>

typedef unsigned long irq_hw_number_t;

struct irq_desc;
struct irq_domain;
struct msi_desc;
struct msi_msg;
struct seq_file;

/* Trigger types and line settings (the settings word of a descriptor). */
enum {
	IRQ_TYPE_NONE = 0,
	IRQ_TYPE_EDGE_RISING = 1,
	IRQ_TYPE_EDGE_FALLING = 2,
	IRQ_TYPE_EDGE_BOTH = IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING,
	IRQ_TYPE_LEVEL_HIGH = 4,
	IRQ_TYPE_LEVEL_LOW = 8,
	IRQ_TYPE_LEVEL_MASK = IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH,
	IRQ_TYPE_SENSE_MASK = 0xf,
	IRQ_TYPE_DEFAULT = IRQ_TYPE_SENSE_MASK,
	IRQ_TYPE_PROBE = 0x10,

	IRQ_LEVEL = 1 << 8,
	IRQ_PER_CPU = 1 << 9,
	IRQ_NOPROBE = 1 << 10,
	IRQ_NOREQUEST = 1 << 11,
	IRQ_NOAUTOEN = 1 << 12,
	IRQ_NO_BALANCING = 1 << 13,
	IRQ_MOVE_PCNTXT = 1 << 14,
	IRQ_NESTED_THREAD = 1 << 15,
	IRQ_NOTHREAD = 1 << 16,
	IRQ_PER_CPU_DEVID = 1 << 17,
	IRQ_IS_POLLED = 1 << 18,
	IRQ_DISABLE_UNLAZY = 1 << 19,
	IRQ_HIDDEN = 1 << 20,
	IRQ_NO_DEBUG = 1 << 21,
};

/* The settings a new descriptor and irq_modify_status may touch. */
#define IRQF_MODIFY_MASK                                                                                        \
	(IRQ_TYPE_SENSE_MASK | IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOAUTOEN | IRQ_MOVE_PCNTXT | IRQ_LEVEL |      \
	 IRQ_NO_BALANCING | IRQ_PER_CPU | IRQ_NESTED_THREAD | IRQ_NOTHREAD | IRQ_PER_CPU_DEVID | IRQ_IS_POLLED | \
	 IRQ_DISABLE_UNLAZY | IRQ_HIDDEN)
static_assert(IRQF_MODIFY_MASK == 0x1fff0f);

#define IRQ_NO_BALANCING_MASK (IRQ_PER_CPU | IRQ_NO_BALANCING)

/* Results of a chip's affinity and trigger operations. */
enum {
	IRQ_SET_MASK_OK = 0,
	IRQ_SET_MASK_OK_NOCOPY,
	IRQ_SET_MASK_OK_DONE,
};

/* Descriptor-wide state shared by every chip level. */
enum {
	IRQD_TRIGGER_MASK = 0xf,
	IRQD_SETAFFINITY_PENDING = 1 << 8,
	IRQD_ACTIVATED = 1 << 9,
	IRQD_NO_BALANCING = 1 << 10,
	IRQD_PER_CPU = 1 << 11,
	IRQD_AFFINITY_SET = 1 << 12,
	IRQD_LEVEL = 1 << 13,
	IRQD_WAKEUP_STATE = 1 << 14,
	IRQD_MOVE_PCNTXT = 1 << 15,
	IRQD_IRQ_DISABLED = 1 << 16,
	IRQD_IRQ_MASKED = 1 << 17,
	IRQD_IRQ_INPROGRESS = 1 << 18,
	IRQD_WAKEUP_ARMED = 1 << 19,
	IRQD_FORWARDED_TO_VCPU = 1 << 20,
	IRQD_AFFINITY_MANAGED = 1 << 21,
	IRQD_IRQ_STARTED = 1 << 22,
	IRQD_MANAGED_SHUTDOWN = 1 << 23,
	IRQD_SINGLE_TARGET = 1 << 24,
	IRQD_DEFAULT_TRIGGER_SET = 1 << 25,
	IRQD_CAN_RESERVE = 1 << 26,
	IRQD_HANDLE_ENFORCE_IRQCTX = 1 << 27,
	IRQD_AFFINITY_ON_ACTIVATE = 1 << 28,
	IRQD_IRQ_ENABLED_ON_SUSPEND = 1 << 29,
};

struct irq_common_data {
	unsigned int state_use_accessors;
	unsigned int node;
	void *handler_data;
	struct msi_desc *msi_desc;
	cpumask_var_t affinity;
	cpumask_var_t effective_affinity;
};

struct irq_chip;

/* One level of a line's chip hierarchy; the descriptor embeds the outermost. */
struct irq_data {
	u32 mask;
	unsigned int irq;
	unsigned long hwirq;
	struct irq_common_data *common;
	struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data;
	void *chip_data;
};

#define __irqd_to_state(d) ((d)->common->state_use_accessors)

static inline u32 irqd_get_trigger_type(struct irq_data *d)
{
	return __irqd_to_state(d) & IRQD_TRIGGER_MASK;
}
static inline void irqd_set_trigger_type(struct irq_data *d, u32 type)
{
	__irqd_to_state(d) &= ~IRQD_TRIGGER_MASK;
	__irqd_to_state(d) |= type & IRQD_TRIGGER_MASK;
	__irqd_to_state(d) |= IRQD_DEFAULT_TRIGGER_SET;
}
static inline bool irqd_is_level_type(struct irq_data *d) { return __irqd_to_state(d) & IRQD_LEVEL; }
static inline bool irqd_irq_disabled(struct irq_data *d) { return __irqd_to_state(d) & IRQD_IRQ_DISABLED; }
static inline bool irqd_irq_masked(struct irq_data *d) { return __irqd_to_state(d) & IRQD_IRQ_MASKED; }
static inline bool irqd_irq_inprogress(struct irq_data *d) { return __irqd_to_state(d) & IRQD_IRQ_INPROGRESS; }
static inline bool irqd_is_started(struct irq_data *d) { return __irqd_to_state(d) & IRQD_IRQ_STARTED; }
static inline bool irqd_is_activated(struct irq_data *d) { return __irqd_to_state(d) & IRQD_ACTIVATED; }
static inline bool irqd_affinity_is_managed(struct irq_data *d) { return __irqd_to_state(d) & IRQD_AFFINITY_MANAGED; }
static inline bool irqd_is_wakeup_set(struct irq_data *d) { return __irqd_to_state(d) & IRQD_WAKEUP_STATE; }
static inline void irqd_set(struct irq_data *d, unsigned int mask) { __irqd_to_state(d) |= mask; }
static inline void irqd_clear(struct irq_data *d, unsigned int mask) { __irqd_to_state(d) &= ~mask; }
static inline irq_hw_number_t irqd_to_hwirq(struct irq_data *d) { return d->hwirq; }
static inline void *irq_data_get_irq_chip_data(struct irq_data *d) { return d->chip_data; }
static inline struct irq_chip *irq_data_get_irq_chip(struct irq_data *d) { return d->chip; }
static inline const struct cpumask *irq_data_get_affinity_mask(struct irq_data *d)
{
	return d->common->affinity;
}
static inline const struct cpumask *irq_data_get_effective_affinity_mask(struct irq_data *d)
{
	return d->common->effective_affinity;
}

/* The operations of an interrupt controller on one line; a null slot is "not supported". */
struct irq_chip {
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, int which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, int which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	int (*irq_nmi_setup)(struct irq_data *data);
	void (*irq_nmi_teardown)(struct irq_data *data);
	unsigned long flags;
};

enum {
	IRQCHIP_SET_TYPE_MASKED = 1 << 0,
	IRQCHIP_EOI_IF_HANDLED = 1 << 1,
	IRQCHIP_MASK_ON_SUSPEND = 1 << 2,
	IRQCHIP_ONOFFLINE_ENABLED = 1 << 3,
	IRQCHIP_SKIP_SET_WAKE = 1 << 4,
	IRQCHIP_ONESHOT_SAFE = 1 << 5,
	IRQCHIP_EOI_THREADED = 1 << 6,
	IRQCHIP_SUPPORTS_LEVEL_MSI = 1 << 7,
	IRQCHIP_SUPPORTS_NMI = 1 << 8,
	IRQCHIP_ENABLE_WAKEUP_ON_SUSPEND = 1 << 9,
	IRQCHIP_AFFINITY_PRE_STARTUP = 1 << 10,
	IRQCHIP_IMMUTABLE = 1 << 11,
};

/* Which chip state irq_get_irqchip_state asks for. */
enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING,
	IRQCHIP_STATE_ACTIVE,
	IRQCHIP_STATE_MASKED,
	IRQCHIP_STATE_LINE_LEVEL,
};

extern struct irq_chip no_irq_chip;
extern struct irq_chip dummy_irq_chip;

typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

void handle_level_irq(struct irq_desc *desc);
void handle_edge_irq(struct irq_desc *desc);
void handle_fasteoi_irq(struct irq_desc *desc);
void handle_fasteoi_nmi(struct irq_desc *desc);
void handle_simple_irq(struct irq_desc *desc);
void handle_untracked_irq(struct irq_desc *desc);
void handle_percpu_irq(struct irq_desc *desc);
void handle_percpu_devid_irq(struct irq_desc *desc);
void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc);
void handle_bad_irq(struct irq_desc *desc);
void handle_nested_irq(unsigned int irq);

/* Set-up of a line: chip, flow handler, data. Unknown numbers give -EINVAL. */
int irq_set_chip(unsigned int irq, struct irq_chip *chip);
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry);
int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);

static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 0, nullptr);
}
static inline void irq_set_chip_and_handler(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
static inline void irq_set_status_flags(unsigned int irq, unsigned long set)
{
	irq_modify_status(irq, 0, set);
}
static inline void irq_clear_status_flags(unsigned int irq, unsigned long clr)
{
	irq_modify_status(irq, clr, 0);
}
static inline void irq_set_percpu_devid_flags(unsigned int irq)
{
	irq_set_status_flags(irq, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
}
static inline void irq_set_noprobe(unsigned int irq)
{
	irq_modify_status(irq, 0, IRQ_NOPROBE);
}

struct irq_data *irq_get_irq_data(unsigned int irq);
struct irq_chip *irq_get_chip(unsigned int irq);
void *irq_get_chip_data(unsigned int irq);
void *irq_get_handler_data(unsigned int irq);

/* Forwarding to the chip of the parent level in a hierarchy. */
void irq_chip_enable_parent(struct irq_data *data);
void irq_chip_disable_parent(struct irq_data *data);
void irq_chip_ack_parent(struct irq_data *data);
void irq_chip_mask_parent(struct irq_data *data);
void irq_chip_mask_ack_parent(struct irq_data *data);
void irq_chip_unmask_parent(struct irq_data *data);
void irq_chip_eoi_parent(struct irq_data *data);
int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
int irq_chip_request_resources_parent(struct irq_data *data);
void irq_chip_release_resources_parent(struct irq_data *data);
int irq_chip_get_parent_state(struct irq_data *data, int which, bool *state);
int irq_chip_set_parent_state(struct irq_data *data, int which, bool val);
int irq_chip_retrigger_hierarchy(struct irq_data *data);
int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
int irq_chip_pm_get(struct irq_data *data);
int irq_chip_pm_put(struct irq_data *data);

/*
 * Affinity changes under the descriptor lock: programming the chip, and
 * the moves a chip can only take from the line's own interrupt, applied
 * there by irq_move_irq.
 */
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force);
void irq_move_masked_irq(struct irq_data *data);
void __irq_move_irq(struct irq_data *data);
static inline void irq_move_irq(struct irq_data *data)
{
	if (unlikely(__irqd_to_state(data) & IRQD_SETAFFINITY_PENDING))
		__irq_move_irq(data);
}

/* CPU offline: move every line off the running CPU; the architecture finishes half-done vector moves. */
void irq_migrate_all_off_this_cpu(void);
void irq_force_complete_move(struct irq_desc *desc);

/* Architecture hooks of the interrupt core's start-up. */
#define NR_IRQS_LEGACY 16
int arch_early_irq_init(void);
int arch_probe_nr_irqs(void);
unsigned int arch_dynirq_lower_bound(unsigned int from);
void ack_bad_irq(unsigned int irq);

/* The number of interrupt numbers that may be in use. */
extern int nr_irqs;

/* Vector matrix: one bit per vector of a CPU, at most this many. */
#define IRQ_MATRIX_BITS 256

struct irq_matrix;

[[nodiscard]] struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start,
						  unsigned int alloc_end);
void irq_matrix_online(struct irq_matrix *m);
void irq_matrix_offline(struct irq_matrix *m);
void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace);
void irq_matrix_assign(struct irq_matrix *m, unsigned int bit);
void irq_matrix_reserve(struct irq_matrix *m);
void irq_matrix_remove_reserved(struct irq_matrix *m);
[[nodiscard]] int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk);
void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk);
[[nodiscard]] int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu);
[[nodiscard]] int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved,
				   unsigned int *mapped_cpu);
void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed);
unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown);
unsigned int irq_matrix_allocated(struct irq_matrix *m);
unsigned int irq_matrix_reserved(struct irq_matrix *m);

#endif /* _VATOK_IRQ_H */
