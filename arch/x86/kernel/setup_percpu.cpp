/*
 * Per-CPU offsets and units. Until the per-CPU areas are set up, the boot
 * processor's unit is the link-time per-CPU section itself: GS points at
 * it from the first instruction, and its offset is 0. The first chunk of
 * the per-CPU allocator then gives every possible processor, the boot
 * processor included, a unit of its own holding a copy of the section as
 * it stands (before any per-CPU initialisation of the others); the boot
 * processor moves GS to its unit when it prepares itself for SMP.
 */
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/sections.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/topology.h>

/* Distances between NUMA nodes: the same node, and any other. */
#define LOCAL_DISTANCE 10
#define REMOTE_DISTANCE 20

unsigned long __per_cpu_offset[NR_CPUS];
DEFINE_PER_CPU(unsigned long, this_cpu_off);
DEFINE_PER_CPU(int, cpu_number);

pte_t *populate_extra_pte(unsigned long vaddr);

static int __init pcpu_cpu_distance(unsigned int from, unsigned int to)
{
	return cpu_to_node((int)from) == cpu_to_node((int)to) ? LOCAL_DISTANCE : REMOTE_DISTANCE;
}

static int __init pcpu_cpu_to_node(int cpu)
{
	return cpu_to_node(cpu);
}

void __init pcpu_populate_pte(unsigned long addr)
{
	populate_extra_pte(addr);
}

/*
 * After the possible processors are known and before anything initialises
 * per-CPU data of another processor. Boot processor only.
 */
void __init setup_per_cpu_areas(void)
{
	unsigned int cpu;
	int rc = -EINVAL;

	/* Embedded in the direct map unless the command line asked for pages. */
	if (pcpu_chosen_fc != PCPU_FC_PAGE) {
		rc = pcpu_embed_first_chunk(PERCPU_MODULE_RESERVE, PERCPU_DYNAMIC_RESERVE, 2UL << 20,
					    pcpu_cpu_distance, pcpu_cpu_to_node);
		if (rc < 0)
			pr_warn("setup_percpu: %s allocator failed (%d), falling back to page size\n",
				pcpu_fc_names[pcpu_chosen_fc], rc);
	}
	if (rc < 0)
		rc = pcpu_page_first_chunk(PERCPU_MODULE_RESERVE, pcpu_cpu_to_node);
	if (rc < 0)
		panic("cannot initialize percpu area (err=%d)", rc);

	for_each_possible_cpu(cpu) {
		__per_cpu_offset[cpu] = (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start +
					pcpu_unit_offsets[cpu];
		per_cpu(this_cpu_off, cpu) = __per_cpu_offset[cpu];
		per_cpu(cpu_number, cpu) = (int)cpu;
	}
}
