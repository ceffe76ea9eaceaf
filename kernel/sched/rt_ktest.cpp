/*
 * The real-time class in the running kernel: a first-in-first-out thread
 * takes the CPU from a normal one at once and keeps it until it sleeps,
 * equal round-robin threads take turns by slices while first-in-first-out
 * ones do not, priorities order the picks, and the policy checks.
 * Every thread here is bound to the test's own CPU.
 */
#include <asm/irqflags.h>
#include <uapi/vatok/sched_types.h>
#include <vatok/completion.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/sysctl.h>
#include <vatok/timer.h>

#include "sched.h"

void ktest_sleep_until_stopped(void);

namespace {

void sleep_until_stopped(void)
{
	ktest_sleep_until_stopped();
}

/* A new thread on this CPU with the given policy, not started yet. */
struct task_struct *rt_thread(struct ktest *test, int (*fn)(void *), void *arg, int policy, int prio,
			      const char *name)
{
	struct sched_param sp = { .sched_priority = prio };
	struct task_struct *p = kthread_create(fn, arg, "%s", name);

	if (IS_ERR(p))
		return nullptr;
	kthread_bind(p, (unsigned int)raw_smp_processor_id());
	if (sched_setscheduler_nocheck(p, policy, &sp)) {
		kthread_stop(p);
		return nullptr;
	}
	return p;
}

/* Spin for ns of wall time, passing preemption points on the way. */
void spin_ns(u64 ns)
{
	u64 t0 = sched_clock();

	while (sched_clock() - t0 < ns)
		cond_resched();
}

struct preempt_probe {
	bool done;
	unsigned int cpu;
};

int fifo_spinner(void *arg)
{
	struct preempt_probe *pp = (struct preempt_probe *)arg;

	pp->cpu = (unsigned int)raw_smp_processor_id();
	spin_ns(20000000ULL);
	WRITE_ONCE(pp->done, true);
	sleep_until_stopped();
	return 0;
}

/* The waker is a normal thread: its first preemption point hands the CPU over, and it gets it back only after the sleep. */
void fifo_preempts_a_normal_thread_and_runs_until_it_sleeps(struct ktest *test)
{
	struct preempt_probe pp = {};
	struct task_struct *p = rt_thread(test, fifo_spinner, &pp, SCHED_FIFO, 10, "rt/fifo");
	unsigned long nivcsw;

	KTEST_ASSERT_NOT_NULL(test, p);
	KTEST_ASSERT_EQ(test, get_current()->policy, (unsigned int)SCHED_NORMAL);
	KTEST_EXPECT_TRUE(test, p->sched_class == &rt_sched_class);

	nivcsw = get_current()->nivcsw;
	wake_up_process(p);
	cond_resched();
	KTEST_EXPECT_TRUE(test, READ_ONCE(pp.done));
	KTEST_EXPECT_EQ(test, pp.cpu, (unsigned int)raw_smp_processor_id());
	KTEST_EXPECT_GT(test, get_current()->nivcsw, nivcsw);
	kthread_stop(p);
}

/*
 * Two equal threads that deliver the tick to themselves, so the slice
 * ends at known points; every time the CPU passes from one to the other
 * counts as a turn.
 */
struct turns {
	struct completion go;
	struct completion done;
	struct task_struct *last;
	int turns;
	int rounds;
};

int turn_taker(void *arg)
{
	struct turns *t = (struct turns *)arg;

	wait_for_completion(&t->go);
	for (int i = 0; i < t->rounds; i++) {
		if (t->last && t->last != get_current())
			t->turns++;
		t->last = get_current();

		u64 t0 = sched_clock();
		while (sched_clock() - t0 < 100000)
			cpu_relax();
		unsigned long flags = arch_local_irq_save();
		scheduler_tick();
		arch_local_irq_restore(flags);
		cond_resched();
	}
	complete(&t->done);
	sleep_until_stopped();
	return 0;
}

int run_two_equal(struct ktest *test, int policy)
{
	struct task_struct *a, *b;
	struct turns t;

	memset(&t, 0, sizeof(t));
	init_completion(&t.go);
	init_completion(&t.done);
	t.rounds = 20;
	a = rt_thread(test, turn_taker, &t, policy, 20, "rt/a");
	b = rt_thread(test, turn_taker, &t, policy, 20, "rt/b");
	if (!a || !b) {
		if (a)
			kthread_stop(a);
		if (b)
			kthread_stop(b);
		return -1;
	}
	wake_up_process(a);
	wake_up_process(b);
	/* Both wait for the gate, so both are queued before either spins. */
	while (READ_ONCE(a->__state) == TASK_RUNNING || READ_ONCE(b->__state) == TASK_RUNNING)
		schedule_timeout_uninterruptible(1);
	complete_all(&t.go);
	wait_for_completion(&t.done);
	wait_for_completion(&t.done);
	kthread_stop(a);
	kthread_stop(b);
	return t.turns;
}

void round_robin_shares_by_slices_fifo_does_not(struct ktest *test)
{
	int saved = sched_rr_timeslice;

	/* One-tick slices: every self-delivered tick ends a round-robin slice. */
	sched_rr_timeslice = 1;
	int rr = run_two_equal(test, SCHED_RR);
	int fifo = run_two_equal(test, SCHED_FIFO);
	sched_rr_timeslice = saved;

	KTEST_EXPECT_GE(test, rr, 10);
	/* The first runs all its rounds, then the second: one hand-over. */
	KTEST_EXPECT_EQ(test, fifo, 1);
}

struct pick_order {
	struct completion go;
	struct completion done;
	int order[3];
	int n;
};

struct picker {
	struct pick_order *po;
	int id;
};

int record_pick(void *arg)
{
	struct picker *pk = (struct picker *)arg;

	wait_for_completion(&pk->po->go);
	pk->po->order[pk->po->n++] = pk->id;
	complete(&pk->po->done);
	sleep_until_stopped();
	return 0;
}

/* Woken together, the most urgent runs first whatever the wake order. */
void priorities_order_the_picks(struct ktest *test)
{
	static const int prios[3] = { 10, 30, 20 };
	struct pick_order po;
	struct picker pk[3];
	struct task_struct *t[3];

	memset(&po, 0, sizeof(po));
	init_completion(&po.go);
	init_completion(&po.done);
	for (int i = 0; i < 3; i++) {
		pk[i].po = &po;
		pk[i].id = prios[i];
		t[i] = rt_thread(test, record_pick, &pk[i], SCHED_FIFO, prios[i], "rt/pick");
		KTEST_ASSERT_NOT_NULL(test, t[i]);
		wake_up_process(t[i]);
	}
	for (int i = 0; i < 3; i++)
		while (READ_ONCE(t[i]->__state) == TASK_RUNNING)
			schedule_timeout_uninterruptible(1);
	complete_all(&po.go);
	for (int i = 0; i < 3; i++)
		wait_for_completion(&po.done);

	KTEST_EXPECT_EQ(test, po.order[0], 30);
	KTEST_EXPECT_EQ(test, po.order[1], 20);
	KTEST_EXPECT_EQ(test, po.order[2], 10);
	for (int i = 0; i < 3; i++)
		kthread_stop(t[i]);
}

struct lowering {
	struct task_struct *other;
	int step;
	int other_saw_step;
	int other_saw_at_step1;
};

int lowered_other(void *arg)
{
	struct lowering *l = (struct lowering *)arg;

	l->other_saw_step = l->step;
	ktest_sleep_until_stopped();
	return 0;
}

/* Wakes a less urgent thread, then drops below it: the other one runs at the drop, before this one goes on. */
int lowering_self(void *arg)
{
	struct lowering *l = (struct lowering *)arg;
	struct sched_param sp = { .sched_priority = 30 };

	wake_up_process(l->other);
	cond_resched();
	l->step = 1; /* the other has not run: it is less urgent */
	l->other_saw_at_step1 = l->other_saw_step;
	if (sched_setscheduler_nocheck(get_current(), SCHED_FIFO, &sp) == 0) {
		cond_resched();
		l->step = 2;
	}
	ktest_sleep_until_stopped();
	return 0;
}

void lowering_the_running_task_lets_a_more_urgent_one_run(struct ktest *test)
{
	struct lowering l;
	struct task_struct *a, *b;

	memset(&l, 0, sizeof(l));
	l.other_saw_step = -1;
	b = rt_thread(test, lowered_other, &l, SCHED_FIFO, 40, "rt/other");
	KTEST_ASSERT_NOT_NULL(test, b);
	l.other = b;
	a = rt_thread(test, lowering_self, &l, SCHED_FIFO, 50, "rt/lower");
	KTEST_ASSERT_NOT_NULL(test, a);

	wake_up_process(a);
	while (READ_ONCE(l.step) < 2)
		schedule_timeout_uninterruptible(1);

	KTEST_EXPECT_EQ(test, l.other_saw_at_step1, -1);
	KTEST_EXPECT_EQ(test, l.other_saw_step, 1);
	KTEST_EXPECT_EQ(test, a->prio, MAX_RT_PRIO - 1 - 30);
	kthread_stop(a);
	kthread_stop(b);
}

int idle_fn(void *arg)
{
	sleep_until_stopped();
	return 0;
}

/* Bad requests change nothing; good ones set the priority and the class. */
void policy_changes_check_and_map(struct ktest *test)
{
	static const struct {
		int policy;
		int prio;
	} bad[] = {
		{ SCHED_FIFO, 0 }, { SCHED_RR, 100 }, { SCHED_NORMAL, 5 }, { 4, 0 }, { 7, 0 }, { SCHED_DEADLINE, 0 },
	};
	struct task_struct *p = kthread_create(idle_fn, nullptr, "rt/prio");
	struct sched_param sp;

	KTEST_ASSERT_FALSE(test, IS_ERR(p));
	for (const auto &c : bad) {
		sp.sched_priority = c.prio;
		KTEST_EXPECT_EQ(test, sched_setscheduler_nocheck(p, c.policy, &sp), -EINVAL);
		KTEST_EXPECT_EQ(test, p->policy, (unsigned int)SCHED_NORMAL);
		KTEST_EXPECT_TRUE(test, p->sched_class == &fair_sched_class);
	}

	sp.sched_priority = 99;
	KTEST_EXPECT_EQ(test, sched_setscheduler_nocheck(p, SCHED_RR | SCHED_RESET_ON_FORK, &sp), 0);
	KTEST_EXPECT_EQ(test, p->policy, (unsigned int)SCHED_RR);
	KTEST_EXPECT_EQ(test, p->prio, 0);
	KTEST_EXPECT_EQ(test, task_prio(p), -100);
	KTEST_EXPECT_EQ(test, (int)p->sched_reset_on_fork, 1);
	KTEST_EXPECT_TRUE(test, p->sched_class == &rt_sched_class);
	KTEST_EXPECT_EQ(test, rt_sched_class.get_rr_interval(nullptr, p), (unsigned int)sched_rr_timeslice);

	sched_set_fifo_low(p);
	KTEST_EXPECT_EQ(test, p->prio, 98);
	KTEST_EXPECT_EQ(test, rt_sched_class.get_rr_interval(nullptr, p), 0u);

	sched_set_normal(p, 5);
	KTEST_EXPECT_EQ(test, p->policy, (unsigned int)SCHED_NORMAL);
	KTEST_EXPECT_EQ(test, p->prio, 125);
	KTEST_EXPECT_EQ(test, task_prio(p), 25);
	KTEST_EXPECT_EQ(test, p->rt_priority, 0u);
	KTEST_EXPECT_TRUE(test, p->sched_class == &fair_sched_class);
	KTEST_EXPECT_EQ(test, p->se.load.weight, scale_load((unsigned long)sched_prio_to_weight[25]));

	/* The new thread runs in its new class and stops as usual. */
	wake_up_process(p);
	while (READ_ONCE(p->__state) == TASK_RUNNING)
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT_EQ(test, kthread_stop(p), 0);
}

/* The slice control: zero or below restores the default, milliseconds round up to whole ticks, junk changes nothing. */
void rr_slice_control(struct ktest *test)
{
	static const struct {
		const char *text;
		int ret, ms, ticks;
	} rows[] = {
		{ "0", 0, 100, 25 }, { "-5", 0, 100, 25 }, { "1", 0, 1, 1 }, { "10", 0, 10, 3 },
		{ "8", 0, 8, 2 },    { "x", -EINVAL, 8, 2 }, { "100", 0, 100, 25 },
	};
	struct ctl_table t = {};

	t.procname = "sched_rr_timeslice_ms";
	t.data = &sysctl_sched_rr_timeslice;
	t.maxlen = sizeof(int);
	t.mode = 0644;
	t.proc_handler = sched_rr_handler;
	for (const auto &r : rows) {
		char buf[16];
		size_t len = strlen(r.text);
		loff_t pos = 0;

		strscpy(buf, r.text, sizeof(buf));
		KTEST_EXPECT_EQ(test, sched_rr_handler(&t, 1, buf, &len, &pos), r.ret);
		KTEST_EXPECT_EQ(test, sysctl_sched_rr_timeslice, r.ms);
		KTEST_EXPECT_EQ(test, sched_rr_timeslice, r.ticks);
	}
}

const struct ktest_case sched_rt_cases[] = {
	KTEST_CASE(fifo_preempts_a_normal_thread_and_runs_until_it_sleeps),
	KTEST_CASE(round_robin_shares_by_slices_fifo_does_not),
	KTEST_CASE(priorities_order_the_picks),
	KTEST_CASE(lowering_the_running_task_lets_a_more_urgent_one_run),
	KTEST_CASE(policy_changes_check_and_map),
	KTEST_CASE(rr_slice_control),
	{},
};

} // namespace

KTEST_SUITE(sched_rt, sched_rt_cases);
