/*
 * Per-CPU allocator events: an area allocated (call site, reserved and
 * atomic flags, size, alignment, chunk base, offset, per-CPU pointer,
 * bytes accounted and the request's flags), an area freed, a failed
 * request, and a chunk created or destroyed. The tracing core attaches
 * probes to them; until it exists they cost nothing.
 */
#ifndef _VATOK_TRACE_EVENTS_PERCPU_H
#define _VATOK_TRACE_EVENTS_PERCPU_H

#include <vatok/compiler.h>
#include <vatok/gfp.h>
#include <vatok/types.h>

static __always_inline void trace_percpu_alloc_percpu(unsigned long call_site, bool reserved, bool is_atomic,
						      size_t size, size_t align, void *base_addr, int off,
						      void *ptr, size_t bytes_alloc, gfp_t gfp_flags)
{
	(void)call_site, (void)reserved, (void)is_atomic, (void)size, (void)align;
	(void)base_addr, (void)off, (void)ptr, (void)bytes_alloc, (void)gfp_flags;
}

static __always_inline void trace_percpu_free_percpu(void *base_addr, int off, void *ptr)
{
	(void)base_addr, (void)off, (void)ptr;
}

static __always_inline void trace_percpu_alloc_percpu_fail(bool reserved, bool is_atomic, size_t size, size_t align)
{
	(void)reserved, (void)is_atomic, (void)size, (void)align;
}

static __always_inline void trace_percpu_create_chunk(void *base_addr)
{
	(void)base_addr;
}

static __always_inline void trace_percpu_destroy_chunk(void *base_addr)
{
	(void)base_addr;
}

#endif /* _VATOK_TRACE_EVENTS_PERCPU_H */
