/*
 * Shrinkers: caches that can give memory back register a count routine
 * (how much could go) and a scan routine (free up to nr_to_scan objects).
 */
#ifndef _VATOK_SHRINKER_H
#define _VATOK_SHRINKER_H

#include <vatok/list.h>
#include <vatok/types.h>

struct mem_cgroup;

struct shrink_control {
	gfp_t gfp_mask;
	int nid;
	unsigned long nr_to_scan;
	unsigned long nr_scanned;
	struct mem_cgroup *memcg;
};

#define SHRINK_STOP (~0UL)
#define SHRINK_EMPTY (~0UL - 1)

#define SHRINKER_REGISTERED 0x1
#define SHRINKER_NUMA_AWARE 0x4
#define SHRINKER_MEMCG_AWARE 0x8

struct shrinker {
	unsigned long (*count_objects)(struct shrinker *, struct shrink_control *sc);
	unsigned long (*scan_objects)(struct shrinker *, struct shrink_control *sc);
	long batch;
	int seeks;
	unsigned flags;
	struct list_head list;
	const char *name;
	void *private_data;
};

#define DEFAULT_SEEKS 2

/* Names the shrinker and readies it; registering later cannot fail. */
int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...) __printf(2, 3);
void register_shrinker_prepared(struct shrinker *shrinker);
void free_prealloced_shrinker(struct shrinker *shrinker);
void unregister_shrinker(struct shrinker *shrinker);
/* One pass over every registered shrinker asking for nr objects each; returns what was freed. */
unsigned long shrink_all_slab(gfp_t gfp, unsigned long nr);

#endif /* _VATOK_SHRINKER_H */
