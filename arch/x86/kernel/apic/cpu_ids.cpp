/*
 * The registry between firmware APIC IDs and logical CPU numbers: each
 * processor the firmware lists is given a number that stays its own
 * across unplug and replug, and is marked possible and present. CPU 0 is
 * always the boot processor.
 */
#include <vatok/bitops.h>
#include <asm/apic.h>
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/printk.h>

physid_mask_t phys_cpu_present_map;
unsigned int num_processors;
unsigned int disabled_cpus;
unsigned int max_physical_apicid;
int nr_logical_cpuids = 1;
unsigned int disabled_cpu_apicid = 0xffff;

int cpuid_to_apicid[NR_CPUS] = { [0 ... NR_CPUS - 1] = -1 };

/* Until the per-CPU areas exist the IDs live in these arrays. */
static u16 early_cpu_to_apicid[NR_CPUS] = { [0 ... NR_CPUS - 1] = 0xffff };
static u16 early_bios_cpu_apicid[NR_CPUS] = { [0 ... NR_CPUS - 1] = 0xffff };
u16 *x86_cpu_to_apicid_early_ptr = early_cpu_to_apicid;
u16 *x86_bios_cpu_apicid_early_ptr = early_bios_cpu_apicid;
DEFINE_PER_CPU(u16, x86_cpu_to_apicid) = 0xffff;
DEFINE_PER_CPU(u16, x86_bios_cpu_apicid) = 0xffff;

void x86_cpu_apicid_set(unsigned int cpu, u16 apicid, u16 bios_apicid)
{
	if (x86_cpu_to_apicid_early_ptr) {
		x86_cpu_to_apicid_early_ptr[cpu] = apicid;
		x86_bios_cpu_apicid_early_ptr[cpu] = bios_apicid;
	} else {
		per_cpu(x86_cpu_to_apicid, cpu) = apicid;
		per_cpu(x86_bios_cpu_apicid, cpu) = bios_apicid;
	}
}

/* The ACPI processor ID of each CPU, as the MADT gave it (U32_MAX: none). */
static u32 early_cpu_to_acpiid[NR_CPUS] = { [0 ... NR_CPUS - 1] = U32_MAX };
u32 *x86_cpu_to_acpiid_early_ptr = early_cpu_to_acpiid;
DEFINE_PER_CPU(u32, x86_cpu_to_acpiid) = U32_MAX;

void x86_cpu_acpiid_set(unsigned int cpu, u32 acpiid)
{
	if (x86_cpu_to_acpiid_early_ptr)
		x86_cpu_to_acpiid_early_ptr[cpu] = acpiid;
	else
		per_cpu(x86_cpu_to_acpiid, cpu) = acpiid;
}

u32 x86_cpu_acpiid(unsigned int cpu)
{
	if (x86_cpu_to_acpiid_early_ptr)
		return x86_cpu_to_acpiid_early_ptr[cpu];
	return per_cpu(x86_cpu_to_acpiid, cpu);
}

u16 x86_cpu_apicid(unsigned int cpu)
{
	if (x86_cpu_to_apicid_early_ptr)
		return x86_cpu_to_apicid_early_ptr[cpu];
	return per_cpu(x86_cpu_to_apicid, cpu);
}

static int allocate_logical_cpuid(int apicid)
{
	int i;

	for (i = 0; i < nr_logical_cpuids; i++) {
		if (cpuid_to_apicid[i] == apicid)
			return i;
	}
	if (nr_logical_cpuids >= (int)nr_cpu_ids) {
		WARN_ONCE(1, "APIC: NR_CPUS/possible_cpus limit of %u reached. Processor %d/0x%x and the rest are ignored.\n",
			  nr_cpu_ids, nr_logical_cpuids, apicid);
		return -EINVAL;
	}
	cpuid_to_apicid[nr_logical_cpuids] = apicid;
	return nr_logical_cpuids++;
}

int generic_processor_info(int apicid, int version)
{
	unsigned int max = nr_cpu_ids;
	bool boot_cpu_detected = test_bit(boot_cpu_physical_apicid, phys_cpu_present_map.mask);
	int cpu;

	if (disabled_cpu_apicid != 0xffff && disabled_cpu_apicid != boot_cpu_physical_apicid &&
	    disabled_cpu_apicid == (unsigned int)apicid) {
		pr_warn("APIC: Disabling requested cpu. Processor %d/0x%x ignored.\n", num_processors + disabled_cpus,
			apicid);
		disabled_cpus++;
		return -ENODEV;
	}
	/* Keep the last slot for the boot processor if it was not listed yet. */
	if (!boot_cpu_detected && num_processors >= max - 1 && (u32)apicid != boot_cpu_physical_apicid) {
		pr_warn("APIC: NR_CPUS/possible_cpus limit of %i almost reached. Keeping one slot for boot cpu.  Processor %d/0x%x ignored.\n",
			max, max + disabled_cpus - 1, apicid);
		disabled_cpus++;
		return -ENODEV;
	}
	if (num_processors >= max) {
		pr_warn("APIC: NR_CPUS/possible_cpus limit of %i reached. Processor %d/0x%x ignored.\n", max,
			max + disabled_cpus, apicid);
		disabled_cpus++;
		return -EINVAL;
	}

	if ((u32)apicid == boot_cpu_physical_apicid) {
		cpu = 0;
		cpuid_to_apicid[0] = apicid;
	} else {
		cpu = allocate_logical_cpuid(apicid);
		if (cpu < 0) {
			disabled_cpus++;
			return -EINVAL;
		}
	}

	if (version == 0) {
		pr_warn("BIOS bug: APIC version is 0 for CPU %d/0x%x, fixing up to 0x10\n", cpu, apicid);
		version = 0x10;
	}
	if (version != boot_cpu_apic_version)
		pr_warn("BIOS bug: APIC version mismatch, boot CPU: %x, CPU %d: version %x\n", boot_cpu_apic_version,
			cpu, version);

	if ((unsigned int)apicid > max_physical_apicid)
		max_physical_apicid = (unsigned int)apicid;
	x86_cpu_apicid_set((unsigned int)cpu, (u16)apicid, (u16)apicid);
	cpumask_set_cpu((unsigned int)cpu, &__cpu_possible_mask);
	set_bit(apicid, phys_cpu_present_map.mask);
	cpumask_set_cpu((unsigned int)cpu, &__cpu_present_mask);
	num_processors++;
	return cpu;
}

bool apic_id_is_primary_thread(unsigned int apicid)
{
	extern int smp_num_siblings;
	u32 mask;

	if (smp_num_siblings == 1)
		return true;
	mask = (1U << (fls(smp_num_siblings) - 1)) - 1;
	return !(apicid & mask);
}

bool arch_match_cpu_phys_id(int cpu, u64 phys_id)
{
	return (u64)cpuid_to_apicid[cpu] == phys_id;
}

static int __init apic_set_disabled_cpu_apicid(char *arg)
{
	unsigned int id;

	if (!arg || kstrtouint(arg, 0, &id))
		return -EINVAL;
	disabled_cpu_apicid = id;
	return 0;
}
early_param("disable_cpu_apicid", apic_set_disabled_cpu_apicid);
