/*
 * The I/O APICs: one record per router (registered from the MADT), its
 * register window, the interrupt-source table that says which bus line
 * lands on which pin with which trigger and polarity, one interrupt
 * domain per I/O APIC above the vector domain, and the chip that masks,
 * unmasks and ends interrupts on a pin.
 *
 * ioapic_lock guards register accesses; ioapic_mutex the pin mappings.
 * The last step of set-up finds a route on which the legacy timer really
 * ticks. Interrupt remapping, save/restore and the register dump are not
 * built here.
 */
#include <asm/irqflags.h>
#include <vatok/atomic.h>
#include <vatok/panic.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/e820.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/mc146818rtc.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irqdomain.h>
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/clockchips.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/irqdomain.h>
#include <vatok/jiffies.h>
#include <vatok/list.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/topology.h>

#define IO_APIC_INDEX 0x00
#define IO_APIC_DATA 0x10
#define IO_APIC_EOI 0x40

struct ioapic {
	int nr_registers;
	struct IO_APIC_route_entry *saved_registers;
	struct mpc_ioapic mp_config;
	struct mp_ioapic_gsi gsi_config;
	struct ioapic_domain_cfg irqdomain_cfg;
	struct irq_domain *irqdomain;
	volatile u32 *base;
};

struct irq_pin_list {
	struct list_head list;
	int apic, pin;
};

struct mp_chip_data {
	struct list_head irq_2_pin;
	struct IO_APIC_route_entry entry;
	bool is_level;
	bool active_low;
	bool isa_irq;
	u32 count;
};

static struct ioapic ioapics[MAX_IO_APICS];

/* The pin that carries the 8259's ExtINT output, when the firmware wired one. */
static struct {
	int apic, pin;
} ioapic_i8259 = { -1, -1 };
int nr_ioapics;
u32 gsi_top;
static int ioapic_initialized;
static unsigned int ioapic_dynirq_base;
int mp_irq_entries;
struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
unsigned long mp_bus_not_pci[BITS_TO_LONGS(MAX_MP_BUSSES)];
unsigned long io_apic_irqs;
int skip_ioapic_setup;
int noioapicquirk;
int noioapicreroute;

static DEFINE_RAW_SPINLOCK(ioapic_lock);
static DEFINE_MUTEX(ioapic_mutex);


#define for_each_ioapic(idx) for ((idx) = 0; (idx) < nr_ioapics; (idx)++)
#define for_each_pin(idx, pin) for ((pin) = 0; (pin) < ioapics[(idx)].nr_registers; (pin)++)

int mpc_ioapic_id(int ioapic_idx)
{
	return ioapics[ioapic_idx].mp_config.apicid;
}

unsigned int mpc_ioapic_addr(int ioapic_idx)
{
	return ioapics[ioapic_idx].mp_config.apicaddr;
}

struct mp_ioapic_gsi *mp_ioapic_gsi_routing(int ioapic_idx)
{
	return &ioapics[ioapic_idx].gsi_config;
}

static inline int mp_ioapic_pin_count(int ioapic)
{
	struct mp_ioapic_gsi *gsi_cfg = mp_ioapic_gsi_routing(ioapic);

	return (int)(gsi_cfg->gsi_end - gsi_cfg->gsi_base + 1);
}

static inline u32 mp_pin_to_gsi(int ioapic, int pin)
{
	return mp_ioapic_gsi_routing(ioapic)->gsi_base + (u32)pin;
}

unsigned int io_apic_read(unsigned int apic_idx, unsigned int reg)
{
	volatile u32 *base = ioapics[apic_idx].base;

	base[IO_APIC_INDEX / 4] = reg;
	return base[IO_APIC_DATA / 4];
}

static void io_apic_write(unsigned int apic_idx, unsigned int reg, unsigned int value)
{
	volatile u32 *base = ioapics[apic_idx].base;

	base[IO_APIC_INDEX / 4] = reg;
	base[IO_APIC_DATA / 4] = value;
}

static void io_apic_eoi(unsigned int apic_idx, unsigned int vector)
{
	ioapics[apic_idx].base[IO_APIC_EOI / 4] = vector;
}

static struct IO_APIC_route_entry __ioapic_read_entry(int apic_idx, int pin)
{
	struct IO_APIC_route_entry entry;

	entry.w1 = io_apic_read((unsigned int)apic_idx, 0x10 + 2 * (unsigned int)pin);
	entry.w2 = io_apic_read((unsigned int)apic_idx, 0x11 + 2 * (unsigned int)pin);
	return entry;
}

static struct IO_APIC_route_entry ioapic_read_entry(int apic_idx, int pin)
{
	struct IO_APIC_route_entry entry;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	entry = __ioapic_read_entry(apic_idx, pin);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return entry;
}

/* The high word first, so a half-written entry is never unmasked with an old destination. */
static void __ioapic_write_entry(int apic_idx, int pin, struct IO_APIC_route_entry e)
{
	io_apic_write((unsigned int)apic_idx, 0x11 + 2 * (unsigned int)pin, e.w2);
	io_apic_write((unsigned int)apic_idx, 0x10 + 2 * (unsigned int)pin, e.w1);
}

static void ioapic_write_entry(int apic_idx, int pin, struct IO_APIC_route_entry e)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	__ioapic_write_entry(apic_idx, pin, e);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static void ioapic_mask_entry(int apic_idx, int pin)
{
	struct IO_APIC_route_entry e = { .w1 = IOAPIC_RTE_MASKED, .w2 = 0 };

	ioapic_write_entry(apic_idx, pin, e);
}

static int __add_pin_to_irq_node(struct mp_chip_data *data, int node, int apic_idx, int pin)
{
	struct irq_pin_list *entry;

	list_for_each_entry(entry, &data->irq_2_pin, list) {
		if (entry->apic == apic_idx && entry->pin == pin)
			return 0;
	}
	entry = (struct irq_pin_list *)kzalloc_node(sizeof(*entry), GFP_ATOMIC, node);
	if (!entry) {
		pr_err("can not alloc irq_pin_list (%d,%d,%d)\n", node, apic_idx, pin);
		return -ENOMEM;
	}
	entry->apic = apic_idx;
	entry->pin = pin;
	list_add_tail(&entry->list, &data->irq_2_pin);
	return 0;
}

static void __remove_pin_from_irq(struct mp_chip_data *data, int apic_idx, int pin)
{
	struct irq_pin_list *tmp, *entry;

	list_for_each_entry_safe(entry, tmp, &data->irq_2_pin, list) {
		if (entry->apic == apic_idx && entry->pin == pin) {
			list_del(&entry->list);
			kfree(entry);
			return;
		}
	}
}

/* Move the interrupt from one pin to another: the first entry of the old pin, or add the new one. */
static void __init replace_pin_at_irq_node(struct mp_chip_data *data, int node, int oldapic, int oldpin,
					   int newapic, int newpin)
{
	struct irq_pin_list *entry;

	list_for_each_entry(entry, &data->irq_2_pin, list) {
		if (entry->apic == oldapic && entry->pin == oldpin) {
			entry->apic = newapic;
			entry->pin = newpin;
			return;
		}
	}
	if (__add_pin_to_irq_node(data, node, newapic, newpin))
		panic("IO-APIC: failed to add irq-pin. Can not proceed\n");
}

/* Write the low word of the cached entry to every pin of the interrupt. */
static void io_apic_modify_irq(struct mp_chip_data *data, bool masked, bool sync)
{
	struct irq_pin_list *entry;

	if (masked)
		data->entry.w1 |= IOAPIC_RTE_MASKED;
	else
		data->entry.w1 &= ~IOAPIC_RTE_MASKED;
	list_for_each_entry(entry, &data->irq_2_pin, list) {
		io_apic_write((unsigned int)entry->apic, 0x10 + 2 * (unsigned int)entry->pin, data->entry.w1);
		/* Read back so the mask is in effect before returning. */
		if (sync)
			(void)io_apic_read((unsigned int)entry->apic, 0x10 + 2 * (unsigned int)entry->pin);
	}
}

static void mask_ioapic_irq(struct irq_data *irq_data)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	io_apic_modify_irq(data, true, true);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

static void __unmask_ioapic(struct mp_chip_data *data)
{
	io_apic_modify_irq(data, false, false);
}

static void unmask_ioapic_irq(struct irq_data *irq_data)
{
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	__unmask_ioapic(data);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

/* End a level interrupt at the I/O APIC itself. */
static void __eoi_ioapic_pin(int apic_idx, int pin, int vector)
{
	if (ioapics[apic_idx].mp_config.apicver >= 0x20) {
		io_apic_eoi((unsigned int)apic_idx, (unsigned int)vector);
	} else {
		struct IO_APIC_route_entry entry, entry1;

		entry = entry1 = __ioapic_read_entry(apic_idx, pin);
		/* Masked and edge clears the remote IRR bit. */
		entry1.w1 |= IOAPIC_RTE_MASKED;
		entry1.w1 &= ~IOAPIC_RTE_LEVEL;
		__ioapic_write_entry(apic_idx, pin, entry1);
		__ioapic_write_entry(apic_idx, pin, entry);
	}
}

static void eoi_ioapic_pin(int vector, struct mp_chip_data *data)
{
	struct irq_pin_list *entry;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	list_for_each_entry(entry, &data->irq_2_pin, list)
		__eoi_ioapic_pin(entry->apic, entry->pin, vector);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

/* Whether some pin of the line still waits for its end of interrupt (remote IRR of a level entry). */
static bool io_apic_level_ack_pending(struct mp_chip_data *data)
{
	struct irq_pin_list *entry;
	unsigned long flags;
	bool pending = false;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	list_for_each_entry(entry, &data->irq_2_pin, list) {
		if (__ioapic_read_entry(entry->apic, entry->pin).w1 & IOAPIC_RTE_REMOTE_IRR) {
			pending = true;
			break;
		}
	}
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return pending;
}

/*
 * Level interrupts: send the local APIC's end of interrupt; when the local
 * APIC recorded the vector as edge (a known erratum), end it at the I/O
 * APIC too, or the pin would stay busy. A pending affinity change is
 * applied here with the pin masked, once the pin has no end of interrupt
 * outstanding (rewriting the entry then could lose it).
 */
static void ioapic_ack_level(struct irq_data *irq_data)
{
	struct irq_cfg *cfg = irqd_cfg(irq_data);
	unsigned int i = cfg->vector;
	bool moveit = false, masked;
	u32 v;

	irq_complete_move(cfg);
	masked = irqd_irq_masked(irq_data);
	if (unlikely(__irqd_to_state(irq_data) & IRQD_SETAFFINITY_PENDING)) {
		if (!masked)
			mask_ioapic_irq(irq_data);
		moveit = true;
	}

	v = apic_read(APIC_TMR + ((i & ~0x1f) >> 1));
	apic_eoi();
	if (!(v & (1U << (i & 0x1f)))) {
		atomic_inc(&irq_mis_count);
		eoi_ioapic_pin((int)cfg->vector, (struct mp_chip_data *)irq_data->chip_data);
	}

	if (moveit) {
		if (!io_apic_level_ack_pending((struct mp_chip_data *)irq_data->chip_data))
			irq_move_masked_irq(irq_data);
		if (!masked)
			unmask_ioapic_irq(irq_data);
	}
}

static unsigned int startup_ioapic_irq(struct irq_data *data)
{
	int was_pending = 0, irq = (int)data->irq;
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	if (irq < nr_legacy_irqs()) {
		legacy_pic->mask((unsigned int)irq);
		if (legacy_pic->irq_pending((unsigned int)irq))
			was_pending = 1;
	}
	__unmask_ioapic((struct mp_chip_data *)data->chip_data);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return (unsigned int)was_pending;
}

/* Build the entry from the target the vector domain chose. */
static void ioapic_setup_entry_from_cfg(struct irq_data *irq_data, struct mp_chip_data *data)
{
	struct irq_cfg *cfg = irqd_cfg(irq_data);

	data->entry.w1 &= ~(0xffU | (7U << IOAPIC_RTE_DELIVERY_MODE_SHIFT) | IOAPIC_RTE_DEST_LOGICAL);
	data->entry.w1 |= IOAPIC_RTE_VECTOR(cfg->vector);
	data->entry.w1 |= (u32)apic->delivery_mode << IOAPIC_RTE_DELIVERY_MODE_SHIFT;
	if (apic->dest_mode_logical)
		data->entry.w1 |= IOAPIC_RTE_DEST_LOGICAL;
	data->entry.w2 = (cfg->dest_apicid & 0xff) << IOAPIC_RTE_DESTID_SHIFT;
}

static void ioapic_configure_entry(struct irq_data *irqd)
{
	struct mp_chip_data *mpd = (struct mp_chip_data *)irqd->chip_data;
	struct irq_pin_list *entry;

	ioapic_setup_entry_from_cfg(irqd, mpd);
	list_for_each_entry(entry, &mpd->irq_2_pin, list)
		__ioapic_write_entry(entry->apic, entry->pin, mpd->entry);
}

static int ioapic_set_affinity(struct irq_data *irq_data, const struct cpumask *mask, bool force)
{
	struct irq_data *parent = irq_data->parent_data;
	unsigned long flags;
	int ret;

	ret = parent->chip->irq_set_affinity(parent, mask, force);
	raw_spin_lock_irqsave(&ioapic_lock, flags);
	if (ret >= 0 && ret != IRQ_SET_MASK_OK_DONE)
		ioapic_configure_entry(irq_data);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return ret;
}

static int ioapic_irq_get_chip_state(struct irq_data *irqd, int which, bool *state)
{
	struct mp_chip_data *mcd = (struct mp_chip_data *)irqd->chip_data;
	struct irq_pin_list *p;

	if (which != IRQCHIP_STATE_ACTIVE)
		return -EINVAL;
	*state = false;
	raw_spin_lock(&ioapic_lock);
	list_for_each_entry(p, &mcd->irq_2_pin, list) {
		struct IO_APIC_route_entry rentry = __ioapic_read_entry(p->apic, p->pin);

		if ((rentry.w1 & IOAPIC_RTE_REMOTE_IRR) && (rentry.w1 & IOAPIC_RTE_LEVEL)) {
			*state = true;
			break;
		}
	}
	raw_spin_unlock(&ioapic_lock);
	return 0;
}

static struct irq_chip ioapic_chip = {
	.name = "IO-APIC",
	.irq_startup = startup_ioapic_irq,
	.irq_ack = irq_chip_ack_parent,
	.irq_mask = mask_ioapic_irq,
	.irq_unmask = unmask_ioapic_irq,
	.irq_eoi = ioapic_ack_level,
	.irq_set_affinity = ioapic_set_affinity,
	.irq_retrigger = irq_chip_retrigger_hierarchy,
	.irq_get_irqchip_state = ioapic_irq_get_chip_state,
	.flags = IRQCHIP_SKIP_SET_WAKE | IRQCHIP_AFFINITY_PRE_STARTUP,
};

/* The interrupt-source table. */

void mp_save_irq(struct mpc_intsrc *m)
{
	apic_printk_verbose("Int: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC INT %02x\n",
			    m->irqtype, m->irqflag & 3, (m->irqflag >> 2) & 3, m->srcbus, m->srcbusirq, m->dstapic,
			    m->dstirq);
	for (int i = 0; i < mp_irq_entries; i++) {
		if (!memcmp(&mp_irqs[i], m, sizeof(*m)))
			return;
	}
	memcpy(&mp_irqs[mp_irq_entries], m, sizeof(*m));
	if (++mp_irq_entries == MAX_IRQ_SOURCES)
		panic("Max # of irq sources exceeded!!\n");
}

static int find_irq_entry(int ioapic_idx, int pin, int type)
{
	for (int i = 0; i < mp_irq_entries; i++) {
		if (mp_irqs[i].irqtype == type &&
		    (mp_irqs[i].dstapic == mpc_ioapic_id(ioapic_idx) || mp_irqs[i].dstapic == MP_APIC_ALL) &&
		    mp_irqs[i].dstirq == pin)
			return i;
	}
	return -1;
}

/* The interrupt-source entry of an ISA line, by type; -1 when the tables have none. */
static int find_isa_irq_entry(int irq, int type)
{
	for (int i = 0; i < mp_irq_entries; i++) {
		int bus = mp_irqs[i].srcbus;

		if (test_bit(bus, mp_bus_not_pci) && mp_irqs[i].irqtype == type && mp_irqs[i].srcbusirq == irq)
			return i;
	}
	return -1;
}

static int find_isa_irq_pin(int irq, int type)
{
	int i = find_isa_irq_entry(irq, type);

	return i < 0 ? -1 : mp_irqs[i].dstirq;
}

static int find_isa_irq_apic(int irq, int type)
{
	int i = find_isa_irq_entry(irq, type), ioapic_idx;

	if (i < 0)
		return -1;
	for_each_ioapic(ioapic_idx) {
		if (mpc_ioapic_id(ioapic_idx) == mp_irqs[i].dstapic)
			return ioapic_idx;
	}
	return -1;
}

static bool irq_active_low(int idx)
{
	int bus = mp_irqs[idx].srcbus;

	switch (mp_irqs[idx].irqflag & MP_IRQPOL_MASK) {
	case MP_IRQPOL_DEFAULT:
		return !test_bit(bus, mp_bus_not_pci);
	case MP_IRQPOL_ACTIVE_HIGH:
		return false;
	case MP_IRQPOL_RESERVED:
		pr_warn("IOAPIC: Invalid polarity: 2, defaulting to low\n");
		return true;
	default:
		return true;
	}
}

static bool irq_is_level(int idx)
{
	int bus = mp_irqs[idx].srcbus;

	switch (mp_irqs[idx].irqflag & MP_IRQTRIG_MASK) {
	case MP_IRQTRIG_DEFAULT:
		return !test_bit(bus, mp_bus_not_pci);
	case MP_IRQTRIG_EDGE:
		return false;
	case MP_IRQTRIG_RESERVED:
		pr_warn("IOAPIC: Invalid trigger mode 2 defaulting to level\n");
		return true;
	default:
		return true;
	}
}

/* Trigger and polarity of a GSI from the interrupt-source table (ACPI encoding). */
int acpi_get_override_irq(u32 gsi, int *is_level, int *active_low)
{
	int ioapic, pin, idx;

	if (skip_ioapic_setup)
		return -1;
	ioapic = mp_find_ioapic(gsi);
	if (ioapic < 0)
		return -1;
	pin = mp_find_ioapic_pin(ioapic, gsi);
	if (pin < 0)
		return -1;
	idx = find_irq_entry(ioapic, pin, mp_INT);
	if (idx < 0)
		return -1;
	*is_level = irq_is_level(idx);
	*active_low = irq_active_low(idx);
	return 0;
}

int mp_find_ioapic(u32 gsi)
{
	int i;

	if (nr_ioapics == 0)
		return -1;
	for_each_ioapic(i) {
		struct mp_ioapic_gsi *gsi_cfg = mp_ioapic_gsi_routing(i);

		if (gsi >= gsi_cfg->gsi_base && gsi <= gsi_cfg->gsi_end)
			return i;
	}
	pr_err("ERROR: Unable to locate IOAPIC for GSI %d\n", gsi);
	return -1;
}

int mp_find_ioapic_pin(int ioapic, u32 gsi)
{
	struct mp_ioapic_gsi *gsi_cfg;

	if (WARN_ON(ioapic < 0))
		return -1;
	gsi_cfg = mp_ioapic_gsi_routing(ioapic);
	if (WARN_ON(gsi > gsi_cfg->gsi_end))
		return -1;
	return (int)(gsi - gsi_cfg->gsi_base);
}

/* The domain of each I/O APIC. */

static void mp_init_irq_at_boot(int ioapic, int irq)
{
	/* Nothing to carry over: no earlier routing was set up for legacy lines. */
}

static int mp_irqdomain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = (struct irq_alloc_info *)arg;
	struct mp_chip_data *data;
	struct irq_data *irq_data;
	int ret, ioapic, pin;
	unsigned long flags;

	if (!info || nr_irqs > 1)
		return -EINVAL;
	irq_data = irq_domain_get_irq_data(domain, virq);
	if (!irq_data)
		return -EINVAL;

	pin = info->ioapic.pin;
	ioapic = (int)(long)domain->host_data;
	if (irq_find_mapping(domain, (irq_hw_number_t)pin) > 0)
		return -EEXIST;

	data = (struct mp_chip_data *)kzalloc(sizeof(*data), GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	INIT_LIST_HEAD(&data->irq_2_pin);

	ret = irq_domain_alloc_irqs_parent(domain, virq, nr_irqs, info);
	if (ret < 0) {
		kfree(data);
		return ret;
	}

	irq_data->hwirq = (irq_hw_number_t)info->ioapic.pin;
	irq_data->chip = &ioapic_chip;
	irq_data->chip_data = data;

	if (info->ioapic.valid) {
		data->is_level = info->ioapic.is_level;
		data->active_low = info->ioapic.active_low;
	} else if (int lvl, low; acpi_get_override_irq(mp_pin_to_gsi(ioapic, pin), &lvl, &low) == 0) {
		data->is_level = lvl;
		data->active_low = low;
	} else {
		data->is_level = true;
		data->active_low = true;
	}
	if (__add_pin_to_irq_node(data, info->ioapic.valid ? info->ioapic.node : -1, ioapic, pin))
		panic("IO-APIC: failed to add irq-pin. Can not proceed\n");

	data->entry.w1 = 0;
	data->entry.w2 = 0;
	if (data->is_level)
		data->entry.w1 |= IOAPIC_RTE_LEVEL | IOAPIC_RTE_MASKED;
	if (data->active_low)
		data->entry.w1 |= IOAPIC_RTE_ACTIVE_LOW;

	if (data->is_level) {
		irq_set_status_flags(virq, IRQ_LEVEL);
		__irq_set_handler(virq, handle_fasteoi_irq, 0, "fasteoi");
	} else {
		irq_clear_status_flags(virq, IRQ_LEVEL);
		__irq_set_handler(virq, handle_edge_irq, 0, "edge");
	}

	flags = native_irq_save();
	if (virq < (unsigned int)nr_legacy_irqs())
		legacy_pic->mask(virq);
	native_irq_restore(flags);
	mp_init_irq_at_boot(ioapic, (int)virq);

	apic_printk_verbose("IOAPIC[%d]: Preconfigured routing entry (%d-%d -> IRQ %d Level:%i ActiveLow:%i)\n",
			    ioapic, mpc_ioapic_id(ioapic), pin, virq, data->is_level, data->active_low);
	return 0;
}

static void mp_irqdomain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *irq_data;
	struct mp_chip_data *data;

	BUG_ON(nr_irqs != 1);
	irq_data = irq_domain_get_irq_data(domain, virq);
	if (irq_data && irq_data->chip_data) {
		data = (struct mp_chip_data *)irq_data->chip_data;
		__remove_pin_from_irq(data, (int)(long)domain->host_data, (int)irq_data->hwirq);
		WARN_ON(!list_empty(&data->irq_2_pin));
		kfree(irq_data->chip_data);
	}
	irq_domain_free_irqs_top(domain, virq, nr_irqs);
}

static int mp_irqdomain_activate(struct irq_domain *domain, struct irq_data *irq_data, bool reserve)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	ioapic_configure_entry(irq_data);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return 0;
}

static void mp_irqdomain_deactivate(struct irq_domain *domain, struct irq_data *irq_data)
{
	ioapic_mask_entry((int)(long)domain->host_data, (int)irq_data->hwirq);
}

const struct irq_domain_ops mp_ioapic_irqdomain_ops = {
	.alloc = mp_irqdomain_alloc,
	.free = mp_irqdomain_free,
	.activate = mp_irqdomain_activate,
	.deactivate = mp_irqdomain_deactivate,
};

static int mp_irqdomain_create(int ioapic)
{
	struct ioapic *ip = &ioapics[ioapic];
	struct ioapic_domain_cfg *cfg = &ip->irqdomain_cfg;
	struct mp_ioapic_gsi *gsi_cfg = mp_ioapic_gsi_routing(ioapic);
	struct fwnode_handle *fn;

	if (cfg->type == IOAPIC_DOMAIN_INVALID)
		return 0;
	fn = irq_domain_alloc_named_id_fwnode("IO-APIC", mpc_ioapic_id(ioapic));
	if (!fn)
		return -ENOMEM;

	/* No interrupt remapping: the vector domain is the parent. */
	ip->irqdomain = irq_domain_create_hierarchy(x86_vector_domain, 0, (unsigned int)mp_ioapic_pin_count(ioapic),
						    fn, cfg->ops, (void *)(long)ioapic);
	if (!ip->irqdomain) {
		irq_domain_free_fwnode(fn);
		return -ENOMEM;
	}
	if (cfg->type == IOAPIC_DOMAIN_LEGACY || cfg->type == IOAPIC_DOMAIN_STRICT)
		ioapic_dynirq_base = max(ioapic_dynirq_base, gsi_cfg->gsi_end + 1);
	return 0;
}

/* Dynamic numbers start above every GSI that is mapped one to one. */
unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	unsigned int min = ioapic_initialized ? ioapic_dynirq_base : gsi_top;

	return min ? max(min, from) : from;
}

static inline int ioapic_alloc_attr_node(struct irq_alloc_info *info)
{
	return info->ioapic.valid ? info->ioapic.node : -1;
}

static int alloc_irq_from_domain(struct irq_domain *domain, int ioapic, u32 gsi, struct irq_alloc_info *info)
{
	bool legacy = false;
	int irq = -1;

	switch (ioapics[ioapic].irqdomain_cfg.type) {
	case IOAPIC_DOMAIN_LEGACY:
		if (!ioapic_initialized || gsi >= (u32)nr_legacy_irqs())
			irq = (int)gsi;
		legacy = irq >= 0 && irq < nr_legacy_irqs();
		break;
	case IOAPIC_DOMAIN_STRICT:
		irq = (int)gsi;
		break;
	case IOAPIC_DOMAIN_DYNAMIC:
		break;
	default:
		WARN(1, "ioapic: unknown irqdomain type %d\n", ioapics[ioapic].irqdomain_cfg.type);
		return -1;
	}
	if (legacy)
		info->flags |= X86_IRQ_ALLOC_LEGACY;
	return __irq_domain_alloc_irqs(domain, irq, 1, ioapic_alloc_attr_node(info), info, legacy, nullptr);
}

/*
 * Do the trigger and polarity of a mapped line fit a new user? A legacy
 * line that only start-up has mapped so far takes the first real user's.
 */
static bool mp_check_pin_attr(int irq, struct irq_alloc_info *info)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)irq);
	struct mp_chip_data *data = (struct mp_chip_data *)irq_data->chip_data;

	if (irq < nr_legacy_irqs() && data->count == 1) {
		if (info->ioapic.is_level != data->is_level) {
			if (info->ioapic.is_level) {
				irq_set_status_flags((unsigned int)irq, IRQ_LEVEL);
				__irq_set_handler((unsigned int)irq, handle_fasteoi_irq, 0, "fasteoi");
			} else {
				irq_clear_status_flags((unsigned int)irq, IRQ_LEVEL);
				__irq_set_handler((unsigned int)irq, handle_edge_irq, 0, "edge");
			}
		}
		data->is_level = info->ioapic.is_level;
		data->active_low = info->ioapic.active_low;
		data->entry.w1 &= ~(IOAPIC_RTE_LEVEL | IOAPIC_RTE_ACTIVE_LOW);
		if (data->is_level)
			data->entry.w1 |= IOAPIC_RTE_LEVEL;
		if (data->active_low)
			data->entry.w1 |= IOAPIC_RTE_ACTIVE_LOW;
	}
	return data->is_level == (bool)info->ioapic.is_level && data->active_low == (bool)info->ioapic.active_low;
}

static int alloc_isa_irq_from_domain(struct irq_domain *domain, int irq, int ioapic, int pin,
				     struct irq_alloc_info *info)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)irq);
	struct mp_chip_data *data;

	/* Another pin already drives this ISA line, or it is mapped already: share it. */
	if (irq_data && irq_data->parent_data) {
		data = (struct mp_chip_data *)irq_data->chip_data;
		if (!mp_check_pin_attr(irq, info))
			return -EBUSY;
		if (__add_pin_to_irq_node(data, ioapic_alloc_attr_node(info), ioapic, pin))
			return -ENOMEM;
	} else {
		info->flags |= X86_IRQ_ALLOC_LEGACY;
		irq = __irq_domain_alloc_irqs(domain, irq, 1, ioapic_alloc_attr_node(info), info, true, nullptr);
		if (irq >= 0) {
			irq_data = irq_domain_get_irq_data(domain, (unsigned int)irq);
			data = (struct mp_chip_data *)irq_data->chip_data;
			data->isa_irq = true;
		}
	}
	return irq;
}

static int mp_map_pin_to_irq(u32 gsi, int idx, int ioapic, int pin, unsigned int flags,
			     struct ioapic_alloc_attr *attr)
{
	struct irq_domain *domain = ioapics[ioapic].irqdomain;
	struct irq_alloc_info tmp;
	struct irq_data *irq_data;
	bool legacy = false;
	int irq;

	if (!domain)
		return -ENOSYS;
	if (idx >= 0 && test_bit(mp_irqs[idx].srcbus, mp_bus_not_pci)) {
		irq = mp_irqs[idx].srcbusirq;
		legacy = irq < nr_legacy_irqs();
		if (legacy && irq == PIC_CASCADE_IR)
			return -EINVAL;
	}

	mutex_lock(&ioapic_mutex);
	if (!(flags & IOAPIC_MAP_ALLOC)) {
		if (!legacy) {
			irq = (int)irq_find_mapping(domain, (irq_hw_number_t)pin);
			if (irq == 0)
				irq = -ENOENT;
		}
	} else {
		init_irq_alloc_info(&tmp, nullptr);
		tmp.type = X86_IRQ_ALLOC_TYPE_IOAPIC;
		tmp.devid = (u32)mpc_ioapic_id(ioapic);
		tmp.ioapic.pin = pin;
		tmp.ioapic.valid = 1;
		if (attr && attr->valid) {
			tmp.ioapic.node = attr->node;
			tmp.ioapic.is_level = attr->is_level;
			tmp.ioapic.active_low = attr->active_low;
		} else {
			int is_level, active_low;

			tmp.ioapic.node = -1;
			if (acpi_get_override_irq(gsi, &is_level, &active_low) == 0) {
				tmp.ioapic.is_level = (u32)is_level;
				tmp.ioapic.active_low = (u32)active_low;
			} else {
				tmp.ioapic.is_level = 1;
				tmp.ioapic.active_low = 1;
			}
		}
		if (legacy) {
			irq = alloc_isa_irq_from_domain(domain, irq, ioapic, pin, &tmp);
		} else {
			irq = (int)irq_find_mapping(domain, (irq_hw_number_t)pin);
			if (irq <= 0)
				irq = alloc_irq_from_domain(domain, ioapic, gsi, &tmp);
			else if (!mp_check_pin_attr(irq, &tmp))
				irq = -EBUSY;
		}
		if (irq >= 0) {
			irq_data = irq_domain_get_irq_data(domain, (unsigned int)irq);
			((struct mp_chip_data *)irq_data->chip_data)->count++;
		}
	}
	mutex_unlock(&ioapic_mutex);
	return irq;
}

int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct ioapic_alloc_attr *info)
{
	int ioapic, pin, idx;

	ioapic = mp_find_ioapic(gsi);
	if (ioapic < 0)
		return -ENODEV;
	pin = mp_find_ioapic_pin(ioapic, gsi);
	idx = find_irq_entry(ioapic, pin, mp_INT);
	if ((flags & IOAPIC_MAP_CHECK) && idx < 0)
		return -ENODEV;
	return mp_map_pin_to_irq(gsi, idx, ioapic, pin, flags, info);
}

/*
 * One user of a mapped interrupt fewer; the last one frees it. ISA
 * interrupts, and interrupts this layer did not allocate, stay.
 */
void mp_unmap_irq(int irq)
{
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)irq);
	struct mp_chip_data *data;

	if (!irq_data || !irq_data->domain)
		return;
	data = (struct mp_chip_data *)irq_data->chip_data;
	if (!data || data->isa_irq)
		return;

	mutex_lock(&ioapic_mutex);
	if (data->count && --data->count == 0)
		irq_domain_free_irqs((unsigned int)irq, 1);
	mutex_unlock(&ioapic_mutex);
}

/* Whether some I/O APIC starts at gsi_base. */
bool mp_ioapic_registered(u32 gsi_base)
{
	int ioapic;

	for_each_ioapic(ioapic)
		if (ioapics[ioapic].gsi_config.gsi_base == gsi_base)
			return true;
	return false;
}

/* Hot-removal: refused while any pin's interrupt has a user. */
int mp_unregister_ioapic(u32 gsi_base)
{
	int ioapic, pin;
	bool found = false;

	for_each_ioapic(ioapic) {
		if (ioapics[ioapic].gsi_config.gsi_base == gsi_base) {
			found = true;
			break;
		}
	}
	if (!found) {
		pr_warn("can't find IOAPIC for GSI %d\n", gsi_base);
		return -ENODEV;
	}

	for_each_pin(ioapic, pin) {
		u32 gsi = mp_pin_to_gsi(ioapic, pin);
		int irq = mp_map_gsi_to_irq(gsi, 0, nullptr);
		struct irq_data *irq_data;

		if (irq >= 0) {
			irq_data = irq_get_irq_data((unsigned int)irq);
			if (irq_data && irq_data->chip_data &&
			    ((struct mp_chip_data *)irq_data->chip_data)->count) {
				pr_warn("pin%d on IOAPIC%d is still in use.\n", pin, ioapic);
				return -EBUSY;
			}
		}
	}

	/* Free from here on. */
	ioapics[ioapic].nr_registers = 0;
	if (ioapics[ioapic].irqdomain) {
		struct fwnode_handle *fn = ioapics[ioapic].irqdomain->fwnode;

		irq_domain_remove(ioapics[ioapic].irqdomain);
		irq_domain_free_fwnode(fn);
	}
	kfree(ioapics[ioapic].saved_registers);
	memset(&ioapics[ioapic], 0, sizeof(ioapics[ioapic]));
	return 0;
}

/* Registration from the firmware tables. */

static int io_apic_unique_id(int idx, u8 id)
{
	DECLARE_BITMAP(used, 256);
	u8 new_id;
	int i;

	bitmap_zero(used, 256);
	for_each_ioapic(i)
		__set_bit(mpc_ioapic_id(i), used);
	if (!test_bit(id, used))
		return id;

	/* The ID register may hold a free one. */
	new_id = (u8)(io_apic_read((unsigned int)idx, 0) >> 24);
	if (!test_bit(new_id, used)) {
		apic_printk_verbose("IOAPIC[%d]: Using reg apic_id %d instead of %d\n", idx, new_id, id);
		return new_id;
	}
	new_id = (u8)find_first_zero_bit(used, 256);
	io_apic_write((unsigned int)idx, 0, (u32)new_id << 24);
	BUG_ON((u8)(io_apic_read((unsigned int)idx, 0) >> 24) != new_id);
	return new_id;
}

static int find_free_ioapic_entry(void)
{
	for (int idx = 0; idx < MAX_IO_APICS; idx++) {
		if (ioapics[idx].nr_registers == 0)
			return idx;
	}
	return MAX_IO_APICS;
}

int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg)
{
	bool hotplug = !!ioapic_initialized;
	struct mp_ioapic_gsi *gsi_cfg;
	int idx, ioapic, entries;
	u32 gsi_end;

	if (!address) {
		pr_warn("Bogus (zero) I/O APIC address found, skipping!\n");
		return -EINVAL;
	}
	/* Selecting a register writes to the address: never let a table aim that at memory. */
	if (e820__mapped_any(address, (u64)address + 1, E820_TYPE_RAM)) {
		pr_warn("I/O APIC address 0x%x lies in RAM, skipping!\n", address);
		return -EINVAL;
	}
	for_each_ioapic(ioapic) {
		if (ioapics[ioapic].mp_config.apicaddr == address) {
			pr_warn("address 0x%x conflicts with IOAPIC%d\n", address, ioapic);
			return -EEXIST;
		}
	}
	idx = find_free_ioapic_entry();
	if (idx >= MAX_IO_APICS) {
		pr_warn("Max # of I/O APICs (%d) exceeded (found %d), skipping\n", MAX_IO_APICS, idx);
		return -ENOSPC;
	}

	ioapics[idx].mp_config.type = MP_IOAPIC;
	ioapics[idx].mp_config.flags = MPC_APIC_USABLE;
	ioapics[idx].mp_config.apicaddr = address;
	set_fixmap_nocache(FIX_IO_APIC_BASE_0 + idx, address & PAGE_MASK);
	ioapics[idx].base = (volatile u32 *)(__fix_to_virt(FIX_IO_APIC_BASE_0 + idx) + (address & ~PAGE_MASK));

	if ((io_apic_read((unsigned int)idx, 0) & io_apic_read((unsigned int)idx, 1) &
	     io_apic_read((unsigned int)idx, 2)) == 0xffffffffU) {
		pr_warn("I/O APIC 0x%x registers return all ones, skipping!\n", address);
		ioapics[idx].base = nullptr;
		return -ENODEV;
	}

	ioapics[idx].mp_config.apicid = (u8)io_apic_unique_id(idx, (u8)id);
	ioapics[idx].mp_config.apicver = (u8)(io_apic_read((unsigned int)idx, 1) & 0xff);

	entries = (int)((io_apic_read((unsigned int)idx, 1) >> 16) & 0xff) + 1;
	/* A base from the firmware so high that the range wraps would defeat the overlap check. */
	if (gsi_base > U32_MAX - (u32)(entries - 1)) {
		pr_warn("GSI base %u of IOAPIC at 0x%x leaves no room for its %d pins, skipping\n", gsi_base,
			address, entries);
		ioapics[idx].base = nullptr;
		return -EINVAL;
	}
	gsi_end = gsi_base + (u32)entries - 1;
	for_each_ioapic(ioapic) {
		gsi_cfg = mp_ioapic_gsi_routing(ioapic);
		if ((gsi_base >= gsi_cfg->gsi_base && gsi_base <= gsi_cfg->gsi_end) ||
		    (gsi_end >= gsi_cfg->gsi_base && gsi_end <= gsi_cfg->gsi_end)) {
			pr_warn("GSI range [%u-%u] for new IOAPIC conflicts with GSI[%u-%u]\n", gsi_base, gsi_end,
				gsi_cfg->gsi_base, gsi_cfg->gsi_end);
			ioapics[idx].base = nullptr;
			return -ENOSPC;
		}
	}
	gsi_cfg = mp_ioapic_gsi_routing(idx);
	gsi_cfg->gsi_base = gsi_base;
	gsi_cfg->gsi_end = gsi_end;
	ioapics[idx].irqdomain = nullptr;
	ioapics[idx].irqdomain_cfg = *cfg;

	if (hotplug) {
		if (mp_irqdomain_create(idx)) {
			ioapics[idx].base = nullptr;
			return -ENOMEM;
		}
	}
	if (gsi_cfg->gsi_end >= gsi_top)
		gsi_top = gsi_cfg->gsi_end + 1;
	if (nr_ioapics <= idx)
		nr_ioapics = idx + 1;
	/* Set last: the slot is in use from here on. */
	ioapics[idx].nr_registers = entries;

	pr_info("IOAPIC[%d]: apic_id %d, version %d, address 0x%x, GSI %d-%d\n", idx, mpc_ioapic_id(idx),
		ioapics[idx].mp_config.apicver, mpc_ioapic_addr(idx), gsi_cfg->gsi_base, gsi_cfg->gsi_end);
	return 0;
}

void disable_ioapic_support(void)
{
	noioapicquirk = 1;
	noioapicreroute = -1;
	skip_ioapic_setup = 1;
}

static int __init parse_noapic(char *str)
{
	disable_ioapic_support();
	return 0;
}
early_param("noapic", parse_noapic);

/* The windows were mapped at registration. */
void __init io_apic_init_mappings(void)
{
}

void __init arch_early_ioapic_init(void)
{
	if (!nr_legacy_irqs())
		io_apic_irqs = ~0UL;
}

int save_ioapic_entries(void)
{
	int apic_idx, pin, err = 0;

	for_each_ioapic(apic_idx) {
		struct ioapic *ioapic = &ioapics[apic_idx];

		if (!ioapic->saved_registers)
			ioapic->saved_registers = (struct IO_APIC_route_entry *)kcalloc(
				(size_t)ioapic->nr_registers, sizeof(*ioapic->saved_registers), GFP_KERNEL);
		if (!ioapic->saved_registers) {
			err = -ENOMEM;
			continue;
		}
		for_each_pin(apic_idx, pin)
			ioapic->saved_registers[pin] = ioapic_read_entry(apic_idx, pin);
	}
	return err;
}

void restore_ioapic_entries(void)
{
	int apic_idx, pin;

	for_each_ioapic(apic_idx) {
		if (!ioapics[apic_idx].saved_registers)
			continue;
		for_each_pin(apic_idx, pin)
			ioapic_write_entry(apic_idx, pin, ioapics[apic_idx].saved_registers[pin]);
	}
}

void mask_ioapic_entries(void)
{
	int apic_idx, pin;

	for_each_ioapic(apic_idx) {
		for_each_pin(apic_idx, pin)
			ioapic_mask_entry(apic_idx, pin);
	}
}

static void clear_IO_APIC_pin(int apic_idx, int pin)
{
	struct IO_APIC_route_entry entry = ioapic_read_entry(apic_idx, pin);

	/* An SMI entry belongs to the firmware. */
	if (((entry.w1 >> IOAPIC_RTE_DELIVERY_MODE_SHIFT) & 7) == APIC_DELIVERY_MODE_SMI)
		return;
	if (!(entry.w1 & IOAPIC_RTE_MASKED)) {
		entry.w1 |= IOAPIC_RTE_MASKED;
		ioapic_write_entry(apic_idx, pin, entry);
		entry = ioapic_read_entry(apic_idx, pin);
	}
	if (entry.w1 & IOAPIC_RTE_REMOTE_IRR) {
		unsigned long flags;

		if (!(entry.w1 & IOAPIC_RTE_LEVEL)) {
			entry.w1 |= IOAPIC_RTE_LEVEL;
			ioapic_write_entry(apic_idx, pin, entry);
		}
		raw_spin_lock_irqsave(&ioapic_lock, flags);
		__eoi_ioapic_pin(apic_idx, pin, (int)IOAPIC_RTE_VECTOR(entry.w1));
		raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	}
	ioapic_mask_entry(apic_idx, pin);
	entry = ioapic_read_entry(apic_idx, pin);
	if (entry.w1 & IOAPIC_RTE_REMOTE_IRR)
		pr_err("Unable to reset IRR for apic: %d, pin :%d\n", mpc_ioapic_id(apic_idx), pin);
}

static void clear_IO_APIC(void)
{
	int apic_idx, pin;

	for_each_ioapic(apic_idx) {
		for_each_pin(apic_idx, pin)
			clear_IO_APIC_pin(apic_idx, pin);
	}
}

void __init enable_IO_APIC(void)
{
	int i8259_apic, i8259_pin, apic_idx, pin;

	if (skip_ioapic_setup)
		nr_ioapics = 0;
	if (!nr_legacy_irqs() || !nr_ioapics)
		return;

	for_each_ioapic(apic_idx) {
		for_each_pin(apic_idx, pin) {
			struct IO_APIC_route_entry entry = ioapic_read_entry(apic_idx, pin);

			if (!(entry.w1 & IOAPIC_RTE_MASKED) &&
			    ((entry.w1 >> IOAPIC_RTE_DELIVERY_MODE_SHIFT) & 7) == APIC_DELIVERY_MODE_EXTINT) {
				ioapic_i8259.apic = apic_idx;
				ioapic_i8259.pin = pin;
				goto found_i8259;
			}
		}
	}
found_i8259:
	i8259_pin = find_isa_irq_pin(0, mp_ExtINT);
	i8259_apic = find_isa_irq_apic(0, mp_ExtINT);
	if (ioapic_i8259.pin == -1 && i8259_pin >= 0) {
		pr_warn("ExtINT not setup in hardware but reported by MP table\n");
		ioapic_i8259.pin = i8259_pin;
		ioapic_i8259.apic = i8259_apic;
	}
	if (ioapic_i8259.pin != -1 && i8259_pin >= 0 &&
	    (ioapic_i8259.apic != i8259_apic || ioapic_i8259.pin != i8259_pin))
		pr_warn("ExtINT in hardware and MP table differ\n");

	clear_IO_APIC();
}

/* Legacy timer routing check. */

static int no_timer_check;
static int disable_timer_pin_1;

static int __init notimercheck(char *s)
{
	no_timer_check = 1;
	return 1;
}
__setup("no_timer_check", notimercheck);

static int __init parse_disable_timer_pin_1(char *arg)
{
	disable_timer_pin_1 = 1;
	return 0;
}
early_param("disable_timer_pin_1", parse_disable_timer_pin_1);

/* The timer on LINT0 as a virtual wire from the 8259. */
static void mask_lapic_irq(struct irq_data *data)
{
	apic_write(APIC_LVT0, apic_read(APIC_LVT0) | APIC_LVT_MASKED);
}

static void unmask_lapic_irq(struct irq_data *data)
{
	apic_write(APIC_LVT0, apic_read(APIC_LVT0) & ~APIC_LVT_MASKED);
}

static void ack_lapic_irq(struct irq_data *data)
{
	apic_eoi();
}

static struct irq_chip lapic_chip = {
	.name = "local-APIC",
	.irq_ack = ack_lapic_irq,
	.irq_mask = mask_lapic_irq,
	.irq_unmask = unmask_lapic_irq,
};

/* Whether jiffies advanced by at least five ticks in a short window with interrupts on. */
static int __init timer_irq_works(void)
{
	unsigned long t1 = jiffies, end;

	if (no_timer_check)
		return 1;

	local_irq_enable();
	end = t1 + 4;
	if (boot_cpu_has(X86_FEATURE_TSC)) {
		/* 40,000,000,000 cycles / HZ: four ticks even at 10 GHz. */
		u64 start = rdtsc();

		while (rdtsc() - start < 40000000000ULL / HZ && !time_after(jiffies, end))
			cpu_relax();
	} else {
		for (unsigned int band = 1; band <= 11 && !time_after(jiffies, end); band++)
			__delay((1UL << band) * 10000000UL / HZ);
	}
	local_irq_disable();
	return time_after(jiffies, t1 + 4);
}

/* CMOS clock registers that can raise a fast periodic interrupt on ISA line 8. */
#define RTC_FREQ_SELECT 0x0a
#define RTC_RATE_SELECT 0x0f
#define RTC_CONTROL 0x0b
#define RTC_PIE 0x40
#define RTC_INTR_FLAGS 0x0c
#define RTC_PF 0x40

/* Provoke RTC interrupts through an ExtINT entry so the 8259's ExtINT logic lets go. */
static void __init unlock_ExtINT_logic(void)
{
	struct IO_APIC_route_entry entry0, entry1;
	unsigned char save_control, save_freq_select;
	int apic_idx, pin, i;
	u32 apic_id;

	pin = find_isa_irq_pin(8, mp_INT);
	apic_idx = find_isa_irq_apic(8, mp_INT);
	if (pin == -1 || apic_idx == -1) {
		WARN_ON_ONCE(1);
		return;
	}

	entry0 = ioapic_read_entry(apic_idx, pin);
	clear_IO_APIC_pin(apic_idx, pin);

	apic_id = boot_cpu_physical_apicid;
	entry1.w1 = (APIC_DELIVERY_MODE_EXTINT << IOAPIC_RTE_DELIVERY_MODE_SHIFT) | IOAPIC_RTE_DEST_LOGICAL |
		    (entry0.w1 & IOAPIC_RTE_ACTIVE_LOW);
	/* Destination bits 0-7 in the top byte, 8-14 in the virtual extension below it. */
	entry1.w2 = ((apic_id & 0xff) << IOAPIC_RTE_DESTID_SHIFT) | (((apic_id >> 8) & 0x7f) << 17);
	ioapic_write_entry(apic_idx, pin, entry1);

	save_control = rtc_cmos_read(RTC_CONTROL);
	save_freq_select = rtc_cmos_read(RTC_FREQ_SELECT);
	rtc_cmos_write((unsigned char)((save_freq_select & ~RTC_RATE_SELECT) | 0x6), RTC_FREQ_SELECT);
	rtc_cmos_write((unsigned char)(save_control | RTC_PIE), RTC_CONTROL);

	i = 100;
	while (i-- > 0) {
		mdelay(10);
		if ((rtc_cmos_read(RTC_INTR_FLAGS) & RTC_PF) == RTC_PF)
			i -= 10;
	}

	rtc_cmos_write(save_control, RTC_CONTROL);
	rtc_cmos_write(save_freq_select, RTC_FREQ_SELECT);
	clear_IO_APIC_pin(apic_idx, pin);
	ioapic_write_entry(apic_idx, pin, entry0);
}

/* Reprogram the timer's pins from its current vector. */
static void __init timer_reactivate(struct irq_data *idata)
{
	irq_domain_deactivate_irq(idata);
	(void)irq_domain_activate_irq(idata, false);
}

static void __init check_timer(void)
{
	struct irq_data *irq_data = irq_get_irq_data(0);
	struct mp_chip_data *data = irq_data ? (struct mp_chip_data *)irq_data->chip_data : nullptr;
	struct irq_cfg *cfg = irqd_cfg(irq_data);
	int node = cpu_to_node(0);
	int apic1, pin1, apic2, pin2;
	int no_pin1 = 0;

	if (!global_clock_event || !irq_data || !cfg)
		return;

	local_irq_disable();

	/* The 8259 keeps the timer masked, LINT0 too, until a route is chosen. */
	legacy_pic->mask(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_EXTINT);
	legacy_pic->init(1);

	pin1 = find_isa_irq_pin(0, mp_INT);
	apic1 = find_isa_irq_apic(0, mp_INT);
	pin2 = ioapic_i8259.pin;
	apic2 = ioapic_i8259.apic;

	pr_info("..TIMER: vector=0x%02X apic1=%d pin1=%d apic2=%d pin2=%d\n", cfg->vector, apic1, pin1, apic2,
		pin2);

	if (pin1 == -1) {
		pin1 = pin2;
		apic1 = apic2;
		no_pin1 = 1;
	} else if (pin2 == -1) {
		pin2 = pin1;
		apic2 = apic1;
	}

	if (pin1 != -1) {
		/* Directly through the pin the tables name. */
		if (no_pin1) {
			struct irq_alloc_info info;

			/* Edge, active high, like any ISA line. */
			init_irq_alloc_info(&info, nullptr);
			info.type = X86_IRQ_ALLOC_TYPE_IOAPIC;
			info.devid = (u32)mpc_ioapic_id(apic1);
			info.ioapic.pin = pin1;
			info.ioapic.valid = 1;
			info.ioapic.node = -1;
			info.ioapic.is_level = 0;
			info.ioapic.active_low = 0;
			mutex_lock(&ioapic_mutex);
			(void)alloc_isa_irq_from_domain(ioapics[apic1].irqdomain, 0, apic1, pin1, &info);
			mutex_unlock(&ioapic_mutex);
			irq_data = irq_get_irq_data(0);
			data = (struct mp_chip_data *)irq_data->chip_data;
		} else {
			int idx = find_irq_entry(apic1, pin1, mp_INT);

			if (idx != -1 && irq_is_level(idx))
				unmask_ioapic_irq(irq_get_irq_data(0));
		}
		timer_reactivate(irq_data);
		if (timer_irq_works()) {
			if (disable_timer_pin_1 > 0)
				clear_IO_APIC_pin(0, pin1);
			goto out;
		}
		local_irq_disable();
		clear_IO_APIC_pin(apic1, pin1);
		if (!no_pin1)
			pr_err("..MP-BIOS bug: 8254 timer not connected to IO-APIC\n");

		/* Through the I/O APIC pin that carries the 8259's output. */
		pr_info("...trying to set up timer (IRQ0) through the 8259A ...\n");
		pr_info("..... (found apic %d pin %d) ...\n", apic2, pin2);
		replace_pin_at_irq_node(data, node, apic1, pin1, apic2, pin2);
		timer_reactivate(irq_data);
		legacy_pic->unmask(0);
		if (timer_irq_works()) {
			pr_info("....... works.\n");
			goto out;
		}
		local_irq_disable();
		legacy_pic->mask(0);
		clear_IO_APIC_pin(apic2, pin2);
		pr_info("....... failed.\n");
	}

	pr_info("...trying to set up timer as Virtual Wire IRQ...\n");
	irq_set_chip_and_handler_name(0, &lapic_chip, handle_edge_irq, "edge");
	irq_clear_status_flags(0, IRQ_LEVEL);
	apic_write(APIC_LVT0, APIC_DM_FIXED | cfg->vector);
	legacy_pic->unmask(0);
	if (timer_irq_works()) {
		pr_info("..... works.\n");
		goto out;
	}
	local_irq_disable();
	legacy_pic->mask(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_FIXED | cfg->vector);
	pr_info("..... failed.\n");

	pr_info("...trying to set up timer as ExtINT IRQ...\n");
	legacy_pic->init(0);
	legacy_pic->make_irq(0);
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	legacy_pic->unmask(0);
	unlock_ExtINT_logic();
	if (timer_irq_works()) {
		pr_info("..... works.\n");
		goto out;
	}
	local_irq_disable();
	pr_info("..... failed :(.\n");
	{
		int err;
		u64 apicbase = native_read_msr_safe(MSR_IA32_APICBASE, &err);

		if (!err && (apicbase & X2APIC_ENABLE))
			pr_info("Perhaps problem with the pre-enabled x2apic mode\n"
				"Try booting with x2apic and interrupt-remapping disabled in the bios.\n");
	}
	panic("IO-APIC + timer doesn't work!  Boot with apic=debug and send a report.  Then try booting with the 'noapic' option.\n");
out:
	local_irq_enable();
}

void __init setup_IO_APIC(void)
{
	int ioapic, pin;

	if (skip_ioapic_setup || !nr_ioapics)
		return;
	io_apic_irqs = nr_legacy_irqs() ? ~(1UL << PIC_CASCADE_IR) : ~0UL;
	apic_printk_verbose("ENABLING IO-APIC IRQs\n");
	for_each_ioapic(ioapic)
		BUG_ON(mp_irqdomain_create(ioapic));

	sync_Arb_IDs();
	/*
	 * The ISA lines get their numbers now, on the I/O APIC that serves
	 * GSI 0 whatever its place in the table (the first one otherwise).
	 */
	int legacy_ioapic = mp_find_ioapic(0);
	if (legacy_ioapic < 0)
		legacy_ioapic = 0;
	for_each_ioapic(ioapic) {
		for_each_pin(ioapic, pin) {
			int idx = find_irq_entry(ioapic, pin, mp_INT);

			if (idx < 0) {
				apic_printk_verbose(" apic %d pin %d not connected\n", mpc_ioapic_id(ioapic), pin);
				continue;
			}
			if (mp_irqs[idx].dstirq != pin)
				pr_err("broken BIOS or MPTABLE parser, ayiee!!\n");
			(void)mp_map_pin_to_irq(mp_pin_to_gsi(ioapic, pin), idx, ioapic, pin,
						ioapic == legacy_ioapic ? IOAPIC_MAP_ALLOC : 0, nullptr);
		}
	}

	/* Lines the I/O APICs should route but that got no vector stay with the 8259, or nowhere. */
	for (unsigned int irq = 0; irq < (unsigned int)nr_irqs; irq++) {
		struct irq_cfg *cfg = irq_cfg(irq);

		if (!cfg || cfg->vector || !IO_APIC_IRQ(irq))
			continue;
		if (irq < (unsigned int)nr_legacy_irqs())
			legacy_pic->make_irq(irq);
		else
			irq_set_chip(irq, &no_irq_chip);
	}

	if (nr_legacy_irqs())
		check_timer();
	ioapic_initialized = 1;
}
