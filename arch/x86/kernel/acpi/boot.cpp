/*
 * The architecture's side of ACPI start-up: whether ACPI is used ("acpi=",
 * "pci=noacpi"), the boot-relevant tables (FADT, MADT), registering the
 * processors and I/O APICs the MADT lists, the interrupt source overrides,
 * the SCI, and the choice between the PIC and the I/O APIC interrupt
 * model. Firmware quirk lists keyed on DMI are not applied (this kernel
 * does not read DMI yet).
 */
#include <asm/processor.h>
#include <vatok/irq.h>
#include <acpi/tables.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/x2apic.h>
#include <asm/x86_init.h>
#include <asm/cpufeature.h>
#include <asm/early_ioremap.h>
#include <asm/e820.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <vatok/io.h>
#include <asm/setup.h>
#include <uapi/asm/bootparam.h>
#include <vatok/acpi_pmtmr.h>
#include <vatok/bitmap.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/ioport.h>
#include <vatok/memblock.h>
#include <vatok/panic.h>
#include <vatok/sprintf.h>
#include <vatok/kernel.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: " fmt

int acpi_disabled;
int acpi_pci_disabled;
int acpi_noirq;
int acpi_force;
int acpi_strict;
int acpi_lapic;
int acpi_ioapic;
enum acpi_irq_model_id acpi_irq_model = ACPI_IRQ_MODEL_PIC;
u64 acpi_lapic_addr = APIC_DEFAULT_PHYS_BASE;
u8 acpi_sci_flags;
u32 acpi_sci_override_gsi = 0xffffffffU;
int acpi_skip_timer_override;
int acpi_use_timer_override;
int acpi_fix_pin2_polarity;
int acpi_disable_cmcff;
bool acpi_support_online_capable;
int sbf_port = -1;
u64 acpi_mp_wake_mailbox_paddr;
static volatile u8 *acpi_mp_wake_mailbox;

/* What the FADT says, kept for later users. */
static u8 fadt_revision;
static u8 fadt_minor_revision;
static u16 fadt_sci_interrupt;
static u16 fadt_boot_flags;
static u32 fadt_flags;
static bool fadt_hw_reduced;
static struct resource *hpet_res;
#define ACPI_FADT_HW_REDUCED (1U << 20)
#define ACPI_FADT_LEGACY_DEVICES 1
#define ACPI_FADT_8042 2
#define ACPI_FADT_NO_VGA 4
#define ACPI_FADT_NO_CMOS_RTC 0x20

/* HPET table results for the HPET driver; defined weakly until it exists. */
__weak unsigned long hpet_address;
__weak u8 hpet_blockid;
extern int hpet_force_user __weak;

static u32 isa_irq_to_gsi[NR_IRQS_LEGACY] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

static int (*__acpi_register_gsi)(void *dev, u32 gsi, int trigger, int polarity);
static void (*__acpi_unregister_gsi)(u32 gsi);
static DEFINE_MUTEX(acpi_ioapic_lock);

void disable_acpi(void)
{
	acpi_disabled = 1;
	acpi_pci_disabled = 1;
	acpi_noirq = 1;
}

/* Firmware primitives of the table layer. */

void *__acpi_map_table(unsigned long phys, unsigned long size)
{
	if (!phys || !size)
		return nullptr;
	return early_memremap(phys, size);
}

void __acpi_unmap_table(void *map, unsigned long size)
{
	if (!map || !size)
		return;
	early_memunmap(map, size);
}

u64 x86_default_get_root_pointer(void)
{
	return boot_params.acpi_rsdp_addr;
}

void x86_default_set_root_pointer(u64 addr)
{
	boot_params.acpi_rsdp_addr = addr;
}

/* The global lock shared with the firmware: bit 1 owned, bit 0 pending. */
int __acpi_acquire_global_lock(unsigned int *lock)
{
	unsigned int old, val;

	old = __atomic_load_n(lock, __ATOMIC_RELAXED);
	do {
		val = (old & ~3U) + 2 + ((old >> 1) & 1);
	} while (!__atomic_compare_exchange_n(lock, &old, val, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return ((val & 3) < 3) ? -1 : 0;
}

int __acpi_release_global_lock(unsigned int *lock)
{
	unsigned int old, val;

	old = __atomic_load_n(lock, __ATOMIC_RELAXED);
	do {
		val = old & ~3U;
	} while (!__atomic_compare_exchange_n(lock, &old, val, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return old & 1;
}

/* GSI registration. */

static int acpi_register_gsi_pic(void *dev, u32 gsi, int trigger, int polarity)
{
	if (trigger == ACPI_LEVEL_SENSITIVE)
		elcr_set_level_irq(gsi);
	return (int)gsi;
}

static int acpi_register_gsi_ioapic(void *dev, u32 gsi, int trigger, int polarity)
{
	struct ioapic_alloc_attr info = {
		.node = -1,
		.valid = true,
		.is_level = trigger != ACPI_EDGE_SENSITIVE,
		.active_low = polarity != ACPI_ACTIVE_HIGH,
	};
	int irq;

	mutex_lock(&acpi_ioapic_lock);
	irq = mp_map_gsi_to_irq(gsi, IOAPIC_MAP_ALLOC, &info);
	mutex_unlock(&acpi_ioapic_lock);
	return irq;
}

static void acpi_unregister_gsi_ioapic(u32 gsi)
{
	int irq;

	mutex_lock(&acpi_ioapic_lock);
	irq = mp_map_gsi_to_irq(gsi, 0, nullptr);
	if (irq > 0)
		mp_unmap_irq(irq);
	mutex_unlock(&acpi_ioapic_lock);
}

int acpi_register_gsi(void *dev, u32 gsi, int trigger, int polarity)
{
	if (!__acpi_register_gsi)
		return acpi_register_gsi_pic(dev, gsi, trigger, polarity);
	return __acpi_register_gsi(dev, gsi, trigger, polarity);
}

void acpi_unregister_gsi(u32 gsi)
{
	if (__acpi_unregister_gsi)
		__acpi_unregister_gsi(gsi);
}

int acpi_gsi_to_irq(u32 gsi, unsigned int *irqp)
{
	int rc, irq, trigger, polarity;

	if (acpi_irq_model == ACPI_IRQ_MODEL_PIC) {
		*irqp = gsi;
		return 0;
	}
	rc = acpi_get_override_irq(gsi, &trigger, &polarity);
	if (rc)
		return rc;
	trigger = trigger ? ACPI_LEVEL_SENSITIVE : ACPI_EDGE_SENSITIVE;
	polarity = polarity ? ACPI_ACTIVE_LOW : ACPI_ACTIVE_HIGH;
	irq = acpi_register_gsi(nullptr, gsi, trigger, polarity);
	if (irq < 0)
		return irq;
	*irqp = (unsigned int)irq;
	return 0;
}

int acpi_isa_irq_to_gsi(unsigned int isa_irq, u32 *gsi)
{
	if (isa_irq < (unsigned int)nr_legacy_irqs() && isa_irq_to_gsi[isa_irq] != 0xffffffffU) {
		*gsi = isa_irq_to_gsi[isa_irq];
		return 0;
	}
	return -1;
}

void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger)
{
	unsigned int mask = 1U << irq;
	unsigned int old, new_;

	old = inb(PIC_ELCR1) | ((unsigned int)inb(PIC_ELCR2) << 8);
	new_ = acpi_noirq ? old : 0;
	switch (trigger) {
	case 1:
		new_ &= ~mask;
		break;
	case 3:
		new_ |= mask;
		break;
	}
	if (old == new_)
		return;
	pr_warn("setting ELCR to %04x (from %04x)\n", new_, old);
	outb((u8)new_, PIC_ELCR1);
	outb((u8)(new_ >> 8), PIC_ELCR2);
}

/* The MADT. */

static bool bad_madt_entry(union acpi_subtable_headers *header, unsigned long end, unsigned long size)
{
	return !header || (unsigned long)header + header->common.length > end || header->common.length < size;
}

static int acpi_parse_madt(struct acpi_table_header *table)
{
	struct acpi_table_madt *madt = (struct acpi_table_madt *)table;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -EINVAL;
	if (!madt) {
		pr_warn("Unable to map MADT\n");
		return -ENODEV;
	}
	if (madt->address) {
		acpi_lapic_addr = madt->address;
		pr_debug("Local APIC address 0x%08x\n", madt->address);
	}
	if (madt->flags & ACPI_MADT_PCAT_COMPAT)
		legacy_pic_pcat_compat();
	if (fadt_revision > 6 || (fadt_revision == 6 && fadt_minor_revision >= 3))
		acpi_support_online_capable = true;

	char oem_id[ACPI_OEM_ID_SIZE + 1] = {}, oem_table_id[ACPI_OEM_TABLE_ID_SIZE + 1] = {};
	memcpy(oem_id, madt->header.oem_id, ACPI_OEM_ID_SIZE);
	memcpy(oem_table_id, madt->header.oem_table_id, ACPI_OEM_TABLE_ID_SIZE);
	(void)default_acpi_madt_oem_check(oem_id, oem_table_id);
	return 0;
}

static bool acpi_is_processor_usable(u32 lapic_flags)
{
	if (lapic_flags & ACPI_MADT_ENABLED)
		return true;
	if (!acpi_support_online_capable || (lapic_flags & ACPI_MADT_ONLINE_CAPABLE))
		return true;
	return false;
}

static int acpi_register_lapic(int id, u32 acpiid, u8 enabled)
{
	int cpu;

	if (id >= MAX_LOCAL_APIC) {
		pr_info("skipped apicid that is too big\n");
		return -EINVAL;
	}
	if (!enabled) {
		++disabled_cpus;
		return -EINVAL;
	}
	cpu = generic_processor_info(id, boot_cpu_physical_apicid != 0xffffffffU ? boot_cpu_apic_version : 0);
	if (cpu >= 0)
		x86_cpu_acpiid_set((unsigned int)cpu, acpiid);
	return cpu;
}

static int acpi_parse_lapic(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_local_apic *processor = (struct acpi_madt_local_apic *)header;

	if (bad_madt_entry(header, end, sizeof(*processor)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);

	/* An ID of 0xff is no processor. */
	if (processor->id == 0xff)
		return 0;
	if (!acpi_is_processor_usable(processor->lapic_flags))
		return 0;
	(void)acpi_register_lapic(processor->id, processor->processor_id,
				  processor->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int acpi_parse_x2apic(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_local_x2apic *processor = (struct acpi_madt_local_x2apic *)header;
	u32 apic_id;
	u8 enabled;

	if (bad_madt_entry(header, end, sizeof(*processor)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);

	apic_id = processor->local_apic_id;
	enabled = processor->lapic_flags & ACPI_MADT_ENABLED;
	if (apic_id == 0xffffffffU)
		return 0;
	if (!acpi_is_processor_usable(processor->lapic_flags))
		return 0;
	if (!apic_id_valid(apic_id)) {
		if (enabled)
			pr_warn("x2apic entry ignored\n");
		return 0;
	}
	(void)acpi_register_lapic((int)apic_id, processor->uid, enabled);
	return 0;
}

static int acpi_parse_sapic(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_local_sapic *processor = (struct acpi_madt_local_sapic *)header;

	if (bad_madt_entry(header, end, sizeof(*processor)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);
	(void)acpi_register_lapic((processor->id << 8) | processor->eid, processor->processor_id,
				  processor->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int acpi_parse_lapic_addr_ovr(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_local_apic_override *lapic_addr_ovr = (struct acpi_madt_local_apic_override *)header;

	if (bad_madt_entry(header, end, sizeof(*lapic_addr_ovr)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);
	acpi_lapic_addr = lapic_addr_ovr->address;
	return 0;
}

static int acpi_parse_lapic_nmi(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_local_apic_nmi *lapic_nmi = (struct acpi_madt_local_apic_nmi *)header;

	if (bad_madt_entry(header, end, sizeof(*lapic_nmi)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);
	if (lapic_nmi->lint != 1)
		pr_warn("NMI not connected to LINT 1!\n");
	return 0;
}

static int acpi_parse_x2apic_nmi(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_local_x2apic_nmi *x2apic_nmi = (struct acpi_madt_local_x2apic_nmi *)header;

	if (bad_madt_entry(header, end, sizeof(*x2apic_nmi)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);
	if (x2apic_nmi->lint != 1)
		pr_warn("NMI not connected to LINT 1!\n");
	return 0;
}

/* Save an ISA interrupt-source entry for a GSI. */
static int mp_register_ioapic_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	struct mpc_intsrc mp_irq;
	int ioapic, pin;

	ioapic = mp_find_ioapic(gsi);
	if (ioapic < 0) {
		pr_warn("Failed to find ioapic for gsi : %u\n", gsi);
		return ioapic;
	}
	pin = mp_find_ioapic_pin(ioapic, gsi);

	mp_irq.type = MP_INTSRC;
	mp_irq.irqtype = mp_INT;
	mp_irq.irqflag = (u16)((trigger << 2) | polarity);
	mp_irq.srcbus = 0;
	mp_irq.srcbusirq = bus_irq;
	mp_irq.dstapic = (u8)mpc_ioapic_id(ioapic);
	mp_irq.dstirq = (u8)pin;
	mp_save_irq(&mp_irq);
	return 0;
}

static void mp_override_legacy_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	if (bus_irq >= NR_IRQS_LEGACY) {
		pr_warn("Invalid bus_irq %u for legacy override\n", bus_irq);
		return;
	}
	/* The timer is always edge. */
	if (bus_irq == 0 && trigger == 3)
		trigger = 1;
	if (mp_register_ioapic_irq(bus_irq, polarity, trigger, gsi) < 0)
		return;
	/* The GSI now serves another ISA line: its own identity mapping is gone. */
	if (gsi < (u32)nr_legacy_irqs() && isa_irq_to_gsi[gsi] == gsi)
		isa_irq_to_gsi[gsi] = 0xffffffffU;
	isa_irq_to_gsi[bus_irq] = gsi;
}

static void acpi_sci_ioapic_setup(u8 bus_irq, u16 polarity, u16 trigger, u32 gsi)
{
	/* A conforming SCI is level, active low. */
	if (trigger == 0)
		trigger = 3;
	if (polarity == 0)
		polarity = 3;
	if (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK)
		trigger = (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK) >> 2;
	if (acpi_sci_flags & ACPI_MADT_POLARITY_MASK)
		polarity = acpi_sci_flags & ACPI_MADT_POLARITY_MASK;

	if (bus_irq < NR_IRQS_LEGACY)
		mp_override_legacy_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	else
		(void)mp_register_ioapic_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	acpi_sci_override_gsi = gsi;
}

static int acpi_parse_int_src_ovr(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_interrupt_override *intsrc = (struct acpi_madt_interrupt_override *)header;

	if (bad_madt_entry(header, end, sizeof(*intsrc)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);

	if (intsrc->source_irq == fadt_sci_interrupt) {
		acpi_sci_ioapic_setup(intsrc->source_irq, intsrc->inti_flags & ACPI_MADT_POLARITY_MASK,
				      (intsrc->inti_flags & ACPI_MADT_TRIGGER_MASK) >> 2, intsrc->global_irq);
		return 0;
	}
	if (intsrc->source_irq == 0) {
		if (acpi_skip_timer_override) {
			pr_warn("BIOS IRQ0 override ignored.\n");
			return 0;
		}
		if (intsrc->global_irq == 2 && acpi_fix_pin2_polarity &&
		    (intsrc->inti_flags & ACPI_MADT_POLARITY_MASK)) {
			intsrc->inti_flags &= (u16)~ACPI_MADT_POLARITY_MASK;
			pr_warn("BIOS IRQ0 pin2 override: forcing polarity to high active.\n");
		}
	}
	mp_override_legacy_irq(intsrc->source_irq, intsrc->inti_flags & ACPI_MADT_POLARITY_MASK,
			       (intsrc->inti_flags & ACPI_MADT_TRIGGER_MASK) >> 2, intsrc->global_irq);
	return 0;
}

static int acpi_parse_nmi_src(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_nmi_source *nmi_src = (struct acpi_madt_nmi_source *)header;

	if (bad_madt_entry(header, end, sizeof(*nmi_src)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);
	return 0;
}

static int acpi_parse_ioapic(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_io_apic *ioapic = (struct acpi_madt_io_apic *)header;
	struct ioapic_domain_cfg cfg = {
		.type = IOAPIC_DOMAIN_DYNAMIC,
		.ops = &mp_ioapic_irqdomain_ops,
		.dev = nullptr,
	};

	if (bad_madt_entry(header, end, sizeof(*ioapic)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);

	if (ioapic->global_irq_base < (u32)nr_legacy_irqs())
		cfg.type = IOAPIC_DOMAIN_LEGACY;
	(void)mp_register_ioapic(ioapic->id, ioapic->address, ioapic->global_irq_base, &cfg);
	return 0;
}

/* ISA lines without an override are identity-mapped on bus 0. */
static void mp_config_acpi_legacy_irqs(void)
{
	struct mpc_intsrc mp_irq;

	set_bit(0, mp_bus_not_pci);
	pr_debug("Bus #%d is ISA (nIRQs: %d)\n", 0, nr_legacy_irqs());

	for (int i = 0; i < nr_legacy_irqs(); i++) {
		int ioapic, pin, j;
		u32 gsi;

		if (acpi_isa_irq_to_gsi((unsigned int)i, &gsi))
			continue;
		ioapic = mp_find_ioapic(gsi);
		if (ioapic < 0)
			continue;
		pin = mp_find_ioapic_pin(ioapic, gsi);
		if (pin < 0)
			continue;
		for (j = 0; j < mp_irq_entries; j++) {
			if ((mp_irqs[j].srcbus == 0 && mp_irqs[j].srcbusirq == i) ||
			    (mp_irqs[j].dstapic == mpc_ioapic_id(ioapic) && mp_irqs[j].dstirq == pin)) {
				pr_debug("ACPI: IRQ%d used by override.\n", i);
				break;
			}
		}
		if (j < mp_irq_entries)
			continue;
		mp_irq.type = MP_INTSRC;
		mp_irq.irqtype = mp_INT;
		mp_irq.irqflag = 0;
		mp_irq.srcbus = 0;
		mp_irq.srcbusirq = (u8)i;
		mp_irq.dstapic = (u8)mpc_ioapic_id(ioapic);
		mp_irq.dstirq = (u8)pin;
		mp_save_irq(&mp_irq);
	}
}

static int acpi_parse_madt_ioapic_entries(void)
{
	int count;

	if (acpi_disabled || acpi_noirq)
		return -ENODEV;
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;
	if (skip_ioapic_setup) {
		pr_info("Skipping IOAPIC probe due to 'noapic' option.\n");
		return -ENODEV;
	}
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, acpi_parse_ioapic, MAX_IO_APICS);
	if (!count) {
		pr_err("No IOAPIC entries present\n");
		return -ENODEV;
	} else if (count < 0) {
		pr_err("Error parsing IOAPIC entry\n");
		return count;
	}
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, acpi_parse_int_src_ovr, (unsigned int)nr_irqs);
	if (count < 0) {
		pr_err("Error parsing interrupt source overrides entry\n");
		return count;
	}
	/* No override for the SCI: treat it as a conforming identity override. */
	if (acpi_sci_override_gsi == 0xffffffffU && !fadt_hw_reduced && fadt_sci_interrupt)
		acpi_sci_ioapic_setup((u8)fadt_sci_interrupt, 0, 0, fadt_sci_interrupt);

	mp_config_acpi_legacy_irqs();

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_NMI_SOURCE, acpi_parse_nmi_src, (unsigned int)nr_irqs);
	if (count < 0) {
		pr_err("Error parsing NMI SRC entry\n");
		return count;
	}
	return 0;
}

static int acpi_parse_madt_lapic_entries(void)
{
	int count, x2count = 0;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_SAPIC, acpi_parse_sapic, MAX_LOCAL_APIC);
	if (!count) {
		struct acpi_subtable_proc madt_proc[2] = {
			{ .id = ACPI_MADT_TYPE_LOCAL_APIC, .handler = acpi_parse_lapic, .count = 0 },
			{ .id = ACPI_MADT_TYPE_LOCAL_X2APIC, .handler = acpi_parse_x2apic, .count = 0 },
		};
		int ret = acpi_table_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt), madt_proc,
							 ARRAY_SIZE(madt_proc), MAX_LOCAL_APIC);
		if (ret < 0) {
			pr_err("Error parsing LAPIC/X2APIC entries\n");
			return ret;
		}
		count = madt_proc[0].count;
		x2count = madt_proc[1].count;
	}
	if (!count && !x2count) {
		pr_err("No LAPIC entries present\n");
		return -ENODEV;
	} else if (count < 0 || x2count < 0) {
		pr_err("Error parsing LAPIC entry\n");
		return count < 0 ? count : x2count;
	}

	x2count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_X2APIC_NMI, acpi_parse_x2apic_nmi, 0);
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_NMI, acpi_parse_lapic_nmi, 0);
	if (count < 0 || x2count < 0) {
		pr_err("Error parsing LAPIC NMI entry\n");
		return count < 0 ? count : x2count;
	}
	return 0;
}

/* Waking a CPU through the firmware mailbox: the ID and the start address first, then the command. */
int acpi_wakeup_cpu(int apicid, unsigned long start_ip)
{
	/* A lasting mapping: CPUs are also started long after boot. */
	if (!acpi_mp_wake_mailbox)
		acpi_mp_wake_mailbox = (volatile u8 *)memremap(acpi_mp_wake_mailbox_paddr, 4096, MEMREMAP_WB);
	if (!acpi_mp_wake_mailbox)
		return -ENODEV;
	*(volatile u32 *)(acpi_mp_wake_mailbox + 4) = (u32)apicid;
	*(volatile u64 *)(acpi_mp_wake_mailbox + 8) = start_ip;
	__atomic_store_n((u16 *)(acpi_mp_wake_mailbox + 0), (u16)1, __ATOMIC_RELEASE);
	while (__atomic_load_n((u16 *)(acpi_mp_wake_mailbox + 0), __ATOMIC_ACQUIRE))
		cpu_relax();
	return 0;
}

static int acpi_parse_mp_wake(union acpi_subtable_headers *header, const unsigned long end)
{
	struct acpi_madt_multiproc_wakeup *mp_wake = (struct acpi_madt_multiproc_wakeup *)header;

	if (bad_madt_entry(header, end, sizeof(*mp_wake)))
		return -EINVAL;
	acpi_table_print_madt_entry(&header->common);
	acpi_mp_wake_mailbox_paddr = mp_wake->base_address;
	acpi_wake_cpu_handler_update(acpi_wakeup_cpu);
	return 0;
}

static void acpi_process_madt(void)
{
	int error;

	if (!acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt)) {
		error = acpi_parse_madt_lapic_entries();
		if (!error) {
			acpi_lapic = 1;
			mutex_lock(&acpi_ioapic_lock);
			error = acpi_parse_madt_ioapic_entries();
			mutex_unlock(&acpi_ioapic_lock);
			if (!error) {
				acpi_irq_model = ACPI_IRQ_MODEL_IOAPIC;
				__acpi_register_gsi = acpi_register_gsi_ioapic;
				__acpi_unregister_gsi = acpi_unregister_gsi_ioapic;
				acpi_ioapic = 1;
				smp_found_config = 1;
			}
			(void)acpi_table_parse_madt(ACPI_MADT_TYPE_MULTIPROC_WAKEUP, acpi_parse_mp_wake, 1);
		}
		if (error == -EINVAL) {
			pr_err("Invalid BIOS MADT, disabling ACPI\n");
			disable_acpi();
		}
	} else if (smp_found_config) {
		pr_warn("No APIC-table, disabling MPS\n");
		smp_found_config = 0;
	}

	if (acpi_lapic && acpi_ioapic)
		pr_info("Using ACPI (MADT) for SMP configuration information\n");
	else if (acpi_lapic)
		pr_info("Using ACPI for processor (LAPIC) configuration information\n");
}

static int acpi_parse_sbf(struct acpi_table_header *table)
{
	/* The CMOS index of the Simple Boot Flag follows the header. */
	if (table->length > sizeof(*table))
		sbf_port = ((u8 *)table)[sizeof(*table)];
	return 0;
}

/* The FADT forbids logical APIC destinations. */
bool acpi_fadt_apic_physical(void)
{
	return fadt_apic_physical(fadt_revision, fadt_flags);
}

static int acpi_parse_fadt(struct acpi_table_header *table)
{
	struct acpi_table_fadt_head *fadt = (struct acpi_table_fadt_head *)table;
	const u8 *raw = (const u8 *)table;

	fadt_revision = table->revision;
	fadt_sci_interrupt = fadt->sci_interrupt;
	if (table->length >= ACPI_FADT_FLAGS_OFFSET + 4) {
		memcpy(&fadt_boot_flags, raw + ACPI_FADT_BOOT_FLAGS_OFFSET, 2);
		memcpy(&fadt_flags, raw + ACPI_FADT_FLAGS_OFFSET, 4);
	}
	if (table->length > ACPI_FADT_MINOR_REVISION_OFFSET)
		fadt_minor_revision = raw[ACPI_FADT_MINOR_REVISION_OFFSET] & 0xf;
	fadt_hw_reduced = fadt_revision >= 5 && (fadt_flags & ACPI_FADT_HW_REDUCED);

	if (fadt_revision >= 2 && !(fadt_boot_flags & ACPI_FADT_LEGACY_DEVICES))
		pr_debug("no legacy devices present\n");
	if (fadt_revision >= 3 && !(fadt_boot_flags & ACPI_FADT_8042))
		pr_debug("i8042 controller is absent\n");
	if (fadt_boot_flags & ACPI_FADT_NO_CMOS_RTC)
		pr_debug("not registering RTC platform device\n");
	if (fadt_boot_flags & ACPI_FADT_NO_VGA)
		pr_debug("probing for VGA not safe\n");

	u32 pmtmr = fadt->pm_timer_block;
	if (fadt_revision >= 3 && table->length >= 220) {
		u64 xaddr;

		/* The extended block counts only when it is in I/O space. */
		memcpy(&xaddr, raw + 212, 8);
		if (raw[208] == 1 && xaddr)
			pmtmr = (u32)xaddr;
	}
	pmtmr_ioport = pmtmr;
	if (pmtmr)
		pr_info("PM-Timer IO Port: %#x\n", pmtmr);
	return 0;
}

static int acpi_parse_hpet(struct acpi_table_header *table)
{
	const u8 *raw = (const u8 *)table;
	u32 id;
	u64 address;
	u8 space_id, sequence;

	/* Event timer block ID, then the base address structure, then the sequence number. */
	if (table->length < 56)
		return -1;
	memcpy(&id, raw + 36, 4);
	space_id = raw[40];
	memcpy(&address, raw + 44, 8);
	sequence = raw[52];

	if (space_id != 0) {
		pr_warn("HPET timers must be located in memory.\n");
		return -1;
	}
	hpet_address = (unsigned long)address;
	hpet_blockid = sequence;
	if (!hpet_address) {
		pr_warn("HPET id: %#x base: %#lx is invalid\n", id, hpet_address);
		return 0;
	}
	if (hpet_address == 0xfed0000000000000UL) {
		if (!&hpet_force_user || !hpet_force_user) {
			pr_warn("HPET id: %#x base: 0xfed0000000000000 is bogus, try hpet=force on the kernel command line to fix it up to 0xfed00000.\n",
				id);
			hpet_address = 0;
			return 0;
		}
		pr_warn("HPET id: %#x base: 0xfed0000000000000 fixed up to 0xfed00000.\n", id);
		hpet_address >>= 32;
	}
	pr_info("HPET id: %#x base: %#lx\n", id, hpet_address);

	/* The resource and its name in one block: "HPET %u" fits in 9 bytes. */
	const size_t name_len = 9;
	const size_t size = sizeof(*hpet_res) + name_len;
	hpet_res = (struct resource *)memblock_alloc(size, SMP_CACHE_BYTES);
	if (!hpet_res)
		panic("%s: Failed to allocate %zu bytes\n", __func__, size);
	char *name = (char *)(hpet_res + 1);
	snprintf(name, name_len, "HPET %u", hpet_blockid);
	hpet_res->name = name;
	hpet_res->flags = IORESOURCE_MEM;
	hpet_res->start = hpet_address;
	hpet_res->end = hpet_address + 1024 - 1;
	return 0;
}

/* Shows the HPET in the I/O memory tree; 1 when the table gave none. */
static int __init hpet_insert_resource(void)
{
	if (!hpet_res)
		return 1;
	return insert_resource(&iomem_resource, hpet_res);
}
late_initcall(hpet_insert_resource);

void __init acpi_boot_table_init(void)
{
	if (acpi_disabled)
		return;
	if (acpi_locate_initial_tables())
		disable_acpi();
	else
		acpi_reserve_initial_tables();
}

/* A hardware-reduced platform has neither the legacy timer nor the 8259. */
void __init acpi_generic_reduced_hw_init(void)
{
	x86_init.timers.timer_init = x86_init_noop;
	x86_init.irqs.pre_vector_init = x86_init_noop;
	legacy_pic = &null_legacy_pic;
}

static int __init acpi_parse_fadt_reduced(struct acpi_table_header *table)
{
	const u8 *raw = (const u8 *)table;
	u32 flags = 0;

	if (table->length >= ACPI_FADT_FLAGS_OFFSET + 4)
		memcpy(&flags, raw + ACPI_FADT_FLAGS_OFFSET, 4);
	fadt_hw_reduced = table->revision >= 5 && (flags & ACPI_FADT_HW_REDUCED);
	return 0;
}

/* Memory the firmware's ACPI code claims at run time: NVS from now on. */
void arch_reserve_mem_area(u64 addr, size_t size)
{
	e820__range_add(addr, size, E820_TYPE_NVS);
	e820__update_table_print();
}

int __init early_acpi_boot_init(void)
{
	if (acpi_disabled)
		return 1;
	acpi_table_init_complete();
	(void)acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf);

	if (!acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt) && boot_cpu_has(X86_FEATURE_APIC)) {
		int count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE, acpi_parse_lapic_addr_ovr, 0);

		if (count < 0) {
			pr_err("Error parsing LAPIC address override entry\n");
			if (count == -EINVAL) {
				pr_err("Invalid BIOS MADT, disabling ACPI\n");
				disable_acpi();
				return 1;
			}
		} else {
			register_lapic_address((unsigned long)acpi_lapic_addr);
			if (count == 0) {
				acpi_lapic = 1;
				smp_found_config = 1;
			}
		}
	}
	(void)acpi_table_parse(ACPI_SIG_FADT, acpi_parse_fadt_reduced);
	/* The platform's own reduced-hardware set-up, or the generic one. */
	if (fadt_hw_reduced) {
		if (x86_init.acpi.reduced_hw_early_init)
			x86_init.acpi.reduced_hw_early_init();
		else
			acpi_generic_reduced_hw_init();
	}
	return 0;
}

int __init acpi_boot_init(void)
{
	if (acpi_disabled)
		return 1;
	(void)acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf);
	(void)acpi_table_parse(ACPI_SIG_FADT, acpi_parse_fadt);
	acpi_process_madt();
	/* A table set judged broken above switched ACPI off: none of its tables counts any more. */
	if (acpi_disabled)
		return 1;
	(void)acpi_table_parse(ACPI_SIG_HPET, acpi_parse_hpet);
	return 0;
}

int __init acpi_mps_check(void)
{
	if (acpi_disabled || acpi_noirq) {
		pr_warn("MPS support code is not built-in, using acpi=off or acpi=noirq or pci=noacpi may have problem\n");
		return 1;
	}
	return 0;
}

static int __init parse_acpi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (strcmp(arg, "off") == 0) {
		disable_acpi();
	} else if (strcmp(arg, "force") == 0) {
		acpi_force = 1;
		acpi_disabled = 0;
	} else if (strcmp(arg, "strict") == 0) {
		acpi_strict = 1;
	} else if (strcmp(arg, "rsdt") == 0) {
		acpi_gbl_do_not_use_xsdt = true;
	} else if (strcmp(arg, "noirq") == 0) {
		acpi_noirq = 1;
	} else if (strcmp(arg, "copy_dsdt") == 0) {
		/* The DSDT is not used by this kernel; nothing to copy. */
	} else if (strcmp(arg, "nocmcff") == 0) {
		acpi_disable_cmcff = 1;
	} else {
		return -EINVAL;
	}
	return 0;
}
early_param("acpi", parse_acpi);

static int __init parse_pci(char *arg)
{
	if (arg && strcmp(arg, "noacpi") == 0) {
		acpi_pci_disabled = 1;
		acpi_noirq = 1;
	}
	return 0;
}
early_param("pci", parse_pci);

static int __init setup_acpi_sci(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "edge"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (1 << 2));
	else if (!strcmp(s, "level"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (3 << 2));
	else if (!strcmp(s, "high"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 1);
	else if (!strcmp(s, "low"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 3);
	else
		return -EINVAL;
	return 0;
}
early_param("acpi_sci", setup_acpi_sci);

static int __init parse_acpi_skip_timer_override(char *arg)
{
	acpi_skip_timer_override = 1;
	return 0;
}
early_param("acpi_skip_timer_override", parse_acpi_skip_timer_override);

static int __init parse_acpi_use_timer_override(char *arg)
{
	acpi_use_timer_override = 1;
	return 0;
}
early_param("acpi_use_timer_override", parse_acpi_use_timer_override);

static int __init parse_bgrt_disable(char *arg)
{
	return 0;
}
early_param("bgrt_disable", parse_bgrt_disable);
