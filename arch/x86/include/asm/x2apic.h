/*
 * The x2APIC programming model as plain functions of their inputs: where
 * a register lives among the MSRs, which register accesses the hardware
 * does not take, the interrupt-command words every driver sends, the
 * rules that choose between the APIC drivers, and the walk that sends one
 * logical IPI per cluster. The drivers and their tests share them.
 */
#ifndef _ASM_X86_X2APIC_H
#define _ASM_X86_X2APIC_H

#include <asm/apicdef.h>
#include <asm/irq_vectors.h>
#include <vatok/cpumask.h>
#include <vatok/types.h>

/* The 64-bit interrupt command register of x2APIC mode. */
#define X2APIC_ICR_MSR (APIC_BASE_MSR + (APIC_ICR >> 4))
/* An FADT (revision 3 and later) flag: the platform supports only physical destinations. */
#define ACPI_FADT_APIC_PHYSICAL (1U << 19)
/* The x2APIC logical ID: cluster in the high half, one member bit of 16 in the low half. */
#define X2APIC_LDR_CLUSTER(ldr) ((ldr) >> 16)

/* Register offset r of the memory-mapped model is MSR 0x800 + r/16. */
constexpr u32 x2apic_msr(u32 reg)
{
	return APIC_BASE_MSR + (reg >> 4);
}

/* x2APIC has no destination format register: reading it answers "flat" without an access. */
constexpr bool x2apic_read_is_synthetic(u32 reg)
{
	return reg == APIC_DFR;
}

/* ID, version, logical destination and format are read-only (or absent) in x2APIC mode. */
constexpr bool x2apic_write_is_dropped(u32 reg)
{
	return reg == APIC_ID || reg == APIC_LVR || reg == APIC_LDR || reg == APIC_DFR;
}

/* The low command word of an IPI: NMI goes with NMI delivery and no vector, any other vector fixed. */
constexpr u32 apic_icr_low(int vector, u32 shorthand, u32 dest_mode)
{
	u32 icr = shorthand | dest_mode;

	if (vector == NMI_VECTOR)
		icr |= APIC_DM_NMI;
	else
		icr |= APIC_DM_FIXED | (u32)(vector & 0xff);
	return icr;
}

/* One write of the x2APIC command register: destination in the high half. */
constexpr u64 x2apic_icr(u32 low, u32 dest)
{
	return (u64)dest << 32 | low;
}

/* Whether an APIC ID is usable under the ID limit (0: no limit). */
constexpr bool x2apic_id_within(u32 apicid, u32 max_apicid)
{
	return !max_apicid || apicid <= max_apicid;
}

/* Firmware demands physical destinations. */
constexpr bool fadt_apic_physical(u8 fadt_revision, u32 fadt_flags)
{
	return fadt_revision >= 3 && (fadt_flags & ACPI_FADT_APIC_PHYSICAL);
}

/*
 * The facts the driver choice looks at; the rules below are what each
 * driver's MADT check and probe answer.
 */
struct apic_choice_facts {
	bool x2apic_fw_enabled;	/* the CPU has x2APIC and firmware switched it on */
	bool x2apic_mode;	/* the CPUs run in x2APIC mode */
	bool x2apic_phys;	/* physical x2APIC forced (option, or switch-over without remapping) */
	bool fadt_physical;	/* the FADT demands physical destinations */
	bool madt_ibm_summit;	/* MADT OEM "IBM" / table "EXA" */
	unsigned int possible_cpus;
};

enum apic_choice {
	APIC_CHOICE_X2APIC_PHYS,
	APIC_CHOICE_X2APIC_CLUSTER,
	APIC_CHOICE_PHYSFLAT,
	APIC_CHOICE_FLAT,
};

constexpr bool x2apic_phys_madt_fits(const apic_choice_facts &f)
{
	return f.x2apic_fw_enabled && (f.x2apic_phys || f.fadt_physical);
}

constexpr bool x2apic_phys_probe_fits(const apic_choice_facts &f, bool active)
{
	return f.x2apic_mode && (f.x2apic_phys || f.fadt_physical || active);
}

constexpr bool x2apic_cluster_madt_fits(const apic_choice_facts &f)
{
	return f.x2apic_fw_enabled;
}

/* The cluster probe also needs its tables allocated; this is the rest of its rule. */
constexpr bool x2apic_cluster_probe_fits(const apic_choice_facts &f)
{
	return f.x2apic_mode;
}

constexpr bool physflat_madt_fits(const apic_choice_facts &f)
{
	return f.fadt_physical || f.madt_ibm_summit;
}

constexpr bool physflat_probe_fits(const apic_choice_facts &f, bool active)
{
	return active || f.possible_cpus > 8;
}

/* The driver list in order, first fit wins: at the MADT step, and at the probe step given the active driver. */
constexpr enum apic_choice apic_choose_at_madt(const apic_choice_facts &f)
{
	if (x2apic_phys_madt_fits(f))
		return APIC_CHOICE_X2APIC_PHYS;
	if (x2apic_cluster_madt_fits(f))
		return APIC_CHOICE_X2APIC_CLUSTER;
	if (physflat_madt_fits(f))
		return APIC_CHOICE_PHYSFLAT;
	return APIC_CHOICE_FLAT;
}

constexpr enum apic_choice apic_choose_at_probe(const apic_choice_facts &f, enum apic_choice active)
{
	if (x2apic_phys_probe_fits(f, active == APIC_CHOICE_X2APIC_PHYS))
		return APIC_CHOICE_X2APIC_PHYS;
	if (x2apic_cluster_probe_fits(f))
		return APIC_CHOICE_X2APIC_CLUSTER;
	if (physflat_probe_fits(f, active == APIC_CHOICE_PHYSFLAT))
		return APIC_CHOICE_PHYSFLAT;
	return APIC_CHOICE_FLAT;
}

/*
 * Cluster-mode sending: for each CPU left in tmpmsk, in increasing order,
 * one logical IPI to the OR of the logical IDs of its cluster's CPUs that
 * are in tmpmsk, then the whole cluster leaves tmpmsk. Each ICR write
 * reaches up to 16 CPUs.
 */
template <class ClusterOf, class Send>
inline void x2apic_cluster_walk(struct cpumask *tmpmsk, const u32 *logical_ids, ClusterOf cluster_of, Send send)
{
	unsigned int cpu, clustercpu;

	for_each_cpu(cpu, tmpmsk) {
		const struct cpumask *cmsk = cluster_of(cpu);
		u32 dest = 0;

		for_each_cpu_and(clustercpu, tmpmsk, cmsk)
			dest |= logical_ids[clustercpu];
		if (!dest)
			continue;
		send(dest);
		cpumask_andnot(tmpmsk, tmpmsk, cmsk);
	}
}

#endif /* _ASM_X86_X2APIC_H */
