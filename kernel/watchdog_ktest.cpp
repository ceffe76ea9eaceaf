/*
 * The detectors at work: a CPU kept from scheduling is reported once as a
 * soft lockup (and not while it touches the detector), a thread asleep
 * uninterruptibly is reported as hung (killable and idle sleepers are
 * not, and the warning budget holds), task dumps by state, and NMI
 * back-traces of every online CPU. Reports are read back from the log.
 */
#include <vatok/completion.h>
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/err.h>
#include <vatok/jiffies.h>
#include <vatok/kmsg_dump.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/ktime.h>
#include <vatok/nmi.h>
#include <vatok/panic.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/debug.h>
#include <vatok/sched/task.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/sysctl.h>
#include <vatok/timekeeping.h>
#include <vatok/timer.h>
#include <vatok/wait.h>

extern int sysctl_hung_task_warnings;
extern unsigned long sysctl_hung_task_timeout_secs;
extern struct ctl_table hung_task_sysctls[];
int proc_dohung_task_timeout_secs(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

namespace {

/* The log's end now: lines printed later are counted from here. */
u64 log_mark(void)
{
	struct kmsg_dump_iter iter;

	kmsg_dump_rewind(&iter);
	return iter.next_seq;
}

/* Lines since mark that contain what. */
int log_count(u64 mark, const char *what)
{
	static char line[256];
	struct kmsg_dump_iter iter;
	size_t len;
	int n = 0;

	kmsg_dump_rewind(&iter);
	if (iter.cur_seq < mark)
		iter.cur_seq = mark;
	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[len] = '\0';
		if (strstr(line, what))
			n++;
	}
	return n;
}

/* Dump lines of a task as sched_show_task starts them. */
int task_lines(u64 mark, const char *comm, char state)
{
	char what[48];

	snprintf(what, sizeof(what), "task:%-15.15s state:%c", comm, state);
	return log_count(mark, what);
}

/* Spins for ms milliseconds without letting this CPU schedule, touching every touch_ms if non-zero. */
void spin_unscheduled(unsigned int ms, unsigned int touch_ms)
{
	u64 start = ktime_get_ns(), last_touch = start;

	preempt_disable();
	while (ktime_get_ns() - start < (u64)ms * 1000000) {
		if (touch_ms && ktime_get_ns() - last_touch >= (u64)touch_ms * 1000000) {
			touch_softlockup_watchdog();
			last_touch = ktime_get_ns();
		}
		cpu_relax();
	}
	preempt_enable();
}

void set_thresh(int thresh)
{
	watchdog_thresh = thresh;
	lockup_detector_reconfigure();
}

/*
 * With a threshold of 2 the limit is 4 units of 2^30 ns and the timer ticks
 * every 0.8 s: a CPU kept from scheduling is reported between about 4.3 s
 * and 6.2 s after its stopper last ran, and not again before 4.3 s more.
 * The run that touches the detector every second reports nothing.
 */
void soft_lockup_is_reported_once(struct ktest *test)
{
	char what[64];
	u64 mark;
	int cpu;

	if (!(watchdog_enabled & 2))
		KTEST_SKIP(test, "the soft-lockup detector is off");

	set_thresh(2);

	mark = log_mark();
	spin_unscheduled(6000, 1000);
	KTEST_EXPECT_EQ(test, log_count(mark, "BUG: soft lockup"), 0);

	/* Long enough for a tick to let the stopper refresh its stamp. */
	msleep(1000);

	mark = log_mark();
	preempt_disable();
	cpu = smp_processor_id();
	spin_unscheduled(7500, 0);
	preempt_enable();
	snprintf(what, sizeof(what), "watchdog: BUG: soft lockup - CPU#%d stuck for ", cpu);
	KTEST_EXPECT_EQ(test, log_count(mark, what), 1);
	KTEST_EXPECT_EQ(test, log_count(mark, "BUG: soft lockup"), 1);
	KTEST_EXPECT_TRUE(test, test_taint(TAINT_SOFTLOCKUP));

	set_thresh(10);
}

/* Without a counter that raises NMIs, the hard-lockup side never comes on. */
void hard_lockup_detector_stays_off(struct ktest *test)
{
	KTEST_EXPECT_EQ(test, nmi_watchdog_available, 0);
	KTEST_EXPECT_EQ(test, watchdog_enabled & 1, 0UL);
}

struct sleeper {
	struct completion never;
	struct completion asleep;
	unsigned int state;
	bool done;
};

int sleeper_fn(void *data)
{
	struct sleeper *s = (struct sleeper *)data;

	/* One switch out first: a task never switched out is not measured. */
	schedule_timeout_interruptible(1);
	complete(&s->asleep);
	for (;;) {
		set_current_state(s->state);
		if (READ_ONCE(s->done))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

struct task_struct *start_sleeper(struct sleeper *s, unsigned int state, const char *name)
{
	struct task_struct *t;

	init_completion(&s->never);
	init_completion(&s->asleep);
	s->state = state;
	s->done = false;
	t = kthread_run(sleeper_fn, s, "%s", name);
	if (!IS_ERR(t))
		wait_for_completion(&s->asleep);
	return t;
}

void stop_sleeper(struct sleeper *s, struct task_struct *t)
{
	WRITE_ONCE(s->done, true);
	wake_up_state(t, TASK_NORMAL | TASK_NOLOAD);
}

int set_hung_task_timeout(unsigned long secs)
{
	char buf[24];
	size_t len = (size_t)snprintf(buf, sizeof(buf), "%lu", secs);
	loff_t pos = 0;

	return proc_dohung_task_timeout_secs(&hung_task_sysctls[0], 1, buf, &len, &pos);
}

/*
 * A 2 s timeout: the first scan records the sleepers' switch counts, the
 * one 2 s later reports the one that stayed asleep uninterruptibly.
 */
void hung_task_reports_only_uninterruptible_sleepers(struct ktest *test)
{
	static struct sleeper d, k, idle;
	struct task_struct *td, *tk, *ti;
	int warnings = sysctl_hung_task_warnings;
	u64 mark = log_mark();

	td = start_sleeper(&d, TASK_UNINTERRUPTIBLE, "hung_d");
	tk = start_sleeper(&k, TASK_KILLABLE, "hung_k");
	ti = start_sleeper(&idle, TASK_IDLE, "hung_i");
	KTEST_ASSERT_FALSE(test, IS_ERR(td) || IS_ERR(tk) || IS_ERR(ti));

	sysctl_hung_task_warnings = -1;
	KTEST_ASSERT_EQ(test, set_hung_task_timeout(2), 0);
	msleep(7000);
	KTEST_EXPECT_GE(test, log_count(mark, "INFO: task hung_d:"), 2);
	KTEST_EXPECT_GE(test, task_lines(mark, "hung_d", 'D'), 1);
	KTEST_EXPECT_EQ(test, log_count(mark, "INFO: task hung_k:"), 0);
	KTEST_EXPECT_EQ(test, log_count(mark, "INFO: task hung_i:"), 0);
	KTEST_EXPECT_GE(test, log_count(mark, "disables this message."), 2);
	KTEST_EXPECT_EQ(test, sysctl_hung_task_warnings, -1);

	/* One warning left: one report (of whichever task is hung), then only counting. */
	mark = log_mark();
	sysctl_hung_task_warnings = 1;
	msleep(5000);
	KTEST_EXPECT_EQ(test, log_count(mark, "INFO: task "), 1);
	KTEST_EXPECT_EQ(test, sysctl_hung_task_warnings, 0);

	KTEST_EXPECT_EQ(test, set_hung_task_timeout(0), 0);
	sysctl_hung_task_warnings = warnings;
	stop_sleeper(&d, td);
	stop_sleeper(&k, tk);
	stop_sleeper(&idle, ti);
}

/* A D-state listing names the load-counting sleeper and leaves out the idle-style one. */
void show_state_filter_by_state(struct ktest *test)
{
	static struct sleeper d, idle;
	struct task_struct *td, *ti;
	u64 mark = log_mark();

	td = start_sleeper(&d, TASK_UNINTERRUPTIBLE, "dump_d");
	ti = start_sleeper(&idle, TASK_IDLE, "dump_i");
	KTEST_ASSERT_FALSE(test, IS_ERR(td) || IS_ERR(ti));

	show_state_filter(TASK_UNINTERRUPTIBLE);
	KTEST_EXPECT_EQ(test, task_lines(mark, "dump_d", 'D'), 1);
	KTEST_EXPECT_EQ(test, log_count(mark, "task:dump_i"), 0);
	/* The sleeping thread's stack runs through the scheduler. */
	KTEST_EXPECT_GE(test, log_count(mark, "sleeper_fn"), 1);

	mark = log_mark();
	show_state_filter(0);
	KTEST_EXPECT_EQ(test, task_lines(mark, "dump_i", 'I'), 1);
	KTEST_EXPECT_EQ(test, task_lines(mark, "dump_d", 'D'), 1);

	stop_sleeper(&d, td);
	stop_sleeper(&idle, ti);
}

/* Every online CPU prints its stack, this one included; the others through their NMIs. */
void nmi_backtrace_of_every_cpu(struct ktest *test)
{
	char what[40];
	unsigned int cpu;
	u64 mark = log_mark();

	arch_trigger_cpumask_backtrace(cpu_online_mask, 0);
	for_each_online_cpu(cpu) {
		snprintf(what, sizeof(what), "NMI backtrace for cpu %u", cpu);
		KTEST_EXPECT_EQ(test, log_count(mark, what), 1);
	}
	KTEST_EXPECT_EQ(test, log_count(mark, "NMI backtrace for cpu"), (int)num_online_cpus());
}

const struct ktest_case watchdog_cases[] = {
	KTEST_CASE(hard_lockup_detector_stays_off),
	KTEST_CASE(soft_lockup_is_reported_once),
	KTEST_CASE(hung_task_reports_only_uninterruptible_sleepers),
	KTEST_CASE(show_state_filter_by_state),
	KTEST_CASE(nmi_backtrace_of_every_cpu),
	{},
};

} // namespace

KTEST_SUITE(watchdog, watchdog_cases);
