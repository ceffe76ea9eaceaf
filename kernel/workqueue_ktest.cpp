/*
 * Work queues in the running kernel: items on every online CPU run in
 * that CPU's kworker threads; queueing, the max_active limit, delayed
 * items, flushing and cancelling; a sleeping item does not hold up its
 * pool; freezing holds items back until thaw; rescuers; and a CPU taken
 * down and brought back keeps running work.
 */
#include <asm/irqflags.h>
#include <vatok/atomic.h>
#include <vatok/completion.h>
#include <vatok/err.h>
#include <vatok/cpuhotplug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kmsg_dump.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/timer.h>
#include <vatok/workqueue.h>

#include "workqueue_internal.h"

namespace {

/* What an item saw when it ran. */
struct probe {
	struct work_struct work;
	struct completion ran;
	struct completion release;	/* the item waits for this when hold is set */
	bool hold;
	int runs;
	int cpu;
	bool in_worker;
	char comm[TASK_COMM_LEN];
	struct task_struct *task;
};

void probe_fn(struct work_struct *work)
{
	struct probe *p = container_of(work, struct probe, work);

	p->cpu = smp_processor_id();
	p->in_worker = current_work() == work;
	p->task = get_current();
	memcpy(p->comm, get_current()->comm, TASK_COMM_LEN);
	if (p->hold)
		wait_for_completion(&p->release);
	p->runs++;
	complete(&p->ran);
}

void probe_init(struct probe *p, bool hold)
{
	memset(p, 0, sizeof(*p));
	INIT_WORK(&p->work, probe_fn);
	init_completion(&p->ran);
	init_completion(&p->release);
	p->hold = hold;
	p->cpu = -1;
}

/* Per-CPU outcome of schedule_on_each_cpu. */
int each_cpu_runs[8];
bool each_cpu_named_right[8];

void each_cpu_fn(struct work_struct *work)
{
	unsigned int cpu = (unsigned int)smp_processor_id();
	char prefix[TASK_COMM_LEN];

	if (cpu >= ARRAY_SIZE(each_cpu_runs))
		return;
	each_cpu_runs[cpu]++;
	snprintf(prefix, sizeof(prefix), "kworker/%u:", cpu);
	each_cpu_named_right[cpu] = !strncmp(get_current()->comm, prefix, strlen(prefix));
}

void work_runs_on_every_cpu_in_its_kworker(struct ktest *test)
{
	unsigned int cpu;

	memset(each_cpu_runs, 0, sizeof(each_cpu_runs));
	memset(each_cpu_named_right, 0, sizeof(each_cpu_named_right));
	KTEST_ASSERT_EQ(test, schedule_on_each_cpu(each_cpu_fn), 0);
	for_each_online_cpu(cpu) {
		if (cpu >= ARRAY_SIZE(each_cpu_runs))
			break;
		KTEST_EXPECT_EQ(test, each_cpu_runs[cpu], 1);
		KTEST_EXPECT_TRUE(test, each_cpu_named_right[cpu]);
	}
}

void queue_flush_and_busy(struct ktest *test)
{
	struct probe p;

	probe_init(&p, true);
	KTEST_EXPECT_EQ(test, work_busy(&p.work), 0u);
	KTEST_ASSERT_TRUE(test, queue_work_on(0, system_wq, &p.work));
	/* Already pending: refused even for another CPU, and not moved. */
	KTEST_EXPECT_FALSE(test, queue_work_on(WORK_CPU_UNBOUND, system_wq, &p.work));
	KTEST_EXPECT_TRUE(test, work_busy(&p.work) & WORK_BUSY_PENDING);

	/* Let it start and park on its completion: running, no longer pending. */
	while (!(work_busy(&p.work) & WORK_BUSY_RUNNING))
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT_EQ(test, work_busy(&p.work), (unsigned int)WORK_BUSY_RUNNING);

	/* Flushing a running item waits for it to finish. */
	KTEST_EXPECT_EQ(test, p.runs, 0);
	complete(&p.release);
	flush_work(&p.work);
	KTEST_EXPECT_EQ(test, p.runs, 1);
	KTEST_EXPECT_TRUE(test, p.in_worker);
	KTEST_EXPECT_EQ(test, strncmp(p.comm, "kworker/0:", 10), 0);
	/* Idle now: nothing to wait for. */
	KTEST_EXPECT_FALSE(test, flush_work(&p.work));
	KTEST_EXPECT_EQ(test, work_busy(&p.work), 0u);
}

void requeue_while_running_runs_again(struct ktest *test)
{
	struct probe p;

	probe_init(&p, true);
	KTEST_ASSERT_TRUE(test, schedule_work(&p.work));
	while (!(work_busy(&p.work) & WORK_BUSY_RUNNING))
		schedule_timeout_uninterruptible(1);
	/* PENDING was cleared before the function ran: it may be queued again. */
	KTEST_EXPECT_TRUE(test, schedule_work(&p.work));
	complete(&p.release);
	complete(&p.release);
	flush_work(&p.work);
	KTEST_EXPECT_EQ(test, p.runs, 2);
}

void limit_of_one_holds_the_second_item_back(struct ktest *test)
{
	struct workqueue_struct *wq = alloc_workqueue("wq_ktest_one", 0, 1);
	struct probe a, b;

	KTEST_ASSERT_NOT_NULL(test, wq);
	probe_init(&a, true);
	probe_init(&b, false);
	KTEST_ASSERT_TRUE(test, queue_work_on(0, wq, &a.work));
	KTEST_ASSERT_TRUE(test, queue_work_on(0, wq, &b.work));
	KTEST_EXPECT_TRUE(test, work_data(&b.work) & WORK_STRUCT_INACTIVE);
	KTEST_EXPECT_TRUE(test, workqueue_congested(0, wq));

	schedule_timeout_uninterruptible(2);
	KTEST_EXPECT_EQ(test, b.runs, 0);
	complete(&a.release);
	flush_workqueue(wq);
	KTEST_EXPECT_EQ(test, a.runs, 1);
	KTEST_EXPECT_EQ(test, b.runs, 1);
	KTEST_EXPECT_FALSE(test, workqueue_congested(0, wq));
	destroy_workqueue(wq);
}

void clamping_and_ordering_at_creation(struct ktest *test)
{
	struct workqueue_struct *dfl = alloc_workqueue("wq_ktest_dfl", 0, 0);
	struct workqueue_struct *big = alloc_workqueue("wq_ktest_big", 0, 1000);
	struct workqueue_struct *ord = alloc_workqueue("wq_ktest_ord", WQ_UNBOUND, 1);

	KTEST_ASSERT_NOT_NULL(test, dfl);
	KTEST_ASSERT_NOT_NULL(test, big);
	KTEST_ASSERT_NOT_NULL(test, ord);
	KTEST_EXPECT_EQ(test, dfl->saved_max_active, WQ_DFL_ACTIVE);
	KTEST_EXPECT_EQ(test, big->saved_max_active, WQ_MAX_ACTIVE);
	KTEST_EXPECT_TRUE(test, ord->flags & __WQ_ORDERED);
	/* One pool work queue, the default one, serves every node. */
	KTEST_EXPECT_TRUE(test, ord->pwqs.next == &ord->dfl_pwq->pwqs_node && ord->pwqs.prev == ord->pwqs.next);
	KTEST_EXPECT_TRUE(test, ord->numa_pwq_tbl[0] == ord->dfl_pwq);
	destroy_workqueue(dfl);
	destroy_workqueue(big);
	destroy_workqueue(ord);
}

/* An item that waits for a second item of the same pool: needs a second worker. */
struct pair {
	struct work_struct waiter;
	struct work_struct waker;
	struct completion handoff;
	struct completion done;
};

void pair_waiter_fn(struct work_struct *work)
{
	struct pair *p = container_of(work, struct pair, waiter);

	wait_for_completion(&p->handoff);
	complete(&p->done);
}

void pair_waker_fn(struct work_struct *work)
{
	struct pair *p = container_of(work, struct pair, waker);

	complete(&p->handoff);
}

void sleeping_item_lets_the_next_one_run(struct ktest *test)
{
	struct pair p;

	INIT_WORK(&p.waiter, pair_waiter_fn);
	INIT_WORK(&p.waker, pair_waker_fn);
	init_completion(&p.handoff);
	init_completion(&p.done);
	queue_work_on(0, system_wq, &p.waiter);
	queue_work_on(0, system_wq, &p.waker);
	wait_for_completion(&p.done);
	flush_work(&p.waker);
	KTEST_EXPECT_TRUE(test, true);
}

/* Delayed items. */
struct dprobe {
	struct delayed_work dwork;
	int runs;
	struct completion ran;
};

void dprobe_fn(struct work_struct *work)
{
	struct dprobe *d = container_of(to_delayed_work(work), struct dprobe, dwork);

	d->runs++;
	complete(&d->ran);
}

void delayed_items(struct ktest *test)
{
	struct dprobe d = {};

	INIT_DELAYED_WORK(&d.dwork, dprobe_fn);
	init_completion(&d.ran);

	/* No delay: queued at once, the timer never armed. */
	KTEST_ASSERT_TRUE(test, queue_delayed_work(system_wq, &d.dwork, 0));
	KTEST_EXPECT_FALSE(test, timer_pending(&d.dwork.timer));
	wait_for_completion(&d.ran);
	flush_delayed_work(&d.dwork);
	KTEST_EXPECT_EQ(test, d.runs, 1);

	/* Idle item: mod_delayed_work answers false and arms it. */
	KTEST_EXPECT_FALSE(test, mod_delayed_work(system_wq, &d.dwork, 10 * HZ));
	KTEST_EXPECT_TRUE(test, timer_pending(&d.dwork.timer));
	KTEST_EXPECT_TRUE(test, mod_delayed_work(system_wq, &d.dwork, 20 * HZ));
	/* Flushing stops the timer and runs it now. */
	KTEST_EXPECT_TRUE(test, flush_delayed_work(&d.dwork));
	KTEST_EXPECT_EQ(test, d.runs, 2);

	/* Cancelling a timer-pending item: it never runs. */
	KTEST_ASSERT_TRUE(test, queue_delayed_work(system_wq, &d.dwork, 10 * HZ));
	KTEST_EXPECT_TRUE(test, cancel_delayed_work_sync(&d.dwork));
	KTEST_EXPECT_FALSE(test, timer_pending(&d.dwork.timer));
	KTEST_EXPECT_FALSE(test, cancel_delayed_work(&d.dwork));
	KTEST_EXPECT_EQ(test, d.runs, 2);

	/* A short delay fires by itself. */
	reinit_completion(&d.ran);
	KTEST_ASSERT_TRUE(test, queue_delayed_work(system_wq, &d.dwork, 2));
	wait_for_completion(&d.ran);
	KTEST_EXPECT_EQ(test, d.runs, 3);
	cancel_delayed_work_sync(&d.dwork);
}

/* An item that keeps queueing itself until cancelled. */
struct looper {
	struct work_struct work;
	int runs;
};

void looper_fn(struct work_struct *work)
{
	struct looper *l = container_of(work, struct looper, work);

	l->runs++;
	schedule_work(work);
}

void cancel_sync_stops_a_self_requeueing_item(struct ktest *test)
{
	struct looper l = {};

	INIT_WORK(&l.work, looper_fn);
	schedule_work(&l.work);
	while (l.runs < 3)
		schedule_timeout_uninterruptible(1);
	cancel_work_sync(&l.work);
	KTEST_EXPECT_FALSE(test, work_pending(&l.work));
	KTEST_EXPECT_EQ(test, work_busy(&l.work), 0u);
	int runs = l.runs;

	schedule_timeout_uninterruptible(3);
	KTEST_EXPECT_EQ(test, l.runs, runs);
	/* Cleared to the no-pool value: a fresh start. */
	KTEST_EXPECT_EQ(test, work_data(&l.work), (unsigned long)WORK_STRUCT_NO_POOL);
}

void cancel_takes_a_queued_item_back(struct ktest *test)
{
	struct workqueue_struct *wq = alloc_workqueue("wq_ktest_cancel", 0, 1);
	struct probe a, b;

	KTEST_ASSERT_NOT_NULL(test, wq);
	probe_init(&a, true);
	probe_init(&b, false);
	queue_work_on(0, wq, &a.work);
	queue_work_on(0, wq, &b.work);
	/* b waits on the inactive list; cancelling it takes it off. */
	KTEST_EXPECT_TRUE(test, cancel_work(&b.work));
	KTEST_EXPECT_FALSE(test, cancel_work(&b.work));
	complete(&a.release);
	flush_workqueue(wq);
	KTEST_EXPECT_EQ(test, a.runs, 1);
	KTEST_EXPECT_EQ(test, b.runs, 0);
	destroy_workqueue(wq);
}

void flushing_an_idle_queue_advances_both_colours(struct ktest *test)
{
	struct workqueue_struct *wq = alloc_workqueue("wq_ktest_colour", 0, 0);

	KTEST_ASSERT_NOT_NULL(test, wq);
	int work_color = wq->work_color, flush_color = wq->flush_color;

	flush_workqueue(wq);
	KTEST_EXPECT_EQ(test, wq->work_color, work_next_color(work_color));
	KTEST_EXPECT_EQ(test, wq->flush_color, work_next_color(flush_color));

	/* All sixteen colours around: the state stays consistent. */
	for (int i = 0; i < 2 * WORK_NR_COLORS; i++) {
		struct probe p;

		probe_init(&p, false);
		queue_work(wq, &p.work);
		flush_workqueue(wq);
		KTEST_EXPECT_EQ(test, p.runs, 1);
	}
	KTEST_EXPECT_EQ(test, wq->work_color, wq->flush_color);
	destroy_workqueue(wq);
}

void freezing_holds_freezable_items_until_thaw(struct ktest *test)
{
	struct workqueue_struct *wq = alloc_workqueue("wq_ktest_frz", WQ_FREEZABLE, 0);
	struct probe p;

	KTEST_ASSERT_NOT_NULL(test, wq);
	probe_init(&p, false);
	freeze_workqueues_begin();
	queue_work_on(0, wq, &p.work);
	KTEST_EXPECT_TRUE(test, work_data(&p.work) & WORK_STRUCT_INACTIVE);
	KTEST_EXPECT_FALSE(test, freeze_workqueues_busy());
	schedule_timeout_uninterruptible(2);
	KTEST_EXPECT_EQ(test, p.runs, 0);
	thaw_workqueues();
	wait_for_completion(&p.ran);
	KTEST_EXPECT_EQ(test, p.runs, 1);
	destroy_workqueue(wq);
}

/* Whether some line of the log from seq on contains every one of the texts, in one line. */
bool log_has_line(u64 from_seq, const char *a, const char *b)
{
	struct kmsg_dump_iter iter;
	char line[256];
	size_t len;

	kmsg_dump_rewind(&iter);
	if (iter.cur_seq < from_seq)
		iter.cur_seq = from_seq;
	while (kmsg_dump_get_line(&iter, false, line, sizeof(line) - 1, &len)) {
		line[len] = '\0';
		if (strstr(line, a) && (!b || strstr(line, b)))
			return true;
	}
	return false;
}

u64 log_end_seq(void)
{
	struct kmsg_dump_iter iter;

	kmsg_dump_rewind(&iter);
	return iter.next_seq;
}

void dump_shows_held_back_items_and_skips_idle_queues(struct ktest *test)
{
	struct workqueue_struct *frz = alloc_workqueue("wq_ktest_dump", WQ_FREEZABLE, 0);
	struct workqueue_struct *idle = alloc_workqueue("wq_ktest_idle", 0, 0);
	struct probe p;
	u64 seq;

	KTEST_ASSERT_NOT_NULL(test, frz);
	KTEST_ASSERT_NOT_NULL(test, idle);
	probe_init(&p, false);
	freeze_workqueues_begin();
	queue_work_on(0, frz, &p.work);

	seq = log_end_seq();
	show_one_workqueue(frz);
	show_one_workqueue(idle);
	KTEST_EXPECT_TRUE(test, log_has_line(seq, "workqueue wq_ktest_dump: flags=0x4", nullptr));
	KTEST_EXPECT_TRUE(test, log_has_line(seq, "  pwq ", " active=0/0 refcnt=2"));
	KTEST_EXPECT_TRUE(test, log_has_line(seq, "    inactive: ", "probe_fn"));
	KTEST_EXPECT_FALSE(test, log_has_line(seq, "wq_ktest_idle", nullptr));

	thaw_workqueues();
	/* Flushed, the item no longer counts as active (its barrier never does). */
	flush_work(&p.work);
	seq = log_end_seq();
	show_one_workqueue(frz);
	KTEST_EXPECT_FALSE(test, log_has_line(seq, "wq_ktest_dump", nullptr));
	destroy_workqueue(frz);
	destroy_workqueue(idle);
}

void worker_comm_names_the_last_queue(struct ktest *test)
{
	char buf[64];
	struct probe p;

	probe_init(&p, false);
	queue_work_on(0, system_wq, &p.work);
	flush_work(&p.work);
	KTEST_ASSERT_NOT_NULL(test, p.task);
	/* The worker is idle again (or about to be): "-" and the queue name. */
	while (READ_ONCE(p.task->__state) == TASK_RUNNING)
		schedule_timeout_uninterruptible(1);
	wq_worker_comm(buf, sizeof(buf), p.task);
	KTEST_EXPECT_EQ(test, strncmp(buf, "kworker/0:", 10), 0);
	KTEST_EXPECT_NOT_NULL(test, strstr(buf, "-events"));
}

long double_it(void *arg)
{
	return 2 * (long)arg;
}

void work_on_cpu_returns_the_result(struct ktest *test)
{
	unsigned int cpu;

	for_each_online_cpu(cpu)
		KTEST_EXPECT_EQ(test, work_on_cpu((int)cpu, double_it, (void *)21L), 42L);
	for_each_possible_cpu(cpu) {
		if (!cpu_online(cpu))
			KTEST_EXPECT_EQ(test, work_on_cpu_safe((int)cpu, double_it, (void *)21L), (long)-ENODEV);
	}
}

void reclaim_queue_owns_a_rescuer_named_after_it(struct ktest *test)
{
	struct workqueue_struct *wq = alloc_workqueue("wq_ktest_rescue", WQ_MEM_RECLAIM, 0);
	struct probe p;

	KTEST_ASSERT_NOT_NULL(test, wq);
	KTEST_ASSERT_NOT_NULL(test, wq->rescuer);
	KTEST_EXPECT_STREQ(test, wq->rescuer->task->comm, "wq_ktest_rescue");
	probe_init(&p, false);
	queue_work(wq, &p.work);
	flush_workqueue(wq);
	KTEST_EXPECT_EQ(test, p.runs, 1);
	destroy_workqueue(wq);
}

struct rprobe {
	struct rcu_work rw;
	int runs;
};

void rprobe_fn(struct work_struct *work)
{
	container_of(to_rcu_work(work), struct rprobe, rw)->runs++;
}

void unbound_queue_runs_outside_the_cpu_pools(struct ktest *test)
{
	struct probe p;

	probe_init(&p, false);
	KTEST_ASSERT_TRUE(test, queue_work(system_unbound_wq, &p.work));
	flush_work(&p.work);
	KTEST_EXPECT_EQ(test, p.runs, 1);
	KTEST_EXPECT_EQ(test, strncmp(p.comm, "kworker/u", 9), 0);

	struct rprobe r = {};

	INIT_RCU_WORK(&r.rw, rprobe_fn);
	KTEST_EXPECT_TRUE(test, queue_rcu_work(system_wq, &r.rw));
	KTEST_EXPECT_FALSE(test, queue_rcu_work(system_wq, &r.rw));
	KTEST_EXPECT_TRUE(test, flush_rcu_work(&r.rw));
	KTEST_EXPECT_EQ(test, r.runs, 1);
	KTEST_EXPECT_FALSE(test, work_pending(&r.rw.work));
}

/* A CPU that goes down and comes back keeps running work bound to it. */
void cpu_down_and_up_keeps_running_work(struct ktest *test)
{
	unsigned int cpu = nr_cpu_ids;
	unsigned int c;
	struct probe p;

	for_each_online_cpu(c)
		if (c != 0)
			cpu = c;
	if (cpu >= nr_cpu_ids) {
		KTEST_SKIP(test, "one CPU online");
	}

	KTEST_ASSERT_EQ(test, cpu_down(cpu, CPUHP_OFFLINE), 0);
	/* Queued for the dead CPU: its pool's now-unbound workers run it elsewhere. */
	probe_init(&p, false);
	queue_work_on((int)cpu, system_wq, &p.work);
	flush_work(&p.work);
	KTEST_EXPECT_EQ(test, p.runs, 1);
	KTEST_EXPECT_NE(test, p.cpu, (int)cpu);

	KTEST_ASSERT_EQ(test, cpu_up(cpu, CPUHP_ONLINE), 0);
	probe_init(&p, false);
	queue_work_on((int)cpu, system_wq, &p.work);
	flush_work(&p.work);
	KTEST_EXPECT_EQ(test, p.runs, 1);
	KTEST_EXPECT_EQ(test, p.cpu, (int)cpu);
}

/* cancel_work_sync on a running item returns only after the item finished. */
struct canceller {
	struct work_struct *work;
	struct completion done;
	bool returned;
};

int cancel_thread(void *data)
{
	struct canceller *c = (struct canceller *)data;

	cancel_work_sync(c->work);
	WRITE_ONCE(c->returned, true);
	complete(&c->done);
	return 0;
}

void cancel_sync_waits_for_the_running_item(struct ktest *test)
{
	struct probe p;
	struct canceller c = {};
	struct task_struct *t;

	probe_init(&p, true);
	c.work = &p.work;
	init_completion(&c.done);
	schedule_work(&p.work);
	while (!READ_ONCE(p.task))
		schedule_timeout_uninterruptible(1);
	t = kthread_create(cancel_thread, &c, "wq_ktest_cancel");
	KTEST_ASSERT_FALSE(test, IS_ERR(t));
	wake_up_process(t);
	schedule_timeout_uninterruptible(HZ / 10);
	KTEST_EXPECT_FALSE(test, READ_ONCE(c.returned));
	KTEST_EXPECT_EQ(test, p.runs, 0);
	complete(&p.release);
	wait_for_completion(&c.done);
	KTEST_EXPECT_EQ(test, p.runs, 1);
	KTEST_EXPECT_FALSE(test, work_pending(&p.work));
	/* The item lives on this stack: never leave while it may still run. */
	wait_for_completion(&p.ran);
}

/* An ordered queue runs its items one at a time, in queueing order. */
struct ordered_item {
	struct work_struct work;
	int index;
};

atomic_t ordered_running, ordered_max, ordered_next;
int ordered_order[6];

void ordered_fn(struct work_struct *work)
{
	struct ordered_item *it = container_of(work, struct ordered_item, work);
	int now = atomic_inc_return(&ordered_running);

	if (now > atomic_read(&ordered_max))
		atomic_set(&ordered_max, now);
	ordered_order[atomic_inc_return(&ordered_next) - 1] = it->index;
	schedule_timeout_uninterruptible(2);
	atomic_dec(&ordered_running);
}

void ordered_queue_runs_one_item_at_a_time(struct ktest *test)
{
	struct workqueue_struct *wq = alloc_ordered_workqueue("wq_ktest_ordered", 0);
	struct ordered_item items[6];

	KTEST_ASSERT_NOT_NULL(test, wq);
	atomic_set(&ordered_running, 0);
	atomic_set(&ordered_max, 0);
	atomic_set(&ordered_next, 0);
	for (int i = 0; i < 6; i++) {
		INIT_WORK(&items[i].work, ordered_fn);
		items[i].index = i;
		queue_work(wq, &items[i].work);
	}
	flush_workqueue(wq);
	KTEST_EXPECT_EQ(test, atomic_read(&ordered_max), 1);
	for (int i = 0; i < 6; i++)
		KTEST_EXPECT_EQ(test, ordered_order[i], i);
	destroy_workqueue(wq);
}

/*
 * A worker still running elsewhere when its CPU comes back must move
 * there at once, or it goes on taking that CPU's items on the wrong CPU.
 */
struct spinner {
	struct work_struct work;
	bool started;
	bool release;
	int cpu_after;
};

void spinner_fn(struct work_struct *work)
{
	struct spinner *sp = container_of(work, struct spinner, work);

	WRITE_ONCE(sp->started, true);
	while (!READ_ONCE(sp->release))
		cond_resched();
	sp->cpu_after = smp_processor_id();
}

void per_cpu_items_run_on_their_cpu_after_it_came_back(struct ktest *test)
{
	static struct probe items[32];
	struct spinner sp = {};
	unsigned int cpu = nr_cpu_ids, c;

	for_each_online_cpu(c)
		if (c != 0)
			cpu = c;
	if (cpu >= nr_cpu_ids)
		KTEST_SKIP(test, "one CPU online");

	INIT_WORK(&sp.work, spinner_fn);
	sp.cpu_after = -1;
	KTEST_ASSERT_EQ(test, cpu_down(cpu, CPUHP_OFFLINE), 0);
	queue_work_on((int)cpu, system_wq, &sp.work);
	while (!READ_ONCE(sp.started))
		schedule_timeout_uninterruptible(1);
	KTEST_ASSERT_EQ(test, cpu_up(cpu, CPUHP_ONLINE), 0);
	for (auto &it : items) {
		probe_init(&it, false);
		queue_work_on((int)cpu, system_wq, &it.work);
	}
	WRITE_ONCE(sp.release, true);
	flush_work(&sp.work);
	KTEST_EXPECT_EQ(test, sp.cpu_after, (int)cpu);
	int elsewhere = 0;

	for (auto &it : items) {
		flush_work(&it.work);
		if (it.cpu != (int)cpu)
			elsewhere++;
	}
	KTEST_EXPECT_EQ(test, elsewhere, 0);
}

const struct ktest_case workqueue_cases[] = {
	KTEST_CASE(work_runs_on_every_cpu_in_its_kworker),
	KTEST_CASE(queue_flush_and_busy),
	KTEST_CASE(requeue_while_running_runs_again),
	KTEST_CASE(limit_of_one_holds_the_second_item_back),
	KTEST_CASE(clamping_and_ordering_at_creation),
	KTEST_CASE(sleeping_item_lets_the_next_one_run),
	KTEST_CASE(delayed_items),
	KTEST_CASE(cancel_sync_stops_a_self_requeueing_item),
	KTEST_CASE(cancel_takes_a_queued_item_back),
	KTEST_CASE(flushing_an_idle_queue_advances_both_colours),
	KTEST_CASE(freezing_holds_freezable_items_until_thaw),
	KTEST_CASE(dump_shows_held_back_items_and_skips_idle_queues),
	KTEST_CASE(worker_comm_names_the_last_queue),
	KTEST_CASE(work_on_cpu_returns_the_result),
	KTEST_CASE(reclaim_queue_owns_a_rescuer_named_after_it),
	KTEST_CASE(unbound_queue_runs_outside_the_cpu_pools),
	KTEST_CASE(cpu_down_and_up_keeps_running_work),
	KTEST_CASE(cancel_sync_waits_for_the_running_item),
	KTEST_CASE(ordered_queue_runs_one_item_at_a_time),
	KTEST_CASE(per_cpu_items_run_on_their_cpu_after_it_came_back),
	{},
};

} // namespace

KTEST_SUITE(workqueue, workqueue_cases);
