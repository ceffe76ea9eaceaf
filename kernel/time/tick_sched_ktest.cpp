/*
 * High-resolution mode and tickless idle on the running machine: every
 * CPU's tick device runs one-shot and the mode matches the "highres=" and
 * "nohz=" options, a 100 us timer fires within its slack (a periodic tick
 * could only run it at the next tick, up to 4 ms late), idle CPUs take
 * far fewer timer interrupts than HZ, and jiffies catch up after a long
 * tickless sleep. Emulators deliver interrupts late, so latencies are the
 * best of several tries and counts are orders of magnitude, not rates.
 */
#include <asm/hardirq.h>
#include <vatok/clockchips.h>
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/hrtimer.h>
#include <vatok/jiffies.h>
#include <vatok/ktest.h>
#include <vatok/printk.h>
#include <vatok/smp.h>
#include <vatok/string.h>
#include <vatok/timekeeping.h>

#include "tick-internal.h"
#include "tick-sched.h"

struct cpu_tick_state {
	int hres;
	int nohz_mode;
	int oneshot;
	const char *device;
	unsigned int timer_irqs;
};

static void read_tick_state(void *arg)
{
	struct cpu_tick_state *s = (struct cpu_tick_state *)arg;
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	s->hres = this_cpu_ptr(&hrtimer_bases)->hres_active;
	s->nohz_mode = tick_get_tick_sched(smp_processor_id())->nohz_mode;
	s->oneshot = td->mode == TICKDEV_MODE_ONESHOT;
	s->device = td->evtdev ? td->evtdev->name : "none";
	s->timer_irqs = this_cpu_read(irq_stat.apic_timer_irqs);
}

static int tick_state_of(unsigned int cpu, struct cpu_tick_state *s)
{
	*s = {};
	return smp_call_function_single((int)cpu, read_tick_state, s, 1);
}

static const char *const nohz_mode_names[] = { "inactive", "low-resolution", "high-resolution" };

/*
 * The CPUs switch at their first tick after a clock source valid for high
 * resolution is in use: a watched counter earns that after two watchdog
 * passes, about a second after it was registered.
 */
static bool every_cpu_switched(void)
{
	unsigned int cpu;

	if (!timekeeping_valid_for_hres())
		return false;
	for_each_online_cpu(cpu) {
		struct cpu_tick_state s;

		if (tick_state_of(cpu, &s) || !s.oneshot)
			return false;
	}
	return true;
}

/*
 * With a one-shot local timer and a clock source valid for high
 * resolution, every CPU leaves the periodic tick: in high-resolution
 * mode, tickless unless "nohz=off"; with "highres=off" in the
 * low-resolution tickless mode. One line per CPU for the boot tests.
 */
static void every_cpu_leaves_the_periodic_tick(struct ktest *test)
{
	unsigned long deadline = jiffies + msecs_to_jiffies(5000);
	unsigned int cpu;

	while (!every_cpu_switched() && time_before(jiffies, deadline))
		msleep(20);
	if (!timekeeping_valid_for_hres())
		KTEST_SKIP(test, "no clock source valid for high resolution");

	for_each_online_cpu(cpu) {
		struct cpu_tick_state s;

		KTEST_ASSERT_EQ(test, tick_state_of(cpu, &s), 0);
		printk("# tick_sched: cpu%u device %s %s, high resolution %s, tickless %s\n", cpu, s.device,
		       s.oneshot ? "one-shot" : "periodic", s.hres ? "on" : "off", nohz_mode_names[s.nohz_mode]);
		KTEST_EXPECT_TRUE(test, s.oneshot);
		if (s.hres)
			KTEST_EXPECT_EQ(test, s.nohz_mode, tick_nohz_enabled ? NOHZ_MODE_HIGHRES : NOHZ_MODE_INACTIVE);
		else
			KTEST_EXPECT_EQ(test, s.nohz_mode, tick_nohz_enabled ? NOHZ_MODE_LOWRES : NOHZ_MODE_INACTIVE);
	}
}

struct short_probe {
	struct hrtimer timer;
	ktime_t fired;
};

static enum hrtimer_restart short_probe_fn(struct hrtimer *timer)
{
	struct short_probe *p = container_of(timer, struct short_probe, timer);

	WRITE_ONCE(p->fired, ktime_get());
	return HRTIMER_NORESTART;
}

/*
 * A 100 us timer started just after a jiffy began: a periodic tick would
 * run it at the next tick, about 4 ms later; the one-shot device fires it
 * on time. The best of twenty tries must stay under half a tick.
 */
static void a_100us_timer_fires_within_its_slack(struct ktest *test)
{
	const u64 delay = 100 * NSEC_PER_USEC, slack = 50 * NSEC_PER_USEC;
	s64 best = KTIME_MAX;

	if (!hrtimer_hres_active())
		KTEST_SKIP(test, "high-resolution mode is off on this CPU");

	for (int i = 0; i < 20; i++) {
		struct short_probe p = {};
		unsigned long j = jiffies;
		ktime_t expiry;

		while (jiffies == j)
			cpu_relax();
		hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		p.timer.function = short_probe_fn;
		expiry = ktime_add_ns(ktime_get(), delay);
		hrtimer_start_range_ns(&p.timer, expiry, slack, HRTIMER_MODE_ABS_HARD);
		j = jiffies + msecs_to_jiffies(1000);
		while (!READ_ONCE(p.fired) && time_before(jiffies, j))
			cpu_relax();
		hrtimer_cancel(&p.timer);
		KTEST_ASSERT_NE(test, READ_ONCE(p.fired), (ktime_t)0);
		KTEST_EXPECT_GE(test, p.fired, expiry);
		best = min(best, ktime_sub(p.fired, expiry));
	}
	printk("# tick_sched: a 100 us timer fired at best %lld ns after its expiry\n", (long long)best);
	/* A periodic tick would leave even the best try nearly a whole tick late. */
	KTEST_EXPECT_LT(test, best, (s64)(TICK_NSEC / 2));
}

static unsigned int timer_irqs_of(unsigned int cpu)
{
	struct cpu_tick_state s;

	if (tick_state_of(cpu, &s))
		return 0;
	return s.timer_irqs;
}

/*
 * Over one second, idle CPUs take far fewer local timer interrupts than
 * the HZ a running tick would bring: only the timers that are really due
 * wake them. On one CPU, the CPU running the test sleeps itself.
 */
static void idle_cpus_stop_their_tick(struct ktest *test)
{
	static unsigned int before[NR_CPUS];
	unsigned int cpu, self = (unsigned int)raw_smp_processor_id();
	struct cpu_tick_state s;

	if (!(tick_nohz_active & 1))
		KTEST_SKIP(test, "tickless idle is off");
	KTEST_ASSERT_EQ(test, tick_state_of(self, &s), 0);
	if (strcmp(s.device, "lapic"))
		KTEST_SKIP(test, "the tick is not driven by the local timer");

	for (int attempt = 0; attempt < 3; attempt++) {
		unsigned long idle_calls = tick_nohz_get_idle_calls_cpu((int)self);
		bool quiet = true;

		for_each_online_cpu(cpu)
			before[cpu] = timer_irqs_of(cpu);
		msleep(1000);
		/* A polling idle loop ("idle=poll") never offers to stop the tick. */
		if (tick_nohz_get_idle_calls_cpu((int)self) == idle_calls)
			KTEST_SKIP(test, "the idle loop polls and keeps the tick");
		for_each_online_cpu(cpu) {
			unsigned int n = timer_irqs_of(cpu) - before[cpu];

			printk("# tick_sched: cpu%u took %u timer interrupts in a second%s\n", cpu, n,
			       cpu == self && num_online_cpus() > 1 ? " (the test's CPU)" : "");
			/* The test's own CPU wakes to read the others; it counts only when alone. */
			if ((cpu != self || num_online_cpus() == 1) && n >= HZ / 4)
				quiet = false;
		}
		if (quiet)
			return;
	}
	KTEST_FAIL(test, "idle CPUs kept taking a quarter of HZ timer interrupts or more");
}

/*
 * The test's CPU sleeps 300 ms with its tick stopped (a handful of timer
 * interrupts, not 75); on waking, jiffies have caught up with the clock
 * source to within a few ticks.
 */
static void jiffies_catch_up_across_tickless_idle(struct ktest *test)
{
	unsigned int self = (unsigned int)raw_smp_processor_id();

	if (!(tick_nohz_active & 1))
		KTEST_SKIP(test, "tickless idle is off");

	for (int attempt = 0; attempt < 3; attempt++) {
		struct cpu_tick_state s;
		unsigned int irqs0, irqs;
		unsigned long j0, dj;
		ktime_t t0, dt;
		long lag;

		unsigned long idle_calls = tick_nohz_get_idle_calls_cpu((int)self);

		KTEST_ASSERT_EQ(test, tick_state_of(self, &s), 0);
		irqs0 = s.timer_irqs;
		j0 = jiffies;
		t0 = ktime_get();
		msleep(300);
		if (tick_nohz_get_idle_calls_cpu((int)self) == idle_calls)
			KTEST_SKIP(test, "the idle loop polls and keeps the tick");
		dj = jiffies - j0;
		dt = ktime_sub(ktime_get(), t0);
		KTEST_ASSERT_EQ(test, tick_state_of(self, &s), 0);
		irqs = s.timer_irqs - irqs0;

		lag = (long)(dt / TICK_NSEC) - (long)dj;
		printk("# tick_sched: slept %lld us, %lu jiffies passed (%ld behind the clock), %u timer interrupts\n",
		       (long long)(dt / NSEC_PER_USEC), dj, lag, irqs);
		KTEST_EXPECT_LE(test, lag, 2L);
		KTEST_EXPECT_GE(test, lag, -2L);
		if (irqs < 300 / (1000 / HZ) / 4)
			return;
	}
	KTEST_FAIL(test, "the tick kept running while the CPU slept");
}

/*
 * Telling the timers that the wall clock was set when it was not: no CPU
 * finds its offsets changed, so none gets a cross-CPU call.
 */
static void an_unchanged_clock_sends_no_cross_cpu_calls(struct ktest *test)
{
	static unsigned int before[NR_CPUS];
	unsigned int cpu;

	for (int attempt = 0; attempt < 3; attempt++) {
		bool quiet = true;

		for_each_online_cpu(cpu)
			before[cpu] = READ_ONCE(per_cpu(irq_stat, cpu).irq_call_count);
		clock_was_set(CLOCK_SET_WALL);
		for_each_online_cpu(cpu)
			if (READ_ONCE(per_cpu(irq_stat, cpu).irq_call_count) != before[cpu])
				quiet = false;
		if (quiet)
			return;
	}
	KTEST_FAIL(test, "clock_was_set sent cross-CPU calls for a clock that did not change");
}

static const struct ktest_case tick_sched_cases[] = {
	KTEST_CASE(every_cpu_leaves_the_periodic_tick),
	KTEST_CASE(a_100us_timer_fires_within_its_slack),
	KTEST_CASE(idle_cpus_stop_their_tick),
	KTEST_CASE(jiffies_catch_up_across_tickless_idle),
	KTEST_CASE(an_unchanged_clock_sends_no_cross_cpu_calls),
	{},
};
KTEST_SUITE(tick_sched, tick_sched_cases);
