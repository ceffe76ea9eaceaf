/*
 * Sizing of tree RCU at start-up: the node-tree geometry for the CPUs
 * that can exist, and the FQS and scheduler-enlistment delays that depend
 * on the CPU count. Everything here runs on the boot CPU before any grace
 * period, except the FQS parameter handlers, which may run at any time.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/moduleparam.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>

#include "tree.h"

#define RCU_JIFFIES_TILL_FORCE_QS_UNSET ULONG_MAX
/* Upper limit of both FQS delays: one second. */
#define RCU_JIFFIES_FQS_DIV 256

int rcu_fanout_leaf = RCU_FANOUT_LEAF;
bool rcu_fanout_exact;
int rcu_num_lvls = RCU_NUM_LVLS;
int num_rcu_lvl[RCU_NUM_LVLS] = NUM_RCU_LVL_INIT;
int rcu_num_nodes = NUM_RCU_NODES;

unsigned long jiffies_till_first_fqs = RCU_JIFFIES_TILL_FORCE_QS_UNSET;
unsigned long jiffies_till_next_fqs = RCU_JIFFIES_TILL_FORCE_QS_UNSET;
unsigned long jiffies_till_sched_qs = ULONG_MAX;
unsigned long jiffies_to_sched_qs;

bool dump_tree;
bool use_softirq = true;
int kthread_prio;
int gp_preinit_delay;
int gp_init_delay;
int gp_cleanup_delay;
long blimit = DEFAULT_RCU_BLIMIT;
long qhimark = DEFAULT_RCU_QHIMARK;
long qlowmark = DEFAULT_RCU_QLOMARK;
long qovld = DEFAULT_RCU_QOVLD;
int rcu_divisor = 7;
long rcu_resched_ns = 3000000; /* 3 ms */
bool rcu_kick_kthreads;
bool sysrq_rcu;

#define rcutree_param(name, type, perm) \
	__module_param_call("rcutree.", name, &param_ops_##type, &name, perm, -1, 0)

rcutree_param(dump_tree, bool, 0444);
rcutree_param(use_softirq, bool, 0444);
rcutree_param(rcu_fanout_exact, bool, 0444);
rcutree_param(rcu_fanout_leaf, int, 0444);
rcutree_param(kthread_prio, int, 0444);
rcutree_param(gp_preinit_delay, int, 0444);
rcutree_param(gp_init_delay, int, 0444);
rcutree_param(gp_cleanup_delay, int, 0444);
rcutree_param(blimit, long, 0444);
rcutree_param(qhimark, long, 0444);
rcutree_param(qlowmark, long, 0444);
rcutree_param(qovld, long, 0444);
rcutree_param(rcu_divisor, int, 0644);
rcutree_param(rcu_resched_ns, long, 0644);
rcutree_param(jiffies_till_sched_qs, ulong, 0444);
rcutree_param(jiffies_to_sched_qs, ulong, 0444);
rcutree_param(rcu_kick_kthreads, bool, 0644);
rcutree_param(sysrq_rcu, bool, 0444);

/* The delay before the FQS scan, by CPU count: one jiffy more per 256 CPUs. */
static unsigned long rcu_jiffies_till_force_qs(void)
{
	return 1 + nr_cpu_ids / RCU_JIFFIES_FQS_DIV;
}

void adjust_jiffies_till_sched_qs(void)
{
	unsigned long j;

	if (jiffies_till_sched_qs != ULONG_MAX) {
		WRITE_ONCE(jiffies_to_sched_qs, jiffies_till_sched_qs);
		return;
	}
	j = READ_ONCE(jiffies_till_first_fqs) + 2 * READ_ONCE(jiffies_till_next_fqs);
	if (j < HZ / 10 + nr_cpu_ids / RCU_JIFFIES_FQS_DIV)
		j = HZ / 10 + nr_cpu_ids / RCU_JIFFIES_FQS_DIV;
	pr_info("RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n", (long)j);
	WRITE_ONCE(jiffies_to_sched_qs, j);
}

static int param_set_first_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);

	if (!ret) {
		WRITE_ONCE(*(unsigned long *)kp->arg, (j > HZ) ? HZ : j);
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

static int param_set_next_fqs_jiffies(const char *val, const struct kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);

	if (!ret) {
		WRITE_ONCE(*(unsigned long *)kp->arg, (j > HZ) ? HZ : (j ?: 1));
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

static const struct kernel_param_ops first_fqs_jiffies_ops = {
	.set = param_set_first_fqs_jiffies,
	.get = param_get_ulong,
};

static const struct kernel_param_ops next_fqs_jiffies_ops = {
	.set = param_set_next_fqs_jiffies,
	.get = param_get_ulong,
};

__module_param_call("rcutree.", jiffies_till_first_fqs, &first_fqs_jiffies_ops, &jiffies_till_first_fqs, 0644,
		    -1, 0);
__module_param_call("rcutree.", jiffies_till_next_fqs, &next_fqs_jiffies_ops, &jiffies_till_next_fqs, 0644, -1,
		    0);

int rcu_calc_geometry(unsigned int nr_cpus, int leaf, int *levelcnt)
{
	unsigned long cap[RCU_NUM_LVLS];
	int levels;

	cap[0] = (unsigned long)leaf;
	for (int i = 1; i < RCU_NUM_LVLS; i++)
		cap[i] = cap[i - 1] * RCU_FANOUT;
	if (nr_cpus > cap[RCU_NUM_LVLS - 1])
		return 0;

	for (levels = 1; nr_cpus > cap[levels - 1]; levels++)
		;
	for (int i = 0; i < levels; i++) {
		unsigned long c = cap[levels - 1 - i];

		levelcnt[i] = (int)((nr_cpus + c - 1) / c);
	}
	return levels;
}

void rcu_wire_tree(struct rcu_node *nodes, struct rcu_node **level, int levels, const int *levelcnt,
		   unsigned int nr_cpus, int leaf, bool exact, unsigned long gp_seq)
{
	int levelspread[RCU_NUM_LVLS];
	int cpustride = 1;

	level[0] = nodes;
	for (int i = 1; i < levels; i++)
		level[i] = level[i - 1] + levelcnt[i - 1];

	/* Children per node, balanced from the leaves up unless asked for exact. */
	if (exact) {
		levelspread[levels - 1] = leaf;
		for (int i = levels - 2; i >= 0; i--)
			levelspread[i] = RCU_FANOUT;
	} else {
		int ccur, cprv = (int)nr_cpus;

		for (int i = levels - 1; i >= 0; i--) {
			ccur = levelcnt[i];
			levelspread[i] = (cprv + ccur - 1) / ccur;
			cprv = ccur;
		}
	}

	for (int i = levels - 1; i >= 0; i--) {
		cpustride *= levelspread[i];
		struct rcu_node *rnp = level[i];

		for (int j = 0; j < levelcnt[i]; j++, rnp++) {
			raw_spin_lock_init(&rnp->lock);
			raw_spin_lock_init(&rnp->fqslock);
			rnp->gp_seq = gp_seq;
			rnp->gp_seq_needed = gp_seq;
			rnp->completedqs = gp_seq;
			rnp->qsmask = 0;
			rnp->qsmaskinit = 0;
			rnp->qsmaskinitnext = 0;
			rnp->rcu_gp_init_mask = 0;
			rnp->cbovldmask = 0;
			rnp->ffmask = 0;
			rnp->grplo = j * cpustride;
			rnp->grphi = (j + 1) * cpustride - 1;
			if (rnp->grphi >= (int)nr_cpus)
				rnp->grphi = (int)nr_cpus - 1;
			if (i == 0) {
				rnp->grpnum = 0;
				rnp->grpmask = 0;
				rnp->parent = nullptr;
			} else {
				rnp->grpnum = (u8)(j % levelspread[i - 1]);
				rnp->grpmask = 1UL << rnp->grpnum;
				rnp->parent = level[i - 1] + j / levelspread[i - 1];
			}
			rnp->level = (u8)i;
			rnp->wait_blkd_tasks = false;
			INIT_LIST_HEAD(&rnp->blkd_tasks);
		}
	}
}

struct rcu_node *rcu_leaf_for_cpu(struct rcu_node *first_leaf, struct rcu_node *end, int cpu)
{
	struct rcu_node *rnp = first_leaf;

	while (rnp + 1 < end && rnp->grphi < cpu)
		rnp++;
	return rnp;
}

void rcu_init_geometry(void)
{
	static unsigned int old_nr_cpu_ids;
	static bool initialized;
	int levelcnt[RCU_NUM_LVLS];
	int levels;

	if (initialized) {
		/* A second call may only repeat the first. */
		WARN_ON_ONCE(old_nr_cpu_ids != nr_cpu_ids);
		return;
	}
	old_nr_cpu_ids = nr_cpu_ids;
	initialized = true;

	if (jiffies_till_first_fqs == RCU_JIFFIES_TILL_FORCE_QS_UNSET)
		jiffies_till_first_fqs = rcu_jiffies_till_force_qs();
	if (jiffies_till_next_fqs == RCU_JIFFIES_TILL_FORCE_QS_UNSET)
		jiffies_till_next_fqs = rcu_jiffies_till_force_qs();
	adjust_jiffies_till_sched_qs();

	/* The static geometry already fits the largest machine. */
	if (rcu_fanout_leaf == RCU_FANOUT_LEAF && nr_cpu_ids == NR_CPUS)
		return;
	pr_info("Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf, nr_cpu_ids);

	if (rcu_fanout_leaf < 2 || rcu_fanout_leaf > (int)(sizeof(unsigned long) * 8)) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}
	levels = rcu_calc_geometry(nr_cpu_ids, rcu_fanout_leaf, levelcnt);
	if (!levels) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}

	rcu_num_lvls = levels;
	rcu_num_nodes = 0;
	for (int i = 0; i < RCU_NUM_LVLS; i++) {
		num_rcu_lvl[i] = i < levels ? levelcnt[i] : 0;
		rcu_num_nodes += num_rcu_lvl[i];
	}
}

/* Log every setting that differs from its default. */
void rcu_bootup_announce_oddness(void)
{
	pr_info("Hierarchical RCU implementation.\n");
	if (rcu_fanout_exact)
		pr_info("\tHierarchical RCU autobalancing is disabled.\n");
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF)
		pr_info("\tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != NR_CPUS)
		pr_info("\tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", NR_CPUS, nr_cpu_ids);
	if (blimit != DEFAULT_RCU_BLIMIT)
		pr_info("\tBoot-time adjustment of callback invocation limit to %ld.\n", blimit);
	if (qhimark != DEFAULT_RCU_QHIMARK)
		pr_info("\tBoot-time adjustment of callback high-water mark to %ld.\n", qhimark);
	if (qlowmark != DEFAULT_RCU_QLOMARK)
		pr_info("\tBoot-time adjustment of callback low-water mark to %ld.\n", qlowmark);
	if (qovld != DEFAULT_RCU_QOVLD)
		pr_info("\tBoot-time adjustment of callback overload level to %ld.\n", qovld);
	if (jiffies_till_first_fqs != RCU_JIFFIES_TILL_FORCE_QS_UNSET)
		pr_info("\tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n", (long)jiffies_till_first_fqs);
	if (jiffies_till_next_fqs != RCU_JIFFIES_TILL_FORCE_QS_UNSET)
		pr_info("\tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n",
			(long)jiffies_till_next_fqs);
	if (jiffies_till_sched_qs != ULONG_MAX)
		pr_info("\tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n",
			(long)jiffies_till_sched_qs);
	if (rcu_kick_kthreads)
		pr_info("\tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("\tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("\tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (gp_cleanup_delay)
		pr_info("\tRCU debug GP cleanup slowdown %d jiffies.\n", gp_cleanup_delay);
	if (!use_softirq)
		pr_info("\tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
}

/* The grace-period thread's real-time priority: 0 (normal) to 99. */
void sanitize_kthread_prio(void)
{
	int kthread_prio_in = kthread_prio;

	kthread_prio = clamp(kthread_prio, 0, 99);
	if (kthread_prio != kthread_prio_in)
		pr_alert("%s: Limited prio to %d from %d\n", __func__, kthread_prio, kthread_prio_in);
}

/* Log the node tree: one line per level, "grplo:grphi ^grpnum" per node. */
void rcu_dump_rcu_node_tree(struct rcu_node *nodes, int nr_nodes)
{
	int level = 0;

	pr_info("rcu_node tree layout dump\n");
	pr_info(" ");
	for (struct rcu_node *rnp = nodes; rnp < nodes + nr_nodes; rnp++) {
		if (rnp->level != level) {
			pr_cont("\n");
			pr_info(" ");
			level = rnp->level;
		}
		pr_cont("%d:%d ^%d  ", rnp->grplo, rnp->grphi, rnp->grpnum);
	}
	pr_cont("\n");
}

/* The callback-overload threshold in force. */
long rcu_calc_qovld(void)
{
	return qovld < 0 ? 2 * qhimark : qovld;
}
