/*
 * Spreading processors over groups: all possible processors are split into
 * the requested number of groups, evenly over NUMA nodes and keeping
 * hyper-thread siblings in one group. Managed interrupts of multi-queue
 * devices take their affinity masks from here, one group per queue.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/sort.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/topology.h>

namespace {

struct node_groups {
	unsigned int id;
	union {
		unsigned int ngroups;
		unsigned int ncpus;
	};
};

/* Move up to cpus_per_grp processors of nmsk into irqmsk, siblings together. */
void grp_spread_init_one(struct cpumask *irqmsk, struct cpumask *nmsk, unsigned int cpus_per_grp)
{
	unsigned int cpu, sibl;

	for ( ; cpus_per_grp > 0; ) {
		cpu = cpumask_first(nmsk);
		if (cpu >= nr_cpu_ids)
			return;
		cpumask_clear_cpu(cpu, nmsk);
		cpumask_set_cpu(cpu, irqmsk);
		cpus_per_grp--;

		const struct cpumask *siblmsk = topology_sibling_cpumask(cpu);
		for (sibl = cpumask_first(siblmsk); cpus_per_grp > 0 && sibl < nr_cpu_ids;
		     sibl = cpumask_next(sibl, siblmsk)) {
			if (!cpumask_test_and_clear_cpu(sibl, nmsk))
				continue;
			cpumask_set_cpu(sibl, irqmsk);
			cpus_per_grp--;
		}
	}
}

cpumask_var_t *alloc_node_to_cpumask(void)
{
	cpumask_var_t *masks = (cpumask_var_t *)kcalloc(nr_node_ids, sizeof(cpumask_var_t), GFP_KERNEL);
	unsigned int node;

	if (!masks)
		return nullptr;
	for (node = 0; node < nr_node_ids; node++) {
		if (!zalloc_cpumask_var(&masks[node], GFP_KERNEL))
			goto out_unwind;
	}
	return masks;

out_unwind:
	while (node--)
		free_cpumask_var(masks[node]);
	kfree(masks);
	return nullptr;
}

void free_node_to_cpumask(cpumask_var_t *masks)
{
	for (unsigned int node = 0; node < nr_node_ids; node++)
		free_cpumask_var(masks[node]);
	kfree(masks);
}

void build_node_to_cpumask(cpumask_var_t *masks)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		cpumask_set_cpu(cpu, masks[cpu_to_node(cpu)]);
}

/* Nodes whose processors intersect mask, marked in nodemsk; their count. */
unsigned int get_nodes_in_cpumask(cpumask_var_t *node_to_cpumask, const struct cpumask *mask,
				  unsigned long *nodemsk)
{
	unsigned int n, nodes = 0;

	for (n = 0; n < nr_node_ids; n++) {
		if (cpumask_intersects(mask, node_to_cpumask[n])) {
			__set_bit(n, nodemsk);
			nodes++;
		}
	}
	return nodes;
}

/* Ascending by processor count; nodes with none (UINT_MAX) sort first. */
static int ncpus_cmp_func(const void *l, const void *r)
{
	const struct node_groups *ln = static_cast<const struct node_groups *>(l);
	const struct node_groups *rn = static_cast<const struct node_groups *>(r);

	return (int)(ln->ncpus - rn->ncpus);
}

void sort_node_groups(node_groups *node_groups, unsigned int n)
{
	sort(node_groups, n, sizeof(*node_groups), ncpus_cmp_func, nullptr);
}

/*
 * Give each node with processors in cpu_mask a share of numgrps in
 * proportion to its processor count, at least one group each, never more
 * groups than processors.
 */
void alloc_nodes_groups(unsigned int numgrps, cpumask_var_t *node_to_cpumask,
			const struct cpumask *cpu_mask, const unsigned long *nodemsk,
			struct cpumask *nmsk, struct node_groups *node_groups)
{
	unsigned int n, remaining_ncpus = 0;

	for (n = 0; n < nr_node_ids; n++) {
		node_groups[n].id = n;
		node_groups[n].ncpus = UINT_MAX;
	}

	for_each_set_bit(n, nodemsk, nr_node_ids) {
		unsigned int ncpus;

		cpumask_and(nmsk, cpu_mask, node_to_cpumask[n]);
		ncpus = cpumask_weight(nmsk);
		if (!ncpus)
			continue;
		remaining_ncpus += ncpus;
		node_groups[n].ncpus = ncpus;
	}

	numgrps = min(remaining_ncpus, numgrps);

	sort_node_groups(node_groups, nr_node_ids);

	for (n = 0; n < nr_node_ids; n++) {
		unsigned int ncpus, ngroups;

		if (node_groups[n].ncpus == UINT_MAX)
			continue;

		WARN_ON_ONCE(numgrps == 0);

		ncpus = node_groups[n].ncpus;
		ngroups = max(1U, numgrps * ncpus / remaining_ncpus);
		WARN_ON_ONCE(ngroups > ncpus);

		node_groups[n].ngroups = ngroups;
		numgrps -= ngroups;
		remaining_ncpus -= ncpus;
	}
}

int __group_cpus_evenly(unsigned int startgrp, unsigned int numgrps, cpumask_var_t *node_to_cpumask,
			const struct cpumask *cpu_mask, struct cpumask *nmsk, struct cpumask *masks)
{
	unsigned int i, n, nodes, cpus_per_grp, extra_grps, done = 0;
	unsigned int last_grp = numgrps;
	unsigned int curgrp = startgrp;
	DECLARE_BITMAP(nodemsk, MAX_NUMNODES) = {};
	struct node_groups *node_groups;

	if (cpumask_empty(cpu_mask))
		return 0;

	nodes = get_nodes_in_cpumask(node_to_cpumask, cpu_mask, nodemsk);

	/* Fewer groups than nodes: each group takes whole nodes. */
	if (numgrps <= nodes) {
		for_each_set_bit(n, nodemsk, nr_node_ids) {
			cpumask_and(nmsk, cpu_mask, node_to_cpumask[n]);
			cpumask_or(&masks[curgrp], &masks[curgrp], nmsk);
			if (++curgrp == last_grp)
				curgrp = 0;
		}
		return (int)numgrps;
	}

	node_groups = (struct node_groups *)kcalloc(nr_node_ids, sizeof(struct node_groups),
						    GFP_KERNEL);
	if (!node_groups)
		return -ENOMEM;

	alloc_nodes_groups(numgrps, node_to_cpumask, cpu_mask, nodemsk, nmsk, node_groups);
	for (i = 0; i < nr_node_ids; i++) {
		unsigned int ncpus;
		struct node_groups *nv = &node_groups[i];

		if (nv->ngroups == UINT_MAX)
			continue;

		cpumask_and(nmsk, cpu_mask, node_to_cpumask[nv->id]);
		ncpus = cpumask_weight(nmsk);
		if (!ncpus)
			continue;

		WARN_ON_ONCE(nv->ngroups > ncpus);

		extra_grps = ncpus - nv->ngroups * (ncpus / nv->ngroups);

		for (unsigned int v = 0; v < nv->ngroups; v++, curgrp++) {
			cpus_per_grp = ncpus / nv->ngroups;
			if (extra_grps) {
				cpus_per_grp++;
				--extra_grps;
			}
			if (curgrp >= last_grp)
				curgrp = 0;
			grp_spread_init_one(&masks[curgrp], nmsk, cpus_per_grp);
		}
		done += nv->ngroups;
	}
	kfree(node_groups);
	return (int)done;
}

} // namespace

/*
 * Split all possible processors into numgrps groups: present processors
 * first, then the possible-but-absent ones continuing after the last group
 * the first stage used. May sleep. Returns an array of numgrps masks the
 * caller frees with kfree(), or null when memory runs out.
 */
struct cpumask *group_cpus_evenly(unsigned int numgrps)
{
	unsigned int curgrp = 0, nr_present = 0, nr_others = 0;
	cpumask_var_t *node_to_cpumask;
	cpumask_var_t nmsk, npresmsk;
	int ret = -ENOMEM;
	struct cpumask *masks = nullptr;

	if (!zalloc_cpumask_var(&nmsk, GFP_KERNEL))
		return nullptr;
	if (!zalloc_cpumask_var(&npresmsk, GFP_KERNEL))
		goto fail_nmsk;
	node_to_cpumask = alloc_node_to_cpumask();
	if (!node_to_cpumask)
		goto fail_npresmsk;
	masks = (struct cpumask *)kcalloc(numgrps, sizeof(*masks), GFP_KERNEL);
	if (!masks)
		goto fail_node_to_cpumask;

	build_node_to_cpumask(node_to_cpumask);

	/*
	 * The present mask is read without the hot-plug lock: a processor
	 * that appears meanwhile is only placed by the second stage instead.
	 */
	cpumask_copy(npresmsk, (const struct cpumask *)&__cpu_present_mask);

	ret = __group_cpus_evenly(curgrp, numgrps, node_to_cpumask, npresmsk, nmsk, masks);
	if (ret < 0)
		goto fail_build_affinity;
	nr_present = (unsigned int)ret;

	/* Possible but not present: continue after the groups used so far. */
	if (nr_present >= numgrps)
		curgrp = 0;
	else
		curgrp = nr_present;
	cpumask_andnot(npresmsk, cpu_possible_mask, npresmsk);
	ret = __group_cpus_evenly(curgrp, numgrps, node_to_cpumask, npresmsk, nmsk, masks);
	if (ret >= 0)
		nr_others = (unsigned int)ret;

fail_build_affinity:
	if (ret >= 0)
		WARN_ON(nr_present + nr_others < numgrps);

fail_node_to_cpumask:
	free_node_to_cpumask(node_to_cpumask);

fail_npresmsk:
	free_cpumask_var(npresmsk);

fail_nmsk:
	free_cpumask_var(nmsk);
	if (ret < 0) {
		kfree(masks);
		return nullptr;
	}
	return masks;
}
