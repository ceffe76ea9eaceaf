/*
 * The xAPIC drivers, "flat" (logical destinations, at most 8 CPUs) and
 * "physical flat" (destinations by APIC ID), the no-op driver for
 * machines without a usable local APIC, and the choice among all APIC
 * drivers (the x2APIC ones first) at MADT parsing and at interrupt set-up.
 */
#include <asm/processor.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/irq_vectors.h>
#include <asm/x2apic.h>
#include <vatok/bug.h>
#include <vatok/bitmap.h>
#include <vatok/cpumask.h>
#include <vatok/printk.h>
#include <vatok/string.h>

int default_apic_id_valid(u32 apicid)
{
	return apicid < 255;
}

int default_cpu_present_to_apicid(int mps_cpu)
{
	if (mps_cpu < (int)nr_cpu_ids && cpu_present(mps_cpu))
		return (int)x86_cpu_apicid((unsigned int)mps_cpu);
	return 0xffff;
}

bool default_check_apicid_used(physid_mask_t *map, int apicid)
{
	return test_bit(apicid, map->mask);
}

void default_ioapic_phys_id_map(physid_mask_t *phys_map, physid_mask_t *retmap)
{
	*retmap = *phys_map;
}

int default_check_phys_apicid_present(int phys_apicid)
{
	return test_bit(phys_apicid, phys_cpu_present_map.mask);
}

u32 apic_default_calc_apicid(unsigned int cpu)
{
	return x86_cpu_apicid(cpu);
}

u32 apic_flat_calc_apicid(unsigned int cpu)
{
	return 1U << cpu;
}

static u32 flat_get_apic_id(unsigned long x)
{
	return (u32)((x >> 24) & 0xff);
}

static u32 set_apic_id(unsigned int id)
{
	return (id & 0xff) << 24;
}

static int flat_phys_pkg_id(int initial_apic_id, int index_msb)
{
	return initial_apic_id >> index_msb;
}

static int default_apic_id_registered(void)
{
	return test_bit(read_apic_id(), phys_cpu_present_map.mask);
}

/* Logical flat mode: CPU n answers to bit n of the logical destination. */
static void flat_init_apic_ldr(void)
{
	unsigned long id = 1UL << smp_processor_id();
	unsigned long val;

	apic_write(APIC_DFR, APIC_DFR_FLAT);
	val = apic_read(APIC_LDR) & ~APIC_LDR_MASK;
	val |= SET_APIC_LOGICAL_ID(id);
	apic_write(APIC_LDR, (u32)val);
}

static void physflat_init_apic_ldr(void)
{
	/* Physical destinations need no logical set-up. */
}

static void default_send_IPI_self(int vector)
{
	native_apic_wait_icr_idle();
	native_apic_mem_write(APIC_ICR, apic_icr_low(vector, APIC_DEST_SELF, 0));
}

static void default_send_IPI_single_phys(int cpu, int vector)
{
	native_apic_wait_icr_idle();
	native_apic_icr_write(apic_icr_low(vector, 0, APIC_DEST_PHYSICAL), x86_cpu_apicid((unsigned int)cpu));
}

static void default_send_IPI_mask_phys(const struct cpumask *mask, int vector)
{
	unsigned int cpu;

	for_each_cpu(cpu, mask)
		default_send_IPI_single_phys((int)cpu, vector);
}

static void default_send_IPI_mask_allbutself_phys(const struct cpumask *mask, int vector)
{
	unsigned int cpu, self = smp_processor_id();

	for_each_cpu(cpu, mask) {
		if (cpu != self)
			default_send_IPI_single_phys((int)cpu, vector);
	}
}

static void default_send_IPI_allbutself(int vector)
{
	native_apic_wait_icr_idle();
	native_apic_mem_write(APIC_ICR, apic_icr_low(vector, APIC_DEST_ALLBUT, 0));
}

static void default_send_IPI_all(int vector)
{
	native_apic_wait_icr_idle();
	native_apic_mem_write(APIC_ICR, apic_icr_low(vector, APIC_DEST_ALLINC, 0));
}

static int flat_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return 1;
}

static int flat_probe(void)
{
	return 1;
}

/* Physical destinations when the firmware asks for them or more than 8 CPUs are possible. */
static int physflat_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	if (acpi_fadt_apic_physical()) {
		pr_debug("system APIC only can use physical flat");
		return 1;
	}
	if (!strncmp(oem_id, "IBM", 3) && !strncmp(oem_table_id, "EXA", 3)) {
		pr_debug("IBM Summit detected, will use apic physical");
		return 1;
	}
	return 0;
}

static int physflat_probe(void)
{
	return apic == &apic_physflat || num_possible_cpus() > 8;
}

#define XAPIC_COMMON                                                             \
	.eoi_write = native_apic_mem_write, .native_eoi_write = native_apic_mem_write, \
	.write = native_apic_mem_write, .read = native_apic_mem_read,              \
	.wait_icr_idle = native_apic_wait_icr_idle,                                \
	.safe_wait_icr_idle = native_safe_apic_wait_icr_idle,                      \
	.send_IPI = default_send_IPI_single_phys,                                  \
	.send_IPI_mask = default_send_IPI_mask_phys,                               \
	.send_IPI_mask_allbutself = default_send_IPI_mask_allbutself_phys,         \
	.send_IPI_allbutself = default_send_IPI_allbutself,                        \
	.send_IPI_all = default_send_IPI_all, .send_IPI_self = default_send_IPI_self

struct apic apic_flat = {
	XAPIC_COMMON,
	.disable_esr = 0,
	.delivery_mode = APIC_DELIVERY_MODE_FIXED,
	.dest_mode_logical = true,
	.calc_dest_apicid = apic_flat_calc_apicid,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.probe = flat_probe,
	.acpi_madt_oem_check = flat_acpi_madt_oem_check,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = default_apic_id_registered,
	.check_apicid_used = nullptr,
	.init_apic_ldr = flat_init_apic_ldr,
	.ioapic_phys_id_map = nullptr,
	.setup_apic_routing = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = flat_get_apic_id,
	.set_apic_id = set_apic_id,
	.wakeup_secondary_cpu = nullptr,
	.wakeup_secondary_cpu_64 = nullptr,
	.inquire_remote_apic = nullptr,
	.name = "flat",
};

struct apic apic_physflat = {
	XAPIC_COMMON,
	.disable_esr = 0,
	.delivery_mode = APIC_DELIVERY_MODE_FIXED,
	.dest_mode_logical = false,
	.calc_dest_apicid = apic_default_calc_apicid,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.probe = physflat_probe,
	.acpi_madt_oem_check = physflat_acpi_madt_oem_check,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = default_apic_id_registered,
	.check_apicid_used = nullptr,
	.init_apic_ldr = physflat_init_apic_ldr,
	.ioapic_phys_id_map = nullptr,
	.setup_apic_routing = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = flat_get_apic_id,
	.set_apic_id = set_apic_id,
	.wakeup_secondary_cpu = nullptr,
	.wakeup_secondary_cpu_64 = nullptr,
	.inquire_remote_apic = nullptr,
	.name = "physical flat",
};

/* No usable local APIC: reads are 0, writes vanish. */
static u32 noop_apic_read(u32 reg)
{
	WARN_ON_ONCE(boot_cpu_has(X86_FEATURE_APIC) && !disable_apic);
	return 0;
}

static void noop_apic_write(u32 reg, u32 v)
{
	WARN_ON_ONCE(boot_cpu_has(X86_FEATURE_APIC) && !disable_apic);
}

static void noop_send_IPI(int cpu, int vector) {}
static void noop_send_IPI_mask(const struct cpumask *cpumask, int vector) {}
static void noop_send_IPI_allbutself(int vector) {}
static void noop_apic_wait_icr_idle(void) {}
static u32 noop_safe_apic_wait_icr_idle(void)
{
	return 0;
}
static u64 noop_apic_icr_read(void)
{
	return 0;
}
static void noop_apic_icr_write(u32 low, u32 id) {}
static int noop_probe(void)
{
	return 0;
}
static int noop_apic_id_registered(void)
{
	return 1;
}
static void noop_init_apic_ldr(void) {}
static u32 noop_get_apic_id(unsigned long x)
{
	return 0;
}

struct apic apic_noop = {
	.eoi_write = noop_apic_write,
	.native_eoi_write = noop_apic_write,
	.write = noop_apic_write,
	.read = noop_apic_read,
	.wait_icr_idle = noop_apic_wait_icr_idle,
	.safe_wait_icr_idle = noop_safe_apic_wait_icr_idle,
	.send_IPI = noop_send_IPI,
	.send_IPI_mask = noop_send_IPI_mask,
	.send_IPI_mask_allbutself = noop_send_IPI_mask,
	.send_IPI_allbutself = noop_send_IPI_allbutself,
	.send_IPI_all = noop_send_IPI_allbutself,
	.send_IPI_self = noop_send_IPI_allbutself,
	.disable_esr = 0,
	.delivery_mode = APIC_DELIVERY_MODE_FIXED,
	.dest_mode_logical = true,
	.calc_dest_apicid = apic_flat_calc_apicid,
	.icr_read = noop_apic_icr_read,
	.icr_write = noop_apic_icr_write,
	.probe = noop_probe,
	.acpi_madt_oem_check = nullptr,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = noop_apic_id_registered,
	.check_apicid_used = nullptr,
	.init_apic_ldr = noop_init_apic_ldr,
	.ioapic_phys_id_map = nullptr,
	.setup_apic_routing = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = noop_get_apic_id,
	.set_apic_id = nullptr,
	.wakeup_secondary_cpu = nullptr,
	.wakeup_secondary_cpu_64 = nullptr,
	.inquire_remote_apic = nullptr,
	.name = "noop",
};

struct apic *apic = &apic_flat;

/* The order drivers are asked in. */
static struct apic *const apic_drivers[] = { &apic_x2apic_phys, &apic_x2apic_cluster, &apic_physflat, &apic_flat };

/* Every driver starts secondary CPUs through handler from now on (the firmware's wake-up mailbox). */
void __init acpi_wake_cpu_handler_update(int (*handler)(int apicid, unsigned long start_ip))
{
	for (struct apic *drv : apic_drivers)
		drv->wakeup_secondary_cpu_64 = handler;
}

int __init default_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	for (struct apic *drv : apic_drivers) {
		if (drv->acpi_madt_oem_check(oem_id, oem_table_id)) {
			if (apic != drv) {
				apic = drv;
				pr_info("Setting APIC routing to %s.\n", apic->name);
			}
			return 1;
		}
	}
	return 0;
}

void __init default_setup_apic_routing(void)
{
	enable_IR_x2apic();
	for (struct apic *drv : apic_drivers) {
		if (drv->probe && drv->probe()) {
			if (apic != drv) {
				apic = drv;
				pr_info("Switched APIC routing to %s.\n", apic->name);
			}
			break;
		}
	}
}
