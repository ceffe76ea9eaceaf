/*
 * NUMA levels of the scheduling domains: the distinct node distances in
 * ascending order (one domain level each) and the shape of the
 * interconnect. Pure functions of a distance table.
 */
#ifndef _KERNEL_SCHED_NUMA_LEVELS_H
#define _KERNEL_SCHED_NUMA_LEVELS_H

enum numa_topology_type { NUMA_DIRECT = 0, NUMA_GLUELESS_MESH, NUMA_BACKPLANE };

#define NUMA_LOCAL_DISTANCE 10
#define NUMA_MAX_DISTANCE 255

/* The node distance table: distance(from, to) for nodes 0..nr_nodes-1. */
typedef int (*numa_distance_fn)(int from, int to, void *data);

/*
 * Fills `out` (room for 256 entries) with the distinct distances between
 * the listed nodes (nodes with CPUs, all others skipped) in ascending
 * order: their count, or -EINVAL when a distance lies outside 10..255.
 */
int sched_numa_distances(int nr_nodes, const bool *has_cpus, numa_distance_fn dist, void *data, int *out);

/* The interconnect's shape; err is set when no farthest pair exists. */
enum numa_topology_type sched_numa_classify(int nr_nodes, const bool *has_cpus, numa_distance_fn dist, void *data,
					    int levels, int max_distance, bool *err);

#endif /* _KERNEL_SCHED_NUMA_LEVELS_H */
