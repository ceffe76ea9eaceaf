/*
 * Vector-domain events (system "irq_vectors"): a line's configuration
 * changing, its vectors being allocated, recorded, released and freed
 * after a move, its reservations, and its activation. The tracing core
 * attaches probes to them; until it exists they cost nothing.
 */
#ifndef _ASM_X86_TRACE_IRQ_VECTORS_H
#define _ASM_X86_TRACE_IRQ_VECTORS_H

#include <vatok/compiler.h>
#include <vatok/types.h>

static __always_inline void trace_vector_config(unsigned int irq, unsigned int vector, unsigned int cpu,
						unsigned int apicdest)
{
	(void)irq, (void)vector, (void)cpu, (void)apicdest;
}

/* Class vector_mod. */
static __always_inline void trace_vector_update(unsigned int irq, unsigned int vector, unsigned int cpu,
						unsigned int prev_vector, unsigned int prev_cpu)
{
	(void)irq, (void)vector, (void)cpu, (void)prev_vector, (void)prev_cpu;
}

static __always_inline void trace_vector_clear(unsigned int irq, unsigned int vector, unsigned int cpu,
					       unsigned int prev_vector, unsigned int prev_cpu)
{
	(void)irq, (void)vector, (void)cpu, (void)prev_vector, (void)prev_cpu;
}

/* Class vector_reserve. */
static __always_inline void trace_vector_reserve_managed(unsigned int irq, int ret)
{
	(void)irq, (void)ret;
}

static __always_inline void trace_vector_reserve(unsigned int irq, int ret)
{
	(void)irq, (void)ret;
}

static __always_inline void trace_vector_alloc(unsigned int irq, unsigned int vector, bool reserved, int ret)
{
	(void)irq, (void)vector, (void)reserved, (void)ret;
}

static __always_inline void trace_vector_alloc_managed(unsigned int irq, unsigned int vector, int ret)
{
	(void)irq, (void)vector, (void)ret;
}

/* Class vector_activate. */
static __always_inline void trace_vector_activate(unsigned int irq, bool is_managed, bool can_reserve, bool reserve)
{
	(void)irq, (void)is_managed, (void)can_reserve, (void)reserve;
}

static __always_inline void trace_vector_deactivate(unsigned int irq, bool is_managed, bool can_reserve,
						    bool reserve)
{
	(void)irq, (void)is_managed, (void)can_reserve, (void)reserve;
}

static __always_inline void trace_vector_teardown(unsigned int irq, bool is_managed, bool has_reserved)
{
	(void)irq, (void)is_managed, (void)has_reserved;
}

static __always_inline void trace_vector_setup(unsigned int irq, bool is_legacy, int ret)
{
	(void)irq, (void)is_legacy, (void)ret;
}

static __always_inline void trace_vector_free_moved(unsigned int irq, unsigned int cpu, unsigned int vector,
						    bool is_managed)
{
	(void)irq, (void)cpu, (void)vector, (void)is_managed;
}

#endif /* _ASM_X86_TRACE_IRQ_VECTORS_H */
