/*
 * Interrupt lines as the interrupt core sees them: the chip operations,
 * the per-line data, flow handlers and set-up calls, and the per-CPU
 * vector matrix the architecture allocates device vectors from.
 */
#ifndef _VATOK_IRQ_H
#define _VATOK_IRQ_H

#include <vatok/cpumask.h>
#include <vatok/types.h>

/* Vector matrix: one bit per vector of a CPU, at most this many. */
#define IRQ_MATRIX_BITS 256

struct irq_matrix;

[[nodiscard]] struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start,
						  unsigned int alloc_end);
void irq_matrix_online(struct irq_matrix *m);
void irq_matrix_offline(struct irq_matrix *m);
void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace);
void irq_matrix_assign(struct irq_matrix *m, unsigned int bit);
void irq_matrix_reserve(struct irq_matrix *m);
void irq_matrix_remove_reserved(struct irq_matrix *m);
[[nodiscard]] int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk);
void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk);
[[nodiscard]] int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu);
[[nodiscard]] int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved,
				   unsigned int *mapped_cpu);
void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed);
unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown);
unsigned int irq_matrix_allocated(struct irq_matrix *m);
unsigned int irq_matrix_reserved(struct irq_matrix *m);

#endif /* _VATOK_IRQ_H */
