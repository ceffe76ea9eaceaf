/*
 * Grace-period sequence numbers, shared by every RCU flavour.
 *
 * A sequence number is an unsigned long whose low two bits are the phase
 * (0 idle, 1 a grace period in progress) and whose upper bits count grace
 * periods. Every comparison is wrap-aware, so a counter may run through
 * zero at any time; start-up deliberately makes it do so early.
 */
#ifndef _KERNEL_RCU_RCU_H
#define _KERNEL_RCU_RCU_H

#include <vatok/atomic.h>
#include <vatok/bug.h>
#include <vatok/compiler.h>
#include <vatok/limits.h>

#define RCU_SEQ_CTR_SHIFT 2
#define RCU_SEQ_STATE_MASK ((1UL << RCU_SEQ_CTR_SHIFT) - 1)

/* a is before b, respectively at or after b, allowing for wrap. */
#define ULONG_CMP_GE(a, b) (ULONG_MAX / 2 >= (unsigned long)(a) - (unsigned long)(b))
#define ULONG_CMP_LT(a, b) (ULONG_MAX / 2 < (unsigned long)(a) - (unsigned long)(b))

/* The counter part and the phase of a sequence number. */
static inline unsigned long rcu_seq_ctr(unsigned long s)
{
	return s >> RCU_SEQ_CTR_SHIFT;
}

static inline int rcu_seq_state(unsigned long s)
{
	return (int)(s & RCU_SEQ_STATE_MASK);
}

/* Start a grace period: the phase becomes 1. */
static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	smp_mb();
	WARN_ON_ONCE(rcu_seq_state(*sp) != 1);
}

/* The value that ends the grace period that *sp is in. */
static inline unsigned long rcu_seq_endval(unsigned long *sp)
{
	return (*sp | RCU_SEQ_STATE_MASK) + 1;
}

/* End the grace period in progress: the next counter value, phase 0. */
static inline void rcu_seq_end(unsigned long *sp)
{
	smp_mb();
	WARN_ON_ONCE(!rcu_seq_state(*sp));
	WRITE_ONCE(*sp, rcu_seq_endval(sp));
}

/*
 * The smallest idle value that can only be reached once a full grace
 * period that starts after this call has ended.
 */
static inline unsigned long rcu_seq_snap(unsigned long *sp)
{
	unsigned long s = (READ_ONCE(*sp) + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;

	smp_mb();
	return s;
}

/* Has the grace period that snapshot s waits for at least started? */
static inline bool rcu_seq_started(unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_LT((s - 1) & ~RCU_SEQ_STATE_MASK, READ_ONCE(*sp));
}

/* Has the grace period that snapshot s waits for ended? */
static inline bool rcu_seq_done(unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_GE(READ_ONCE(*sp), s);
}

/*
 * Like rcu_seq_done, but a cookie is pending only while the counter lies
 * within the few values just below it: a cookie so old that the counter
 * wrapped past it since is reported done rather than pending for another
 * half of the counter's range.
 */
static inline bool rcu_seq_done_exact(unsigned long *sp, unsigned long s)
{
	unsigned long cur = READ_ONCE(*sp);

	return cur - s < ULONG_MAX - 2 * RCU_SEQ_STATE_MASK;
}

/* Has a grace period completed between old and new? */
static inline bool rcu_seq_completed_gp(unsigned long old, unsigned long new_)
{
	return ULONG_CMP_LT(old, new_ & ~RCU_SEQ_STATE_MASK);
}

/* Has a grace period started between old and new? */
static inline bool rcu_seq_new_gp(unsigned long old, unsigned long new_)
{
	return ULONG_CMP_LT((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, new_);
}

#endif /* _KERNEL_RCU_RCU_H */
