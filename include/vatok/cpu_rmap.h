/*
 * CPU reverse maps: for a set of objects each bound to some processors
 * (the interrupt glue binds one object to one interrupt), which object is
 * nearest to each processor by topology distance. Updates come one at a
 * time from the interrupt core's affinity notification; readers look up
 * without locking and tolerate a momentarily stale answer. The map's
 * lifetime is its reference count, one reference per registered notifier.
 */
#ifndef _VATOK_CPU_RMAP_H
#define _VATOK_CPU_RMAP_H

#include <vatok/cpumask.h>
#include <vatok/gfp.h>
#include <vatok/kref.h>
#include <vatok/types.h>

/* Distances: 0 affine, 1 hyper-thread sibling, 2 same package, 3 same node. */
#define CPU_RMAP_DIST_INF 0xffff

struct cpu_rmap {
	struct kref refcount;
	u16 size;
	u16 used;
	void **obj; /* after near[] in the same allocation */
	struct {
		u16 index;
		u16 dist;
	} near[];
};

struct irq_affinity_notify;

[[nodiscard]] struct cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags);
void cpu_rmap_get(struct cpu_rmap *rmap);
int cpu_rmap_put(struct cpu_rmap *rmap);
int cpu_rmap_add(struct cpu_rmap *rmap, void *obj);
[[nodiscard]] int cpu_rmap_update(struct cpu_rmap *rmap, u16 index, const struct cpumask *affinity);

static inline u16 cpu_rmap_lookup_index(struct cpu_rmap *rmap, unsigned int cpu)
{
	return READ_ONCE(rmap->near[cpu].index);
}

/* Interrupt glue. */
[[nodiscard]] int irq_cpu_rmap_add(struct cpu_rmap *rmap, int irq);
void free_irq_cpu_rmap(struct cpu_rmap *rmap);
void irq_cpu_rmap_notify(struct irq_affinity_notify *notify, const cpumask_t *mask);
void irq_cpu_rmap_release(struct kref *ref);

#endif /* _VATOK_CPU_RMAP_H */
