/*
 * The balance decision over the summaries of a domain's groups: group
 * classification, whether to balance at all, and the imbalance with its
 * kind. Comparisons multiply crosswise instead of dividing.
 */
#include <vatok/kernel.h>

#include "lb_stats.h"

#define SCHED_CAPACITY_SCALE_LB 1024UL

bool group_has_capacity(unsigned int imbalance_pct, const struct sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running < sgs->group_weight)
		return true;
	if (sgs->group_capacity * imbalance_pct < sgs->group_runnable * 100)
		return false;
	if (sgs->group_capacity * 100 > sgs->group_util * imbalance_pct)
		return true;
	return false;
}

bool group_is_overloaded(unsigned int imbalance_pct, const struct sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running <= sgs->group_weight)
		return false;
	if (sgs->group_capacity * 100 < sgs->group_util * imbalance_pct)
		return true;
	if (sgs->group_capacity * imbalance_pct < sgs->group_runnable * 100)
		return true;
	return false;
}

enum group_type group_classify(unsigned int imbalance_pct, bool capacity_imbalanced, const struct sg_lb_stats *sgs)
{
	if (group_is_overloaded(imbalance_pct, sgs))
		return group_overloaded;
	if (capacity_imbalanced)
		return group_imbalanced;
	if (sgs->group_asym_packing)
		return group_asym_packing;
	if (sgs->group_misfit_task_load)
		return group_misfit_task;
	if (!group_has_capacity(imbalance_pct, sgs))
		return group_fully_busy;
	return group_has_spare;
}

void calculate_imbalance(struct lb_decision *env, struct sd_lb_stats *sds)
{
	struct sg_lb_stats *local = &sds->local_stat, *busiest = &sds->busiest_stat;

	if (busiest->group_type == group_misfit_task) {
		if (env->sd_flags & SD_ASYM_CPUCAPACITY) {
			env->migration_type = migrate_misfit;
			env->imbalance = 1;
		} else {
			env->migration_type = migrate_load;
			env->imbalance = (long)busiest->group_misfit_task_load;
		}
		return;
	}
	if (busiest->group_type == group_asym_packing) {
		env->migration_type = migrate_task;
		env->imbalance = busiest->sum_h_nr_running;
		return;
	}
	if (busiest->group_type == group_imbalanced) {
		env->migration_type = migrate_task;
		env->imbalance = 1;
		return;
	}

	if (local->group_type == group_has_spare) {
		if (busiest->group_type > group_fully_busy && !(env->sd_flags & SD_SHARE_PKG_RESOURCES)) {
			/* Fill the local group's spare capacity. */
			env->migration_type = migrate_util;
			env->imbalance = (long)(max(local->group_capacity, local->group_util) - local->group_util);
			if (env->idle != CPU_NOT_IDLE && env->imbalance == 0) {
				env->migration_type = migrate_task;
				env->imbalance = 1;
			}
			return;
		}
		if (busiest->group_weight == 1 || sds->prefer_sibling) {
			long diff = (long)busiest->sum_nr_running - (long)local->sum_nr_running;

			env->migration_type = migrate_task;
			env->imbalance = diff > 0 ? diff : 0;
		} else {
			/* Even out idle CPUs; a local group with fewer idle CPUs gets nothing, never a wrapped count. */
			long diff = (long)local->idle_cpus - (long)busiest->idle_cpus;

			env->migration_type = migrate_task;
			env->imbalance = diff > 0 ? diff : 0;
		}
		if ((env->sd_flags & SD_NUMA) && local->sum_nr_running + 1 <= env->imb_numa_nr && env->imbalance <= 2)
			env->imbalance = 0;
		env->imbalance >>= 1;
		return;
	}

	if (local->group_type < group_overloaded) {
		local->avg_load = local->group_load * SCHED_CAPACITY_SCALE_LB / local->group_capacity;
		if (local->avg_load >= busiest->avg_load) {
			env->imbalance = 0;
			return;
		}
		sds->avg_load = SCHED_CAPACITY_SCALE_LB * sds->total_load / sds->total_capacity;
		if (local->avg_load >= sds->avg_load) {
			env->imbalance = 0;
			return;
		}
	}

	/* Neither group is pushed past the domain's average; a wrapped first term loses the min. */
	env->migration_type = migrate_load;
	env->imbalance = (long)(min((busiest->avg_load - sds->avg_load) * busiest->group_capacity,
				    (sds->avg_load - local->avg_load) * local->group_capacity) /
				SCHED_CAPACITY_SCALE_LB);
}

bool find_busiest_group_decision(struct lb_decision *env, struct sd_lb_stats *sds)
{
	struct sg_lb_stats *local = &sds->local_stat, *busiest = &sds->busiest_stat;

	if (!sds->has_busiest || !busiest->sum_h_nr_running)
		goto balanced;

	if (busiest->group_type == group_misfit_task || busiest->group_type == group_asym_packing ||
	    busiest->group_type == group_imbalanced)
		goto force;

	if (local->group_type > busiest->group_type)
		goto balanced;

	if (local->group_type == group_overloaded) {
		if (local->avg_load >= busiest->avg_load)
			goto balanced;
		sds->avg_load = SCHED_CAPACITY_SCALE_LB * sds->total_load / sds->total_capacity;
		if (local->avg_load >= sds->avg_load)
			goto balanced;
		if (100 * busiest->avg_load <= env->imbalance_pct * local->avg_load)
			goto balanced;
	}

	if (sds->prefer_sibling && local->group_type == group_has_spare &&
	    busiest->sum_nr_running > local->sum_nr_running + 1)
		goto force;

	if (busiest->group_type != group_overloaded) {
		if (env->idle == CPU_NOT_IDLE)
			goto balanced;
		if (busiest->group_weight > 1 && local->idle_cpus <= busiest->idle_cpus + 1)
			goto balanced;
		if (busiest->sum_h_nr_running == 1)
			goto balanced;
	}

force:
	calculate_imbalance(env, sds);
	return env->imbalance != 0;

balanced:
	env->imbalance = 0;
	return false;
}

int wake_wide_flips(unsigned int waker_flips, unsigned int wakee_flips, unsigned int llc_size)
{
	unsigned int master = max(waker_flips, wakee_flips);
	unsigned int slave = min(waker_flips, wakee_flips);

	if (slave < llc_size || master < slave * llc_size)
		return 0;
	return 1;
}
