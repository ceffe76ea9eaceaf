/*
 * The CPU entry area: one fixed-size slot per processor in a dedicated
 * 512 GiB region that every page table maps, at a slot index chosen at
 * boot (randomised when the boot loader asks for address-space
 * randomisation). Here: the slot layout and the choice of indices.
 */
#include <asm/cea.h>
#include <vatok/cpumask.h>
#include <vatok/percpu.h>
#include <vatok/random.h>

DEFINE_PER_CPU(unsigned int, _cea_offset);

static_assert(CEA_SLOT_SIZE == 59 * 4096, "one slot is 59 pages");
static_assert(CEA_NR_SLOTS == 2274876, "slots in the region");

unsigned long get_cpu_entry_area(unsigned int cpu)
{
	return CPU_ENTRY_AREA_PER_CPU + (unsigned long)per_cpu(_cea_offset, cpu) * CEA_SLOT_SIZE;
}

/* Every possible processor gets its own slot: in order, or drawn without repeats. */
void init_cea_offsets(bool randomize)
{
	unsigned int i, j;

	if (!randomize) {
		for_each_possible_cpu(i)
			per_cpu(_cea_offset, i) = i;
		return;
	}

	for_each_possible_cpu(i) {
		unsigned int cea;
		bool taken;

		do {
			cea = get_random_u32_below(CEA_NR_SLOTS);
			taken = false;
			for_each_possible_cpu(j) {
				if (j >= i)
					break;
				if (per_cpu(_cea_offset, j) == cea) {
					taken = true;
					break;
				}
			}
		} while (taken);
		per_cpu(_cea_offset, i) = cea;
	}
}
