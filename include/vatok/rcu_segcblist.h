/*
 * Callback lists of RCU: a plain counted list, and the per-CPU segmented
 * list whose four segments record which grace period each group of
 * callbacks waits for. Every RCU flavour queues its callbacks on these.
 */
#ifndef _VATOK_RCU_SEGCBLIST_H
#define _VATOK_RCU_SEGCBLIST_H

#include <vatok/atomic.h>
#include <vatok/types.h>

/* A simple counted list of callbacks. */
struct rcu_cblist {
	struct rcu_head *head;
	struct rcu_head **tail;	/* last next field, or &head when empty */
	long len;
};

#define RCU_CBLIST_INITIALIZER(n) { .head = nullptr, .tail = &(n).head, .len = 0 }

/* Segments of a segmented list, oldest first. */
#define SEG_DONE 0		/* ready to invoke */
#define SEG_WAIT 1		/* waiting for the current grace period */
#define SEG_NEXT_READY 2	/* waiting for a later grace period */
#define SEG_NEXT 3		/* newly queued, no grace period yet */
#define RCU_CBLIST_NSEGS 4

/* flags */
#define SEGCBLIST_ENABLED 0x1
#define SEGCBLIST_LOCKING 0x4
#define SEGCBLIST_OFFLOADED 0x20

/*
 * tails[k] is the next field of the last callback of segment k (or &head
 * when segments 0..k are empty); gp_seq[k] is the grace-period snapshot
 * whose end makes segments SEG_WAIT and SEG_NEXT_READY ready. len counts
 * every callback, including ones taken out for invocation and not yet
 * accounted, so that a barrier never sees zero while callbacks exist.
 */
struct rcu_segcblist {
	struct rcu_head *head;
	struct rcu_head **tails[RCU_CBLIST_NSEGS];
	unsigned long gp_seq[RCU_CBLIST_NSEGS];
	long len;
	long seglen[RCU_CBLIST_NSEGS];
	u8 flags;
};

void rcu_cblist_init(struct rcu_cblist *rclp);
void rcu_cblist_enqueue(struct rcu_cblist *rclp, struct rcu_head *rhp);
void rcu_cblist_flush_enqueue(struct rcu_cblist *drclp, struct rcu_cblist *srclp, struct rcu_head *rhp);
struct rcu_head *rcu_cblist_dequeue(struct rcu_cblist *rclp);

static inline long rcu_segcblist_n_cbs(struct rcu_segcblist *rsclp)
{
	return READ_ONCE(rsclp->len);
}

static inline bool rcu_segcblist_is_enabled(struct rcu_segcblist *rsclp)
{
	return rsclp->flags & SEGCBLIST_ENABLED;
}

/* No callbacks at all, not even ones out for invocation. */
static inline bool rcu_segcblist_empty(struct rcu_segcblist *rsclp)
{
	return !READ_ONCE(rsclp->head);
}

/* Is segment seg empty? */
static inline bool rcu_segcblist_segempty(struct rcu_segcblist *rsclp, int seg)
{
	if (seg == SEG_DONE)
		return &rsclp->head == rsclp->tails[SEG_DONE];
	return rsclp->tails[seg - 1] == rsclp->tails[seg];
}

/* Are there callbacks after segment seg? */
static inline bool rcu_segcblist_restempty(struct rcu_segcblist *rsclp, int seg)
{
	return !READ_ONCE(*READ_ONCE(rsclp->tails[seg]));
}

static inline long rcu_segcblist_get_seglen(struct rcu_segcblist *rsclp, int seg)
{
	return READ_ONCE(rsclp->seglen[seg]);
}

void rcu_segcblist_init(struct rcu_segcblist *rsclp);
void rcu_segcblist_disable(struct rcu_segcblist *rsclp);
void rcu_segcblist_offload(struct rcu_segcblist *rsclp, bool offload);
void rcu_segcblist_add_len(struct rcu_segcblist *rsclp, long v);
void rcu_segcblist_inc_len(struct rcu_segcblist *rsclp);
long rcu_segcblist_n_segment_cbs(struct rcu_segcblist *rsclp);
bool rcu_segcblist_ready_cbs(struct rcu_segcblist *rsclp);
bool rcu_segcblist_pend_cbs(struct rcu_segcblist *rsclp);
struct rcu_head *rcu_segcblist_first_cb(struct rcu_segcblist *rsclp);
struct rcu_head *rcu_segcblist_first_pend_cb(struct rcu_segcblist *rsclp);
bool rcu_segcblist_nextgp(struct rcu_segcblist *rsclp, unsigned long *lp);
void rcu_segcblist_enqueue(struct rcu_segcblist *rsclp, struct rcu_head *rhp);
bool rcu_segcblist_entrain(struct rcu_segcblist *rsclp, struct rcu_head *rhp);
void rcu_segcblist_extract_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_extract_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_count(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_advance(struct rcu_segcblist *rsclp, unsigned long seq);
bool rcu_segcblist_accelerate(struct rcu_segcblist *rsclp, unsigned long seq);
void rcu_segcblist_merge(struct rcu_segcblist *dst_rsclp, struct rcu_segcblist *src_rsclp);

#endif /* _VATOK_RCU_SEGCBLIST_H */
