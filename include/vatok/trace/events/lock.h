/*
 * Lock-contention events, fired where a lock makes its caller wait: flags
 * name the kind of lock on entry, the result the outcome on exit (0 taken,
 * -EINTR interrupted, -ETIMEDOUT timed out). The tracing core attaches
 * probes to them; until it exists they cost nothing.
 */
#ifndef _VATOK_TRACE_EVENTS_LOCK_H
#define _VATOK_TRACE_EVENTS_LOCK_H

#include <vatok/compiler.h>

#define LCB_F_SPIN (1U << 0)
#define LCB_F_READ (1U << 1)
#define LCB_F_WRITE (1U << 2)
#define LCB_F_RT (1U << 3)
#define LCB_F_PERCPU (1U << 4)
#define LCB_F_MUTEX (1U << 5)

static __always_inline void trace_contention_begin(void *lock_addr, unsigned int flags)
{
	(void)lock_addr;
	(void)flags;
}

static __always_inline void trace_contention_end(void *lock_addr, int ret)
{
	(void)lock_addr;
	(void)ret;
}

#endif /* _VATOK_TRACE_EVENTS_LOCK_H */
