/*
 * Shape and wiring of the rcu_node tree for a CPU count and leaf fan-out:
 * level counts, node counts, CPU ranges, parents and group masks, and the
 * FQS delay parameters and scheduler-enlistment delay derived at start-up.
 */
#include <gtest/gtest.h>

#include <vector>

#include <vatok/moduleparam.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

#include "../../../kernel/rcu/tree.h"

using namespace vatok_host;

namespace {

TEST(rcu_geometry, levels_and_nodes_per_level)
{
	struct {
		unsigned int cpus;
		int leaf;
		std::vector<int> levels;
	} cases[] = {
		{ 1, 16, { 1 } },
		{ 16, 16, { 1 } },
		{ 17, 16, { 1, 2 } },
		{ 64, 16, { 1, 4 } },
		{ 1024, 16, { 1, 64 } },
		{ 1025, 16, { 1, 2, 65 } },
		{ 8192, 16, { 1, 8, 512 } },
		{ 4096, 2, { 1, 32, 2048 } },
		{ 64, 64, { 1 } },
		{ 65, 64, { 1, 2 } },
		{ 4096, 64, { 1, 64 } },
		{ 8192, 64, { 1, 2, 128 } },
	};

	for (auto &c : cases) {
		int cnt[RCU_NUM_LVLS] = {};
		int levels = rcu_calc_geometry(c.cpus, c.leaf, cnt);

		ASSERT_EQ(levels, (int)c.levels.size()) << c.cpus << "/" << c.leaf;
		for (int i = 0; i < levels; i++)
			EXPECT_EQ(cnt[i], c.levels[i]) << c.cpus << "/" << c.leaf << " level " << i;
	}
	int cnt[RCU_NUM_LVLS];
	EXPECT_EQ(rcu_calc_geometry(2 * 4096 + 1, 2, cnt), 0); /* beyond three levels */
}

/* Wire a tree and check it covers every CPU exactly once, leaf by leaf. */
void check_tree(unsigned int cpus, int leaf, bool exact)
{
	int cnt[RCU_NUM_LVLS] = {};
	int levels = rcu_calc_geometry(cpus, leaf, cnt);
	int total = 0;

	ASSERT_GT(levels, 0);
	for (int i = 0; i < levels; i++)
		total += cnt[i];
	std::vector<struct rcu_node> nodes(total);
	struct rcu_node *level[RCU_NUM_LVLS] = {};

	rcu_wire_tree(nodes.data(), level, levels, cnt, cpus, leaf, exact, 1234);

	struct rcu_node *first_leaf = level[levels - 1];
	struct rcu_node *end = nodes.data() + total;
	std::vector<int> owner(cpus, -1);

	EXPECT_EQ(nodes[0].parent, nullptr);
	EXPECT_EQ(nodes[0].grplo, 0);
	EXPECT_EQ(nodes[0].grphi, (int)cpus - 1);
	for (struct rcu_node *rnp = nodes.data(); rnp < end; rnp++) {
		EXPECT_EQ(rnp->gp_seq, 1234UL);
		EXPECT_EQ(rnp->gp_seq_needed, 1234UL);
		if (rnp->parent) {
			/* A child's range lies inside its parent's; its bit fits one word. */
			EXPECT_GE(rnp->grplo, rnp->parent->grplo);
			EXPECT_LE(rnp->grphi, rnp->parent->grphi);
			EXPECT_EQ(rnp->level, rnp->parent->level + 1);
			EXPECT_LT(rnp->grpnum, 64);
			EXPECT_EQ(rnp->grpmask, 1UL << rnp->grpnum);
		}
	}
	for (unsigned int cpu = 0; cpu < cpus; cpu++) {
		struct rcu_node *rnp = rcu_leaf_for_cpu(first_leaf, end, (int)cpu);

		ASSERT_LE(rnp->grplo, (int)cpu);
		ASSERT_GE(rnp->grphi, (int)cpu);
		/* A leaf covers at most the word's 64 CPUs, and at most leaf of them when exact. */
		EXPECT_LT((int)cpu - rnp->grplo, exact ? leaf : 64);
		owner[cpu] = (int)(rnp - nodes.data());
	}
	/* Sibling bits are distinct under each parent. */
	for (struct rcu_node *a = nodes.data(); a < end; a++)
		for (struct rcu_node *b = a + 1; b < end && a->parent; b++)
			if (b->parent == a->parent && b->grplo <= b->grphi && a->grplo <= a->grphi)
				EXPECT_NE(a->grpnum, b->grpnum);
}

TEST(rcu_geometry, wiring_covers_every_cpu)
{
	const struct {
		unsigned int cpus;
		int leaf;
	} cases[] = { { 1, 16 }, { 2, 16 }, { 8, 16 }, { 17, 16 }, { 64, 16 }, { 100, 16 },
		      { 1025, 16 }, { 8192, 16 }, { 129, 2 }, { 4000, 64 } };

	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.cpus << "/" << c.leaf);
		check_tree(c.cpus, c.leaf, false);
		check_tree(c.cpus, c.leaf, true);
	}
}

TEST(rcu_geometry, sixty_four_cpus_make_a_root_and_four_leaves)
{
	int cnt[RCU_NUM_LVLS] = {};
	struct rcu_node nodes[5];
	struct rcu_node *level[RCU_NUM_LVLS] = {};

	ASSERT_EQ(rcu_calc_geometry(64, 16, cnt), 2);
	rcu_wire_tree(nodes, level, 2, cnt, 64, 16, false, 0);
	EXPECT_EQ(level[1], &nodes[1]);
	for (int j = 0; j < 4; j++) {
		EXPECT_EQ(nodes[1 + j].grplo, 16 * j);
		EXPECT_EQ(nodes[1 + j].grphi, 16 * j + 15);
		EXPECT_EQ(nodes[1 + j].grpmask, 1UL << j);
		EXPECT_EQ(nodes[1 + j].parent, &nodes[0]);
	}
}

TEST(rcu_geometry, balanced_spread_fills_leaves_evenly)
{
	/* 17 CPUs in two leaves: balanced gives 9 + 8, exact gives 16 + 1. */
	int cnt[RCU_NUM_LVLS] = {};
	struct rcu_node nodes[3];
	struct rcu_node *level[RCU_NUM_LVLS] = {};

	ASSERT_EQ(rcu_calc_geometry(17, 16, cnt), 2);
	rcu_wire_tree(nodes, level, 2, cnt, 17, 16, false, 0);
	EXPECT_EQ(nodes[1].grphi, 8);
	EXPECT_EQ(nodes[2].grplo, 9);
	EXPECT_EQ(nodes[2].grphi, 16);
	rcu_wire_tree(nodes, level, 2, cnt, 17, 16, true, 0);
	EXPECT_EQ(nodes[1].grphi, 15);
	EXPECT_EQ(nodes[2].grplo, 16);
	EXPECT_EQ(nodes[2].grphi, 16);
}

const struct kernel_param *find_param(const char *name)
{
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, name))
			return kp;
	return nullptr;
}

TEST(rcu_geometry, fqs_delay_parameters_are_limited)
{
	const struct {
		const char *param, *value;
		int ret;
		unsigned long *var, expect;
	} cases[] = {
		{ "rcutree.jiffies_till_first_fqs", "1000", 0, &jiffies_till_first_fqs, 250 },
		{ "rcutree.jiffies_till_first_fqs", "0", 0, &jiffies_till_first_fqs, 0 },
		{ "rcutree.jiffies_till_first_fqs", "7", 0, &jiffies_till_first_fqs, 7 },
		{ "rcutree.jiffies_till_next_fqs", "0", 0, &jiffies_till_next_fqs, 1 },
		{ "rcutree.jiffies_till_next_fqs", "251", 0, &jiffies_till_next_fqs, 250 },
		{ "rcutree.jiffies_till_next_fqs", "3", 0, &jiffies_till_next_fqs, 3 },
		{ "rcutree.jiffies_till_next_fqs", "x", -EINVAL, &jiffies_till_next_fqs, 3 },
	};
	unsigned long saved_first = jiffies_till_first_fqs, saved_next = jiffies_till_next_fqs;

	for (auto &c : cases) {
		const struct kernel_param *kp = find_param(c.param);

		ASSERT_NE(kp, nullptr) << c.param;
		EXPECT_EQ(kp->ops->set(c.value, kp), c.ret) << c.param << "=" << c.value;
		EXPECT_EQ(*c.var, c.expect) << c.param << "=" << c.value;
	}
	/* 7 + 2 * 3 is below the floor of 25 jiffies (a tenth of a second). */
	EXPECT_EQ(jiffies_to_sched_qs, 25UL);
	ASSERT_EQ(find_param("rcutree.jiffies_till_first_fqs")->ops->set("100", find_param("rcutree.jiffies_till_first_fqs")), 0);
	EXPECT_EQ(jiffies_to_sched_qs, 106UL);
	take_log();
	jiffies_till_first_fqs = saved_first;
	jiffies_till_next_fqs = saved_next;
}

} // namespace

namespace {

TEST(rcu_geometry, dump_shows_one_line_per_level)
{
	int cnt[RCU_NUM_LVLS] = {};
	struct rcu_node nodes[5];
	struct rcu_node *level[RCU_NUM_LVLS] = {};

	ASSERT_EQ(rcu_calc_geometry(64, 16, cnt), 2);
	rcu_wire_tree(nodes, level, 2, cnt, 64, 16, false, 0);
	take_log();
	rcu_dump_rcu_node_tree(nodes, 5);
	std::string log = take_log();
	EXPECT_NE(log.find("rcu: rcu_node tree layout dump\n"), std::string::npos) << log;
	EXPECT_NE(log.find("rcu:  0:63 ^0  \n"), std::string::npos) << log;
	EXPECT_NE(log.find("rcu:  0:15 ^0  16:31 ^1  32:47 ^2  48:63 ^3  \n"), std::string::npos) << log;
}

TEST(rcu_geometry, announcement_names_only_changed_settings)
{
	const struct {
		long *var;
		long value;
		const char *line;
	} cases[] = {
		{ &blimit, 20, "\tBoot-time adjustment of callback invocation limit to 20.\n" },
		{ &qhimark, 500, "\tBoot-time adjustment of callback high-water mark to 500.\n" },
		{ &qlowmark, 7, "\tBoot-time adjustment of callback low-water mark to 7.\n" },
		{ &qovld, -1, "\tBoot-time adjustment of callback overload level to -1.\n" },
	};

	/* Tree tests elsewhere leave their own leaf fanout behind: start from the default. */
	int saved_leaf = rcu_fanout_leaf;

	rcu_fanout_leaf = RCU_FANOUT_LEAF;
	for (auto &c : cases) {
		long saved = *c.var;

		*c.var = c.value;
		take_log();
		rcu_bootup_announce_oddness();
		std::string log = take_log();
		*c.var = saved;
		EXPECT_NE(log.find("rcu: Hierarchical RCU implementation.\n"), std::string::npos) << log;
		EXPECT_NE(log.find(c.line), std::string::npos) << log;
		/* Only the one changed setting is named. */
		size_t first = log.find("Boot-time adjustment");
		EXPECT_EQ(log.find("Boot-time adjustment", first + 1), std::string::npos) << log;
	}

	/* A negative overload level means twice the high-water mark. */
	qovld = -5;
	EXPECT_EQ(rcu_calc_qovld(), 2 * qhimark);
	qovld = DEFAULT_RCU_QOVLD;
	EXPECT_EQ(rcu_calc_qovld(), DEFAULT_RCU_QOVLD);
	rcu_fanout_leaf = saved_leaf;
}

TEST(rcu_geometry, kthread_prio_is_limited)
{
	const struct {
		int in, out;
		bool logged;
	} cases[] = { { 0, 0, false }, { 99, 99, false }, { 150, 99, true }, { -3, 0, true } };

	for (auto &c : cases) {
		kthread_prio = c.in;
		take_log();
		sanitize_kthread_prio();
		std::string log = take_log();
		EXPECT_EQ(kthread_prio, c.out);
		EXPECT_EQ(log.find("rcu: sanitize_kthread_prio: Limited prio to " + std::to_string(c.out) + " from " +
				   std::to_string(c.in)) != std::string::npos,
			  c.logged)
			<< log;
	}
	kthread_prio = 0;
}

} // namespace
