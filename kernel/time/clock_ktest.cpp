/*
 * The clock core at work on the running machine: high-resolution timers
 * fire after their expiry and within their slack, timer-wheel timers fire
 * in the bucket of their level, never early, across the level boundaries,
 * and jiffies advance at HZ, busy or idle, measured by the TSC. Emulators
 * deliver ticks late and drop some, so the upper bounds leave room for a
 * few ticks and the rate checks catch only a stopped, slow or doubled tick.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <vatok/delay.h>
#include <vatok/hrtimer.h>
#include <vatok/jiffies.h>
#include <vatok/ktest.h>
#include <vatok/ktime.h>
#include <vatok/errno.h>
#include <vatok/printk.h>
#include <vatok/sysctl.h>
#include <vatok/string.h>
#include <vatok/sched.h>
#include <vatok/timekeeping.h>
#include <vatok/timer.h>

/* Ticks an event may come late on an emulated machine before it counts as lost. */
#define LATE_TICKS 4

struct hr_probe {
	struct hrtimer timer;
	ktime_t fired;
	int order;
};

static int hr_fired_count;

static enum hrtimer_restart hr_probe_fn(struct hrtimer *timer)
{
	struct hr_probe *p = container_of(timer, struct hr_probe, timer);

	p->fired = ktime_get();
	p->order = ++hr_fired_count;
	return HRTIMER_NORESTART;
}

/* Three timers started out of order fire in expiry order, none before its time, each within its slack. */
static void hrtimers_fire_in_order_within_their_slack(struct ktest *test)
{
	static const struct {
		unsigned int ms;
		u64 slack_ns;
		int order;
	} cases[] = { { 30, 0, 3 }, { 10, 1000000, 1 }, { 20, 5000000, 2 } };
	struct hr_probe probes[3];
	ktime_t start, expiry;
	unsigned long deadline;
	u64 allow;

	hr_fired_count = 0;
	start = ktime_get();
	for (unsigned int i = 0; i < 3; i++) {
		probes[i].fired = 0;
		probes[i].order = 0;
		hrtimer_init(&probes[i].timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		probes[i].timer.function = hr_probe_fn;
		hrtimer_start_range_ns(&probes[i].timer, ktime_add_ns(start, (u64)cases[i].ms * NSEC_PER_MSEC),
				       cases[i].slack_ns, HRTIMER_MODE_ABS);
	}

	deadline = jiffies + msecs_to_jiffies(2000);
	while (READ_ONCE(hr_fired_count) < 3 && time_before(jiffies, deadline))
		msleep(5);
	for (auto &p : probes)
		hrtimer_cancel(&p.timer);
	KTEST_ASSERT_EQ(test, READ_ONCE(hr_fired_count), 3);

	/*
	 * Without high resolution the tick runs the queue: one tick of delay is
	 * normal. An emulator may leave the guest unscheduled for a while.
	 */
	allow = (hrtimer_hres_active() ? 0 : TICK_NSEC) + LATE_TICKS * TICK_NSEC;
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		allow += 500 * NSEC_PER_MSEC;
	for (unsigned int i = 0; i < 3; i++) {
		expiry = ktime_add_ns(start, (u64)cases[i].ms * NSEC_PER_MSEC);
		KTEST_EXPECT_EQ(test, probes[i].order, cases[i].order);
		KTEST_EXPECT_GE(test, probes[i].fired, expiry);
		KTEST_EXPECT_LE(test, ktime_to_ns(ktime_sub(probes[i].fired, expiry)), (s64)(cases[i].slack_ns + allow));
	}
}

struct wheel_probe {
	struct timer_list timer;
	unsigned long expires;
	unsigned long fired;
};

static int wheel_fired_count;

static void wheel_probe_fn(struct timer_list *t)
{
	struct wheel_probe *p = from_timer(p, t, timer);

	p->fired = jiffies;
	wheel_fired_count++;
}

/* The granularity of the wheel level a timer this far ahead lands in. */
static unsigned long level_granularity(unsigned long delta)
{
	unsigned int lvl = 0;

	while (lvl < LVL_DEPTH - 1 && delta >= LVL_START(lvl + 1))
		lvl++;
	return LVL_GRAN(lvl);
}

/*
 * Timers on both sides of the first two level boundaries (63 and 504
 * jiffies ahead): level 0 fires on the expiry, higher levels round up to
 * their bucket, at most one granularity late, never early. A host that
 * leaves the guest unscheduled makes every timer due then late at once,
 * so a round with a late timer is tried again before it counts.
 */
static void wheel_timers_fire_in_their_buckets_across_levels(struct ktest *test)
{
	static const unsigned long deltas[] = { 1, 2, 62, 63, 64, 100, 503, 504, 520 };
	constexpr unsigned int n = ARRAY_SIZE(deltas);
	struct wheel_probe probes[n];
	unsigned long now, deadline;

	for (int attempt = 0; attempt < 3; attempt++) {
		bool on_time = true;

		wheel_fired_count = 0;
		now = jiffies;
		for (unsigned int i = 0; i < n; i++) {
			timer_setup(&probes[i].timer, wheel_probe_fn, 0);
			probes[i].fired = 0;
			probes[i].expires = now + deltas[i];
			mod_timer(&probes[i].timer, probes[i].expires);
		}

		deadline = now + deltas[n - 1] + level_granularity(deltas[n - 1]) + msecs_to_jiffies(3000);
		while (READ_ONCE(wheel_fired_count) < (int)n && time_before(jiffies, deadline))
			msleep(20);
		for (auto &p : probes)
			del_timer_sync(&p.timer);
		KTEST_ASSERT_EQ(test, READ_ONCE(wheel_fired_count), (int)n);

		for (unsigned int i = 0; i < n; i++) {
			long late = (long)(probes[i].fired - probes[i].expires);

			KTEST_EXPECT_GE(test, late, 0L);
			if (late > (long)(level_granularity(deltas[i]) + LATE_TICKS)) {
				printk("# clock: a timer %lu jiffies ahead fired %ld late (round %d)\n", deltas[i], late,
				       attempt + 1);
				on_time = false;
			}
		}
		if (on_time)
			return;
	}
	KTEST_FAIL(test, "a wheel timer fired later than its bucket allows in every round");
}

/*
 * Jiffies over a TSC-timed interval against what HZ predicts; waits by busy
 * loop or by sleeping. Too many jiffies is a fault anywhere. Too few is one
 * only on real hardware: an emulator whose host is busy leaves the guest
 * unscheduled while the TSC runs on, and the ticks due meanwhile arrive as
 * one, so there the check is only that the tick goes on at all.
 */
static void check_jiffies_rate(struct ktest *test, bool sleep)
{
	const u64 interval_ms = 300;
	u64 tsc_per_ms = tsc_khz, t0, elapsed;
	unsigned long j0, dj, expect;

	if (!tsc_per_ms)
		KTEST_SKIP(test, "the TSC rate is unknown: nothing independent to time the tick against");

	j0 = jiffies;
	t0 = rdtsc();
	do {
		/* Long idle stretches: a tickless CPU stops its tick here and catches jiffies up on waking. */
		if (sleep)
			msleep(50);
		else
			cpu_relax();
		elapsed = rdtsc() - t0;
		dj = jiffies - j0;
	} while (elapsed < interval_ms * tsc_per_ms);
	expect = (unsigned long)(elapsed / tsc_per_ms * HZ / 1000);

	bool virt = boot_cpu_has(X86_FEATURE_HYPERVISOR);

	printk("# clock: %lu jiffies in %llu ms (%lu at HZ)%s\n", dj, elapsed / tsc_per_ms, expect,
	       virt ? " under a hypervisor" : "");
	KTEST_EXPECT_GE(test, dj, virt ? 1UL : expect / 2);
	KTEST_EXPECT_LE(test, dj, expect + expect / 10 + 2);
}

static void jiffies_advance_at_hz_with_the_tick(struct ktest *test)
{
	check_jiffies_rate(test, false);
}

static void jiffies_advance_at_hz_across_idle(struct ktest *test)
{
	check_jiffies_rate(test, true);
}

/* A microsecond-range sleep lasts at least its minimum; a zero expiry does not sleep. */
static void usleep_range_sleeps_at_least_the_minimum(struct ktest *test)
{
	static const struct {
		unsigned long min, max;
	} cases[] = { { 100, 200 }, { 2000, 2500 }, { 5000, 5000 } };

	for (auto &c : cases) {
		ktime_t start = ktime_get();

		usleep_range_state(c.min, c.max, TASK_UNINTERRUPTIBLE);
		ktime_t slept = ktime_get() - start;
		if (slept < (ktime_t)(c.min * 1000))
			KTEST_FAIL(test, "usleep_range(%lu, %lu) slept %lld ns", c.min, c.max, (long long)slept);
	}
	ktime_t zero = 0;
	__set_current_state(TASK_UNINTERRUPTIBLE);
	KTEST_EXPECT_EQ(test, schedule_hrtimeout(&zero, HRTIMER_MODE_REL), 0);
	ktime_t soon = ktime_get() + 1000000;
	__set_current_state(TASK_UNINTERRUPTIBLE);
	KTEST_EXPECT_EQ(test, schedule_hrtimeout(&soon, HRTIMER_MODE_ABS), 0);
	KTEST_EXPECT_GE(test, ktime_get(), soon);
}

/* kernel/timer_migration takes 0 and 1 only. */
static void timer_migration_sysctl_limits_its_value(struct ktest *test)
{
	static const struct {
		const char *text;
		int ret, value;
	} cases[] = { { "0\n", 0, 0 }, { "2\n", -EINVAL, 0 }, { "-1\n", -EINVAL, 0 }, { "1\n", 0, 1 } };
	int saved = sysctl_timer_migration;

	for (auto &c : cases) {
		char buf[8];
		size_t len = strlen(c.text);
		loff_t pos = 0;

		memcpy(buf, c.text, len + 1);
		int ret = timer_migration_handler(&timer_sysctl[0], 1, buf, &len, &pos);
		if (ret != c.ret || sysctl_timer_migration != c.value)
			KTEST_FAIL(test, "%s: %d, value %d", c.text, ret, sysctl_timer_migration);
	}
	char out[8] = {};
	size_t len = sizeof(out) - 1;
	loff_t pos = 0;
	KTEST_EXPECT_EQ(test, timer_migration_handler(&timer_sysctl[0], 0, out, &len, &pos), 0);
	KTEST_EXPECT_STREQ(test, out, "1\n");
	sysctl_timer_migration = saved;
}

static const struct ktest_case clock_cases[] = {
	KTEST_CASE(hrtimers_fire_in_order_within_their_slack),
	KTEST_CASE(wheel_timers_fire_in_their_buckets_across_levels),
	KTEST_CASE(jiffies_advance_at_hz_with_the_tick),
	KTEST_CASE(jiffies_advance_at_hz_across_idle),
	KTEST_CASE(usleep_range_sleeps_at_least_the_minimum),
	KTEST_CASE(timer_migration_sysctl_limits_its_value),
	{},
};
KTEST_SUITE(clock, clock_cases);
