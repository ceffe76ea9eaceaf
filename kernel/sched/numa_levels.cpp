/*
 * Discovery of the NUMA levels from the firmware's distance table: one
 * bit per possible distance value, read back in ascending order, and the
 * classification of the interconnect by its first farthest node pair.
 */
#include <vatok/errno.h>
#include <vatok/kernel.h>

#include "numa_levels.h"

int sched_numa_distances(int nr_nodes, const bool *has_cpus, numa_distance_fn dist, void *data, int *out)
{
	bool seen[NUMA_MAX_DISTANCE + 1] = {};
	int levels = 0;

	for (int i = 0; i < nr_nodes; i++) {
		if (!has_cpus[i])
			continue;
		for (int j = 0; j < nr_nodes; j++) {
			int d;

			if (!has_cpus[j])
				continue;
			d = dist(i, j, data);
			if (d < NUMA_LOCAL_DISTANCE || d > NUMA_MAX_DISTANCE)
				return -EINVAL;
			seen[d] = true;
		}
	}
	for (int d = 0; d <= NUMA_MAX_DISTANCE; d++) {
		if (seen[d])
			out[levels++] = d;
	}
	return levels;
}

enum numa_topology_type sched_numa_classify(int nr_nodes, const bool *has_cpus, numa_distance_fn dist, void *data,
					    int levels, int max_distance, bool *err)
{
	*err = false;
	if (levels <= 2)
		return NUMA_DIRECT;

	/* Only the first farthest pair decides: a node close to both makes it a mesh. */
	for (int a = 0; a < nr_nodes; a++) {
		if (!has_cpus[a])
			continue;
		for (int b = 0; b < nr_nodes; b++) {
			if (!has_cpus[b] || dist(a, b, data) < max_distance)
				continue;
			for (int c = 0; c < nr_nodes; c++) {
				if (has_cpus[c] && dist(a, c, data) < max_distance && dist(b, c, data) < max_distance)
					return NUMA_GLUELESS_MESH;
			}
			return NUMA_BACKPLANE;
		}
	}
	*err = true;
	return NUMA_DIRECT;
}
