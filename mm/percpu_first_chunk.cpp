/*
 * The first per-CPU chunk. Every unit holds a copy of the kernel's static
 * per-CPU section, a reserved region for the static data of loaded
 * modules and a dynamic region for the first allocations. Its memory is
 * either embedded in the direct map (one boot-memory allocation per group
 * of nearby CPUs) or taken page by page and mapped into vmalloc space.
 * Setting it up fixes the unit geometry for good. Boot CPU only, from boot
 * memory, before the slab allocator.
 */
#define pr_fmt(fmt) "percpu: " fmt

#include <asm/pgtable.h>
#include <asm/sections.h>
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/panic.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/trace/events/percpu.h>
#include <vatok/vmalloc.h>

#include "percpu-internal.h"

/* First-chunk memory stays above the ISA DMA range. */
#define PCPU_FC_GOAL 0x1000000UL

const char *const pcpu_fc_names[PCPU_FC_NR] = {
	[PCPU_FC_AUTO] = "auto",
	[PCPU_FC_EMBED] = "embed",
	[PCPU_FC_PAGE] = "page",
};

enum pcpu_fc pcpu_chosen_fc __initdata = PCPU_FC_AUTO;

static int __init percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "embed"))
		pcpu_chosen_fc = PCPU_FC_EMBED;
	else if (!strcmp(str, "page"))
		pcpu_chosen_fc = PCPU_FC_PAGE;
	else
		pr_warn("unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);

static void *__init pcpu_memblock_alloc_or_panic(size_t size, const char *func)
{
	void *ptr = memblock_alloc(size, SMP_CACHE_BYTES);

	if (!ptr)
		panic("%s: Failed to allocate %zu bytes\n", func, size);
	return ptr;
}

/* Boot memory for a CPU's units, on its node where that node has memory. */
static void *__init pcpu_fc_alloc(unsigned int cpu, size_t size, size_t align,
				  pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	int node = NUMA_NO_NODE;
	void *ptr;

	if (cpu_to_nd_fn)
		node = cpu_to_nd_fn((int)cpu);
	if (node == NUMA_NO_NODE || node < 0 || node >= MAX_NUMNODES || !NODE_DATA(node)) {
		ptr = memblock_alloc_from(size, align, PCPU_FC_GOAL);
		pr_info("cpu %d has no node %d or node-local memory\n", cpu, node);
		pr_debug("per cpu data for cpu%d %zu bytes at 0x%llx\n", cpu, size,
			 ptr ? (unsigned long long)__pa(ptr) : 0ULL);
	} else {
		ptr = memblock_alloc_try_nid(size, align, PCPU_FC_GOAL, MEMBLOCK_ALLOC_ACCESSIBLE, node);
		pr_debug("per cpu data for cpu%d %zu bytes on node%d at 0x%llx\n", cpu, size, node,
			 ptr ? (unsigned long long)__pa(ptr) : 0ULL);
	}
	return ptr;
}

/*
 * The chunk record for [tmp_addr, tmp_addr + map_size): whole pages, with
 * what lies before and after the region in them hidden as allocated.
 */
static struct pcpu_chunk *__init pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	unsigned long aligned_addr = tmp_addr & PAGE_MASK;
	int start_offset = (int)(tmp_addr - aligned_addr);
	int region_size = (int)ALIGN((size_t)(start_offset + map_size), PAGE_SIZE);
	struct pcpu_chunk *chunk;
	int region_bits, offset_bits;

	chunk = (struct pcpu_chunk *)pcpu_memblock_alloc_or_panic(pcpu_chunk_struct_size, __func__);
	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = (void *)aligned_addr;
	chunk->start_offset = start_offset;
	chunk->end_offset = region_size - start_offset - map_size;
	chunk->nr_pages = region_size >> PAGE_SHIFT;
	region_bits = pcpu_chunk_map_bits(chunk);

	chunk->alloc_map = (unsigned long *)pcpu_memblock_alloc_or_panic(
		BITS_TO_LONGS(region_bits) * sizeof(unsigned long), __func__);
	chunk->bound_map = (unsigned long *)pcpu_memblock_alloc_or_panic(
		BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), __func__);
	chunk->md_blocks = (struct pcpu_block_md *)pcpu_memblock_alloc_or_panic(
		(size_t)pcpu_chunk_nr_blocks(chunk) * sizeof(struct pcpu_block_md), __func__);
	pcpu_init_md_blocks(chunk);

	chunk->immutable = true;
	bitmap_fill(chunk->populated, (unsigned int)chunk->nr_pages);
	chunk->nr_populated = chunk->nr_pages;
	chunk->nr_empty_pop_pages = chunk->nr_pages;
	chunk->free_bytes = map_size;

	if (chunk->start_offset) {
		offset_bits = chunk->start_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, 0, (unsigned int)offset_bits);
		__set_bit(0, chunk->bound_map);
		__set_bit((unsigned long)offset_bits, chunk->bound_map);
		chunk->chunk_md.first_free = offset_bits;
		pcpu_block_update_hint_alloc(chunk, 0, offset_bits);
	}
	if (chunk->end_offset) {
		offset_bits = chunk->end_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, (unsigned int)(region_bits - offset_bits), (unsigned int)offset_bits);
		__set_bit((unsigned long)((start_offset + map_size) / PCPU_MIN_ALLOC_SIZE), chunk->bound_map);
		__set_bit((unsigned long)region_bits, chunk->bound_map);
		pcpu_block_update_hint_alloc(chunk, region_bits - offset_bits, offset_bits);
	}
	return chunk;
}

/* A layout this code cannot run on: report it whole and stop. */
#define PCPU_SETUP_BUG_ON(cond)                                                                          \
	do {                                                                                             \
		if (unlikely(cond)) {                                                                    \
			pr_emerg("failed to initialize, %s\n", #cond);                                    \
			pr_emerg("cpu_possible_mask=%*pb\n", (int)nr_cpu_ids, cpu_possible_mask->bits); \
			pcpu_dump_alloc_info(KERN_EMERG, ai);                                             \
			BUG();                                                                           \
		}                                                                                        \
	} while (0)

void __init pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	size_t static_size, dyn_size;
	unsigned long *group_offsets, *unit_off;
	size_t *group_sizes;
	unsigned int *unit_map;
	unsigned int cpu;
	int group, unit, i;

	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(offset_in_page(__per_cpu_start));
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page(base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	PCPU_SETUP_BUG_ON(!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE));

	group_offsets = (unsigned long *)pcpu_memblock_alloc_or_panic(
		(size_t)ai->nr_groups * sizeof(group_offsets[0]), __func__);
	group_sizes = (size_t *)pcpu_memblock_alloc_or_panic((size_t)ai->nr_groups * sizeof(group_sizes[0]),
							    __func__);
	unit_map = (unsigned int *)pcpu_memblock_alloc_or_panic(nr_cpu_ids * sizeof(unit_map[0]), __func__);
	unit_off = (unsigned long *)pcpu_memblock_alloc_or_panic(nr_cpu_ids * sizeof(unit_off[0]), __func__);

	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		unit_map[cpu] = UINT_MAX;
	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	for (group = 0, unit = 0; group < ai->nr_groups; group++, unit += i) {
		const struct pcpu_group_info *gi = &ai->groups[group];

		group_offsets[group] = gi->base_offset;
		group_sizes[group] = (size_t)gi->nr_units * ai->unit_size;
		for (i = 0; i < gi->nr_units; i++) {
			cpu = gi->cpu_map[i];
			if (cpu == NR_CPUS)
				continue;
			PCPU_SETUP_BUG_ON(cpu >= nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(cpu));
			PCPU_SETUP_BUG_ON(unit_map[cpu] != UINT_MAX);

			unit_map[cpu] = (unsigned int)(unit + i);
			unit_off[cpu] = gi->base_offset + (unsigned long)i * ai->unit_size;
			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
	}
	pcpu_nr_units = unit;

	for_each_possible_cpu(cpu)
		PCPU_SETUP_BUG_ON(unit_map[cpu] == UINT_MAX);

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = unit_map;
	pcpu_unit_offsets = unit_off;
	pcpu_unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = ai->atom_size;
	pcpu_chunk_struct_size =
		sizeof(struct pcpu_chunk) + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	/* Slot lists: by largest free run, then sidelined, free and to-depopulate. */
	pcpu_sidelined_slot = __pcpu_size_to_slot(pcpu_unit_size) + 1;
	pcpu_free_slot = pcpu_sidelined_slot + 1;
	pcpu_to_depopulate_slot = pcpu_free_slot + 1;
	pcpu_nr_slots = pcpu_to_depopulate_slot + 1;
	pcpu_chunk_lists = (struct list_head *)pcpu_memblock_alloc_or_panic(
		(size_t)pcpu_nr_slots * sizeof(pcpu_chunk_lists[0]), __func__);
	for (i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_chunk_lists[i]);

	/* The regions start on the map granule; the dynamic one gives up what that costs. */
	static_size = ALIGN(ai->static_size, PCPU_MIN_ALLOC_SIZE);
	dyn_size = ai->dyn_size - (static_size - ai->static_size);

	unsigned long tmp_addr = (unsigned long)base_addr + static_size;
	if (ai->reserved_size)
		pcpu_reserved_chunk = pcpu_alloc_first_chunk(tmp_addr, (int)ai->reserved_size);
	tmp_addr = (unsigned long)base_addr + static_size + ai->reserved_size;
	pcpu_first_chunk = pcpu_alloc_first_chunk(tmp_addr, (int)dyn_size);

	pcpu_nr_empty_pop_pages = pcpu_first_chunk->nr_empty_pop_pages;
	pcpu_chunk_relocate(pcpu_first_chunk, -1);
	pcpu_nr_populated += PFN_DOWN(size_sum);
	trace_percpu_create_chunk(base_addr);
	pcpu_base_addr = base_addr;
}

int __init pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
				  pcpu_fc_cpu_distance_fn_t *cpu_distance_fn, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	char *base = (char *)ULONG_MAX;
	char **areas = nullptr;
	struct pcpu_alloc_info *ai;
	size_t size_sum, areas_size = 0;
	unsigned long max_distance;
	int group, i, highest_group = 0, rc = 0;

	ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size, cpu_distance_fn);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);
	size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;

	areas_size = PFN_ALIGN((size_t)ai->nr_groups * sizeof(void *));
	areas = (char **)memblock_alloc(areas_size, SMP_CACHE_BYTES);
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	/* One allocation per group, on the node of its first CPU. */
	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		unsigned int cpu = NR_CPUS;
		char *ptr;

		for (i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == NR_CPUS);

		ptr = (char *)pcpu_fc_alloc(cpu, (size_t)gi->nr_units * ai->unit_size, atom_size, cpu_to_nd_fn);
		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;
		base = min(ptr, base);
		if (ptr > areas[highest_group])
			highest_group = group;
	}

	/* Run-time chunks repeat this spread in vmalloc space. */
	max_distance = (unsigned long)(areas[highest_group] - base);
	max_distance += ai->unit_size * (size_t)ai->groups[highest_group].nr_units;
	if (max_distance > (VMALLOC_HIGH - VMALLOC_LOW) / 4 * 3) {
		pr_warn("max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance,
			VMALLOC_HIGH - VMALLOC_LOW);
		rc = -EINVAL;
		goto out_free_areas;
	}

	/* Units without a CPU go back whole; the others keep what the first chunk uses. */
	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		char *ptr = areas[group];

		for (i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == NR_CPUS) {
				memblock_free(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_load, ai->static_size);
			memblock_free(ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	for (group = 0; group < ai->nr_groups; group++)
		ai->groups[group].base_offset = (unsigned long)(areas[group] - base);

	pr_info("Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", (size_t)PFN_DOWN(size_sum), ai->static_size,
		ai->reserved_size, ai->dyn_size, ai->unit_size);
	pcpu_setup_first_chunk(ai, base);
	goto out_free;

out_free_areas:
	for (group = 0; group < ai->nr_groups; group++) {
		if (areas[group])
			memblock_free(areas[group], (size_t)ai->groups[group].nr_units * ai->unit_size);
	}
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		memblock_free(areas, areas_size);
	return rc;
}

int __init pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	static struct vm_struct vm;
	struct pcpu_alloc_info *ai;
	char psize_str[16];
	int unit_pages, unit, i, j, upa, rc = 0;
	unsigned int nr_cpus = num_possible_cpus();
	size_t pages_size;
	struct page **pages;

	snprintf(psize_str, sizeof(psize_str), "%luK", PAGE_SIZE >> 10);

	/* One group, one unit per allocation: every unit is its own run of pages. */
	ai = pcpu_build_alloc_info(reserved_size, 0, PAGE_SIZE, nullptr);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);
	upa = (int)(ai->alloc_size / ai->unit_size);
	if (WARN_ON(ai->nr_groups != 1 || ai->groups[0].nr_units != (int)roundup(nr_cpus, (unsigned int)upa))) {
		pcpu_free_alloc_info(ai);
		return -EINVAL;
	}

	unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	pages_size = PFN_ALIGN((size_t)unit_pages * nr_cpus * sizeof(pages[0]));
	pages = (struct page **)memblock_alloc(pages_size, SMP_CACHE_BYTES);
	if (!pages)
		panic("%s: Failed to allocate %zu bytes\n", __func__, pages_size);

	j = 0;
	for (unit = 0; unit < (int)nr_cpus; unit++) {
		unsigned int cpu = ai->groups[0].cpu_map[unit];

		for (i = 0; i < unit_pages; i++) {
			void *ptr = pcpu_fc_alloc(cpu, PAGE_SIZE, PAGE_SIZE, cpu_to_nd_fn);

			if (!ptr) {
				pr_warn("failed to allocate %s page for cpu%u\n", psize_str, cpu);
				goto enomem;
			}
			pages[j++] = virt_to_page(ptr);
		}
	}

	vm.flags = AREA_VMALLOC | AREA_NO_GUARD;
	vm.size = (unsigned long)nr_cpus * ai->unit_size;
	vm_area_register_early(&vm, PAGE_SIZE);

	for (unit = 0; unit < (int)nr_cpus; unit++) {
		unsigned long unit_addr = (unsigned long)vm.addr + (unsigned long)unit * ai->unit_size;

		for (i = 0; i < unit_pages; i++)
			pcpu_populate_pte(unit_addr + ((unsigned long)i << PAGE_SHIFT));
		rc = vmap_pages_range_noflush(unit_addr, unit_addr + ai->unit_size, PAGE_KERNEL,
					      &pages[unit * unit_pages], PAGE_SHIFT);
		if (rc < 0)
			panic("failed to map percpu area, err=%d\n", rc);
		memcpy((void *)unit_addr, __per_cpu_load, ai->static_size);
	}

	pr_info("%d %s pages/cpu s%zu r%zu d%zu\n", unit_pages, psize_str, ai->static_size, ai->reserved_size,
		ai->dyn_size);
	pcpu_setup_first_chunk(ai, vm.addr);
	goto out_free_ar;

enomem:
	while (--j >= 0)
		memblock_free(page_address(pages[j]), PAGE_SIZE);
	rc = -ENOMEM;
out_free_ar:
	memblock_free(pages, pages_size);
	pcpu_free_alloc_info(ai);
	return rc;
}
