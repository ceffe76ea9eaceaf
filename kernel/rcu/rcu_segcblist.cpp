/*
 * RCU callback lists: the plain counted list used to carry callbacks
 * between places, and the segmented per-CPU list whose segments move
 * forward as grace periods are assigned (acceleration) and end
 * (advancing). The lists take no locks: each caller holds what protects
 * its list (the owning CPU with interrupts off, or the leaf node's lock).
 */
#include <vatok/bug.h>
#include <vatok/rcu_segcblist.h>

#include "rcu.h"

void rcu_cblist_init(struct rcu_cblist *rclp)
{
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
	rclp->len = 0;
}

void rcu_cblist_enqueue(struct rcu_cblist *rclp, struct rcu_head *rhp)
{
	*rclp->tail = rhp;
	rclp->tail = &rhp->next;
	WRITE_ONCE(rclp->len, rclp->len + 1);
}

/*
 * Move everything in srclp to drclp, which must be empty, and leave srclp
 * holding only rhp (or nothing when rhp is null).
 */
void rcu_cblist_flush_enqueue(struct rcu_cblist *drclp, struct rcu_cblist *srclp, struct rcu_head *rhp)
{
	drclp->head = srclp->head;
	if (drclp->head)
		drclp->tail = srclp->tail;
	else
		drclp->tail = &drclp->head;
	drclp->len = srclp->len;
	if (!rhp) {
		rcu_cblist_init(srclp);
	} else {
		rhp->next = nullptr;
		srclp->head = rhp;
		srclp->tail = &rhp->next;
		WRITE_ONCE(srclp->len, 1);
	}
}

struct rcu_head *rcu_cblist_dequeue(struct rcu_cblist *rclp)
{
	struct rcu_head *rhp = rclp->head;

	if (!rhp)
		return nullptr;
	rclp->len--;
	rclp->head = rhp->next;
	if (!rclp->head)
		rclp->tail = &rclp->head;
	return rhp;
}

static void rcu_segcblist_set_seglen(struct rcu_segcblist *rsclp, int seg, long v)
{
	WRITE_ONCE(rsclp->seglen[seg], v);
}

static void rcu_segcblist_add_seglen(struct rcu_segcblist *rsclp, int seg, long v)
{
	WRITE_ONCE(rsclp->seglen[seg], rsclp->seglen[seg] + v);
}

/* Move segment from's count into segment to's. */
static void rcu_segcblist_move_seglen(struct rcu_segcblist *rsclp, int from, int to)
{
	long len;

	if (from == to)
		return;
	len = rcu_segcblist_get_seglen(rsclp, from);
	if (!len)
		return;
	rcu_segcblist_add_seglen(rsclp, to, len);
	rcu_segcblist_set_seglen(rsclp, from, 0);
}

static void rcu_segcblist_inc_seglen(struct rcu_segcblist *rsclp, int seg)
{
	rcu_segcblist_add_seglen(rsclp, seg, 1);
}

/*
 * The total is fenced on both sides: rcu_barrier reads it from another CPU
 * and must never see zero while a callback is queued, nor a count that
 * lags behind callbacks it could already have seen invoked.
 */
void rcu_segcblist_add_len(struct rcu_segcblist *rsclp, long v)
{
	smp_mb();
	WRITE_ONCE(rsclp->len, rsclp->len + v);
	smp_mb();
}

void rcu_segcblist_inc_len(struct rcu_segcblist *rsclp)
{
	rcu_segcblist_add_len(rsclp, 1);
}

void rcu_segcblist_init(struct rcu_segcblist *rsclp)
{
	rsclp->head = nullptr;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++) {
		rsclp->tails[i] = &rsclp->head;
		rsclp->gp_seq[i] = 0;
		rcu_segcblist_set_seglen(rsclp, i, 0);
	}
	WRITE_ONCE(rsclp->len, 0);
	rsclp->flags = SEGCBLIST_ENABLED;
}

/* Disable a list that must be empty: no callback may be queued on it afterwards. */
void rcu_segcblist_disable(struct rcu_segcblist *rsclp)
{
	WARN_ON_ONCE(!rcu_segcblist_empty(rsclp));
	WARN_ON_ONCE(rcu_segcblist_n_cbs(rsclp));
	rsclp->flags &= (u8)~SEGCBLIST_ENABLED;
}

void rcu_segcblist_offload(struct rcu_segcblist *rsclp, bool offload)
{
	if (offload)
		rsclp->flags |= SEGCBLIST_LOCKING | SEGCBLIST_OFFLOADED;
	else
		rsclp->flags &= (u8)~SEGCBLIST_OFFLOADED;
}

long rcu_segcblist_n_segment_cbs(struct rcu_segcblist *rsclp)
{
	long len = 0;

	for (int i = 0; i < RCU_CBLIST_NSEGS; i++)
		len += rcu_segcblist_get_seglen(rsclp, i);
	return len;
}

bool rcu_segcblist_ready_cbs(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) && &rsclp->head != READ_ONCE(rsclp->tails[SEG_DONE]);
}

bool rcu_segcblist_pend_cbs(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) && !rcu_segcblist_restempty(rsclp, SEG_DONE);
}

struct rcu_head *rcu_segcblist_first_cb(struct rcu_segcblist *rsclp)
{
	if (rcu_segcblist_is_enabled(rsclp))
		return rsclp->head;
	return nullptr;
}

struct rcu_head *rcu_segcblist_first_pend_cb(struct rcu_segcblist *rsclp)
{
	if (rcu_segcblist_is_enabled(rsclp))
		return *rsclp->tails[SEG_DONE];
	return nullptr;
}

/* The grace period the oldest pending callbacks wait for, if any. */
bool rcu_segcblist_nextgp(struct rcu_segcblist *rsclp, unsigned long *lp)
{
	if (!rcu_segcblist_pend_cbs(rsclp))
		return false;
	*lp = rsclp->gp_seq[SEG_WAIT];
	return true;
}

void rcu_segcblist_enqueue(struct rcu_segcblist *rsclp, struct rcu_head *rhp)
{
	rcu_segcblist_inc_len(rsclp);
	rcu_segcblist_inc_seglen(rsclp, SEG_NEXT);
	rhp->next = nullptr;
	WRITE_ONCE(*rsclp->tails[SEG_NEXT], rhp);
	WRITE_ONCE(rsclp->tails[SEG_NEXT], &rhp->next);
}

/*
 * Queue rhp behind every callback already on the list, in the newest
 * non-empty segment, so that it runs after all of them without waiting for
 * a later grace period than theirs. An empty list takes nothing (false):
 * the caller then has nothing to wait for.
 */
bool rcu_segcblist_entrain(struct rcu_segcblist *rsclp, struct rcu_head *rhp)
{
	int i;

	if (rcu_segcblist_n_cbs(rsclp) == 0)
		return false;
	rcu_segcblist_inc_len(rsclp);
	smp_mb(); /* Count before the link, for rcu_barrier. */
	rhp->next = nullptr;
	for (i = SEG_NEXT; i > SEG_DONE; i--)
		if (!rcu_segcblist_segempty(rsclp, i))
			break;
	rcu_segcblist_inc_seglen(rsclp, i);
	WRITE_ONCE(*rsclp->tails[i], rhp);
	for (; i <= SEG_NEXT; i++)
		WRITE_ONCE(rsclp->tails[i], &rhp->next);
	return true;
}

/*
 * Move the ready callbacks to rclp. The total count still includes them
 * until the caller accounts for the ones it invoked.
 */
void rcu_segcblist_extract_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rcu_segcblist_ready_cbs(rsclp))
		return;
	rclp->len = rcu_segcblist_get_seglen(rsclp, SEG_DONE);
	*rclp->tail = rsclp->head;
	WRITE_ONCE(rsclp->head, *rsclp->tails[SEG_DONE]);
	WRITE_ONCE(*rsclp->tails[SEG_DONE], nullptr);
	rclp->tail = rsclp->tails[SEG_DONE];
	for (int i = RCU_CBLIST_NSEGS - 1; i >= SEG_DONE; i--)
		if (rsclp->tails[i] == rsclp->tails[SEG_DONE])
			WRITE_ONCE(rsclp->tails[i], &rsclp->head);
	rcu_segcblist_set_seglen(rsclp, SEG_DONE, 0);
}

/* Move every callback that is not ready to rclp; the total count is kept. */
void rcu_segcblist_extract_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rcu_segcblist_pend_cbs(rsclp))
		return;
	rclp->len = 0;
	*rclp->tail = *rsclp->tails[SEG_DONE];
	rclp->tail = rsclp->tails[SEG_NEXT];
	WRITE_ONCE(*rsclp->tails[SEG_DONE], nullptr);
	for (int i = SEG_DONE + 1; i < RCU_CBLIST_NSEGS; i++) {
		rclp->len += rcu_segcblist_get_seglen(rsclp, i);
		WRITE_ONCE(rsclp->tails[i], rsclp->tails[SEG_DONE]);
		rcu_segcblist_set_seglen(rsclp, i, 0);
	}
}

void rcu_segcblist_insert_count(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	rcu_segcblist_add_len(rsclp, rclp->len);
}

/* Put rclp's callbacks back in front of the list, as the oldest ready ones. */
void rcu_segcblist_insert_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rclp->head)
		return;
	rcu_segcblist_add_seglen(rsclp, SEG_DONE, rclp->len);
	*rclp->tail = rsclp->head;
	WRITE_ONCE(rsclp->head, rclp->head);
	for (int i = SEG_DONE; i < RCU_CBLIST_NSEGS; i++) {
		if (&rsclp->head != rsclp->tails[i])
			break;
		WRITE_ONCE(rsclp->tails[i], rclp->tail);
	}
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
}

/* Append rclp's callbacks as new ones, which wait for a fresh grace period. */
void rcu_segcblist_insert_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rclp->head)
		return;
	rcu_segcblist_add_seglen(rsclp, SEG_NEXT, rclp->len);
	WRITE_ONCE(*rsclp->tails[SEG_NEXT], rclp->head);
	WRITE_ONCE(rsclp->tails[SEG_NEXT], rclp->tail);
}

/*
 * Move to the done segment every segment whose grace period has ended by
 * seq (a leaf's gp_seq), then close the gap so that the segments still
 * waiting sit directly behind the done one.
 */
void rcu_segcblist_advance(struct rcu_segcblist *rsclp, unsigned long seq)
{
	int i, j;

	WARN_ON_ONCE(!rcu_segcblist_is_enabled(rsclp));
	if (rcu_segcblist_restempty(rsclp, SEG_DONE))
		return;

	for (i = SEG_WAIT; i < SEG_NEXT; i++) {
		if (ULONG_CMP_LT(seq, rsclp->gp_seq[i]))
			break;
		WRITE_ONCE(rsclp->tails[SEG_DONE], rsclp->tails[i]);
		rcu_segcblist_move_seglen(rsclp, i, SEG_DONE);
	}
	if (i == SEG_WAIT)
		return;

	for (j = SEG_WAIT; j < i; j++)
		WRITE_ONCE(rsclp->tails[j], rsclp->tails[SEG_DONE]);

	for (j = SEG_WAIT; i < SEG_NEXT; i++, j++) {
		if (rsclp->tails[j] == rsclp->tails[SEG_NEXT])
			break;
		WRITE_ONCE(rsclp->tails[j], rsclp->tails[i]);
		rcu_segcblist_move_seglen(rsclp, i, j);
		rsclp->gp_seq[j] = rsclp->gp_seq[i];
	}
}

/*
 * Give every callback that has no grace period yet, or waits for a later
 * one than seq, the grace period seq (a snapshot). Segments already
 * waiting for an earlier grace period keep theirs. True when the list
 * changed, so that the caller requests grace period seq.
 */
bool rcu_segcblist_accelerate(struct rcu_segcblist *rsclp, unsigned long seq)
{
	int i, j;

	WARN_ON_ONCE(!rcu_segcblist_is_enabled(rsclp));
	if (rcu_segcblist_restempty(rsclp, SEG_DONE))
		return false;

	for (i = SEG_NEXT_READY; i > SEG_DONE; i--)
		if (!rcu_segcblist_segempty(rsclp, i) && ULONG_CMP_LT(rsclp->gp_seq[i], seq))
			break;

	if (rcu_segcblist_restempty(rsclp, i) || ++i >= SEG_NEXT)
		return false;

	for (j = i + 1; j <= SEG_NEXT; j++)
		rcu_segcblist_move_seglen(rsclp, j, i);

	for (; i < SEG_NEXT; i++) {
		WRITE_ONCE(rsclp->tails[i], rsclp->tails[SEG_NEXT]);
		rsclp->gp_seq[i] = seq;
	}
	return true;
}

/*
 * Move all of src_rsclp's callbacks to dst_rsclp: ready ones in front of
 * dst's ready ones, the rest as new callbacks. Callers exclude rcu_barrier
 * (CPU hot-plug), so src's count needs no fence.
 */
void rcu_segcblist_merge(struct rcu_segcblist *dst_rsclp, struct rcu_segcblist *src_rsclp)
{
	struct rcu_cblist donecbs;
	struct rcu_cblist pendcbs;

	rcu_cblist_init(&donecbs);
	rcu_cblist_init(&pendcbs);

	rcu_segcblist_extract_done_cbs(src_rsclp, &donecbs);
	rcu_segcblist_extract_pend_cbs(src_rsclp, &pendcbs);

	WRITE_ONCE(src_rsclp->len, 0);
	rcu_segcblist_add_len(dst_rsclp, donecbs.len + pendcbs.len);

	rcu_segcblist_insert_done_cbs(dst_rsclp, &donecbs);
	rcu_segcblist_insert_pend_cbs(dst_rsclp, &pendcbs);

	rcu_segcblist_init(src_rsclp);
}
