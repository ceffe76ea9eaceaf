/*
 * The cluster x2APIC driver: device interrupts and IPIs use logical
 * destinations, a cluster number and a bitmap of up to 16 member CPUs,
 * so one interrupt-command write reaches every target CPU of a cluster.
 * Chosen when firmware handed over the APIC in x2APIC mode and physical
 * destinations are not required.
 *
 * Each cluster's CPU mask is shared by its members. A spare mask is kept
 * ready by the hot-plug preparation step, so that the CPU that starts a
 * new cluster needs no allocation in its start-up path.
 */
#include <asm/apic.h>
#include <asm/irqflags.h>
#include <asm/x2apic.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/smp.h>
#include <vatok/topology.h>

#include "x2apic.h"

struct cluster_mask {
	u32 clusterid;
	int node;
	struct cpumask mask;
};

/* Logical destination of each CPU: cluster << 16 | member bit. */
static u32 *x86_cpu_to_logical_apicid;
static DEFINE_PER_CPU(struct cluster_mask *, cluster_masks);
static struct cluster_mask *cluster_hotplug_mask;
static DEFINE_PER_CPU(cpumask_var_t, ipi_mask);
static const struct cpumask no_cpus = {};

static int x2apic_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return x2apic_enabled();
}

static void x2apic_send_IPI(int cpu, int vector)
{
	u32 dest = x86_cpu_to_logical_apicid[cpu];

	x2apic_wrmsr_fence();
	__x2apic_send_IPI_dest(dest, vector, APIC_DEST_LOGICAL);
}

static const struct cpumask *x2apic_cluster_of(unsigned int cpu)
{
	struct cluster_mask *cmsk = per_cpu(cluster_masks, cpu);

	return cmsk ? &cmsk->mask : nullptr;
}

static void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, int apic_dest)
{
	unsigned int this_cpu = smp_processor_id();
	struct cpumask *tmpmsk;
	unsigned long flags;

	x2apic_wrmsr_fence();
	flags = native_irq_save();

	tmpmsk = this_cpu_read(ipi_mask);
	cpumask_copy(tmpmsk, mask);
	if (apic_dest != APIC_DEST_ALLINC)
		cpumask_clear_cpu(this_cpu, tmpmsk);

	x2apic_cluster_walk(
		tmpmsk, x86_cpu_to_logical_apicid,
		[](unsigned int cpu) {
			const struct cpumask *c = x2apic_cluster_of(cpu);

			return c ? c : &no_cpus;
		},
		[vector](u32 dest) { __x2apic_send_IPI_dest(dest, vector, APIC_DEST_LOGICAL); });
	native_irq_restore(flags);
}

static void x2apic_send_IPI_mask(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLINC);
}

static void x2apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLBUT);
}

static u32 x2apic_calc_apicid(unsigned int cpu)
{
	return x86_cpu_to_logical_apicid[cpu];
}

/* On each CPU from its APIC set-up: record its logical ID and join (or found) its cluster. */
void init_x2apic_ldr(void)
{
	struct cluster_mask *cmsk = this_cpu_read(cluster_masks);
	u32 cluster, apicid = apic_read(APIC_LDR);
	unsigned int cpu;

	x86_cpu_to_logical_apicid[smp_processor_id()] = apicid;
	if (cmsk)
		goto update;

	cluster = X2APIC_LDR_CLUSTER(apicid);
	for_each_online_cpu(cpu) {
		cmsk = per_cpu(cluster_masks, cpu);
		if (cmsk && cmsk->clusterid == cluster)
			goto update;
	}
	cmsk = cluster_hotplug_mask;
	cmsk->clusterid = cluster;
	cluster_hotplug_mask = nullptr;
update:
	this_cpu_write(cluster_masks, cmsk);
	cpumask_set_cpu(smp_processor_id(), &cmsk->mask);
}

/* Before a CPU starts: a spare cluster mask on its node, and its scratch IPI mask. */
static int alloc_clustermask(unsigned int cpu, int node)
{
	if (per_cpu(cluster_masks, cpu))
		return 0;
	/* A spare left from before is reused when it sits on the right node. */
	if (cluster_hotplug_mask) {
		if (cluster_hotplug_mask->node == node)
			return 0;
		kfree(cluster_hotplug_mask);
	}
	cluster_hotplug_mask = (struct cluster_mask *)kzalloc_node(sizeof(*cluster_hotplug_mask), GFP_KERNEL, node);
	if (!cluster_hotplug_mask)
		return -ENOMEM;
	cluster_hotplug_mask->node = node;
	return 0;
}

static int x2apic_prepare_cpu(unsigned int cpu)
{
	if (alloc_clustermask(cpu, cpu_to_node((int)cpu)) < 0)
		return -ENOMEM;
	if (!per_cpu(ipi_mask, cpu) && !zalloc_cpumask_var(&per_cpu(ipi_mask, cpu), GFP_KERNEL))
		return -ENOMEM;
	return 0;
}

static int x2apic_dead_cpu(unsigned int dead_cpu)
{
	struct cluster_mask *cmsk = per_cpu(cluster_masks, dead_cpu);

	if (cmsk)
		cpumask_clear_cpu(dead_cpu, &cmsk->mask);
	free_cpumask_var(per_cpu(ipi_mask, dead_cpu));
	per_cpu(ipi_mask, dead_cpu) = nullptr;
	return 0;
}

static int x2apic_cluster_probe(void)
{
	unsigned int slots;

	if (!x2apic_mode)
		return 0;
	slots = nr_cpu_ids > 16 ? nr_cpu_ids : 16;
	x86_cpu_to_logical_apicid = (u32 *)kcalloc(slots, sizeof(u32), GFP_KERNEL);
	if (!x86_cpu_to_logical_apicid)
		return 0;
	if (cpuhp_setup_state(CPUHP_X2APIC_PREPARE, "x86/x2apic:prepare", x2apic_prepare_cpu, x2apic_dead_cpu) < 0) {
		pr_err("Failed to register X2APIC_PREPARE\n");
		kfree(x86_cpu_to_logical_apicid);
		x86_cpu_to_logical_apicid = nullptr;
		return 0;
	}
	init_x2apic_ldr();
	return 1;
}

struct apic apic_x2apic_cluster =
	X2APIC_DRIVER(x2apic_send_IPI, x2apic_send_IPI_mask, x2apic_send_IPI_mask_allbutself, true, x2apic_calc_apicid,
		      x2apic_cluster_probe, x2apic_acpi_madt_oem_check, init_x2apic_ldr, "cluster x2apic");
