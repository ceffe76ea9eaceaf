/*
 * Out-of-line CPU-mask routines: separately allocated masks, wrap-around
 * iteration, spreading users over processors near a node, and rotating
 * picks from a mask.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
#include <vatok/panic.h>
#include <vatok/slab.h>
#include <vatok/topology.h>

/* The last processor the distribute routines returned on this processor. */
static DEFINE_PER_CPU(unsigned int, distribute_cpu_mask_prev);

bool alloc_cpumask_var_node(cpumask_var_t *mask, gfp_t flags, int node)
{
	*mask = (struct cpumask *)kmalloc_node(cpumask_size(), flags, node);
	return *mask != nullptr;
}

bool zalloc_cpumask_var_node(cpumask_var_t *mask, gfp_t flags, int node)
{
	return alloc_cpumask_var_node(mask, flags | __GFP_ZERO, node);
}

bool alloc_cpumask_var(cpumask_var_t *mask, gfp_t flags)
{
	return alloc_cpumask_var_node(mask, flags, NUMA_NO_NODE);
}

bool zalloc_cpumask_var(cpumask_var_t *mask, gfp_t flags)
{
	return alloc_cpumask_var_node(mask, flags | __GFP_ZERO, NUMA_NO_NODE);
}

void free_cpumask_var(cpumask_var_t mask)
{
	kfree(mask);
}

/* Boot time, before the general allocator: a mask that cannot be had stops the system. */
void __init alloc_bootmem_cpumask_var(cpumask_var_t *mask)
{
	*mask = (struct cpumask *)memblock_alloc(cpumask_size(), SMP_CACHE_BYTES);
	if (!*mask)
		panic("%s: Failed to allocate %u bytes\n", __func__, (unsigned int)cpumask_size());
}

void __init free_bootmem_cpumask_var(cpumask_var_t mask)
{
	memblock_free(mask, cpumask_size());
}

/*
 * The next processor after n, wrapping past the end once; nr_cpu_ids once
 * the walk that began at start has come round to start again.
 */
unsigned int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap)
{
	unsigned int next;

	for (;;) {
		next = cpumask_next(n, mask);
		if (wrap && n < start && next >= (unsigned int)start)
			return nr_cpumask_bits;
		if (next < nr_cpumask_bits)
			return next;
		wrap = true;
		n = -1;
	}
}

/*
 * The i-th online processor, counting node's own processors first. Used to
 * place the i-th queue or interrupt of a device near the device's node.
 */
unsigned int cpumask_local_spread(unsigned int i, int node)
{
	unsigned int cpu;

	i %= num_online_cpus();

	if (node == NUMA_NO_NODE) {
		cpu = cpumask_nth(i, cpu_online_mask);
		if (cpu < nr_cpu_ids)
			return cpu;
	} else {
		const struct cpumask *nmask = cpumask_of_node(node);

		cpu = cpumask_nth_and(i, cpu_online_mask, nmask);
		if (cpu < nr_cpu_ids)
			return cpu;
		i -= cpumask_weight_and(cpu_online_mask, nmask);
		cpu = cpumask_nth_andnot(i, cpu_online_mask, nmask);
		if (cpu < nr_cpu_ids)
			return cpu;
	}
	BUG();
}

/*
 * Rotating picks: the first processor after this processor's previous
 * pick, wrapping; the pick is remembered only when one was found.
 */
unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p)
{
	unsigned int next, prev;

	prev = __this_cpu_read(distribute_cpu_mask_prev);
	next = find_next_and_bit(cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits,
				 prev + 1);
	if (next >= nr_cpumask_bits) {
		unsigned int lim = min(prev + 1, nr_cpumask_bits);

		next = find_first_and_bit(cpumask_bits(src1p), cpumask_bits(src2p), lim);
		if (next >= lim)
			return nr_cpumask_bits;
	}
	__this_cpu_write(distribute_cpu_mask_prev, next);
	return next;
}

unsigned int cpumask_any_distribute(const struct cpumask *srcp)
{
	unsigned int next, prev;

	prev = __this_cpu_read(distribute_cpu_mask_prev);
	next = find_next_bit(cpumask_bits(srcp), nr_cpumask_bits, prev + 1);
	if (next >= nr_cpumask_bits) {
		unsigned int lim = min(prev + 1, nr_cpumask_bits);

		next = find_first_bit(cpumask_bits(srcp), lim);
		if (next >= lim)
			return nr_cpumask_bits;
	}
	__this_cpu_write(distribute_cpu_mask_prev, next);
	return next;
}
