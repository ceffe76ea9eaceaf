/*
 * The hung-task detector: "khungtaskd" wakes periodically and reports
 * threads that have slept uninterruptibly, without being switched in once,
 * for longer than the timeout. The timeout starts at 0, which keeps the
 * thread asleep until an administrator sets one.
 */
#include <vatok/atomic.h>
#include <vatok/err.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/kthread.h>
#include <vatok/nmi.h>
#include <vatok/notifier.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/sched.h>
#include <vatok/sched/debug.h>
#include <vatok/sched/task.h>
#include <vatok/sched/tasklist.h>
#include <vatok/string.h>
#include <vatok/sysctl.h>
#include <vatok/timer.h>


/* The walk leaves the RCU read side this often (a tenth of a second). */
#define HUNG_TASK_LOCK_BREAK (HZ / 10)

/* The largest timeout whose product with the tick rate fits a signed long. */
#define HUNG_TASK_TIMEOUT_MAX (__LONG_MAX__ / HZ)

int sysctl_hung_task_all_cpu_backtrace;
int sysctl_hung_task_panic;
int sysctl_hung_task_check_count = 4194304;
unsigned long sysctl_hung_task_timeout_secs;
unsigned long sysctl_hung_task_check_interval_secs;
int sysctl_hung_task_warnings = 10;

static int did_panic;
static atomic_t reset_hung_task = ATOMIC_INIT(0);
static bool hung_detector_suspended;
static struct task_struct *watchdog_task;
static bool hung_task_show_all_bt;
static bool hung_task_call_panic;

static void check_hung_task(struct task_struct *t, unsigned long timeout)
{
	unsigned long switch_count = t->nvcsw + t->nivcsw;

	/* Frozen tasks sleep on purpose. */
	if (READ_ONCE(t->__state) & TASK_FROZEN)
		return;

	/* Never switched out since it was created: nothing to measure from. */
	if (!switch_count)
		return;

	if (switch_count != t->last_switch_count) {
		t->last_switch_count = switch_count;
		t->last_switch_time = jiffies;
		return;
	}
	if (time_is_after_jiffies(t->last_switch_time + timeout * HZ))
		return;

	if (sysctl_hung_task_panic) {
		console_verbose();
		hung_task_call_panic = true;
	}

	if (sysctl_hung_task_warnings) {
		const char *space = strchr(vatok_version, ' ');

		if (sysctl_hung_task_warnings > 0)
			sysctl_hung_task_warnings--;
		pr_err("INFO: task %s:%d blocked for more than %ld seconds.\n", t->comm, t->pid,
		       (long)(jiffies - t->last_switch_time) / HZ);
		pr_err("      %s %s %.*s\n", print_tainted(), vatok_release,
		       space ? (int)(space - vatok_version) : (int)strlen(vatok_version), vatok_version);
		pr_err("\"echo 0 > /proc/sys/kernel/hung_task_timeout_secs\" disables this message.\n");
		sched_show_task(t);
		if (sysctl_hung_task_all_cpu_backtrace)
			hung_task_show_all_bt = true;
	}

	touch_nmi_watchdog();
}

/*
 * Leaves the RCU read side for a moment; false when t exited meanwhile, in
 * which case the walk must stop rather than continue from it.
 */
static bool rcu_lock_break(struct task_struct *t)
{
	bool can_cont;

	get_task_struct(t);
	rcu_read_unlock();
	cond_resched();
	rcu_read_lock();
	can_cont = pid_alive(t);
	put_task_struct(t);
	return can_cont;
}

static void check_hung_uninterruptible_tasks(unsigned long timeout)
{
	int max_count = sysctl_hung_task_check_count;
	unsigned long last_break = jiffies;
	struct task_struct *t;

	/* The system already crashed: nothing more to report. */
	if (test_taint(TAINT_DIE) || did_panic)
		return;

	hung_task_show_all_bt = false;
	rcu_read_lock();
	for_each_process_thread(t) {
		unsigned int state;

		if (!max_count--)
			goto unlock;
		if (time_after(jiffies, last_break + HUNG_TASK_LOCK_BREAK)) {
			if (!rcu_lock_break(t))
				goto unlock;
			last_break = jiffies;
		}
		state = READ_ONCE(t->__state);
		/* Killable and idle-style (no-load) sleepers are not hung. */
		if ((state & TASK_UNINTERRUPTIBLE) && !(state & TASK_WAKEKILL) && !(state & TASK_NOLOAD))
			check_hung_task(t, timeout);
	}
unlock:
	rcu_read_unlock();

	if (hung_task_show_all_bt) {
		hung_task_show_all_bt = false;
		arch_trigger_cpumask_backtrace(cpu_online_mask, 0);
	}
	if (hung_task_call_panic)
		panic("hung_task: blocked tasks");
}

static long hung_timeout_jiffies(unsigned long last_checked, unsigned long timeout)
{
	return timeout ? (long)(last_checked - jiffies + timeout * HZ) : MAX_SCHEDULE_TIMEOUT;
}

/* Process context: a new timeout or interval applies at once. */
int proc_dohung_task_timeout_secs(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);

	if (ret || !write)
		return ret;
	if (!IS_ERR_OR_NULL(watchdog_task))
		wake_up_process(watchdog_task);
	return ret;
}

static const unsigned long hung_task_timeout_max = HUNG_TASK_TIMEOUT_MAX;
static const unsigned long hung_task_timeout_min = 0;

/* The settings' table; it joins the "kernel" directory once the sysctl files exist. */
struct ctl_table hung_task_sysctls[] = {
	{ .procname = "hung_task_timeout_secs", .data = &sysctl_hung_task_timeout_secs,
	  .maxlen = sizeof(unsigned long), .mode = 0644, .proc_handler = proc_dohung_task_timeout_secs,
	  .extra1 = (void *)&hung_task_timeout_min, .extra2 = (void *)&hung_task_timeout_max },
	{ .procname = "hung_task_check_interval_secs", .data = &sysctl_hung_task_check_interval_secs,
	  .maxlen = sizeof(unsigned long), .mode = 0644, .proc_handler = proc_dohung_task_timeout_secs,
	  .extra1 = (void *)&hung_task_timeout_min, .extra2 = (void *)&hung_task_timeout_max },
	{},
};

void reset_hung_task_detector(void)
{
	atomic_set(&reset_hung_task, 1);
}

static int hung_task_panic(struct notifier_block *nb, unsigned long event, void *ptr)
{
	did_panic = 1;
	return NOTIFY_DONE;
}

static struct notifier_block panic_block = {
	.notifier_call = hung_task_panic,
	.next = nullptr,
	.priority = 0,
};

static int watchdog(void *dummy)
{
	unsigned long hung_last_checked = jiffies;

	for (;;) {
		unsigned long timeout = READ_ONCE(sysctl_hung_task_timeout_secs);
		unsigned long interval = READ_ONCE(sysctl_hung_task_check_interval_secs);
		long t;

		if (interval == 0 || interval > timeout)
			interval = timeout;
		t = hung_timeout_jiffies(hung_last_checked, interval);
		if (t <= 0) {
			if (!atomic_xchg(&reset_hung_task, 0) && !READ_ONCE(hung_detector_suspended))
				check_hung_uninterruptible_tasks(timeout);
			hung_last_checked = jiffies;
			continue;
		}
		schedule_timeout_interruptible(t);
	}
	return 0;
}

static int __init hung_task_init(void)
{
	struct notifier_block **pp = &panic_notifier_list;

	/* Priority 0: after every notifier of higher priority. */
	while (*pp && (*pp)->priority >= panic_block.priority)
		pp = &(*pp)->next;
	panic_block.next = *pp;
	*pp = &panic_block;

	watchdog_task = kthread_run(watchdog, nullptr, "khungtaskd");
	return 0;
}
subsys_initcall(hung_task_init);
