/*
 * Records of tree RCU: the per-CPU rcu_data, the static tree of rcu_node
 * combining nodes through which quiescent states travel to the root, and
 * the single rcu_state that owns the tree.
 *
 * The tree has an interior fan-out of 64 (a node's masks are one word) and
 * a leaf fan-out of rcu_fanout_leaf; the static array is sized for the
 * largest machine and start-up shrinks the geometry to nr_cpu_ids.
 */
#ifndef _KERNEL_RCU_TREE_H
#define _KERNEL_RCU_TREE_H

#include <vatok/completion.h>
#include <vatok/list.h>
#include <vatok/memblock.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/rcu_segcblist.h>
#include <vatok/spinlock_types.h>
#include <vatok/swait.h>
#include <vatok/types.h>

#define RCU_FANOUT 64
#define RCU_FANOUT_LEAF 16
#define RCU_NUM_LVLS 3
#define NUM_RCU_LVL_0 1
#define NUM_RCU_LVL_1 ((NR_CPUS + RCU_FANOUT_LEAF * RCU_FANOUT - 1) / (RCU_FANOUT_LEAF * RCU_FANOUT))
#define NUM_RCU_LVL_2 ((NR_CPUS + RCU_FANOUT_LEAF - 1) / RCU_FANOUT_LEAF)
#define NUM_RCU_NODES (NUM_RCU_LVL_0 + NUM_RCU_LVL_1 + NUM_RCU_LVL_2)
#define NUM_RCU_LVL_INIT { NUM_RCU_LVL_0, NUM_RCU_LVL_1, NUM_RCU_LVL_2 }
/* Room for the names of every level. */
#define RCU_NUM_LVLS_MAX 4

static_assert(NUM_RCU_NODES == 521, "tree sized for 8192 CPUs");

/* States of a CPU's "rcuc/%u" thread. */
#define RCU_KTHREAD_STOPPED 0
#define RCU_KTHREAD_RUNNING 1
#define RCU_KTHREAD_WAITING 2
#define RCU_KTHREAD_OFFCPU 3
#define RCU_KTHREAD_YIELDING 4

/* Grace-period flags. */
#define GP_FLAG_INIT 0x1	/* a new grace period is requested */
#define GP_FLAG_FQS 0x2		/* an immediate FQS scan is requested */
#define GP_FLAG_OVLD 0x4	/* callback overload, scan at once (FQS wait only) */

/* States of the grace-period thread. */
#define RCU_GP_IDLE 0
#define RCU_GP_WAIT_GPS 1
#define RCU_GP_DONE_GPS 2
#define RCU_GP_ONOFF 3
#define RCU_GP_INIT 4
#define RCU_GP_WAIT_FQS 5
#define RCU_GP_DOING_FQS 6
#define RCU_GP_CLEANUP 7
#define RCU_GP_CLEANED 8

/* A combining node of the tree. */
struct rcu_node {
	raw_spinlock_t lock;
	unsigned long gp_seq;		/* this node's view of the grace period */
	unsigned long gp_seq_needed;	/* furthest grace period requested here */
	unsigned long completedqs;	/* last gp_seq whose quiescent states all came in */
	unsigned long qsmask;		/* children (CPUs) still owing a quiescent state */
	unsigned long rcu_gp_init_mask;	/* of those, the ones already offline at start */
	unsigned long qsmaskinit;	/* children (CPUs) taking part in this grace period */
	unsigned long qsmaskinitnext;	/* leaf: CPUs online now */
	unsigned long cbovldmask;	/* leaf: CPUs with overloaded callback lists */
	unsigned long ffmask;		/* leaf: fully functional CPUs */
	unsigned long grpmask;		/* this node's bit in its parent, 0 for the root */
	int grplo;			/* lowest CPU covered */
	int grphi;			/* highest CPU covered */
	u8 grpnum;			/* bit number in the parent */
	u8 level;			/* 0 is the root */
	bool wait_blkd_tasks;		/* never set: readers cannot block here */
	struct rcu_node *parent;
	struct list_head blkd_tasks;	/* stays empty: readers cannot block here */
	raw_spinlock_t fqslock __aligned(SMP_CACHE_BYTES);	/* FQS request funnel */
} __aligned(SMP_CACHE_BYTES);

/* Two flags readable together: the CPU owes a normal / expedited quiescent state. */
union rcu_noqs {
	struct {
		u8 norm;
		u8 exp;
	} b;
	u16 s;
};

/* Per-CPU state of tree RCU. */
struct rcu_data {
	unsigned long gp_seq;		/* last grace period this CPU has seen */
	unsigned long gp_seq_needed;	/* furthest grace period this CPU requested */
	union rcu_noqs cpu_no_qs;
	bool core_needs_qs;		/* the current grace period waits for this CPU */
	bool beenonline;
	bool gpwrap;			/* gp_seq fell too far behind to trust */
	bool cpu_started;
	struct rcu_node *mynode;	/* the leaf covering this CPU */
	unsigned long grpmask;		/* this CPU's bit in its leaf */
	unsigned long ticks_this_gp;

	struct rcu_segcblist cblist;
	long qlen_last_fqs_check;
	unsigned long n_cbs_invoked;
	unsigned long n_force_qs_snap;
	long blimit;

	int dynticks_snap;
	bool rcu_need_heavy_qs;
	bool rcu_urgent_qs;
	bool rcu_forced_tick;
	bool rcu_forced_tick_exp;

	unsigned long barrier_seq_snap;
	struct rcu_head barrier_head;

	unsigned long softirq_snap;
	struct task_struct *rcu_cpu_kthread_task;	/* "rcuc/%u", without the softirq */
	unsigned int rcu_cpu_kthread_status;	/* RCU_KTHREAD_* */
	char rcu_cpu_has_work;			/* core processing was requested */
	unsigned long rcuc_activity;		/* last sign of life of the thread */
	unsigned long rcu_iw_gp_seq;
	bool rcu_iw_pending;

	unsigned long rcu_ofl_gp_seq;		/* gp_seq when the CPU last went offline */
	short rcu_ofl_gp_flags;
	unsigned long rcu_onl_gp_seq;		/* gp_seq when the CPU last came online */
	short rcu_onl_gp_flags;
	unsigned long last_fqs_resched;
	unsigned long last_sched_clock;
	int cpu;
} __aligned(SMP_CACHE_BYTES);

/* Tree geometry in force, set once at start-up. */
extern int rcu_num_lvls;
extern int num_rcu_lvl[RCU_NUM_LVLS];
extern int rcu_num_nodes;
extern int rcu_fanout_leaf;
extern bool rcu_fanout_exact;
extern unsigned long jiffies_till_first_fqs;
extern unsigned long jiffies_till_next_fqs;
extern unsigned long jiffies_till_sched_qs;
extern unsigned long jiffies_to_sched_qs;

#define DEFAULT_RCU_BLIMIT 10
#define DEFAULT_RCU_QHIMARK 10000
#define DEFAULT_RCU_QLOMARK 100
#define DEFAULT_RCU_QOVLD 20000
#define DEFAULT_MAX_RCU_BLIMIT 10000

/* Start-up and tuning parameters ("rcutree."). */
extern bool dump_tree;
extern bool use_softirq;
extern int kthread_prio;
extern int gp_preinit_delay;
extern int gp_init_delay;
extern int gp_cleanup_delay;
extern long blimit;
extern long qhimark;
extern long qlowmark;
extern long qovld;
extern int rcu_divisor;
extern long rcu_resched_ns;
extern bool rcu_kick_kthreads;
extern bool sysrq_rcu;

void rcu_bootup_announce_oddness(void);
void sanitize_kthread_prio(void);
void rcu_dump_rcu_node_tree(struct rcu_node *nodes, int nr_nodes);
long rcu_calc_qovld(void);

/* Derive jiffies_to_sched_qs from the FQS delays unless it was given. */
void adjust_jiffies_till_sched_qs(void);

/* The one tree-RCU state. */
struct rcu_state {
	struct rcu_node node[NUM_RCU_NODES];	/* breadth first: root, interior, leaves */
	struct rcu_node *level[RCU_NUM_LVLS_MAX];	/* first node of each level */
	int ncpus;				/* CPUs ever online */
	int n_online_cpus;			/* non-zero once RCU is initialised */

	unsigned long gp_seq;			/* the master grace-period sequence */
	unsigned long gp_max;			/* longest grace period, jiffies */
	struct task_struct *gp_kthread;		/* the grace-period thread */
	struct swait_queue_head gp_wq;		/* where the thread sleeps */
	short gp_flags;				/* GP_FLAG_* */
	short gp_state;				/* RCU_GP_* */
	unsigned long gp_wake_time;
	unsigned long gp_wake_seq;

	unsigned long gp_seq_polled;		/* advanced by normal and expedited grace periods */
	unsigned long gp_seq_polled_snap;
	unsigned long gp_seq_polled_exp_snap;

	struct mutex barrier_mutex;
	atomic_t barrier_cpu_count;
	struct completion barrier_completion;
	unsigned long barrier_sequence;
	raw_spinlock_t barrier_lock;

	unsigned long expedited_sequence;

	u8 cbovld;				/* a leaf was overloaded in the previous FQS scan */
	u8 cbovldnext;				/* ... in the current one */
	unsigned long jiffies_force_qs;		/* time of the next FQS scan */
	unsigned long jiffies_kick_kthreads;
	unsigned long n_force_qs;		/* FQS scans done */
	unsigned long gp_start;
	unsigned long gp_end;
	unsigned long gp_activity;
	unsigned long gp_req_activity;
	unsigned long jiffies_stall;
	int nr_fqs_jiffies_stall;
	unsigned long jiffies_resched;
	unsigned long n_force_qs_gpstart;

	const char *name;
	char abbr;
	raw_spinlock_t ofl_lock;		/* CPU online/offline bookkeeping */
	int nocb_is_setup;
};

extern struct rcu_state rcu_state;
DECLARE_PER_CPU(struct rcu_data, rcu_data);
extern int rcu_scheduler_active;
extern int rcu_scheduler_fully_active;
extern long qovld_calc;

#define RCU_SCHEDULER_INACTIVE 0
#define RCU_SCHEDULER_INIT 1
#define RCU_SCHEDULER_RUNNING 2

static inline struct rcu_node *rcu_get_root(void)
{
	return &rcu_state.node[0];
}

static inline bool rcu_is_leaf_node(struct rcu_node *rnp)
{
	return rnp->level == rcu_num_lvls - 1;
}

/* Nodes breadth first, and the leaves. */
#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = &rcu_state.node[0]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define rcu_first_leaf_node() (rcu_state.level[rcu_num_lvls - 1])
#define rcu_for_each_leaf_node(rnp) \
	for ((rnp) = rcu_first_leaf_node(); (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)

/* Grace-period machinery (tree.cpp). */
bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req);
void rcu_gp_kthread_wake(void);
bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp);
void note_gp_changes(struct rcu_data *rdp);
void rcu_report_qs_rdp(struct rcu_data *rdp);
void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags);
bool rcu_gp_init(void);
void rcu_gp_cleanup(void);
bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp);
void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp);
bool rcu_advance_cbs(struct rcu_node *rnp, struct rcu_data *rdp);
void rcu_qs(void);
void rcu_check_quiescent_state(struct rcu_data *rdp);
/* The callback-overload bit of rdp's CPU in its leaf. Leaf lock held. */
void check_cb_ovld_locked(struct rcu_data *rdp, struct rcu_node *rnp);
/* Catch-up of a CPU 2^62 grace periods behind. Leaf lock held. */
void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp);
/* The stall timeout in jiffies, rcu_cpu_stall_timeout clamped to 3..300 seconds. */
int rcu_jiffies_till_stall_check(void);
void rcu_poll_gp_seq_start(unsigned long *snap);
void rcu_poll_gp_seq_end(unsigned long *snap);
void rcu_poll_gp_seq_start_unlocked(unsigned long *snap);
void rcu_poll_gp_seq_end_unlocked(unsigned long *snap);
/* The non-zero starting values of rcu_state: first thing at start-up. */
void rcu_state_init_early(void);
/* Wire the tree in rcu_state for nr_cpu_ids CPUs and point each CPU at its leaf. */
void rcu_init_one(void);

/*
 * The shape of a tree for nr_cpus CPUs with leaf CPUs per leaf: the level
 * count (at most RCU_NUM_LVLS) and the node count of each level, root
 * first. 0 when nr_cpus does not fit in RCU_NUM_LVLS levels.
 */
int rcu_calc_geometry(unsigned int nr_cpus, int leaf, int *levelcnt);

/*
 * Wire nodes[] (breadth first, levelcnt[i] nodes at level i) into a tree
 * for nr_cpus CPUs: parents, group masks and CPU ranges. levelspread
 * receives each level's fan-out. gp_seq is every node's starting view.
 */
void rcu_wire_tree(struct rcu_node *nodes, struct rcu_node **level, int levels, const int *levelcnt,
		   unsigned int nr_cpus, int leaf, bool exact, unsigned long gp_seq);

/* The leaf that covers cpu in a wired tree. */
struct rcu_node *rcu_leaf_for_cpu(struct rcu_node *first_leaf, struct rcu_node *end, int cpu);

/* Shrink the static geometry to nr_cpu_ids. Runs once at start-up. */
void rcu_init_geometry(void);

/* Grace-period thread, FQS scans and core processing (kernel only). */
int rcu_gp_kthread(void *unused);
void rcu_force_quiescent_state(void);
void invoke_rcu_core(void);
/* Start the per-CPU core-processing threads that replace the softirq. */
int rcu_spawn_core_kthreads(void);
bool rcu_core_kthreads_possible(void);
/* Queue rdp's barrier callback if a barrier runs and rdp was not handled yet. barrier_lock held. */
void rcu_barrier_entrain(struct rcu_data *rdp);
void rcu_core(void);
int rcu_dynticks_snap(int cpu);
extern int rcu_cpu_stall_timeout;

#endif /* _KERNEL_RCU_TREE_H */
