/*
 * RCU callback lists: the plain list, the segment bookkeeping of the
 * segmented list, and a randomised run of queueing, acceleration,
 * grace periods, advancing and partial invocation against the rule that
 * no callback is ready before a full grace period has passed since it was
 * queued, checking the list's structure after every step.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <vatok/rcu_segcblist.h>
#include <vatok_host/shim.h>

#include "../../../kernel/rcu/rcu.h"

using namespace vatok_host;

namespace {

struct cb {
	struct rcu_head head;
	int id;
	unsigned long need; /* grace-period snapshot taken when queued */
};

cb *to_cb(struct rcu_head *h)
{
	return reinterpret_cast<cb *>(reinterpret_cast<char *>(h) - offsetof(cb, head));
}

/* Walk the list and check every tail, segment count and the total. */
void check_structure(struct rcu_segcblist *l, long outstanding)
{
	struct rcu_head **pp = &l->head;
	long n = 0;

	for (int seg = 0; seg < RCU_CBLIST_NSEGS; seg++) {
		long in_seg = 0;

		while (pp != l->tails[seg]) {
			ASSERT_NE(*pp, nullptr) << "tail of segment " << seg << " not on the list";
			pp = &(*pp)->next;
			in_seg++;
		}
		EXPECT_EQ(in_seg, l->seglen[seg]) << "segment " << seg;
		n += in_seg;
	}
	EXPECT_EQ(*l->tails[SEG_NEXT], nullptr);
	EXPECT_EQ(l->len, n + outstanding);
	EXPECT_EQ(rcu_segcblist_n_segment_cbs(l), n);
	EXPECT_EQ(rcu_segcblist_ready_cbs(l), l->seglen[SEG_DONE] != 0);
	EXPECT_EQ(rcu_segcblist_pend_cbs(l), n != l->seglen[SEG_DONE]);
}

TEST(rcu_cblist, enqueue_dequeue_and_flush)
{
	struct rcu_cblist a, b;
	cb c[4] = {};

	rcu_cblist_init(&a);
	EXPECT_EQ(rcu_cblist_dequeue(&a), nullptr);
	for (int i = 0; i < 3; i++)
		rcu_cblist_enqueue(&a, &c[i].head);
	EXPECT_EQ(a.len, 3);

	/* Flush into b, leaving a with the single callback c[3]. */
	rcu_cblist_flush_enqueue(&b, &a, &c[3].head);
	EXPECT_EQ(b.len, 3);
	EXPECT_EQ(b.tail, &c[2].head.next);
	EXPECT_EQ(a.len, 1);
	EXPECT_EQ(a.head, &c[3].head);
	EXPECT_EQ(c[3].head.next, nullptr);

	for (int i = 0; i < 3; i++)
		EXPECT_EQ(rcu_cblist_dequeue(&b), &c[i].head);
	EXPECT_EQ(b.tail, &b.head);
	EXPECT_EQ(b.len, 0);

	/* Flushing an empty list leaves the destination empty and well formed. */
	struct rcu_cblist e;
	rcu_cblist_init(&e);
	rcu_cblist_flush_enqueue(&b, &e, nullptr);
	EXPECT_EQ(b.head, nullptr);
	EXPECT_EQ(b.tail, &b.head);
	rcu_cblist_enqueue(&b, &c[0].head);
	EXPECT_EQ(b.head, &c[0].head);
}

TEST(rcu_segcblist, accelerate_and_advance_move_segments)
{
	struct rcu_segcblist l;
	cb c[4] = {};

	rcu_segcblist_init(&l);
	EXPECT_FALSE(rcu_segcblist_accelerate(&l, 8)); /* nothing pending */

	rcu_segcblist_enqueue(&l, &c[0].head);
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 8));
	/* The same snapshot again leaves the list as it was. */
	rcu_segcblist_accelerate(&l, 8);
	EXPECT_EQ(l.seglen[SEG_WAIT], 1);
	EXPECT_EQ(l.tails[SEG_WAIT], &c[0].head.next);
	EXPECT_EQ(l.tails[SEG_DONE], &l.head);
	unsigned long next;
	ASSERT_TRUE(rcu_segcblist_nextgp(&l, &next));
	EXPECT_EQ(next, 8UL);

	rcu_segcblist_enqueue(&l, &c[1].head);
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 12));
	EXPECT_EQ(l.seglen[SEG_NEXT_READY], 1);
	rcu_segcblist_enqueue(&l, &c[2].head);
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 12)); /* joins the segment waiting for 12 */
	EXPECT_EQ(l.seglen[SEG_NEXT_READY], 2);
	EXPECT_EQ(l.seglen[SEG_NEXT], 0);
	check_structure(&l, 0);

	rcu_segcblist_advance(&l, 5); /* grace period 8 still running */
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&l));
	rcu_segcblist_advance(&l, 8);
	EXPECT_EQ(l.seglen[SEG_DONE], 1);
	EXPECT_EQ(l.seglen[SEG_WAIT], 2); /* the gap is closed */
	EXPECT_EQ(l.gp_seq[SEG_WAIT], 12UL);
	check_structure(&l, 0);

	/* A later snapshot cannot be given to callbacks that wait for an earlier one. */
	rcu_segcblist_enqueue(&l, &c[3].head);
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 16));
	EXPECT_EQ(l.gp_seq[SEG_WAIT], 12UL);
	EXPECT_EQ(l.gp_seq[SEG_NEXT_READY], 16UL);
	rcu_segcblist_advance(&l, 16);
	EXPECT_EQ(l.seglen[SEG_DONE], 4);
	EXPECT_FALSE(rcu_segcblist_pend_cbs(&l));
	check_structure(&l, 0);

	struct rcu_cblist done;
	rcu_cblist_init(&done);
	rcu_segcblist_extract_done_cbs(&l, &done);
	EXPECT_EQ(done.len, 4);
	EXPECT_EQ(rcu_segcblist_n_cbs(&l), 4); /* still counted until accounted */
	check_structure(&l, 4);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(rcu_cblist_dequeue(&done), &c[i].head);
	rcu_segcblist_add_len(&l, -4);
	EXPECT_TRUE(rcu_segcblist_empty(&l));
	rcu_segcblist_disable(&l);
	EXPECT_FALSE(rcu_segcblist_is_enabled(&l));
	EXPECT_EQ(rcu_segcblist_first_cb(&l), nullptr);
}

TEST(rcu_segcblist, entrain_follows_the_newest_callbacks)
{
	struct rcu_segcblist l;
	cb c[3] = {};
	cb barrier = {};

	rcu_segcblist_init(&l);
	EXPECT_FALSE(rcu_segcblist_entrain(&l, &barrier.head)); /* empty: nothing to wait for */
	EXPECT_EQ(rcu_segcblist_n_cbs(&l), 0);

	rcu_segcblist_enqueue(&l, &c[0].head);
	rcu_segcblist_accelerate(&l, 8);
	EXPECT_TRUE(rcu_segcblist_entrain(&l, &barrier.head));
	/* It joins SEG_WAIT (the newest non-empty segment), not a later grace period. */
	EXPECT_EQ(l.seglen[SEG_WAIT], 2);
	check_structure(&l, 0);

	/* Entrained while only ready callbacks exist, it is ready too. */
	struct rcu_segcblist d;
	rcu_segcblist_init(&d);
	rcu_segcblist_enqueue(&d, &c[1].head);
	rcu_segcblist_accelerate(&d, 8);
	rcu_segcblist_advance(&d, 8);
	cb b2 = {};
	EXPECT_TRUE(rcu_segcblist_entrain(&d, &b2.head));
	EXPECT_EQ(d.seglen[SEG_DONE], 2);
	EXPECT_EQ(c[1].head.next, &b2.head);
	check_structure(&d, 0);
}

TEST(rcu_segcblist, insert_done_and_pend_and_merge)
{
	struct rcu_segcblist src, dst;
	cb c[6] = {};

	rcu_segcblist_init(&src);
	rcu_segcblist_init(&dst);
	/* src: c0 ready, c1 waiting for 8, c2 new. dst: c3 ready, c4 new. */
	rcu_segcblist_enqueue(&src, &c[0].head);
	rcu_segcblist_accelerate(&src, 4);
	rcu_segcblist_advance(&src, 4);
	rcu_segcblist_enqueue(&src, &c[1].head);
	rcu_segcblist_accelerate(&src, 8);
	rcu_segcblist_enqueue(&src, &c[2].head);
	rcu_segcblist_enqueue(&dst, &c[3].head);
	rcu_segcblist_accelerate(&dst, 4);
	rcu_segcblist_advance(&dst, 4);
	rcu_segcblist_enqueue(&dst, &c[4].head);

	rcu_segcblist_merge(&dst, &src);
	EXPECT_EQ(rcu_segcblist_n_cbs(&src), 0);
	EXPECT_TRUE(rcu_segcblist_is_enabled(&src));
	check_structure(&src, 0);
	check_structure(&dst, 0);
	EXPECT_EQ(rcu_segcblist_n_cbs(&dst), 5);
	EXPECT_EQ(dst.seglen[SEG_DONE], 2);
	EXPECT_EQ(dst.seglen[SEG_NEXT], 3); /* src's pending ones wait afresh */

	/* Order: src's ready ones first, then dst's ready, then dst's new, then src's pending. */
	const int order[] = { 0, 3, 4, 1, 2 };
	struct rcu_head *h = dst.head;
	for (int id : order) {
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(h, &c[id].head);
		h = h->next;
	}
	EXPECT_EQ(h, nullptr);
}

/*
 * A CPU's life in a long random run: callbacks are queued, accelerated
 * with snapshots of the grace-period counter, grace periods start and end
 * (starting at the boot value so that the counter wraps), and ready
 * callbacks are invoked a few at a time with the rest put back. No
 * callback may be ready before a full grace period since its queueing;
 * callbacks come out in queueing order; at the end all of them run.
 */
TEST(rcu_segcblist, random_run_against_grace_periods)
{
	for (unsigned seed = 1; seed <= 20; seed++) {
		std::mt19937 rng(seed);
		std::vector<cb> pool(400);
		struct rcu_segcblist l;
		unsigned long gp = (unsigned long)(0L - 300) * 4;
		int next_id = 0, next_run = 0;

		rcu_segcblist_init(&l);
		auto invoke_some = [&](long max) {
			struct rcu_cblist done;

			rcu_cblist_init(&done);
			rcu_segcblist_extract_done_cbs(&l, &done);
			long total = done.len, count = 0;
			struct rcu_head *h;

			while (count < max && (h = rcu_cblist_dequeue(&done))) {
				cb *c = to_cb(h);

				EXPECT_TRUE(rcu_seq_done(&gp, c->need)) << "seed " << seed << " cb " << c->id;
				EXPECT_EQ(c->id, next_run) << "seed " << seed;
				next_run++;
				count++;
			}
			check_structure(&l, total);
			done.len = total - count;
			rcu_segcblist_insert_done_cbs(&l, &done);
			rcu_segcblist_add_len(&l, -count);
			check_structure(&l, 0);
		};

		for (int step = 0; step < 3000; step++) {
			switch (rng() % 6) {
			case 0:
			case 1:
				if (next_id < (int)pool.size()) {
					cb *c = &pool[next_id];

					c->id = next_id++;
					c->need = rcu_seq_snap(&gp);
					rcu_segcblist_enqueue(&l, &c->head);
				}
				break;
			case 2:
				rcu_segcblist_accelerate(&l, rcu_seq_snap(&gp));
				break;
			case 3:
				if (rcu_seq_state(gp))
					rcu_seq_end(&gp);
				else
					rcu_seq_start(&gp);
				break;
			case 4:
				rcu_segcblist_advance(&l, gp);
				break;
			case 5:
				invoke_some(rng() % 4);
				break;
			}
			check_structure(&l, 0);
			if (HasFailure())
				return;
		}

		/* Drain: every queued callback runs after enough grace periods. */
		for (int round = 0; round < 4; round++) {
			rcu_segcblist_accelerate(&l, rcu_seq_snap(&gp));
			if (rcu_seq_state(gp))
				rcu_seq_end(&gp);
			rcu_seq_start(&gp);
			rcu_seq_end(&gp);
			rcu_segcblist_advance(&l, gp);
			invoke_some(1000);
		}
		EXPECT_EQ(next_run, next_id) << "seed " << seed;
		EXPECT_TRUE(rcu_segcblist_empty(&l));
		EXPECT_EQ(rcu_segcblist_n_cbs(&l), 0);
	}
}

} // namespace
