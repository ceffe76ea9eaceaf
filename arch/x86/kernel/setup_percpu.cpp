/*
 * Per-CPU offsets and units. Until the per-CPU areas are allocated, the
 * boot processor's unit is the link-time per-CPU section itself: GS points
 * at it from the first instruction, and its offset is 0. It keeps that
 * unit for good; every other possible processor gets a unit of its own
 * from the boot memory allocator, a copy of the section as it stands when
 * the units are made (before any per-CPU initialisation of the others),
 * so that its dynamic part is laid out as the boot processor's.
 */
#include <asm/page_types.h>
#include <asm/sections.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/memblock.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/string.h>

extern char __per_cpu_end[];

unsigned long __per_cpu_offset[NR_CPUS];
DEFINE_PER_CPU(unsigned long, this_cpu_off);
DEFINE_PER_CPU(int, cpu_number);

/*
 * After the possible processors are known and before anything initialises
 * per-CPU data of another processor. Boot processor only.
 */
void __init setup_per_cpu_areas(void)
{
	size_t unit_size = (size_t)(__per_cpu_end - __per_cpu_start);
	unsigned int nr = num_possible_cpus(), cpu;
	char *units;

	if (nr <= 1)
		return;
	units = (char *)memblock_alloc((phys_addr_t)unit_size * (nr - 1), PAGE_SIZE);
	if (!units)
		panic("Failed to allocate %zu bytes for the per-CPU areas\n", unit_size * (nr - 1));

	for_each_possible_cpu(cpu) {
		if (cpu == 0)
			continue;
		memcpy(units, __per_cpu_load, unit_size);
		__per_cpu_offset[cpu] = (unsigned long)units - (unsigned long)__per_cpu_start;
		per_cpu(this_cpu_off, cpu) = __per_cpu_offset[cpu];
		per_cpu(cpu_number, cpu) = (int)cpu;
		units += unit_size;
	}
	pr_info("percpu: %u units of %zu bytes\n", nr, unit_size);
}
