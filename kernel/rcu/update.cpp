/*
 * Services shared by the RCU flavours: waiting for grace periods of
 * several flavours at once, the switches between expedited and normal
 * grace periods with the end-of-boot and run-time transitions, the
 * "rcupdate." parameters and the start-up report of unusual settings.
 */
#define pr_fmt(fmt) "rcu: " fmt

#include <vatok/atomic.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/moduleparam.h>
#include <vatok/printk.h>
#include <vatok/rcupdate_wait.h>
#include <vatok/rcutree.h>

#include "tree.h"

#define rcupdate_param(name, type, perm) \
	__module_param_call("rcupdate.", name, &param_ops_##type, &name, perm, -1, 0)

int rcu_expedited;
int rcu_normal;
int rcu_normal_after_boot;
int rcu_cpu_stall_ftrace_dump;
int rcu_cpu_stall_suppress;
int rcu_cpu_stall_timeout = 60;
int rcu_exp_cpu_stall_timeout;
int rcu_cpu_stall_suppress_at_boot;
int rcu_task_ipi_delay;
int rcu_task_stall_timeout = 150000;
int rcu_task_stall_info = 2500;
int rcu_task_stall_info_mult = 3;
int rcu_task_enqueue_lim = -1;
int rcu_task_contend_lim = 100;
int rcu_task_collapse_lim = 10;

rcupdate_param(rcu_expedited, int, 0444);
rcupdate_param(rcu_normal, int, 0444);
rcupdate_param(rcu_normal_after_boot, int, 0444);
rcupdate_param(rcu_cpu_stall_ftrace_dump, int, 0644);
rcupdate_param(rcu_cpu_stall_suppress, int, 0644);
rcupdate_param(rcu_cpu_stall_timeout, int, 0644);
rcupdate_param(rcu_exp_cpu_stall_timeout, int, 0644);
rcupdate_param(rcu_cpu_stall_suppress_at_boot, int, 0444);
rcupdate_param(rcu_task_ipi_delay, int, 0644);
rcupdate_param(rcu_task_stall_timeout, int, 0644);
rcupdate_param(rcu_task_stall_info, int, 0644);
rcupdate_param(rcu_task_stall_info_mult, int, 0444);
rcupdate_param(rcu_task_enqueue_lim, int, 0444);
rcupdate_param(rcu_task_contend_lim, int, 0444);
rcupdate_param(rcu_task_collapse_lim, int, 0444);

/* Everything is expedited during boot: the count starts at one. */
static atomic_t rcu_expedited_nesting = ATOMIC_INIT(1);
static bool rcu_boot_ended;

bool rcu_gp_is_normal(void)
{
	return READ_ONCE(rcu_normal) && rcu_scheduler_active != RCU_SCHEDULER_INIT;
}

bool rcu_gp_is_expedited(void)
{
	return rcu_expedited || atomic_read(&rcu_expedited_nesting);
}

void rcu_expedite_gp(void)
{
	atomic_inc(&rcu_expedited_nesting);
}

void rcu_unexpedite_gp(void)
{
	atomic_dec(&rcu_expedited_nesting);
}

/* The kernel's own start-up is over; the first program is about to run. */
void rcu_end_inkernel_boot(void)
{
	rcu_unexpedite_gp();
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
	rcu_boot_ended = true;
}

bool rcu_inkernel_boot_has_ended(void)
{
	return rcu_boot_ended;
}

unsigned long get_completed_synchronize_rcu(void)
{
	return POLL_COOKIE_COMPLETED;
}

void wakeme_after_rcu(struct rcu_head *head)
{
	struct rcu_synchronize *rcu = container_of(head, struct rcu_synchronize, head);

	complete(&rcu->completion);
}

/* Is crcu_array[i] a flavour already listed before it (or tiny's own, when skipped)? */
static bool rcu_gp_skip(bool checktiny, int i, call_rcu_func_t *crcu_array)
{
	if (checktiny && crcu_array[i] == call_rcu)
		return true;
	for (int j = 0; j < i; j++)
		if (crcu_array[j] == crcu_array[i])
			return true;
	return false;
}

void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array)
{
	for (int i = 0; i < n; i++) {
		if (rcu_gp_skip(checktiny, i, crcu_array))
			continue;
		init_completion(&rs_array[i].completion);
		crcu_array[i](&rs_array[i].head, wakeme_after_rcu);
	}
	for (int i = 0; i < n; i++) {
		if (rcu_gp_skip(checktiny, i, crcu_array))
			continue;
		wait_for_completion(&rs_array[i].completion);
	}
}

/* The scheduler runs: grace periods are real from now on. */
static int __init rcu_set_runtime_mode(void)
{
	rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
	return 0;
}
core_initcall(rcu_set_runtime_mode);

void rcupdate_announce_bootup_oddness(void)
{
	if (rcu_normal)
		pr_info("\tNo expedited grace period (rcu_normal).\n");
	else if (rcu_normal_after_boot)
		pr_info("\tNo expedited grace period (rcu_normal_after_boot).\n");
	else if (rcu_expedited)
		pr_info("\tAll grace periods are expedited (rcu_expedited).\n");
	if (rcu_cpu_stall_suppress)
		pr_info("\tRCU CPU stall warnings suppressed (rcu_cpu_stall_suppress).\n");
	if (rcu_cpu_stall_timeout != 60)
		pr_info("\tRCU CPU stall warnings timeout set to %d (rcu_cpu_stall_timeout).\n", rcu_cpu_stall_timeout);
	if (rcu_task_stall_timeout != 150000)
		pr_info("\tTasks-RCU CPU stall warnings timeout set to %d (rcu_task_stall_timeout).\n",
			rcu_task_stall_timeout);
	int mult = clamp(rcu_task_stall_info_mult, 1, 10);

	if (mult != rcu_task_stall_info_mult) {
		pr_info("\tTasks-RCU CPU stall info multiplier clamped to %d (rcu_task_stall_info_mult).\n", mult);
		WRITE_ONCE(rcu_task_stall_info_mult, mult);
	}
	pr_info("\tTracing variant of Tasks RCU enabled.\n");
}

/* Self-tests of the synchronous primitives: none in this build. */
void rcu_test_sync_prims(void)
{
}

void rcu_early_boot_tests(void)
{
}
