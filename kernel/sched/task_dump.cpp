/*
 * Diagnostic printing of tasks: one task with its state letter, identifiers
 * and stack, every task (or those in given states), and what a CPU runs.
 * Used when something is stuck, so nothing here sleeps, and the watchdogs
 * are kept quiet while a slow console prints.
 */
#include <asm/hw_irq.h>
#include <asm/kdebug.h>
#include <vatok/cpumask.h>
#include <vatok/nmi.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/sched.h>
#include <vatok/sched/debug.h>
#include <vatok/sched/task.h>
#include <vatok/sched/task_stack.h>
#include <vatok/sched/task_state.h>
#include <vatok/sched/tasklist.h>
#include <vatok/smp.h>
#include <vatok/workqueue.h>

void sched_show_task(struct task_struct *p)
{
	pid_t ppid = 0;

	if (!try_get_task_stack(p))
		return;

	pr_info("task:%-15.15s state:%c", p->comm, task_state_to_char(p));
	if (READ_ONCE(p->__state) == TASK_RUNNING)
		pr_cont("  running task    ");
	rcu_read_lock();
	if (pid_alive(p) && p->real_parent)
		ppid = READ_ONCE(p->real_parent)->pid;
	rcu_read_unlock();
	/* The free stack space is not measured in this build. */
	pr_cont(" stack:%-5lu pid:%-5d ppid:%-6d flags:0x%08lx\n", 0UL, p->pid, ppid,
		(unsigned long)READ_ONCE(p->thread_info.flags));

	print_worker_info(KERN_INFO, p);
	show_stack(p, nullptr, KERN_INFO);
	put_task_stack(p);
}

static bool state_filter_match(unsigned long state_filter, struct task_struct *p)
{
	unsigned int state = READ_ONCE(p->__state);

	if (!state_filter)
		return true;
	if (!(state & state_filter))
		return false;
	/* Idle-style sleepers are not load: a D-state listing leaves them out. */
	if (state_filter == TASK_UNINTERRUPTIBLE && (state & TASK_NOLOAD))
		return false;
	return true;
}

/* 0 lists every thread. */
void show_state_filter(unsigned int state_filter)
{
	struct task_struct *p;

	rcu_read_lock();
	for_each_process_thread(p) {
		/* The console may be slow: reset the detectors of every CPU. */
		touch_nmi_watchdog();
		touch_all_softlockup_watchdogs();
		if (state_filter_match(state_filter, p))
			sched_show_task(p);
	}
	/* The scheduler's debug dump follows an all-task listing once it exists. */
	rcu_read_unlock();
}

void dump_cpu_task(int cpu)
{
	if (cpu == smp_processor_id() && in_hardirq() && get_irq_regs()) {
		show_regs(get_irq_regs());
		return;
	}

	struct cpumask mask;

	cpumask_clear(&mask);
	cpumask_set_cpu((unsigned int)cpu, &mask);
	arch_trigger_cpumask_backtrace(&mask, 0);
}
