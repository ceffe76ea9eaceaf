/*
 * High-resolution timers in low-resolution mode, polled by the tick on a
 * clock the test moves by hand: the base a timer lands on, expiry only
 * once the soft expiry passed, saturation near "never", forwarding,
 * cancellation results and a callback that re-arms itself.
 */
#include <vatok/clocksource.h>
#include <vatok/hrtimer.h>
#include <vatok/preempt.h>
#include <vatok/timekeeping.h>

#include "../../../kernel/time/timekeeping_internal.h"

#include <vector>

namespace {

u64 now_ns;

u64 ns_read(struct clocksource *cs)
{
	return now_ns;
}

struct clocksource ns_clock;

struct probe {
	struct hrtimer timer;
	std::vector<ktime_t> fired;
	int rearm = 0; /* times the callback restarts itself */
};

enum hrtimer_restart probe_fn(struct hrtimer *t)
{
	probe *p = container_of(t, probe, timer);

	p->fired.push_back(ktime_get());
	if (p->rearm > 0) {
		p->rearm--;
		/* Restarting from the callback, and asking for a restart as well: one queueing only. */
		hrtimer_start_range_ns(t, ktime_add_ns(hrtimer_get_expires(t), 1000000), 0, HRTIMER_MODE_ABS);
		return HRTIMER_RESTART;
	}
	return HRTIMER_NORESTART;
}

class hrtimer_lowres : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		ns_clock.read = ns_read;
		ns_clock.mask = CLOCKSOURCE_MASK(64);
		ns_clock.name = "fake-ns";
		ns_clock.flags = CS_FLAG_CONTINUOUS;
		__clocksource_update_freq_scale(&ns_clock, 1, 1000000000);
	}

	void SetUp() override
	{
		unsigned long flags;

		timekeeping_init();
		local_irq_save(flags);
		change_clocksource(&ns_clock);
		local_irq_restore(flags);
		hrtimers_init();
	}

	/* Move the clock and poll the queues as a tick would. */
	void advance(u64 ns)
	{
		now_ns += ns;
		timekeeping_advance(TK_ADV_TICK);
		hrtimer_run_queues();
	}
};

} // namespace

TEST_F(hrtimer_lowres, relative_realtime_timers_live_on_the_monotonic_base)
{
	struct hrtimer rel, abs, bad;

	hrtimer_init(&rel, CLOCK_REALTIME, HRTIMER_MODE_REL);
	hrtimer_init(&abs, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	EXPECT_EQ(rel.base->clockid, CLOCK_MONOTONIC);
	EXPECT_EQ(abs.base->clockid, CLOCK_REALTIME);
	EXPECT_EQ(abs.base->index, (unsigned int)HRTIMER_BASE_REALTIME);

	hrtimer_init(&rel, CLOCK_TAI, HRTIMER_MODE_REL_SOFT);
	EXPECT_EQ(rel.base->index, (unsigned int)HRTIMER_BASE_TAI_SOFT);
	EXPECT_TRUE(rel.is_soft);

	/* An unknown clock warns and falls back to monotonic. */
	hrtimer_init(&bad, 3, HRTIMER_MODE_ABS);
	EXPECT_EQ(bad.base->index, (unsigned int)HRTIMER_BASE_MONOTONIC);
}

TEST_F(hrtimer_lowres, fires_once_its_soft_expiry_passed)
{
	probe p;

	hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	p.timer.function = probe_fn;
	ktime_t start = ktime_get();
	hrtimer_start_range_ns(&p.timer, 10000000, 5000000, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_get_softexpires(&p.timer), start + 10000000);
	EXPECT_EQ(hrtimer_get_expires(&p.timer), start + 15000000);
	EXPECT_TRUE(hrtimer_active(&p.timer));

	advance(9999999);
	EXPECT_TRUE(p.fired.empty());
	advance(1);
	ASSERT_EQ(p.fired.size(), 1U);
	/* Within its slack: between the soft and the hard expiry. */
	EXPECT_GE(p.fired[0], start + 10000000);
	EXPECT_LE(p.fired[0], start + 15000000);
	EXPECT_FALSE(hrtimer_active(&p.timer));
	EXPECT_EQ(hrtimer_try_to_cancel(&p.timer), 0);
}

TEST_F(hrtimer_lowres, cancel_results_and_saturation)
{
	probe p;

	hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	p.timer.function = probe_fn;
	advance(1000000);
	ASSERT_GT(ktime_get(), 5);
	hrtimer_start(&p.timer, KTIME_MAX - 5, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_get_softexpires(&p.timer), KTIME_MAX);
	EXPECT_EQ(hrtimer_get_expires(&p.timer), KTIME_MAX);

	EXPECT_EQ(hrtimer_try_to_cancel(&p.timer), 1);
	EXPECT_EQ(hrtimer_cancel(&p.timer), 0);
	advance(1000000000);
	EXPECT_TRUE(p.fired.empty());
}

TEST_F(hrtimer_lowres, self_rearming_callback_is_queued_once)
{
	probe p;

	hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	p.timer.function = probe_fn;
	p.rearm = 2;
	ktime_t t0 = ktime_get();
	hrtimer_start(&p.timer, t0 + 1000000, HRTIMER_MODE_ABS);

	for (int i = 0; i < 10; i++)
		advance(1000000);
	ASSERT_EQ(p.fired.size(), 3U);
	EXPECT_EQ(p.fired[0], t0 + 1000000);
	EXPECT_EQ(p.fired[1], t0 + 2000000);
	EXPECT_EQ(p.fired[2], t0 + 3000000);
	EXPECT_FALSE(hrtimer_active(&p.timer));
}

TEST(hrtimer_forward, overruns_and_new_expiry)
{
	struct hrtimer t = {};
	const ktime_t interval = 4000000;

	/* Before the expiry: nothing to forward. */
	hrtimer_set_expires(&t, 100000000);
	EXPECT_EQ(hrtimer_forward(&t, 99999999, interval), 0ULL);
	EXPECT_EQ(hrtimer_get_expires(&t), 100000000);

	/* Exactly one interval past: two overruns, and the expiry one interval past now. */
	EXPECT_EQ(hrtimer_forward(&t, 100000000 + interval, interval), 2ULL);
	EXPECT_EQ(hrtimer_get_expires(&t), 100000000 + 2 * interval);

	/* Between: one. */
	hrtimer_set_expires(&t, 100000000);
	EXPECT_EQ(hrtimer_forward(&t, 100000001, interval), 1ULL);
	EXPECT_EQ(hrtimer_get_expires(&t), 100000000 + interval);

	/* Far behind: many at once, landing just after now. */
	hrtimer_set_expires(&t, 0);
	EXPECT_EQ(hrtimer_forward(&t, 1000 * interval + 1, interval), 1001ULL);
	EXPECT_EQ(hrtimer_get_expires(&t), 1001 * interval);
	EXPECT_EQ(hrtimer_get_softexpires(&t), 1001 * interval);
}
