/*
 * Processor topology: NUMA node of a processor, processors of a node, and
 * the sibling and package masks. The answers belong to the architecture's
 * topology and NUMA set-up.
 */
#ifndef _VATOK_TOPOLOGY_H
#define _VATOK_TOPOLOGY_H

#include <vatok/cpumask.h>

#define MAX_NUMNODES 1024

extern unsigned int nr_node_ids;

int cpu_to_node(int cpu);
const struct cpumask *cpumask_of_node(int node);
/* Hyper-thread siblings of cpu, cpu included. */
const struct cpumask *topology_sibling_cpumask(unsigned int cpu);
/* Processors of cpu's package. */
const struct cpumask *topology_core_cpumask(unsigned int cpu);

#endif /* _VATOK_TOPOLOGY_H */
