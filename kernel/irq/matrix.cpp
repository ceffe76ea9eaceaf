/*
 * The vector matrix: per-CPU bookkeeping of a processor's interrupt
 * vectors. For each CPU it records which vectors are allocated and which
 * are reserved for managed interrupts; one map shared by every CPU records
 * the system vectors. It chooses the CPU and the vector of a new device
 * interrupt and keeps the counts that tell whether a CPU may go offline.
 *
 * The matrix has no lock: its one user, the x86 vector domain, calls every
 * operation with its vector lock held. Operations that act on "this CPU"
 * must run on that CPU.
 */
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/irq.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/slab.h>

#include "matrix.h"


struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start, unsigned int alloc_end)
{
	struct irq_matrix *m;

	if (matrix_bits > IRQ_MATRIX_BITS || alloc_start > alloc_end || alloc_end > matrix_bits)
		return nullptr;

	m = (struct irq_matrix *)kzalloc(sizeof(*m), GFP_KERNEL);
	if (!m)
		return nullptr;

	m->matrix_bits = matrix_bits;
	m->alloc_start = alloc_start;
	m->alloc_end = alloc_end;
	m->alloc_size = alloc_end - alloc_start;
	m->maps = alloc_percpu(struct cpumap);
	if (!m->maps) {
		kfree(m);
		return nullptr;
	}
	return m;
}

/* The CPU comes online for the matrix; runs on that CPU. */
void irq_matrix_online(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	BUG_ON(cm->online);

	if (!cm->initialized) {
		cm->available = m->alloc_size;
		cm->available -= cm->managed + m->systembits_inalloc;
		cm->initialized = true;
	}
	m->global_available += cm->available;
	cm->online = true;
	m->online_maps++;
}

/* The CPU goes offline; its maps and counts stay for the next online. */
void irq_matrix_offline(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	m->global_available -= cm->available;
	cm->online = false;
	m->online_maps--;
}

/* Lowest free vector of one CPU in the allocatable range; alloc_end or more when none. */
static unsigned int matrix_alloc_area(struct irq_matrix *m, struct cpumap *cm, bool managed)
{
	unsigned int area, start = m->alloc_start, end = m->alloc_end;

	bitmap_or(m->scratch_map, cm->managed_map, m->system_map, end);
	bitmap_or(m->scratch_map, m->scratch_map, cm->alloc_map, end);
	area = (unsigned int)find_next_zero_bit(m->scratch_map, end, start);
	if (area >= end)
		return area;
	if (managed)
		__set_bit(area, cm->managed_map);
	else
		__set_bit(area, cm->alloc_map);
	return area;
}

/* The online CPU of msk with the most available vectors; the lowest wins a tie. */
static unsigned int matrix_find_best_cpu(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, best_cpu = UINT_MAX, maxavl = 0;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

		if (!cm->online || cm->available <= maxavl)
			continue;
		best_cpu = cpu;
		maxavl = cm->available;
	}
	return best_cpu;
}

/* The online CPU of msk with the fewest managed allocations; the highest wins a tie. */
static unsigned int matrix_find_best_cpu_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, best_cpu = UINT_MAX, allocated = UINT_MAX;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

		if (!cm->online || cm->managed_allocated > allocated)
			continue;
		best_cpu = cpu;
		allocated = cm->managed_allocated;
	}
	return best_cpu;
}

/*
 * Make bit a system vector on every CPU. Only during start-up, before the
 * secondary CPUs come online; with the boot CPU online only as a
 * replacement of a vector it has allocated.
 */
void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	BUG_ON(bit > m->matrix_bits);
	BUG_ON(m->online_maps > 1 || (m->online_maps && !replace));

	set_bit(bit, m->system_map);
	if (replace) {
		BUG_ON(!test_and_clear_bit(bit, cm->alloc_map));
		cm->allocated--;
		m->total_allocated--;
	}
	if (bit >= m->alloc_start && bit < m->alloc_end)
		m->systembits_inalloc++;
}

/* Mark bit allocated on this CPU (a fixed vector inside the allocatable range). */
void irq_matrix_assign(struct irq_matrix *m, unsigned int bit)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	if (WARN_ON_ONCE(bit < m->alloc_start || bit >= m->alloc_end))
		return;
	if (WARN_ON_ONCE(test_and_set_bit(bit, cm->alloc_map)))
		return;
	cm->allocated++;
	m->total_allocated++;
	cm->available--;
	m->global_available--;
}

/* Record one reservation of an interrupt that holds no real vector yet. */
void irq_matrix_reserve(struct irq_matrix *m)
{
	if (m->global_reserved == m->global_available)
		pr_warn("Interrupt reservation exceeds available resources\n");

	m->global_reserved++;
}

void irq_matrix_remove_reserved(struct irq_matrix *m)
{
	m->global_reserved--;
}

static void matrix_remove_managed_cpu(struct irq_matrix *m, unsigned int cpu)
{
	struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
	unsigned int bit, end = m->alloc_end;

	if (WARN_ON_ONCE(!cm->managed))
		return;

	/* The lowest reservation that is not in use. */
	bitmap_andnot(m->scratch_map, cm->managed_map, cm->alloc_map, end);
	bit = (unsigned int)find_first_bit(m->scratch_map, end);
	if (WARN_ON_ONCE(bit >= end))
		return;

	clear_bit(bit, cm->managed_map);
	cm->managed--;
	if (cm->online) {
		cm->available++;
		m->global_available++;
	}
}

/* Reserve one managed vector on every CPU of msk, all or none. */
int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, failed_cpu;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = per_cpu_ptr(m->maps, cpu);
		unsigned int bit;

		bit = matrix_alloc_area(m, cm, true);
		if (bit >= m->alloc_end)
			goto cleanup;
		cm->managed++;
		if (cm->online) {
			cm->available--;
			m->global_available--;
		}
	}
	return 0;

cleanup:
	failed_cpu = cpu;
	for_each_cpu(cpu, msk) {
		if (cpu == failed_cpu)
			break;
		matrix_remove_managed_cpu(m, cpu);
	}
	return -ENOSPC;
}

/* Release one unallocated managed reservation on every CPU of msk. */
void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu;

	for_each_cpu(cpu, msk)
		matrix_remove_managed_cpu(m, cpu);
}

/* Allocate one of the managed reservations of msk; the vector, or -EINVAL / -ENOSPC. */
int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu)
{
	unsigned int bit, cpu, end;
	struct cpumap *cm;

	if (cpumask_empty(msk))
		return -EINVAL;

	cpu = matrix_find_best_cpu_managed(m, msk);
	if (cpu == UINT_MAX)
		return -ENOSPC;

	cm = per_cpu_ptr(m->maps, cpu);
	end = m->alloc_end;
	bitmap_andnot(m->scratch_map, cm->managed_map, cm->alloc_map, end);
	bit = (unsigned int)find_first_bit(m->scratch_map, end);
	if (bit >= end)
		return -ENOSPC;
	set_bit(bit, cm->alloc_map);
	cm->allocated++;
	cm->managed_allocated++;
	m->total_allocated++;
	*mapped_cpu = cpu;
	return (int)bit;
}

/*
 * Allocate an ordinary vector on the online CPU of msk with the most room.
 * reserved says the interrupt gives up a reservation it held until now.
 */
int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved, unsigned int *mapped_cpu)
{
	unsigned int cpu, bit;
	struct cpumap *cm;

	if (cpumask_empty(msk))
		return -EINVAL;

	cpu = matrix_find_best_cpu(m, msk);
	if (cpu == UINT_MAX)
		return -ENOSPC;

	cm = per_cpu_ptr(m->maps, cpu);
	bit = matrix_alloc_area(m, cm, false);
	if (bit >= m->alloc_end)
		return -ENOSPC;
	cm->allocated++;
	cm->available--;
	m->total_allocated++;
	m->global_available--;
	if (reserved)
		m->global_reserved--;
	*mapped_cpu = cpu;
	return (int)bit;
}

/* Free an allocated vector; a managed one keeps its reservation. */
void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed)
{
	struct cpumap *cm = per_cpu_ptr(m->maps, cpu);

	if (WARN_ON_ONCE(bit < m->alloc_start || bit >= m->alloc_end))
		return;
	if (WARN_ON_ONCE(!test_and_clear_bit(bit, cm->alloc_map)))
		return;

	cm->allocated--;
	if (managed)
		cm->managed_allocated--;
	if (cm->online)
		m->total_allocated--;
	if (!managed) {
		cm->available++;
		if (cm->online)
			m->global_available++;
	}
}

/* Vectors free for ordinary allocation; with cpudown, without this CPU's share. */
unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	if (!cpudown)
		return m->global_available;
	return m->global_available - cm->available;
}

unsigned int irq_matrix_reserved(struct irq_matrix *m)
{
	return m->global_reserved;
}

/* Ordinary vectors of this CPU: what would have to move if it went offline. */
unsigned int irq_matrix_allocated(struct irq_matrix *m)
{
	struct cpumap *cm = this_cpu_ptr(m->maps);

	return cm->allocated - cm->managed_allocated;
}
