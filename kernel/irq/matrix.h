/*
 * The records of the vector matrix, shared by its code and its tests.
 */
#ifndef _KERNEL_IRQ_MATRIX_H
#define _KERNEL_IRQ_MATRIX_H

#include <vatok/bitmap.h>
#include <vatok/irq.h>
#include <vatok/percpu.h>

#define IRQ_MATRIX_SIZE (BITS_TO_LONGS(IRQ_MATRIX_BITS))

struct cpumap {
	unsigned int available;
	unsigned int allocated;
	unsigned int managed;
	unsigned int managed_allocated;
	bool initialized;
	bool online;
	unsigned long alloc_map[IRQ_MATRIX_SIZE];
	unsigned long managed_map[IRQ_MATRIX_SIZE];
};

struct irq_matrix {
	unsigned int matrix_bits;
	unsigned int alloc_start;
	unsigned int alloc_end;
	unsigned int alloc_size;
	unsigned int global_available;
	unsigned int global_reserved;
	unsigned int systembits_inalloc;
	unsigned int total_allocated;
	unsigned int online_maps;
	struct cpumap __percpu *maps;
	unsigned long scratch_map[IRQ_MATRIX_SIZE];
	unsigned long system_map[IRQ_MATRIX_SIZE];
};

#endif
