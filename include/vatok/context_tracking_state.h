/*
 * Per-CPU context-tracking state: whether RCU watches the CPU, and a
 * counter of passes through extended quiescent states (idle or user mode
 * with RCU not watching). The low two bits of the state word are the
 * context; the rest counts in steps of CT_DYNTICKS_STEP, and bit value
 * CT_RCU_WATCHING set means that RCU watches the CPU. Two snapshots that
 * differ mean the CPU passed through an extended quiescent state between
 * them.
 */
#ifndef _VATOK_CONTEXT_TRACKING_STATE_H
#define _VATOK_CONTEXT_TRACKING_STATE_H

#include <vatok/atomic.h>
#include <vatok/percpu.h>

#define CT_STATE_MASK 0x3
#define CT_RCU_WATCHING 0x4
#define CT_DYNTICKS_STEP 0x4
/* Interrupt nesting of a CPU that is not idle. */
#define CT_NESTING_IRQ_NONIDLE 0x4000000000000000L

enum ctx_state {
	CONTEXT_KERNEL = 0,
	CONTEXT_IDLE = 1,
};

struct context_tracking {
	atomic_t state;			/* context bits and the dynticks counter */
	long dynticks_nesting;		/* process-level nesting; 0 = idle to RCU */
	long dynticks_nmi_nesting;	/* interrupt nesting */
};

DECLARE_PER_CPU(struct context_tracking, context_tracking);

/* The dynticks counter of cpu with the context bits cleared. */
static inline int ct_dynticks_cpu(int cpu)
{
	return atomic_read(&per_cpu_ptr(&context_tracking, cpu)->state) & ~CT_STATE_MASK;
}

#endif /* _VATOK_CONTEXT_TRACKING_STATE_H */
