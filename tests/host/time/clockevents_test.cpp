/*
 * Clock event devices: the cycle/nanosecond conversion bounds, the
 * configuration range from a frequency, and programming with the
 * self-raising minimum delta of a device that refuses every event.
 */
#include <vatok/clockchips.h>
#include <vatok/clocksource.h>
#include <vatok/jiffies.h>
#include <vatok/timekeeping.h>

#include "../../../kernel/time/tick-internal.h"

#include <vatok_host/shim.h>

namespace {

int refusals;
int accepted;

int refuse(unsigned long cycles, struct clock_event_device *dev)
{
	refusals++;
	return -ETIME;
}

int accept(unsigned long cycles, struct clock_event_device *dev)
{
	accepted++;
	return 0;
}

struct clock_event_device oneshot_device(u32 freq, unsigned long min_ticks, unsigned long max_ticks)
{
	struct clock_event_device dev = {};

	dev.name = "fake";
	dev.features = CLOCK_EVT_FEAT_ONESHOT;
	dev.min_delta_ticks = min_ticks;
	dev.max_delta_ticks = max_ticks;
	dev.set_next_event = accept;
	clockevents_config(&dev, freq);
	clockevent_set_state(&dev, CLOCK_EVT_STATE_ONESHOT);
	return dev;
}

} // namespace

TEST(clockevents, configuration_range_and_delta_bounds)
{
	/* A 1 MHz device with a 2^40 cycle range is configured for 600 s, one with 2^31 for all of it. */
	struct {
		unsigned long max_ticks;
		u32 maxsec;
	} cases[] = {
		{ 1UL << 40, 600 },
		{ 1UL << 31, 2147 },
	};
	for (auto &c : cases) {
		struct clock_event_device dev = oneshot_device(1000000, 1, c.max_ticks);
		u32 mult, shift;

		clocks_calc_mult_shift(&mult, &shift, NSEC_PER_SEC, 1000000, c.maxsec);
		EXPECT_EQ(dev.mult, mult) << c.max_ticks;
		EXPECT_EQ(dev.shift, shift) << c.max_ticks;
		/* Converting the upper bound back never exceeds the device's range. */
		EXPECT_LE((dev.max_delta_ns * dev.mult) >> dev.shift, c.max_ticks);
	}

	/* Below a microsecond the lower bound is 1 us. */
	struct clock_event_device fast = oneshot_device(1000000000, 15, 0x7fffffff);
	EXPECT_EQ(fast.min_delta_ns, 1000ULL);
	EXPECT_EQ(clockevent_delta2ns(0xf, &fast), 1000ULL);
	/* A 14.318 MHz device rounds its lower bound up. */
	struct clock_event_device hpet = oneshot_device(14318180, 192, 0x7fffffff);
	EXPECT_GE((hpet.min_delta_ns * hpet.mult) >> hpet.shift, 192ULL - 1);
	EXPECT_GE(hpet.min_delta_ns, 13409ULL);
}

class clockevents_program : public ::testing::Test {
protected:
	void SetUp() override
	{
		timekeeping_init();
		/* Monotonic time starts near 0 on the tick counter: move it a second on. */
		jiffies = jiffies + HZ;
		refusals = accepted = 0;
		(void)vatok_host::take_log();
	}
};

TEST_F(clockevents_program, past_event_without_force_does_not_touch_the_device)
{
	struct clock_event_device dev = oneshot_device(1000000, 1, 0x7fffffff);

	EXPECT_EQ(clockevents_program_event(&dev, ktime_get() - 1000, false), -ETIME);
	EXPECT_EQ(accepted, 0);
	EXPECT_EQ(clockevents_program_event(&dev, -5, true), -ETIME);

	/* With force the minimum delta is programmed from now. */
	EXPECT_EQ(clockevents_program_event(&dev, ktime_get() - 1000, true), 0);
	EXPECT_EQ(accepted, 1);
	EXPECT_EQ(dev.retries, 1UL);

	/* A shut-down device records the event and stays quiet. */
	clockevent_set_state(&dev, CLOCK_EVT_STATE_SHUTDOWN);
	EXPECT_EQ(clockevents_program_event(&dev, ktime_get() + 1000000, false), 0);
	EXPECT_EQ(accepted, 1);
}

TEST_F(clockevents_program, refusing_device_raises_its_minimum_then_gives_up)
{
	struct clock_event_device dev = oneshot_device(1000000, 1, 0x7fffffff);
	dev.set_next_event = refuse;
	ASSERT_LT(dev.min_delta_ns, 5000ULL);

	EXPECT_EQ(clockevents_program_event(&dev, ktime_get() + 100000, true), -ETIME);
	EXPECT_EQ(dev.next_event, KTIME_MAX);
	EXPECT_EQ(dev.min_delta_ns, 4000000ULL);

	/* 5000 ns, then half again each round, capped at one tick. */
	std::string log = vatok_host::take_log();
	std::vector<unsigned long long> steps;
	for (size_t at = 0; (at = log.find("increased min_delta_ns to ", at)) != std::string::npos; at++)
		steps.push_back(std::stoull(log.substr(at + 26)));
	ASSERT_GE(steps.size(), 3U);
	EXPECT_EQ(steps[0], 5000ULL);
	EXPECT_EQ(steps[1], 7500ULL);
	EXPECT_EQ(steps.back(), 4000000ULL);
	EXPECT_NE(log.find("CE: fake increased min_delta_ns"), std::string::npos);
	EXPECT_NE(log.find("CE: Reprogramming failure. Giving up"), std::string::npos);
	/* Three tries per minimum, plus the first failed attempt. */
	EXPECT_EQ(refusals, 1 + 3 * (int)(steps.size() + 1));
}

TEST(clockevents_state, switching_follows_features_and_callbacks)
{
	static int shutdowns;
	struct clock_event_device dev = {};
	dev.name = "fake";
	dev.features = CLOCK_EVT_FEAT_ONESHOT;
	dev.mult = 1;
	dev.set_state_shutdown = [](struct clock_event_device *) { return ++shutdowns, 0; };

	clockevents_switch_state(&dev, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_DETACHED);
	clockevents_switch_state(&dev, CLOCK_EVT_STATE_ONESHOT);
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_ONESHOT);
	/* Without its callback a device cannot be one-shot-stopped. */
	clockevents_switch_state(&dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_ONESHOT);
	clockevents_shutdown(&dev);
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_SHUTDOWN);
	EXPECT_EQ(shutdowns, 1);
	EXPECT_EQ(dev.next_event, KTIME_MAX);

	/* A dummy device only records the state. */
	dev.features |= CLOCK_EVT_FEAT_DUMMY;
	clockevents_switch_state(&dev, CLOCK_EVT_STATE_DETACHED);
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_DETACHED);
	EXPECT_EQ(shutdowns, 1);
}
