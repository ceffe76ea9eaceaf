/*
 * Tree RCU in the running kernel: callbacks run only after a grace
 * period, a callback queued by a callback waits for a later one,
 * rcu_barrier waits for every callback queued before it on every CPU,
 * synchronize_rcu waits for readers that began before it (the reader on
 * another CPU when there is one), polled cookies, rcu_sync switching
 * readers with real grace periods, and the quiescent-state hooks.
 */
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <vatok/atomic.h>
#include <vatok/completion.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/err.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/preempt.h>
#include <vatok/ktest.h>
#include <vatok/rcu_sync.h>
#include <vatok/rcupdate.h>
#include <vatok/rcutree.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>
#include <vatok/timer.h>

#include "rcu.h"
#include "tree.h"

namespace {

struct counted_cb {
	struct rcu_head head;
	atomic_t *count; /* callbacks run on several CPUs at once */
};

void count_cb(struct rcu_head *head)
{
	struct counted_cb *c = container_of(head, struct counted_cb, head);

	atomic_inc(c->count);
}

/* Spin with interrupts on until the tick has advanced jiffies by n. */
void spin_for_ticks(unsigned long n)
{
	unsigned long end = jiffies + n;

	while (time_before(jiffies, end))
		cpu_relax();
}

void callbacks_run_only_after_a_grace_period(struct ktest *test)
{
	static struct counted_cb cbs[64];
	atomic_t count = ATOMIC_INIT(0);
	unsigned long gp_before = rcu_get_gp_seq();
	unsigned long cookie;

	KTEST_ASSERT_NOT_NULL(test, READ_ONCE(rcu_state.gp_kthread));
	rcu_read_lock();
	for (auto &c : cbs) {
		c.count = &count;
		call_rcu(&c.head, count_cb);
	}
	cookie = get_state_synchronize_rcu();
	/* Ticks inside a reader are no quiescent state: nothing may run yet. */
	spin_for_ticks(3);
	KTEST_EXPECT_EQ(test, atomic_read(&count), 0);
	KTEST_EXPECT_FALSE(test, poll_state_synchronize_rcu(cookie));
	rcu_read_unlock();

	rcu_barrier();
	KTEST_EXPECT_EQ(test, atomic_read(&count), (int)ARRAY_SIZE(cbs));
	KTEST_EXPECT_TRUE(test, poll_state_synchronize_rcu(cookie));
	KTEST_EXPECT_TRUE(test, ULONG_CMP_GE(rcu_get_gp_seq(), gp_before + 4));
}

struct chained_cb {
	struct rcu_head first;
	struct rcu_head second;
	unsigned long first_seq;
	unsigned long second_seq;
	int ran;
};

void chained_second(struct rcu_head *head)
{
	struct chained_cb *c = container_of(head, struct chained_cb, second);

	c->second_seq = rcu_get_gp_seq();
	c->ran++;
}

void chained_first(struct rcu_head *head)
{
	struct chained_cb *c = container_of(head, struct chained_cb, first);

	c->first_seq = rcu_get_gp_seq();
	c->ran++;
	call_rcu(&c->second, chained_second);
}

void a_callback_queued_by_a_callback_waits_for_a_later_grace_period(struct ktest *test)
{
	static struct chained_cb c;

	c = {};
	call_rcu(&c.first, chained_first);
	rcu_barrier();
	rcu_barrier();
	KTEST_ASSERT_EQ(test, c.ran, 2);
	/* At least one whole grace period between the two invocations. */
	KTEST_EXPECT_TRUE(test, ULONG_CMP_GE(c.second_seq, c.first_seq + 4));
}

/* Queue one counted callback on the CPU this runs on. */
void queue_here(void *arg)
{
	struct counted_cb *c = (struct counted_cb *)arg + smp_processor_id();

	call_rcu(&c->head, count_cb);
}

void barrier_waits_for_callbacks_on_every_cpu(struct ktest *test)
{
	static struct counted_cb cbs[NR_CPUS < 64 ? NR_CPUS : 64];
	atomic_t count = ATOMIC_INIT(0);
	int queued = 0;
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		if (cpu >= ARRAY_SIZE(cbs))
			break;
		cbs[cpu].count = &count;
		if (!smp_call_function_single((int)cpu, queue_here, cbs, 1))
			queued++;
	}
	KTEST_EXPECT_GT(test, queued, 0);
	rcu_barrier();
	KTEST_EXPECT_EQ(test, atomic_read(&count), queued);
	/* A barrier with nothing queued returns too. */
	rcu_barrier();
	KTEST_EXPECT_EQ(test, atomic_read(&count), queued);
}

struct reader_state {
	struct completion entered;
	struct completion done;
	int left;
};

int reader_fn(void *arg)
{
	struct reader_state *st = (struct reader_state *)arg;

	rcu_read_lock();
	complete(&st->entered);
	mdelay(100);
	WRITE_ONCE(st->left, 1);
	rcu_read_unlock();
	complete(&st->done);
	return 0;
}

void synchronize_rcu_waits_for_a_reader_on_another_cpu(struct ktest *test)
{
	struct reader_state st = {};
	struct task_struct *t;
	unsigned int other = nr_cpu_ids;
	unsigned int cpu;

	for_each_online_cpu(cpu)
		if ((int)cpu != smp_processor_id()) {
			other = cpu;
			break;
		}
	if (other >= nr_cpu_ids)
		KTEST_SKIP(test, "one CPU online");

	init_completion(&st.entered);
	init_completion(&st.done);
	t = kthread_create_on_cpu(reader_fn, &st, other, "rcu_reader/%u");
	KTEST_ASSERT_FALSE(test, IS_ERR(t));
	wake_up_process(t);
	wait_for_completion(&st.entered);
	synchronize_rcu();
	KTEST_EXPECT_EQ(test, READ_ONCE(st.left), 1);
	wait_for_completion(&st.done);
}

struct updater_state {
	struct completion done;
	int reader_left;
	int seen;
};

int updater_fn(void *arg)
{
	struct updater_state *st = (struct updater_state *)arg;

	synchronize_rcu();
	st->seen = READ_ONCE(st->reader_left);
	complete(&st->done);
	return 0;
}

/* The updater sleeps in synchronize_rcu while this thread holds a reader. */
void an_updater_thread_waits_for_this_reader(struct ktest *test)
{
	struct updater_state st = {};
	struct task_struct *t;

	init_completion(&st.done);
	t = kthread_create(updater_fn, &st, "rcu_updater");
	KTEST_ASSERT_FALSE(test, IS_ERR(t));
	rcu_read_lock();
	wake_up_process(t);
	mdelay(50);
	WRITE_ONCE(st.reader_left, 1);
	rcu_read_unlock();
	wait_for_completion(&st.done);
	KTEST_EXPECT_EQ(test, st.seen, 1);
}

void polled_cookies_complete_after_a_grace_period(struct ktest *test)
{
	struct rcu_gp_oldstate full;
	struct rcu_gp_oldstate done;
	unsigned long cookie = start_poll_synchronize_rcu();

	start_poll_synchronize_rcu_full(&full);
	KTEST_EXPECT_FALSE(test, poll_state_synchronize_rcu(cookie));
	KTEST_EXPECT_FALSE(test, poll_state_synchronize_rcu_full(&full));
	cond_synchronize_rcu(cookie);
	KTEST_EXPECT_TRUE(test, poll_state_synchronize_rcu(cookie));
	cond_synchronize_rcu_full(&full);
	KTEST_EXPECT_TRUE(test, poll_state_synchronize_rcu_full(&full));

	KTEST_EXPECT_TRUE(test, poll_state_synchronize_rcu(get_completed_synchronize_rcu()));
	get_completed_synchronize_rcu_full(&done);
	KTEST_EXPECT_TRUE(test, poll_state_synchronize_rcu_full(&done));
}

void rcu_sync_switches_readers_with_grace_periods(struct ktest *test)
{
	static struct rcu_sync rs;

	rcu_sync_init(&rs);
	KTEST_EXPECT_TRUE(test, rcu_sync_is_idle(&rs));
	rcu_sync_enter(&rs);
	KTEST_EXPECT_FALSE(test, rcu_sync_is_idle(&rs));
	rcu_sync_exit(&rs);
	/* Readers return to the fast path only a grace period after the exit. */
	KTEST_EXPECT_FALSE(test, rcu_sync_is_idle(&rs));
	rcu_sync_enter(&rs);
	rcu_sync_exit(&rs);
	rcu_sync_dtor(&rs);
	KTEST_EXPECT_TRUE(test, rcu_sync_is_idle(&rs));
}

/* A resched point asked for a heavy quiescent state fakes a pass through idle. */
void resched_point_with_heavy_qs_moves_the_dynticks_counter(struct ktest *test)
{
	struct rcu_data *rdp;
	unsigned long flags;
	int snap;

	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	snap = rcu_dynticks_snap(rdp->cpu);
	WRITE_ONCE(rdp->rcu_need_heavy_qs, true);
	smp_store_release(&rdp->rcu_urgent_qs, true);
	rcu_all_qs();
	KTEST_EXPECT_EQ(test, rcu_dynticks_snap(rdp->cpu) - snap, 8);
	KTEST_EXPECT_FALSE(test, READ_ONCE(rdp->rcu_urgent_qs));
	KTEST_EXPECT_FALSE(test, READ_ONCE(rdp->rcu_need_heavy_qs));
	/* Without a request the resched point does nothing. */
	snap = rcu_dynticks_snap(rdp->cpu);
	rcu_all_qs();
	KTEST_EXPECT_EQ(test, rcu_dynticks_snap(rdp->cpu), snap);
	KTEST_EXPECT_TRUE(test, rcu_is_watching());
	local_irq_restore(flags);
}

void queued_callbacks_keep_the_tick(struct ktest *test)
{
	static struct counted_cb c;
	atomic_t count = ATOMIC_INIT(0);
	unsigned long flags;

	c.count = &count;
	local_irq_save(flags);
	call_rcu(&c.head, count_cb);
	KTEST_EXPECT_EQ(test, rcu_needs_cpu(), 1);
	local_irq_restore(flags);
	rcu_barrier();
	KTEST_EXPECT_EQ(test, atomic_read(&count), 1);
}

/*
 * A callback queued on a CPU in its last moments (a dying step, interrupts
 * off, after which it never runs softirqs again) must still be invoked:
 * the dead CPU's callbacks move to a live one.
 */
bool dying_cb_ran;
struct rcu_head dying_head;

void dying_cb(struct rcu_head *head)
{
	WRITE_ONCE(dying_cb_ran, true);
}

int queue_cb_while_dying(unsigned int cpu)
{
	call_rcu(&dying_head, dying_cb);
	return 0;
}

void callbacks_of_a_dead_cpu_still_run(struct ktest *test)
{
	unsigned int cpu = 0, c;
	int state;

	for_each_online_cpu(c)
		cpu = c;
	if (cpu == 0)
		KTEST_SKIP(test, "one CPU online");

	dying_cb_ran = false;
	state = __cpuhp_setup_state(CPUHP_AP_DUMMY_TIMER_STARTING, "ktest:rcu_dying", false, nullptr,
				    queue_cb_while_dying, false);
	KTEST_ASSERT_EQ(test, state, 0);
	KTEST_ASSERT_EQ(test, cpu_down(cpu, CPUHP_OFFLINE), 0);
	for (int i = 0; i < 3 * HZ && !READ_ONCE(dying_cb_ran); i++)
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT_TRUE(test, READ_ONCE(dying_cb_ran));
	__cpuhp_remove_state(CPUHP_AP_DUMMY_TIMER_STARTING, false);
	KTEST_EXPECT_EQ(test, cpu_up(cpu, CPUHP_ONLINE), 0);
	/* Not run yet means it still sits on the dead CPU's list: do not leave it dangling there. */
	rcu_barrier();
}

const struct ktest_case rcu_tree_cases[] = {
	KTEST_CASE(resched_point_with_heavy_qs_moves_the_dynticks_counter),
	KTEST_CASE(queued_callbacks_keep_the_tick),
	KTEST_CASE(callbacks_run_only_after_a_grace_period),
	KTEST_CASE(a_callback_queued_by_a_callback_waits_for_a_later_grace_period),
	KTEST_CASE(barrier_waits_for_callbacks_on_every_cpu),
	KTEST_CASE(synchronize_rcu_waits_for_a_reader_on_another_cpu),
	KTEST_CASE(an_updater_thread_waits_for_this_reader),
	KTEST_CASE(polled_cookies_complete_after_a_grace_period),
	KTEST_CASE(rcu_sync_switches_readers_with_grace_periods),
	KTEST_CASE(callbacks_of_a_dead_cpu_still_run),
	{},
};

} // namespace

KTEST_SUITE(rcu_tree, rcu_tree_cases);
