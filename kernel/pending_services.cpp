/*
 * Services of subsystems that are still on their way, in the least form
 * their present callers need: one memory node, process IDs without
 * namespaces, signals that are never sent, everything built in (no modules), and SRCU readers that
 * need no bookkeeping while nothing waits for an SRCU grace period. Each
 * is weak, so the real one takes over when its subsystem lands.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/tsc.h>
#include <vatok/compiler.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/module.h>
#include <vatok/random.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/srcu.h>
#include <vatok/string.h>
#include <vatok/topology.h>

__weak int cpu_to_node(int cpu)
{
	return 0;
}

/* The one node holds every CPU. */
__weak const struct cpumask *cpumask_of_node(int node)
{
	return cpu_possible_mask;
}

__weak pid_t task_pid_nr(struct task_struct *tsk)
{
	return tsk->pid;
}

__weak pid_t task_pid_vnr(struct task_struct *tsk)
{
	return tsk->pid;
}

__weak bool signal_pending(struct task_struct *p)
{
	return test_tsk_thread_flag(p, TIF_SIGPENDING) || test_tsk_thread_flag(p, TIF_NOTIFY_SIGNAL);
}

__weak bool fatal_signal_pending(struct task_struct *p)
{
	return false;
}

__weak bool try_module_get(struct module *module)
{
	return true;
}

__weak void module_put(struct module *module)
{
}

__weak int init_srcu_struct(struct srcu_struct *ssp)
{
	return 0;
}

__weak int srcu_read_lock(struct srcu_struct *ssp)
{
	return 0;
}

__weak void srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
}

/* The idle code's C1E check: without it no CPU needs the broadcast tick for C1E. */
void amd_e400_c1e_apic_setup(void);
__weak void amd_e400_c1e_apic_setup(void)
{
}

