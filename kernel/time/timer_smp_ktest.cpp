/*
 * Timer-wheel operations racing a timer's expiry on another processor.
 *
 * The window that matters is narrow: a mod_timer() on one CPU sees the
 * timer pending, and before it takes the base lock the owning CPU's
 * softirq detaches the timer to run it. The test holds the re-arming CPU
 * inside that window on purpose: while a sibling timer of the same bucket
 * runs first, it marks the victim as migrating, which parks mod_timer()
 * in its lock loop after the pending check; the victim's own callback
 * lets it go once the expiry has detached it. The re-arm must then queue
 * the timer again, whatever bucket index it lands in. A high-resolution
 * timer whose callback runs elsewhere is reported as running, not removed.
 */
#include <vatok/cpumask.h>
#include <vatok/hrtimer.h>
#include <vatok/ktest.h>
#include <vatok/ktime.h>
#include <vatok/jiffies.h>
#include <vatok/preempt.h>
#include <vatok/smp.h>
#include <vatok/timekeeping.h>
#include <vatok/timer.h>

static struct timer_list victim, sibling;
static int victim_fired, sibling_fired;
static int rearm_started;

static void spin_ns(u64 ns)
{
	u64 end = ktime_get() + ns;

	while (ktime_get() < end)
		cpu_relax();
}

static void victim_fn(struct timer_list *t)
{
	/* Let the parked mod_timer() go: the expiry has detached us now. */
	WRITE_ONCE(t->flags, READ_ONCE(t->flags) & ~TIMER_MIGRATING);
	WRITE_ONCE(victim_fired, READ_ONCE(victim_fired) + 1);
}

static void sibling_fn(struct timer_list *t)
{
	u64 deadline = ktime_get() + 2000ULL * 1000 * 1000;

	WRITE_ONCE(victim.flags, READ_ONCE(victim.flags) | TIMER_MIGRATING);
	WRITE_ONCE(sibling_fired, 1);
	/* The re-arming CPU passes its pending check and parks in the lock loop. */
	while (!READ_ONCE(rearm_started) && ktime_get() < deadline)
		cpu_relax();
	spin_ns(5ULL * 1000 * 1000);
}

static void rearm_during_expiry_keeps_the_timer_pending(struct ktest *test)
{
	int rounds = 8;

	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "needs two processors");

	timer_setup(&victim, victim_fn, 0);
	timer_setup(&sibling, sibling_fn, 0);

	for (int round = 0; round < rounds; round++) {
		int self, owner;
		unsigned long expires;
		u64 deadline;
		int ret;

		preempt_disable();
		self = smp_processor_id();
		owner = (int)cpumask_next(-1, cpu_online_mask);
		if (owner == self)
			owner = (int)cpumask_next(self, cpu_online_mask);

		WRITE_ONCE(victim_fired, 0);
		WRITE_ONCE(sibling_fired, 0);
		WRITE_ONCE(rearm_started, 0);

		/* Same bucket; the sibling is queued last, so it runs first. */
		expires = jiffies + 3;
		victim.expires = expires;
		sibling.expires = expires;
		add_timer_on(&victim, owner);
		add_timer_on(&sibling, owner);

		deadline = ktime_get() + 5000ULL * 1000 * 1000;
		while (!READ_ONCE(sibling_fired) && ktime_get() < deadline)
			cpu_relax();
		if (!READ_ONCE(sibling_fired)) {
			preempt_enable();
			del_timer_sync(&victim);
			del_timer_sync(&sibling);
			KTEST_FAIL(test, "round %d: the sibling timer never fired", round);
			return;
		}

		/* 64 jiffies on: the victim's old bucket index once the base clock has moved. */
		WRITE_ONCE(rearm_started, 1);
		ret = mod_timer(&victim, expires + 64);
		preempt_enable();

		deadline = ktime_get() + 5000ULL * 1000 * 1000;
		while (!READ_ONCE(victim_fired) && ktime_get() < deadline)
			cpu_relax();

		bool pending = timer_pending(&victim);
		del_timer_sync(&victim);
		del_timer_sync(&sibling);
		KTEST_EXPECT_EQ(test, READ_ONCE(victim_fired), 1);
		if (!pending) {
			KTEST_FAIL(test, "round %d: mod_timer returned %d but the timer is not queued", round, ret);
			return;
		}
	}
}

/* An hrtimer whose callback runs on another CPU cannot be cancelled without waiting. */
static struct hrtimer held;
static int held_running, held_release;

static enum hrtimer_restart held_fn(struct hrtimer *t)
{
	u64 end = ktime_get() + 2000ULL * 1000 * 1000;

	WRITE_ONCE(held_running, 1);
	while (!READ_ONCE(held_release) && ktime_get() < end)
		cpu_relax();
	WRITE_ONCE(held_running, 2);
	return HRTIMER_NORESTART;
}

static void start_held(void *)
{
	hrtimer_start(&held, 1000000, HRTIMER_MODE_REL_PINNED_HARD);
}

static void cancelling_a_running_hrtimer_reports_it(struct ktest *test)
{
	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "needs two processors");

	preempt_disable();
	int self = smp_processor_id();
	int other = (int)cpumask_next(-1, cpu_online_mask);
	if (other == self)
		other = (int)cpumask_next(self, cpu_online_mask);
	preempt_enable();

	held_running = held_release = 0;
	hrtimer_init(&held, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED_HARD);
	held.function = held_fn;
	(void)smp_call_function_single(other, start_held, nullptr, 1);

	u64 deadline = ktime_get() + 5000ULL * 1000 * 1000;
	while (READ_ONCE(held_running) != 1 && ktime_get() < deadline)
		cpu_relax();
	KTEST_ASSERT_EQ(test, READ_ONCE(held_running), 1);
	KTEST_EXPECT_EQ(test, hrtimer_try_to_cancel(&held), -1);
	KTEST_EXPECT_TRUE(test, hrtimer_active(&held));
	WRITE_ONCE(held_release, 1);
	/* The waiting form returns once the callback is over. */
	KTEST_EXPECT_EQ(test, hrtimer_cancel(&held), 0);
	KTEST_EXPECT_EQ(test, READ_ONCE(held_running), 2);
	KTEST_EXPECT_EQ(test, hrtimer_try_to_cancel(&held), 0);
}

static const struct ktest_case timer_smp_cases[] = {
	KTEST_CASE(rearm_during_expiry_keeps_the_timer_pending),
	KTEST_CASE(cancelling_a_running_hrtimer_reports_it),
	{},
};
KTEST_SUITE(timer_smp, timer_smp_cases);
