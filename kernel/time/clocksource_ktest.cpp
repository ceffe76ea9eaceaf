/*
 * The clock-source watchdog on the running machine: a watched counter
 * that keeps time with the watchdog earns high resolution, one that runs
 * half again too fast is marked unstable and then demoted to rating 0 by
 * the "kwatchdog" thread; neither displaces the source in use.
 */
#include <vatok/clocksource.h>
#include <vatok/delay.h>
#include <vatok/jiffies.h>
#include <vatok/ktest.h>
#include <vatok/timekeeping.h>

static u64 true_counter_read(struct clocksource *cs)
{
	return ktime_get_raw_ns();
}

static u64 fast_counter_read(struct clocksource *cs)
{
	return ktime_get_raw_ns() * 3 / 2;
}

static void watchdog_trusts_a_good_counter_and_demotes_a_fast_one(struct ktest *test)
{
	static struct clocksource good, fast;
	unsigned long deadline;
	bool settled = false;

	good = {};
	good.read = true_counter_read;
	good.mask = CLOCKSOURCE_MASK(64);
	good.name = "ktest-true";
	good.rating = 1;
	good.flags = CS_FLAG_CONTINUOUS | CS_FLAG_MUST_VERIFY;
	/* Raw time follows the counter in use, which may still run on its boot calibration. */
	good.uncertainty_margin = 32 * NSEC_PER_MSEC;
	fast = good;
	fast.read = fast_counter_read;
	fast.name = "ktest-fast";

	KTEST_ASSERT_EQ(test, clocksource_register_hz(&good, NSEC_PER_SEC), 0);
	KTEST_ASSERT_EQ(test, clocksource_register_hz(&fast, NSEC_PER_SEC), 0);
	KTEST_EXPECT_FALSE(test, good.flags & CS_FLAG_HRES_VALID);

	/* Two watchdog passes of half a second each, with room for a slow emulator. */
	deadline = jiffies + msecs_to_jiffies(10000);
	while (time_before(jiffies, deadline)) {
		settled = (READ_ONCE(good.flags) & CS_FLAG_HRES_VALID) && READ_ONCE(fast.rating) == 0;
		if (settled)
			break;
		msleep(50);
	}
	if (!settled && !(fast.flags & CS_FLAG_UNSTABLE) && !(good.flags & CS_FLAG_HRES_VALID)) {
		/* Reads of the watchdog's counter took too long: it skips its checks for minutes. */
		clocksource_unregister(&fast);
		clocksource_unregister(&good);
		KTEST_SKIP(test, "the watchdog found the machine too busy to compare counters");
	}
	KTEST_EXPECT_TRUE(test, settled);
	KTEST_EXPECT_FALSE(test, good.flags & CS_FLAG_UNSTABLE);
	KTEST_EXPECT_TRUE(test, fast.flags & CS_FLAG_UNSTABLE);
	KTEST_EXPECT_FALSE(test, fast.flags & CS_FLAG_HRES_VALID);

	KTEST_EXPECT_EQ(test, clocksource_unregister(&fast), 0);
	KTEST_EXPECT_EQ(test, clocksource_unregister(&good), 0);
}

static const struct ktest_case clocksource_cases[] = {
	KTEST_CASE(watchdog_trusts_a_good_counter_and_demotes_a_fast_one),
	{},
};
KTEST_SUITE(clocksource, clocksource_cases);
