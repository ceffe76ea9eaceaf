/*
 * Load-balance statistics: how busy a group of CPUs is, which group is
 * the busiest, whether a domain is out of balance and how much of what
 * must move. Pure arithmetic on summaries the balancing pass gathers.
 */
#ifndef _KERNEL_SCHED_LB_STATS_H
#define _KERNEL_SCHED_LB_STATS_H

#include <vatok/types.h>

#define SD_SHARE_CPUCAPACITY 0x0080
#define SD_SHARE_PKG_RESOURCES 0x0100
#define SD_ASYM_CPUCAPACITY 0x0020
#define SD_ASYM_PACKING 0x0400
#define SD_PREFER_SIBLING 0x0800
#define SD_OVERLAP 0x1000
#define SD_NUMA 0x2000

/* From least to most in need of relief. */
enum group_type {
	group_has_spare = 0,
	group_fully_busy,
	group_misfit_task,
	group_asym_packing,
	group_imbalanced,
	group_overloaded,
};

enum migration_type { migrate_load = 0, migrate_util, migrate_task, migrate_misfit };

enum cpu_idle_type { CPU_IDLE, CPU_NOT_IDLE, CPU_NEWLY_IDLE, CPU_MAX_IDLE_TYPES };

struct sg_lb_stats {
	unsigned long avg_load;
	unsigned long group_load;
	unsigned long group_capacity;
	unsigned long group_util;
	unsigned long group_runnable;
	unsigned int sum_nr_running;
	unsigned int sum_h_nr_running;
	unsigned int idle_cpus;
	unsigned int group_weight;
	enum group_type group_type;
	unsigned int group_asym_packing;
	unsigned long group_misfit_task_load;
};

struct sd_lb_stats {
	bool has_busiest;
	unsigned long total_load;
	unsigned long total_capacity;
	unsigned long avg_load;
	unsigned int prefer_sibling;
	struct sg_lb_stats busiest_stat;
	struct sg_lb_stats local_stat;
};

/* The part of a balancing pass's environment the decision reads and writes. */
struct lb_decision {
	unsigned int sd_flags;
	unsigned int imbalance_pct;
	unsigned int imb_numa_nr;
	enum cpu_idle_type idle;
	long imbalance;
	enum migration_type migration_type;
};

bool group_has_capacity(unsigned int imbalance_pct, const struct sg_lb_stats *sgs);
bool group_is_overloaded(unsigned int imbalance_pct, const struct sg_lb_stats *sgs);
enum group_type group_classify(unsigned int imbalance_pct, bool capacity_imbalanced, const struct sg_lb_stats *sgs);
void calculate_imbalance(struct lb_decision *env, struct sd_lb_stats *sds);
/* Whether the domain needs balancing; sets env->imbalance (0 when balanced). */
bool find_busiest_group_decision(struct lb_decision *env, struct sd_lb_stats *sds);
/* A one-to-many waker whose partners would not fit one cache: spread the wakee instead of pulling it. */
int wake_wide_flips(unsigned int waker_flips, unsigned int wakee_flips, unsigned int llc_size);

#endif /* _KERNEL_SCHED_LB_STATS_H */
