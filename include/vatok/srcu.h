/*
 * Sleepable read-copy update: readers of one domain may block inside their
 * read-side section, and synchronize_srcu() waits only for the readers of
 * its own domain. The implementation belongs to the RCU core.
 */
#ifndef _VATOK_SRCU_H
#define _VATOK_SRCU_H

#include <vatok/atomic.h>
#include <vatok/mutex.h>
#include <vatok/types.h>

struct srcu_struct {
	atomic_long_t lock_count[2];	/* readers that entered, per phase */
	atomic_long_t unlock_count[2];	/* readers that left, per phase */
	unsigned long srcu_idx;		/* current phase in bit 0 */
	struct mutex srcu_gp_mutex;	/* one grace period at a time */
};

/* 0 or -ENOMEM; the domain is usable only after a successful call. */
int init_srcu_struct(struct srcu_struct *ssp);
void cleanup_srcu_struct(struct srcu_struct *ssp);
/* Enter a read-side section; the result is passed to srcu_read_unlock(). */
int srcu_read_lock(struct srcu_struct *ssp);
void srcu_read_unlock(struct srcu_struct *ssp, int idx);
/* Wait until every reader that entered before the call has left. May sleep. */
void synchronize_srcu(struct srcu_struct *ssp);

#endif /* _VATOK_SRCU_H */
