/*
 * Tree RCU grace periods driven by hand on simulated CPUs: requests
 * through the funnel, initialisation, quiescent-state reports travelling
 * up the tree, clean-up, callbacks becoming ready only after their grace
 * period, requests made during a grace period, CPUs missing from the
 * tree, the polled cookies, and hundreds of grace periods across the
 * counter's wrap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <vatok/rcutree.h>
#include <vatok/string.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

#include "../../../kernel/rcu/rcu.h"
#include "../../../kernel/rcu/tree.h"

using namespace vatok_host;

namespace {

#define RCU_BOOT_SEQ ((unsigned long)(0L - 300) << RCU_SEQ_CTR_SHIFT)

/* A fresh tree for cpus CPUs of which the first online ones are in it. */
void reset_tree(unsigned int cpus, unsigned int online, int leaf)
{
	int cnt[RCU_NUM_LVLS] = {};

	set_cpus(cpus);
	set_current_cpu(0);
	rcu_num_lvls = rcu_calc_geometry(cpus, leaf, cnt);
	ASSERT_GT(rcu_num_lvls, 0);
	rcu_num_nodes = 0;
	for (int i = 0; i < RCU_NUM_LVLS; i++) {
		num_rcu_lvl[i] = i < rcu_num_lvls ? cnt[i] : 0;
		rcu_num_nodes += num_rcu_lvl[i];
	}
	rcu_fanout_leaf = leaf;
	const char *name = rcu_state.name;
	memset((void *)&rcu_state, 0, sizeof(rcu_state));
	rcu_state.gp_seq = RCU_BOOT_SEQ;
	rcu_state.name = name;
	for (unsigned int cpu = 0; cpu < cpus; cpu++)
		memset((void *)per_cpu_ptr(&rcu_data, cpu), 0, sizeof(struct rcu_data));
	rcu_init_one();
	for (unsigned int cpu = 0; cpu < cpus; cpu++) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		rcu_segcblist_init(&rdp->cblist);
		if (cpu < online) {
			rdp->mynode->qsmaskinitnext |= rdp->grpmask;
			rdp->beenonline = true;
		}
	}
	rcu_state.n_online_cpus = (int)online;
	reset_warnings();
}

struct rcu_data *rdp_of(unsigned int cpu)
{
	return per_cpu_ptr(&rcu_data, cpu);
}

/* What core processing does on cpu after it passed a quiescent state. */
void quiescent_on(unsigned int cpu)
{
	set_current_cpu(cpu);
	rcu_check_quiescent_state(rdp_of(cpu)); /* notices the grace period */
	rcu_qs();
	rcu_check_quiescent_state(rdp_of(cpu)); /* reports */
	set_current_cpu(0);
}

/* Queue a callback on cpu and give it a grace period, as call_rcu and core processing do. */
void queue_on(unsigned int cpu, struct rcu_head *head)
{
	struct rcu_data *rdp = rdp_of(cpu);
	unsigned long flags;

	set_current_cpu(cpu);
	rcu_segcblist_enqueue(&rdp->cblist, head);
	raw_spin_lock_irqsave(&rdp->mynode->lock, flags);
	(void)rcu_accelerate_cbs(rdp->mynode, rdp);
	raw_spin_unlock_irqrestore(&rdp->mynode->lock, flags);
	set_current_cpu(0);
}

/* One full grace period, every online CPU reporting. */
void run_grace_period(unsigned int online)
{
	ASSERT_TRUE(rcu_gp_init());
	for (unsigned int cpu = 0; cpu < online; cpu++)
		quiescent_on(cpu);
	ASSERT_EQ(rcu_get_root()->qsmask, 0UL);
	rcu_gp_cleanup();
}

TEST(rcu_tree, callback_ready_only_after_every_cpu_reported)
{
	const struct {
		unsigned int cpus, online;
		int leaf;
	} cases[] = { { 1, 1, 16 }, { 4, 4, 2 }, { 4, 3, 2 }, { 40, 40, 4 }, { 130, 100, 2 } };

	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.cpus << " CPUs, " << c.online << " online, leaf " << c.leaf);
		reset_tree(c.cpus, c.online, c.leaf);
		struct rcu_head cb = {};
		unsigned long gp0 = rcu_get_gp_seq();

		queue_on(0, &cb);
		EXPECT_EQ(rcu_state.gp_flags, GP_FLAG_INIT);
		ASSERT_TRUE(rcu_gp_init());
		EXPECT_EQ(rcu_seq_state(rcu_get_gp_seq()), 1);
		EXPECT_EQ(rcu_state.gp_state, RCU_GP_INIT);

		for (unsigned int cpu = c.online; cpu-- > 0;) {
			EXPECT_NE(rcu_get_root()->qsmask, 0UL) << "before CPU " << cpu;
			EXPECT_FALSE(rcu_state.gp_flags & GP_FLAG_FQS);
			quiescent_on(cpu);
		}
		/* The last report reached the root and asked the thread to clean up. */
		EXPECT_EQ(rcu_get_root()->qsmask, 0UL);
		EXPECT_TRUE(rcu_state.gp_flags & GP_FLAG_FQS);
		note_gp_changes(rdp_of(0));
		EXPECT_FALSE(rcu_segcblist_ready_cbs(&rdp_of(0)->cblist));

		rcu_gp_cleanup();
		EXPECT_EQ(rcu_get_gp_seq(), gp0 + 4);
		EXPECT_EQ(rcu_state.gp_flags, 0);
		for (struct rcu_node *rnp = rcu_state.node; rnp < rcu_state.node + rcu_num_nodes; rnp++)
			EXPECT_EQ(rnp->gp_seq, gp0 + 4);
		note_gp_changes(rdp_of(0));
		EXPECT_TRUE(rcu_segcblist_ready_cbs(&rdp_of(0)->cblist));
		EXPECT_EQ(warning_count(), 0);
	}
}

TEST(rcu_tree, request_during_a_grace_period_starts_the_next_at_cleanup)
{
	reset_tree(8, 8, 2);
	struct rcu_head a = {}, b = {};

	queue_on(1, &a);
	ASSERT_TRUE(rcu_gp_init());
	queue_on(6, &b); /* needs the next grace period too */
	EXPECT_EQ(rcu_state.gp_flags, 0); /* only gp_seq_needed was marked */
	EXPECT_TRUE(ULONG_CMP_LT(rdp_of(6)->mynode->gp_seq, rdp_of(6)->mynode->gp_seq_needed));
	for (unsigned int cpu = 0; cpu < 8; cpu++)
		quiescent_on(cpu);
	rcu_gp_cleanup();
	EXPECT_EQ(rcu_state.gp_flags, GP_FLAG_INIT);
	note_gp_changes(rdp_of(6));
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&rdp_of(6)->cblist));

	run_grace_period(8);
	set_current_cpu(6);
	note_gp_changes(rdp_of(6));
	set_current_cpu(0);
	EXPECT_TRUE(rcu_segcblist_ready_cbs(&rdp_of(6)->cblist));
	EXPECT_EQ(rcu_state.gp_flags, 0);
	EXPECT_EQ(warning_count(), 0);
}

TEST(rcu_tree, spurious_wakeup_and_stale_reports_change_nothing)
{
	reset_tree(4, 4, 2);
	unsigned long gp0 = rcu_get_gp_seq();

	EXPECT_FALSE(rcu_gp_init());
	EXPECT_EQ(rcu_get_gp_seq(), gp0);

	/* A CPU that noticed a grace period reports it; a second report is stale. */
	struct rcu_head cb = {};
	queue_on(0, &cb);
	ASSERT_TRUE(rcu_gp_init());
	quiescent_on(2);
	unsigned long leafmask = rdp_of(2)->mynode->qsmask;
	quiescent_on(2);
	EXPECT_EQ(rdp_of(2)->mynode->qsmask, leafmask);
	for (unsigned int cpu : { 0u, 1u, 3u })
		quiescent_on(cpu);
	rcu_gp_cleanup();
	EXPECT_EQ(warning_count(), 0);
}

TEST(rcu_tree, polled_cookies)
{
	reset_tree(4, 4, 16);

	EXPECT_TRUE(poll_state_synchronize_rcu(POLL_COOKIE_COMPLETED));

	/* Taken while idle: the next grace period completes it. */
	unsigned long idle_cookie = get_state_synchronize_rcu();
	struct rcu_gp_oldstate full;
	get_state_synchronize_rcu_full(&full);
	EXPECT_FALSE(poll_state_synchronize_rcu(idle_cookie));
	EXPECT_FALSE(poll_state_synchronize_rcu_full(&full));

	/* start_poll asks for a grace period. */
	unsigned long started = start_poll_synchronize_rcu();
	EXPECT_EQ(started, idle_cookie);
	EXPECT_EQ(rcu_state.gp_flags, GP_FLAG_INIT);
	ASSERT_TRUE(rcu_gp_init());

	/* Taken during it: this one and the next. */
	unsigned long busy_cookie = get_state_synchronize_rcu();
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		quiescent_on(cpu);
	rcu_gp_cleanup();
	EXPECT_TRUE(poll_state_synchronize_rcu(idle_cookie));
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&full));
	EXPECT_FALSE(poll_state_synchronize_rcu(busy_cookie));

	rcu_state.gp_flags = GP_FLAG_INIT;
	run_grace_period(4);
	EXPECT_TRUE(poll_state_synchronize_rcu(busy_cookie));

	/* An expedited completion alone satisfies a full cookie. */
	get_state_synchronize_rcu_full(&full);
	EXPECT_FALSE(poll_state_synchronize_rcu_full(&full));
	rcu_seq_start(&rcu_state.expedited_sequence);
	rcu_seq_end(&rcu_state.expedited_sequence);
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&full));

	get_completed_synchronize_rcu_full(&full);
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&full));
}

TEST(rcu_tree, overlapping_polled_grace_periods_end_once)
{
	reset_tree(1, 1, 16);
	unsigned long exp_snap = 0;

	/* A normal grace period begins, an expedited one joins it. */
	rcu_poll_gp_seq_start(&rcu_state.gp_seq_polled_snap);
	unsigned long polled = rcu_state.gp_seq_polled;
	rcu_poll_gp_seq_start(&exp_snap);
	EXPECT_EQ(exp_snap, polled);
	rcu_poll_gp_seq_end(&exp_snap); /* the expedited one ends the shared span */
	EXPECT_EQ(rcu_state.gp_seq_polled, polled + 3);
	EXPECT_EQ(rcu_state.gp_seq_polled_snap, 0UL);
	rcu_poll_gp_seq_end(&rcu_state.gp_seq_polled_snap); /* nothing left to end */
	EXPECT_EQ(rcu_state.gp_seq_polled, polled + 3);
	EXPECT_EQ(warning_count(), 0);
}

TEST(rcu_tree, callbacks_across_the_counter_wrap)
{
	reset_tree(6, 6, 2);
	std::vector<struct rcu_head> cbs(320);
	unsigned long ready = 0;

	for (size_t i = 0; i < cbs.size(); i++) {
		unsigned int cpu = (unsigned int)(i % 6);

		queue_on(cpu, &cbs[i]);
		run_grace_period(6);
		set_current_cpu(cpu);
		note_gp_changes(rdp_of(cpu));
		set_current_cpu(0);
		struct rcu_cblist done;
		rcu_cblist_init(&done);
		rcu_segcblist_extract_done_cbs(&rdp_of(cpu)->cblist, &done);
		ready += done.len;
		rcu_segcblist_add_len(&rdp_of(cpu)->cblist, -done.len);
		ASSERT_EQ(ready, i + 1) << "grace period " << i;
	}
	EXPECT_EQ(rcu_get_gp_seq(), 20UL * 4); /* crossed zero on the way */
	EXPECT_EQ(warning_count(), 0);
}

} // namespace
