/*
 * The scheduler in the running kernel: threads that wake each other
 * through completions, CPU-bound threads of different nice values sharing
 * one CPU by weight, the kthread create/stop/park protocol, wait-queue
 * ordering and exclusivity, bit waits and completion counting, and an
 * idle processor that halts until an interrupt wakes it.
 */
#include <asm/hw_irq.h>
#include <asm/irqflags.h>
#include <asm/ptrace.h>
#include <vatok/completion.h>
#include <vatok/errno.h>
#include <vatok/hrtimer.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/preempt.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/wait.h>
#include <vatok/wait_bit.h>

#include "sched.h"

/* Sleep until kthread_stop() asks this thread to end; shared by the scheduler's suites. */
void ktest_sleep_until_stopped(void)
{
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
}

namespace {

void sleep_until_stopped(void)
{
	ktest_sleep_until_stopped();
}

/* Two threads hand a token back and forth through two completions. */
struct ping_pong {
	struct completion to_b;
	struct completion to_a;
	struct completion finished;
	int rounds;
	int a_seen;
	int b_seen;
	bool out_of_turn;
};

int ping(void *arg)
{
	struct ping_pong *pp = (struct ping_pong *)arg;

	for (int i = 0; i < pp->rounds; i++) {
		complete(&pp->to_b);
		wait_for_completion(&pp->to_a);
		if (pp->b_seen != i + 1)
			pp->out_of_turn = true;
		pp->a_seen++;
	}
	complete(&pp->finished);
	sleep_until_stopped();
	return pp->a_seen;
}

int pong(void *arg)
{
	struct ping_pong *pp = (struct ping_pong *)arg;

	for (int i = 0; i < pp->rounds; i++) {
		wait_for_completion(&pp->to_b);
		if (pp->a_seen != i)
			pp->out_of_turn = true;
		pp->b_seen++;
		complete(&pp->to_a);
	}
	complete(&pp->finished);
	sleep_until_stopped();
	return pp->b_seen;
}

void completion_ping_pong(struct ktest *test)
{
	struct ping_pong pp;
	struct task_struct *a, *b;

	memset(&pp, 0, sizeof(pp));
	init_completion(&pp.to_a);
	init_completion(&pp.to_b);
	init_completion(&pp.finished);
	pp.rounds = 1000;

	a = kthread_create(ping, &pp, "ping");
	KTEST_ASSERT_FALSE(test, IS_ERR(a));
	b = kthread_create(pong, &pp, "pong");
	KTEST_ASSERT_FALSE(test, IS_ERR(b));
	KTEST_EXPECT_STREQ(test, a->comm, "ping");

	u64 switches = nr_context_switches();
	wake_up_process(b);
	wake_up_process(a);
	wait_for_completion(&pp.finished);
	wait_for_completion(&pp.finished);

	KTEST_EXPECT_EQ(test, pp.a_seen, 1000);
	KTEST_EXPECT_EQ(test, pp.b_seen, 1000);
	KTEST_EXPECT_FALSE(test, pp.out_of_turn);
	/* Every round is at least two switches on one CPU. */
	KTEST_EXPECT_GE(test, nr_context_switches() - switches, 2000ULL);
	KTEST_EXPECT_GE(test, a->nvcsw, 999UL);

	KTEST_EXPECT_EQ(test, kthread_stop(a), 1000);
	KTEST_EXPECT_EQ(test, kthread_stop(b), 1000);
}

/*
 * CPU-bound threads with interrupts on: the timer interrupt's scheduler
 * tick asks for a switch, and the preemption point every 50 us of
 * spinning takes it, so the fair class decides who runs.
 */
struct share_run {
	struct task_struct *tasks[3];
	u64 runtime[3];
	u64 start;
	u64 duration;
	bool stop;
	struct completion done;
};

int cpu_hog(void *arg)
{
	struct share_run *run = (struct share_run *)arg;

	while (!READ_ONCE(run->stop)) {
		u64 t0 = sched_clock();

		while (sched_clock() - t0 < 50000)
			cpu_relax();

		if (!READ_ONCE(run->stop) && sched_clock() - run->start > run->duration) {
			for (int i = 0; i < 3; i++)
				run->runtime[i] = task_sched_runtime(run->tasks[i]);
			WRITE_ONCE(run->stop, true);
			complete(&run->done);
		}
		cond_resched();
	}
	sleep_until_stopped();
	return 0;
}

void set_nice_before_start(struct task_struct *p, int nice)
{
	p->static_prio = NICE_TO_PRIO(nice);
	p->prio = p->normal_prio = p->static_prio;
	set_load_weight(p, false);
}

/*
 * One measured round: shares in tenths of a percent, measured against the
 * weight share. False when a share missed it by more than three points.
 */
bool share_round(struct ktest *test, const int nices[3], long long got[3], long long expected[3])
{
	struct share_run run;
	u64 base[3], total = 0, weight_sum = 0;
	bool close = true;

	memset(&run, 0, sizeof(run));
	init_completion(&run.done);
	run.duration = 300000000ULL; /* 300 ms of CPU time shared by the three */

	for (int i = 0; i < 3; i++) {
		run.tasks[i] = kthread_create(cpu_hog, &run, "hog/%d", nices[i]);
		if (!ktest_check(test, !IS_ERR(run.tasks[i]), __FILE__, __LINE__, "kthread_create of a hog"))
			return false;
		set_nice_before_start(run.tasks[i], nices[i]);
		/* One processor: elsewhere each would get a whole CPU, whatever its weight. */
		kthread_bind(run.tasks[i], (unsigned int)raw_smp_processor_id());
		get_task_struct(run.tasks[i]);
	}
	for (int i = 0; i < 3; i++)
		base[i] = run.tasks[i]->se.sum_exec_runtime;

	run.start = sched_clock();
	for (int i = 0; i < 3; i++)
		wake_up_process(run.tasks[i]);
	wait_for_completion(&run.done);

	for (int i = 0; i < 3; i++) {
		run.runtime[i] -= base[i];
		total += run.runtime[i];
	}
	for (int i = 0; i < 3; i++) {
		kthread_stop(run.tasks[i]);
		put_task_struct(run.tasks[i]);
	}
	if (!total)
		return false;

	for (int i = 0; i < 3; i++)
		weight_sum += (u64)sched_prio_to_weight[nices[i] + 20];
	for (int i = 0; i < 3; i++) {
		expected[i] = (long long)((u64)sched_prio_to_weight[nices[i] + 20] * 1000 / weight_sum);
		got[i] = (long long)(run.runtime[i] * 1000 / total);
		close &= got[i] >= expected[i] - 30 && got[i] <= expected[i] + 30;
	}
	return close;
}

/*
 * The run time is read from the clock, so a host that stalls the emulated
 * CPU charges the whole stall to whichever thread was running: a round
 * that misses is measured again before it counts as a failure.
 */
void nice_levels_share_one_cpu_by_weight(struct ktest *test)
{
	static const int nices[3] = { 0, 5, 10 };
	long long got[3] = {}, expected[3] = {};

	for (int round = 0; round < 3; round++) {
		if (share_round(test, nices, got, expected))
			return;
		if (test->status == KTEST_FAILURE)
			return;
	}
	for (int i = 0; i < 3; i++)
		ktest_check_values(test, got[i] >= expected[i] - 30 && got[i] <= expected[i] + 30, __FILE__,
				   __LINE__, "share within 3 points of the weight share", got[i], expected[i]);
}

int never_runs(void *arg)
{
	*(bool *)arg = true;
	return 0;
}

void stop_before_start_returns_eintr(struct ktest *test)
{
	bool ran = false;
	struct task_struct *k = kthread_create(never_runs, &ran, "a-very-long-thread-name-%d", 42);
	char full[64];

	KTEST_ASSERT_FALSE(test, IS_ERR(k));
	/* The command name keeps 15 characters; the whole name stays available. */
	KTEST_EXPECT_STREQ(test, k->comm, "a-very-long-thr");
	get_kthread_comm(full, sizeof(full), k);
	KTEST_EXPECT_STREQ(test, full, "a-very-long-thread-name-42");
	KTEST_EXPECT_EQ(test, kthread_stop(k), -EINTR);
	KTEST_EXPECT_FALSE(test, ran);
}

struct park_state {
	int loops;
	int parks;
};

int parker(void *arg)
{
	struct park_state *ps = (struct park_state *)arg;

	while (!kthread_should_stop()) {
		if (kthread_should_park()) {
			ps->parks++;
			kthread_parkme();
			continue;
		}
		ps->loops++;
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop() && !kthread_should_park())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return 7;
}

void park_unpark_and_stop(struct ktest *test)
{
	struct park_state ps = {};
	struct task_struct *k = kthread_run(parker, &ps, "parker");

	KTEST_ASSERT_FALSE(test, IS_ERR(k));
	/* A park asked for before the thread first runs is honoured before its function. */
	KTEST_EXPECT_EQ(test, kthread_park(k), 0);
	KTEST_EXPECT_EQ(test, task_get_state(k), (unsigned int)TASK_PARKED);
	KTEST_EXPECT_EQ(test, ps.loops, 0);
	/* An ordinary wake-up does not end a parked sleep. */
	KTEST_EXPECT_EQ(test, wake_up_process(k), 0);
	kthread_unpark(k);
	while (!READ_ONCE(ps.loops))
		schedule();
	KTEST_EXPECT_EQ(test, kthread_park(k), 0);
	KTEST_EXPECT_EQ(test, ps.parks, 1);
	/* A parked thread is unparked by the stop. */
	KTEST_EXPECT_EQ(test, kthread_stop(k), 7);
}

/* Wait entries with a wake function that counts, for ordering and exclusivity. */
struct counting_entry {
	struct wait_queue_entry wq;
	int calls;
	int order;
	int result;
};

int call_order;

int counting_wake(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key)
{
	struct counting_entry *e = container_of(wq_entry, struct counting_entry, wq);

	e->calls++;
	e->order = ++call_order;
	return e->result;
}

void init_counting(struct counting_entry *e, int result)
{
	memset(e, 0, sizeof(*e));
	e->wq.func = counting_wake;
	e->result = result;
	INIT_LIST_HEAD(&e->wq.entry);
}

void wake_up_stops_after_nr_exclusive(struct ktest *test)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct counting_entry plain[3], excl[2];

	for (auto &e : plain) {
		init_counting(&e, 1);
		add_wait_queue(&wq, &e.wq);
	}
	for (auto &e : excl) {
		init_counting(&e, 1);
		add_wait_queue_exclusive(&wq, &e.wq);
	}
	KTEST_EXPECT_EQ(test, __wake_up(&wq, TASK_NORMAL, 1, nullptr), 1);
	for (auto &e : plain)
		KTEST_EXPECT_EQ(test, e.calls, 1);
	KTEST_EXPECT_EQ(test, excl[0].calls, 1);
	KTEST_EXPECT_EQ(test, excl[1].calls, 0);

	/* A negative result ends the walk at once (plain entries run newest first). */
	plain[1].result = -1;
	KTEST_EXPECT_EQ(test, __wake_up(&wq, TASK_NORMAL, 0, nullptr), 0);
	KTEST_EXPECT_EQ(test, plain[2].calls, 2);
	KTEST_EXPECT_EQ(test, plain[0].calls, 1);
	KTEST_EXPECT_EQ(test, excl[1].calls, 0);

	for (auto &e : plain)
		remove_wait_queue(&wq, &e.wq);
	for (auto &e : excl)
		remove_wait_queue(&wq, &e.wq);
}

void priority_entries_stay_first(struct ktest *test)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct counting_entry prio[2], plain, tail;

	init_counting(&prio[0], 0);
	init_counting(&prio[1], 0);
	init_counting(&plain, 0);
	init_counting(&tail, 0);
	add_wait_queue_exclusive(&wq, &tail.wq);
	add_wait_queue_priority(&wq, &prio[0].wq);
	add_wait_queue_priority(&wq, &prio[1].wq);
	add_wait_queue(&wq, &plain.wq);

	call_order = 0;
	__wake_up(&wq, TASK_NORMAL, 0, nullptr);
	/* Newest priority entry first, the plain one third, the exclusive one last. */
	KTEST_EXPECT_EQ(test, prio[1].order, 1);
	KTEST_EXPECT_EQ(test, prio[0].order, 2);
	KTEST_EXPECT_EQ(test, plain.order, 3);
	KTEST_EXPECT_EQ(test, tail.order, 4);

	list_del(&prio[0].wq.entry);
	list_del(&prio[1].wq.entry);
	list_del(&plain.wq.entry);
	list_del(&tail.wq.entry);
}

void long_queues_are_walked_in_batches(struct ktest *test)
{
	static struct counting_entry many[200];
	DECLARE_WAIT_QUEUE_HEAD(wq);

	for (auto &e : many) {
		init_counting(&e, 1);
		add_wait_queue(&wq, &e.wq);
	}
	KTEST_EXPECT_EQ(test, __wake_up(&wq, TASK_NORMAL, 0, nullptr), 0);
	int missed = 0;
	for (auto &e : many)
		missed += e.calls != 1;
	KTEST_EXPECT_EQ(test, missed, 0);
	/* No bookmark is left behind. */
	int queued = 0;
	struct wait_queue_entry *pos;
	list_for_each_entry(pos, &wq.head, entry)
		queued++;
	KTEST_EXPECT_EQ(test, queued, 200);
	for (auto &e : many)
		list_del(&e.wq.entry);
}

void prepare_to_wait_exclusive_reports_an_empty_queue(struct ktest *test)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct wait_queue_entry a, b;

	init_wait_entry(&a, 0);
	init_wait_entry(&b, 0);
	KTEST_EXPECT_TRUE(test, prepare_to_wait_exclusive(&wq, &a, TASK_UNINTERRUPTIBLE));
	KTEST_EXPECT_FALSE(test, prepare_to_wait_exclusive(&wq, &b, TASK_UNINTERRUPTIBLE));
	/* Already queued: false, and not queued twice. */
	KTEST_EXPECT_FALSE(test, prepare_to_wait_exclusive(&wq, &a, TASK_UNINTERRUPTIBLE));
	finish_wait(&wq, &a);
	finish_wait(&wq, &b);
	KTEST_EXPECT_EQ(test, task_get_state(get_current()), 0U);
	KTEST_EXPECT_FALSE(test, waitqueue_active(&wq));
}

void completion_counts_signals(struct ktest *test)
{
	struct completion c;

	init_completion(&c);
	KTEST_EXPECT_FALSE(test, completion_done(&c));
	KTEST_EXPECT_FALSE(test, try_wait_for_completion(&c));
	KTEST_EXPECT_EQ(test, wait_for_completion_timeout(&c, 0), 0UL);

	complete(&c);
	complete(&c);
	KTEST_EXPECT_TRUE(test, completion_done(&c));
	KTEST_EXPECT_EQ(test, c.done, 2U);
	KTEST_EXPECT_EQ(test, wait_for_completion_timeout(&c, 0), 1UL);
	KTEST_EXPECT_TRUE(test, try_wait_for_completion(&c));
	KTEST_EXPECT_FALSE(test, try_wait_for_completion(&c));

	complete_all(&c);
	for (int i = 0; i < 3; i++)
		KTEST_EXPECT_TRUE(test, try_wait_for_completion(&c));
	wait_for_completion(&c);
	complete(&c);
	KTEST_EXPECT_EQ(test, c.done, COMPLETION_ALL_DONE);

	reinit_completion(&c);
	KTEST_EXPECT_FALSE(test, completion_done(&c));
}

struct bit_waiter {
	unsigned long *word;
	int bit;
	int woken;
	struct completion done;
};

int wait_for_bit(void *arg)
{
	struct bit_waiter *w = (struct bit_waiter *)arg;

	out_of_line_wait_on_bit(w->word, w->bit, bit_wait, TASK_UNINTERRUPTIBLE);
	w->woken = 1;
	complete(&w->done);
	return 0;
}

void bit_wakeups_reach_only_their_bit(struct ktest *test)
{
	unsigned long word = (1UL << 3) | (1UL << 4);
	struct bit_waiter w3 = { &word, 3, 0, {} }, w4 = { &word, 4, 0, {} };
	struct task_struct *t3, *t4;

	init_completion(&w3.done);
	init_completion(&w4.done);
	t3 = kthread_run(wait_for_bit, &w3, "bit3");
	t4 = kthread_run(wait_for_bit, &w4, "bit4");
	KTEST_ASSERT_FALSE(test, IS_ERR(t3) || IS_ERR(t4));
	get_task_struct(t3);
	get_task_struct(t4);
	/* Both asleep on the shared table before the first wake-up. */
	while (task_get_state(t3) != TASK_UNINTERRUPTIBLE || task_get_state(t4) != TASK_UNINTERRUPTIBLE)
		schedule();
	KTEST_ASSERT_NE(test, wait_task_inactive(t3, TASK_UNINTERRUPTIBLE), 0UL);
	KTEST_ASSERT_NE(test, wait_task_inactive(t4, TASK_UNINTERRUPTIBLE), 0UL);

	clear_bit(3, &word);
	smp_mb();
	wake_up_bit(&word, 3);
	wait_for_completion(&w3.done);
	KTEST_EXPECT_EQ(test, w3.woken, 1);
	KTEST_EXPECT_EQ(test, task_get_state(t4), (unsigned int)TASK_UNINTERRUPTIBLE);

	/* A wake-up while the bit is still set wakes nobody. */
	wake_up_bit(&word, 4);
	KTEST_EXPECT_EQ(test, task_get_state(t4), (unsigned int)TASK_UNINTERRUPTIBLE);
	KTEST_EXPECT_EQ(test, w4.woken, 0);

	clear_bit(4, &word);
	smp_mb();
	wake_up_bit(&word, 4);
	wait_for_completion(&w4.done);
	KTEST_EXPECT_EQ(test, w4.woken, 1);
	put_task_struct(t3);
	put_task_struct(t4);
}

/*
 * With nothing else runnable the processor runs the idle task, which halts
 * in the idle section; a hard timer's interrupt finds it there and wakes
 * the sleeper.
 */
struct idle_wake {
	struct hrtimer timer;
	struct task_struct *sleeper;
	bool fired;
	bool interrupted_idle;
};

enum hrtimer_restart idle_wake_fn(struct hrtimer *t)
{
	struct idle_wake *iw = container_of(t, struct idle_wake, timer);
	struct pt_regs *regs = get_irq_regs();

	iw->interrupted_idle = regs && cpu_in_idle(regs->ip);
	WRITE_ONCE(iw->fired, true);
	wake_up_process(iw->sleeper);
	return HRTIMER_NORESTART;
}

void idle_cpu_halts_until_an_interrupt(struct ktest *test)
{
	struct rq *rq = this_rq();
	u64 switches = rq->nr_switches;
	unsigned long j0 = jiffies;
	bool interrupted_idle = false;

	/* Another kernel thread (a worker, the RCU thread) may be what the timer interrupts: try again. */
	for (int attempt = 0; attempt < 5 && !interrupted_idle; attempt++) {
		struct idle_wake iw = {};

		iw.sleeper = get_current();
		hrtimer_init(&iw.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		iw.timer.function = idle_wake_fn;
		set_current_state(TASK_UNINTERRUPTIBLE);
		hrtimer_start(&iw.timer, ms_to_ktime(20), HRTIMER_MODE_REL_HARD);
		while (!READ_ONCE(iw.fired)) {
			schedule();
			set_current_state(TASK_UNINTERRUPTIBLE);
		}
		__set_current_state(TASK_RUNNING);
		hrtimer_cancel(&iw.timer);
		interrupted_idle = iw.interrupted_idle;
	}

	KTEST_EXPECT_TRUE(test, interrupted_idle);
	KTEST_EXPECT_GE(test, rq->nr_switches - switches, 2ULL);
	KTEST_EXPECT_TRUE(test, time_after(jiffies, j0));
}

/*
 * A task woken after a long sleep trails the one that kept the CPU busy by
 * more than the wake-up granularity, so the wake-up itself asks for a
 * switch: the waker's next preemption point runs the sleeper at once,
 * without waiting for a tick.
 */
struct wakeup_run {
	struct completion go;
	bool woken_ran;
	bool stop;
	int preempted;
	struct completion done;
};

int wakeup_sleeper(void *arg)
{
	struct wakeup_run *run = (struct wakeup_run *)arg;

	for (;;) {
		wait_for_completion(&run->go);
		if (READ_ONCE(run->stop))
			break;
		WRITE_ONCE(run->woken_ran, true);
	}
	complete(&run->done);
	return 0;
}

int wakeup_waker(void *arg)
{
	struct wakeup_run *run = (struct wakeup_run *)arg;

	for (int i = 0; i < 10; i++) {
		u64 t0 = sched_clock();

		/* Run alone for a while, well past the sleeper's virtual time. */
		while (sched_clock() - t0 < 5000000)
			cpu_relax();
		/* Take any switch asked for meanwhile (a grace period waiting for this CPU, say). */
		cond_resched();
		WRITE_ONCE(run->woken_ran, false);
		complete(&run->go);
		bool asked = need_resched();

		cond_resched();
		if (asked && READ_ONCE(run->woken_ran))
			run->preempted++;
	}
	WRITE_ONCE(run->stop, true);
	complete(&run->go);
	complete(&run->done);
	return 0;
}

void wakeup_preempts_a_busy_task(struct ktest *test)
{
	static struct wakeup_run run;
	unsigned int cpu = raw_smp_processor_id();
	struct task_struct *sleeper, *waker;

	memset(&run, 0, sizeof(run));
	init_completion(&run.go);
	init_completion(&run.done);
	sleeper = kthread_create(wakeup_sleeper, &run, "wakee");
	KTEST_ASSERT_FALSE(test, IS_ERR(sleeper));
	waker = kthread_create(wakeup_waker, &run, "waker");
	KTEST_ASSERT_FALSE(test, IS_ERR(waker));
	kthread_bind(sleeper, cpu);
	kthread_bind(waker, cpu);
	wake_up_process(sleeper);
	wake_up_process(waker);
	wait_for_completion(&run.done);
	wait_for_completion(&run.done);
	/* Another task waking on that CPU may go first now and then; never the rule. */
	KTEST_EXPECT_GE(test, run.preempted, 5);
}

const struct ktest_case sched_cases[] = {
	KTEST_CASE(completion_ping_pong),
	KTEST_CASE(nice_levels_share_one_cpu_by_weight),
	KTEST_CASE(wakeup_preempts_a_busy_task),
	KTEST_CASE(stop_before_start_returns_eintr),
	KTEST_CASE(park_unpark_and_stop),
	KTEST_CASE(wake_up_stops_after_nr_exclusive),
	KTEST_CASE(priority_entries_stay_first),
	KTEST_CASE(long_queues_are_walked_in_batches),
	KTEST_CASE(prepare_to_wait_exclusive_reports_an_empty_queue),
	KTEST_CASE(completion_counts_signals),
	KTEST_CASE(bit_wakeups_reach_only_their_bit),
	KTEST_CASE(idle_cpu_halts_until_an_interrupt),
	{},
};

} // namespace

KTEST_SUITE(sched, sched_cases);
