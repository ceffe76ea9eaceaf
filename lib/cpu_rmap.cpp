/*
 * CPU reverse maps and their interrupt glue.
 *
 * The map has no lock of its own: updates arrive one interrupt at a time
 * from the interrupt core's affinity-notification work item, and readers
 * accept a briefly stale nearest object.
 */
#include <vatok/bug.h>
#include <vatok/cpu_rmap.h>
#include <vatok/errno.h>
#include <vatok/interrupt.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/topology.h>

/* Links one interrupt to one object slot of a map. */
struct irq_glue {
	struct irq_affinity_notify notify;
	struct cpu_rmap *rmap;
	u16 index;
};

struct cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags)
{
	struct cpu_rmap *rmap;
	unsigned int cpu;
	size_t obj_offset;

	/* Indexes are 16 bits; an empty map has no object to name. */
	if (size == 0 || size > 0xffff)
		return nullptr;

	/* The object array follows near[], kept pointer-aligned. */
	obj_offset = ALIGN(sizeof(*rmap) + nr_cpu_ids * sizeof(rmap->near[0]), sizeof(void *));
	rmap = (struct cpu_rmap *)kzalloc(obj_offset + size * sizeof(rmap->obj[0]), flags);
	if (!rmap)
		return nullptr;

	kref_init(&rmap->refcount);
	rmap->obj = (void **)((char *)rmap + obj_offset);

	/* Until told better, spread the processors over the objects. */
	for_each_possible_cpu(cpu) {
		rmap->near[cpu].index = cpu % size;
		rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
	}
	rmap->size = size;
	return rmap;
}

static void cpu_rmap_release(struct kref *ref)
{
	kfree(container_of(ref, struct cpu_rmap, refcount));
}

void cpu_rmap_get(struct cpu_rmap *rmap)
{
	kref_get(&rmap->refcount);
}

int cpu_rmap_put(struct cpu_rmap *rmap)
{
	return kref_put(&rmap->refcount, cpu_rmap_release);
}

int cpu_rmap_add(struct cpu_rmap *rmap, void *obj)
{
	u16 index;

	/* Writing past the object array would corrupt the next allocation. */
	BUG_ON(rmap->used >= rmap->size);
	index = rmap->used++;
	rmap->obj[index] = obj;
	return index;
}

/* Take cpu's nearest object from the first processor of mask that is at most dist away from one. */
static bool cpu_rmap_copy_neigh(struct cpu_rmap *rmap, unsigned int cpu, const struct cpumask *mask, u16 dist)
{
	unsigned int neigh;

	for_each_cpu(neigh, mask) {
		if (rmap->near[cpu].dist > dist && rmap->near[neigh].dist <= dist) {
			WRITE_ONCE(rmap->near[cpu].index, rmap->near[neigh].index);
			rmap->near[cpu].dist = dist;
			return true;
		}
	}
	return false;
}

int cpu_rmap_update(struct cpu_rmap *rmap, u16 index, const struct cpumask *affinity)
{
	cpumask_var_t update_mask;
	unsigned int cpu;

	if (unlikely(!zalloc_cpumask_var(&update_mask, GFP_KERNEL)))
		return -ENOMEM;

	/* Processors whose nearest object this was must look again. */
	for_each_online_cpu(cpu) {
		if (rmap->near[cpu].index == index) {
			rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
			cpumask_set_cpu(cpu, update_mask);
		}
	}

	/* The object's own processors; their nodes may now be nearer to it. */
	for_each_cpu(cpu, affinity) {
		WRITE_ONCE(rmap->near[cpu].index, index);
		rmap->near[cpu].dist = 0;
		cpumask_or(update_mask, update_mask, cpumask_of_node(cpu_to_node(cpu)));
	}

	for_each_cpu(cpu, update_mask) {
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_sibling_cpumask(cpu), 1))
			continue;
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_core_cpumask(cpu), 2))
			continue;
		if (cpu_rmap_copy_neigh(rmap, cpu, cpumask_of_node(cpu_to_node(cpu)), 3))
			continue;
		/* Nothing known nearby: keep what there is. */
	}

	free_cpumask_var(update_mask);
	return 0;
}

void irq_cpu_rmap_notify(struct irq_affinity_notify *notify, const cpumask_t *mask)
{
	struct irq_glue *glue = container_of(notify, struct irq_glue, notify);
	int rc;

	rc = cpu_rmap_update(glue->rmap, glue->index, mask);
	if (rc)
		pr_warn("irq_cpu_rmap_notify: update failed: %d\n", rc);
}

void irq_cpu_rmap_release(struct kref *ref)
{
	struct irq_glue *glue = container_of(ref, struct irq_glue, notify.kref);

	glue->rmap->obj[glue->index] = nullptr;
	cpu_rmap_put(glue->rmap);
	kfree(glue);
}

int irq_cpu_rmap_add(struct cpu_rmap *rmap, int irq)
{
	struct irq_glue *glue = (struct irq_glue *)kzalloc(sizeof(*glue), GFP_KERNEL);
	int rc;

	if (!glue)
		return -ENOMEM;
	glue->notify.irq = irq;
	glue->notify.notify = irq_cpu_rmap_notify;
	glue->notify.release = irq_cpu_rmap_release;
	glue->rmap = rmap;
	cpu_rmap_get(rmap);
	glue->index = cpu_rmap_add(rmap, glue);

	rc = irq_set_affinity_notifier(irq, &glue->notify);
	if (rc) {
		/* The slot stays used, but empty. */
		rmap->obj[glue->index] = nullptr;
		cpu_rmap_put(glue->rmap);
		kfree(glue);
	}
	return rc;
}

void free_irq_cpu_rmap(struct cpu_rmap *rmap)
{
	if (!rmap)
		return;

	for (u16 index = 0; index < rmap->used; index++) {
		struct irq_glue *glue = (struct irq_glue *)rmap->obj[index];

		if (glue)
			irq_set_affinity_notifier(glue->notify.irq, nullptr);
	}
	cpu_rmap_put(rmap);
}
