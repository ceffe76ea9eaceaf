/*
 * Unit layout of the per-CPU allocator: how large a unit is, how the
 * possible CPUs are grouped by NUMA proximity and how many units share one
 * allocation of first-chunk memory, and the printed form of that layout.
 * Runs at boot on the boot CPU, from boot memory, before the slab
 * allocator.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/log2.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#include "percpu-internal.h"

/* Two CPUs of one node. */
#define LOCAL_DISTANCE 10

#ifndef VATOK_HOST
extern char __per_cpu_end[];

size_t pcpu_static_size(void)
{
	return (size_t)(__per_cpu_end - __per_cpu_start);
}
#endif

/*
 * The record with its groups, followed by one map entry per unit, as one
 * page-rounded piece of boot memory; every entry starts without a CPU.
 */
struct pcpu_alloc_info *__init pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = ALIGN(sizeof(struct pcpu_alloc_info) + (size_t)nr_groups * sizeof(struct pcpu_group_info),
				 __alignof__(unsigned int));
	size_t ai_size = base_size + (size_t)nr_units * sizeof(unsigned int);
	char *ptr = (char *)memblock_alloc(PFN_ALIGN(ai_size), PAGE_SIZE);
	struct pcpu_alloc_info *ai;

	if (!ptr)
		return nullptr;
	ai = (struct pcpu_alloc_info *)ptr;
	ai->groups[0].cpu_map = (unsigned int *)(ptr + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = NR_CPUS;
	ai->nr_groups = nr_groups;
	ai->__ai_size = PFN_ALIGN(ai_size);
	return ai;
}

void __init pcpu_free_alloc_info(struct pcpu_alloc_info *ai)
{
	memblock_free(ai, ai->__ai_size);
}

/* Working state of the layout builder; cleared on every call. */
static int pcpu_group_map[NR_CPUS];
static int pcpu_group_cnt[NR_CPUS];
static struct cpumask pcpu_layout_mask;

static bool pcpu_upa_fits(size_t alloc_size, int upa)
{
	return !(alloc_size % (size_t)upa) && !offset_in_page(alloc_size / (size_t)upa);
}

struct pcpu_alloc_info *__init pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size,
						     pcpu_fc_cpu_distance_fn_t *cpu_distance_fn)
{
	const size_t static_size = pcpu_static_size();
	size_t size_sum, min_unit_size, alloc_size;
	int nr_groups, nr_units = 0, upa, max_upa, best_upa, last_allocs, group, unit;
	unsigned int cpu, tcpu;
	struct pcpu_alloc_info *ai;
	unsigned int *cpu_map;

	memset(pcpu_group_map, 0, sizeof(pcpu_group_map));
	memset(pcpu_group_cnt, 0, sizeof(pcpu_group_cnt));
	cpumask_clear(&pcpu_layout_mask);

	/* The dynamic region absorbs the rounding to whole pages. */
	size_sum = PFN_ALIGN(static_size + reserved_size + max(dyn_size, (size_t)PERCPU_DYNAMIC_EARLY_SIZE));
	dyn_size = size_sum - static_size - reserved_size;

	/* As many units per allocation as the atom holds, each a whole number of pages. */
	min_unit_size = max(size_sum, (size_t)PCPU_MIN_UNIT_SIZE);
	alloc_size = roundup(min_unit_size, atom_size);
	upa = (int)(alloc_size / min_unit_size);
	while (!pcpu_upa_fits(alloc_size, upa))
		upa--;
	max_upa = upa;

	/* Groups of CPUs local to one another, each opened by its lowest CPU. */
	cpumask_copy(&pcpu_layout_mask, cpu_possible_mask);
	for (group = 0; !cpumask_empty(&pcpu_layout_mask); group++) {
		cpu = cpumask_first(&pcpu_layout_mask);
		pcpu_group_map[cpu] = group;
		pcpu_group_cnt[group]++;
		cpumask_clear_cpu(cpu, &pcpu_layout_mask);
		for_each_cpu(tcpu, &pcpu_layout_mask) {
			if (!cpu_distance_fn || (cpu_distance_fn(cpu, tcpu) == LOCAL_DISTANCE &&
						 cpu_distance_fn(tcpu, cpu) == LOCAL_DISTANCE)) {
				pcpu_group_map[tcpu] = group;
				pcpu_group_cnt[group]++;
				cpumask_clear_cpu(tcpu, &pcpu_layout_mask);
			}
		}
	}
	nr_groups = group;

	/*
	 * Fewest allocations whose units without a CPU stay within a third of
	 * the CPUs; one unit per allocation always qualifies.
	 */
	last_allocs = INT_MAX;
	best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;

		if (!pcpu_upa_fits(alloc_size, upa))
			continue;
		for (group = 0; group < nr_groups; group++) {
			int this_allocs = DIV_ROUND_UP(pcpu_group_cnt[group], upa);

			allocs += this_allocs;
			wasted += this_allocs * upa - pcpu_group_cnt[group];
		}
		if (wasted > (int)(num_possible_cpus() / 3))
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	BUG_ON(!best_upa);
	upa = best_upa;

	for (group = 0; group < nr_groups; group++)
		nr_units += roundup(pcpu_group_cnt[group], upa);

	ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return (struct pcpu_alloc_info *)ERR_PTR(-ENOMEM);
	cpu_map = ai->groups[0].cpu_map;
	for (group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += roundup(pcpu_group_cnt[group], upa);
	}

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / (size_t)upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	/* Groups back to back; the caller places them where their memory is. */
	for (group = 0, unit = 0; group < nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];

		gi->base_offset = (unsigned long)unit * ai->unit_size;
		for_each_possible_cpu(cpu) {
			if (pcpu_group_map[cpu] == group)
				gi->cpu_map[gi->nr_units++] = cpu;
		}
		gi->nr_units = roundup(gi->nr_units, upa);
		unit += gi->nr_units;
	}
	BUG_ON(unit != nr_units);
	return ai;
}

static int pcpu_decimal_width(int v)
{
	int width = 1;

	while (v /= 10)
		width++;
	return width;
}

void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai)
{
	int group_width = pcpu_decimal_width(ai->nr_groups);
	int cpu_width = pcpu_decimal_width((int)num_possible_cpus());
	char empty_str[] = "--------";
	int alloc = 0, alloc_end = 0;
	int upa, apl;

	empty_str[min(cpu_width, (int)sizeof(empty_str) - 1)] = '\0';
	upa = (int)(ai->alloc_size / ai->unit_size);
	apl = (int)rounddown_pow_of_two((unsigned long)max(60 / (upa * (cpu_width + 1) + group_width + 3), 1));

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size, ai->reserved_size,
	       ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size, ai->atom_size);

	for (int group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];
		int unit = 0, unit_end = 0;

		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", lvl);
			}
			pr_cont("[%0*d] ", group_width, group);
			for (unit_end += upa; unit < unit_end; unit++) {
				if (gi->cpu_map[unit] != NR_CPUS)
					pr_cont("%0*u ", cpu_width, gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty_str);
			}
		}
	}
	pr_cont("\n");
}
