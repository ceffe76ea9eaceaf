/*
 * Tick devices: which device a CPU takes (a CPU-local one over a better
 * rated global one, one-shot capability first), the periodic start of
 * the first device and the jiffies duty, and one-shot programming that
 * stops the device for "never" and revives it for the next expiry.
 */
#include <vatok/clockchips.h>
#include <vatok/cpumask.h>
#include <vatok/jiffies.h>
#include <vatok/tick.h>
#include <vatok/timekeeping.h>

#include <vatok_host/percpu.h>

#include "../../../kernel/time/tick-sched.h"

namespace {

int periodic_calls, oneshot_calls, stopped_calls, events;

int set_periodic(struct clock_event_device *)
{
	return ++periodic_calls, 0;
}

int set_oneshot(struct clock_event_device *)
{
	return ++oneshot_calls, 0;
}

int set_stopped(struct clock_event_device *)
{
	return ++stopped_calls, 0;
}

int next_event(unsigned long, struct clock_event_device *)
{
	return ++events, 0;
}

void handler(struct clock_event_device *)
{
}

struct clock_event_device make_device(const char *name, int rating, const struct cpumask *mask, unsigned int features)
{
	struct clock_event_device d = {};

	d.name = name;
	d.rating = rating;
	d.cpumask = mask;
	d.irq = -1;
	d.features = features;
	d.set_state_periodic = set_periodic;
	d.set_state_oneshot = set_oneshot;
	d.set_state_oneshot_stopped = set_stopped;
	d.set_next_event = next_event;
	d.mult = 1 << 20;
	d.shift = 20;
	d.min_delta_ns = 1000;
	d.max_delta_ns = 1000000000;
	return d;
}

} // namespace

TEST(tick_device, cpu_local_and_one_shot_devices_are_preferred)
{
	vatok_host::set_cpus(2);
	const unsigned int both = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT;
	struct clock_event_device local = make_device("local", 100, tick_cpumask_of(0), both);
	struct clock_event_device global = make_device("global", 150, cpu_possible_mask, both);
	struct clock_event_device periodic_only = make_device("periodic", 300, tick_cpumask_of(0), CLOCK_EVT_FEAT_PERIODIC);

	EXPECT_TRUE(tick_check_replacement(nullptr, &global));
	/* A CPU keeps its own device even against a better rated global one... */
	EXPECT_FALSE(tick_check_replacement(&local, &global));
	/* ...and takes a CPU-local one over a global one of any rating. */
	EXPECT_TRUE(tick_check_replacement(&global, &local));
	/* Without one-shot capability a device never replaces one that has it. */
	EXPECT_FALSE(tick_check_replacement(&local, &periodic_only));
	/* A device for another CPU only. */
	struct clock_event_device other = make_device("other", 500, tick_cpumask_of(1), both);
	EXPECT_FALSE(tick_check_replacement(nullptr, &other));
}

TEST(tick_device, first_device_ticks_periodically_then_switches_to_one_shot)
{
	vatok_host::set_cpus(1);
	timekeeping_init();
	static struct clock_event_device dev =
		make_device("fake", 100, tick_cpumask_of(0), CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT);

	clockevents_register_device(&dev);
	EXPECT_EQ(tick_get_device(0)->evtdev, &dev);
	EXPECT_EQ(tick_get_device(0)->mode, TICKDEV_MODE_PERIODIC);
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(periodic_calls, 1);
	EXPECT_EQ(dev.event_handler, tick_handle_periodic);
	/* The first CPU with a tick device holds the jiffies duty. */
	EXPECT_EQ(tick_do_timer_cpu, 0);
	EXPECT_FALSE(tick_oneshot_mode_active());

	ASSERT_EQ(tick_switch_to_oneshot(handler), 0);
	EXPECT_TRUE(tick_oneshot_mode_active());
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_ONESHOT);

	/* "Never" stops the device; the next real expiry revives it. */
	EXPECT_EQ(tick_program_event(KTIME_MAX, 0), 0);
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_ONESHOT_STOPPED);
	EXPECT_EQ(dev.next_event, KTIME_MAX);
	EXPECT_EQ(stopped_calls, 1);

	jiffies = jiffies + HZ;
	int before = events;
	EXPECT_EQ(tick_program_event(ktime_get() + 1000000, 0), 0);
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_ONESHOT);
	EXPECT_EQ(events, before + 1);

	/* Once one-shot, a periodic-only device is no longer taken. */
	struct clock_event_device periodic_only = make_device("periodic", 300, tick_cpumask_of(0), CLOCK_EVT_FEAT_PERIODIC);
	EXPECT_FALSE(tick_check_replacement(nullptr, &periodic_only));
}

/*
 * A CPU whose tick was stopped catches jiffies up in one step on waking:
 * 996 ms past the next period is 1 + 996 / 4 = 250 jiffies, and the next
 * period lies exactly one second further on; a wake-up before the next
 * period changes nothing, one just short of two periods counts one.
 */
TEST(tick_nohz, jiffies_catch_up_in_one_step_after_a_long_sleep)
{
	vatok_host::set_cpus(1);
	timekeeping_init();

	/* One ordinary tick first, so that the next period follows the last jiffy update. */
	tick_do_update_jiffies64(tick_next_period);
	const ktime_t next = tick_next_period;
	const u64 j = jiffies_64;

	tick_do_update_jiffies64(next - 1);
	EXPECT_EQ(jiffies_64, j);
	EXPECT_EQ(tick_next_period, next);

	tick_do_update_jiffies64(next + 3999999);
	EXPECT_EQ(jiffies_64, j + 1);
	EXPECT_EQ(tick_next_period, next + 4000000);

	tick_do_update_jiffies64(next + 4000000 + 996000000);
	EXPECT_EQ(jiffies_64, j + 1 + 250);
	EXPECT_EQ(tick_next_period, next + 4000000 + 1000000000);
}
