/*
 * Processor topology: package, die and core IDs and the thread and core
 * counts, from the extended topology leaves (0x1f, else 0xb) or from the
 * legacy CPUID 1 and 4 fields.
 */
#include <asm/processor.h>
#include <vatok/log2.h>
#include <vatok/printk.h>

int smp_num_siblings = 1;
unsigned int __max_die_per_package __read_mostly = 1;

#define LEAFB_SUBTYPE(ecx) (((ecx) >> 8) & 0xff)
#define BITS_SHIFT_NEXT_LEVEL(eax) ((eax) & 0x1f)
#define LEVEL_MAX_SIBLINGS(ebx) ((ebx) & 0xffff)

#define SMT_TYPE 1
#define CORE_TYPE 2
#define DIE_TYPE 5

/* The APIC driver's package ID: the APIC ID without its low index_msb bits. */
static unsigned int phys_pkg_id(unsigned int initial_apicid, int index_msb)
{
	return initial_apicid >> index_msb;
}

static bool check_extended_topology_leaf(int leaf)
{
	u32 eax, ebx, ecx, edx;

	cpuid_count(leaf, 0, &eax, &ebx, &ecx, &edx);
	return ebx && LEAFB_SUBTYPE(ecx) == SMT_TYPE;
}

static int detect_extended_topology_leaf(struct cpuinfo_x86 *c)
{
	if (c->cpuid_level >= 0x1f && check_extended_topology_leaf(0x1f))
		return 0x1f;
	if (c->cpuid_level >= 0xb && check_extended_topology_leaf(0xb))
		return 0xb;
	return -1;
}

int detect_extended_topology_early(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;
	int leaf = detect_extended_topology_leaf(c);

	if (leaf < 0)
		return -1;

	set_cpu_cap(c, X86_FEATURE_XTOPOLOGY);
	cpuid_count(leaf, 0, &eax, &ebx, &ecx, &edx);
	c->initial_apicid = (u16)edx;
	if ((int)LEVEL_MAX_SIBLINGS(ebx) > smp_num_siblings)
		smp_num_siblings = LEVEL_MAX_SIBLINGS(ebx);
	return 0;
}

int detect_extended_topology(struct cpuinfo_x86 *c)
{
	unsigned int ht_mask_width, core_plus_mask_width, die_plus_mask_width;
	unsigned int core_select_mask, core_level_siblings;
	unsigned int die_select_mask, die_level_siblings;
	unsigned int pkg_mask_width;
	bool die_level_present = false;
	u32 eax, ebx, ecx, edx;
	int leaf, sub_index;

	leaf = detect_extended_topology_leaf(c);
	if (leaf < 0)
		return -1;

	cpuid_count(leaf, 0, &eax, &ebx, &ecx, &edx);
	c->initial_apicid = (u16)edx;
	core_level_siblings = LEVEL_MAX_SIBLINGS(ebx);
	if ((int)LEVEL_MAX_SIBLINGS(ebx) > smp_num_siblings)
		smp_num_siblings = LEVEL_MAX_SIBLINGS(ebx);
	core_plus_mask_width = ht_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);
	die_level_siblings = LEVEL_MAX_SIBLINGS(ebx);
	pkg_mask_width = die_plus_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);

	sub_index = 1;
	while (true) {
		cpuid_count(leaf, sub_index, &eax, &ebx, &ecx, &edx);

		if (LEAFB_SUBTYPE(ecx) == CORE_TYPE) {
			core_level_siblings = LEVEL_MAX_SIBLINGS(ebx);
			core_plus_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);
			die_level_siblings = core_level_siblings;
			die_plus_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);
		}
		if (LEAFB_SUBTYPE(ecx) == DIE_TYPE) {
			die_level_present = true;
			die_level_siblings = LEVEL_MAX_SIBLINGS(ebx);
			die_plus_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);
		}
		if (LEAFB_SUBTYPE(ecx) == 0)
			break;
		pkg_mask_width = BITS_SHIFT_NEXT_LEVEL(eax);
		sub_index++;
	}

	core_select_mask = (~(~0u << pkg_mask_width)) >> ht_mask_width;
	die_select_mask = (~(~0u << die_plus_mask_width)) >> core_plus_mask_width;

	c->cpu_core_id = phys_pkg_id(c->initial_apicid, ht_mask_width) & core_select_mask;
	if (die_level_present)
		c->cpu_die_id = phys_pkg_id(c->initial_apicid, core_plus_mask_width) & die_select_mask;
	c->phys_proc_id = phys_pkg_id(c->initial_apicid, pkg_mask_width);
	c->apicid = phys_pkg_id(c->initial_apicid, 0);
	/* A leaf reporting zero siblings at a level must not stop the boot with a division fault. */
	if (smp_num_siblings > 0)
		c->x86_max_cores = core_level_siblings / smp_num_siblings;
	if (core_level_siblings)
		__max_die_per_package = die_level_siblings / core_level_siblings;
	return 0;
}

int detect_ht_early(struct cpuinfo_x86 *c)
{
	static bool printed;
	u32 eax, ebx, ecx, edx;

	if (!cpu_has(c, X86_FEATURE_HT))
		return -1;
	if (cpu_has(c, X86_FEATURE_CMP_LEGACY))
		return -1;
	if (cpu_has(c, X86_FEATURE_XTOPOLOGY))
		return -1;

	cpuid(1, &eax, &ebx, &ecx, &edx);
	smp_num_siblings = (ebx & 0xff0000) >> 16;
	if (smp_num_siblings == 1 && !printed) {
		printed = true;
		pr_info("CPU0: Hyper-Threading is disabled\n");
	}
	return 0;
}

void detect_ht(struct cpuinfo_x86 *c)
{
	int index_msb, core_bits;

	if (detect_ht_early(c) < 0)
		return;

	index_msb = (int)(unsigned int)order_base_2((unsigned int)smp_num_siblings);
	c->phys_proc_id = phys_pkg_id(c->initial_apicid, index_msb);

	smp_num_siblings = smp_num_siblings / (c->x86_max_cores ? c->x86_max_cores : 1);
	index_msb = (int)(unsigned int)order_base_2((unsigned int)smp_num_siblings);
	core_bits = (int)(unsigned int)order_base_2(c->x86_max_cores);
	c->cpu_core_id = phys_pkg_id(c->initial_apicid, index_msb) & ((1 << core_bits) - 1);
}

void detect_num_cpu_cores(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;

	c->x86_max_cores = 1;
	if (c->cpuid_level < 4)
		return;

	cpuid_count(4, 0, &eax, &ebx, &ecx, &edx);
	if (eax & 0x1f)
		c->x86_max_cores = (eax >> 26) + 1;
}
