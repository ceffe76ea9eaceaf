/*
 * The HPET standing in for the CMOS clock's interrupts: an RTC handler
 * registered on ISA line 8 sees periodic events at a rate above and below
 * the 64 Hz poll, update and alarm events, and the channel catches up
 * after interrupts were off for many of its periods.
 */
#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/mc146818rtc.h>
#include <asm/processor.h>
#include <vatok/atomic.h>
#include <vatok/delay.h>
#include <vatok/errno.h>
#include <vatok/interrupt.h>
#include <vatok/jiffies.h>
#include <vatok/ktest.h>
#include <vatok/rtc.h>

#define RTC_LINE 8

static struct {
	atomic_t periodic, update, alarm, other;
	int bad_flags;
} rtc_seen;

static irqreturn_t rtc_test_handler(int events, void *dev_id)
{
	/* Every report is flagged as one interrupt. */
	if ((events & ~(RTC_PF | RTC_AF | RTC_UF)) != (RTC_IRQF | (1 << 8)))
		WRITE_ONCE(rtc_seen.bad_flags, events);
	if (events & RTC_PF)
		atomic_inc(&rtc_seen.periodic);
	if (events & RTC_UF)
		atomic_inc(&rtc_seen.update);
	if (events & RTC_AF)
		atomic_inc(&rtc_seen.alarm);
	if (!(events & (RTC_PF | RTC_UF | RTC_AF)))
		atomic_inc(&rtc_seen.other);
	return IRQ_HANDLED;
}

/* Sleep until *count reaches want or seconds pass. */
static bool wait_count(atomic_t *count, int want, unsigned int seconds)
{
	unsigned long end = jiffies + seconds * HZ;

	while (atomic_read(count) < want) {
		if (time_after(jiffies, end))
			return false;
		msleep(10);
	}
	return true;
}

/* Registers the test handler on the RTC line for one case and takes it down again. */
struct rtc_emulation {
	bool ready = false;

	explicit rtc_emulation(struct ktest *test)
	{
		rtc_seen = {};
		if (hpet_register_irq_handler(rtc_test_handler)) {
			KTEST_FAIL(test, "the RTC handler could not be registered");
			return;
		}
		if (request_irq(RTC_LINE, hpet_rtc_interrupt, 0, "rtc0", nullptr)) {
			KTEST_FAIL(test, "ISA line 8 could not be requested");
			hpet_unregister_irq_handler(rtc_test_handler);
			return;
		}
		ready = true;
	}
	~rtc_emulation()
	{
		if (!ready)
			return;
		(void)hpet_mask_rtc_irq_bit(RTC_PIE | RTC_AIE | RTC_UIE);
		(void)free_irq(RTC_LINE, nullptr);
		hpet_unregister_irq_handler(rtc_test_handler);
	}
};

static void hpet_rtc_calls_fall_back_or_refuse(struct ktest *test)
{
	if (!is_hpet_enabled()) {
		/* The RTC driver must be told to use the chip's own interrupt. */
		KTEST_EXPECT_EQ(test, hpet_set_rtc_irq_bit(RTC_PIE), 0);
		KTEST_EXPECT_EQ(test, hpet_set_periodic_freq(64), 0);
		KTEST_EXPECT_EQ(test, hpet_register_irq_handler(rtc_test_handler), -ENODEV);
		KTEST_SKIP(test, "HPET not in legacy replacement mode");
	}
	KTEST_ASSERT_EQ(test, hpet_register_irq_handler(rtc_test_handler), 0);
	KTEST_EXPECT_EQ(test, hpet_register_irq_handler(rtc_test_handler), -EBUSY);
	/* Only the registered handler can take itself away. */
	hpet_unregister_irq_handler(nullptr);
	KTEST_EXPECT_EQ(test, hpet_register_irq_handler(rtc_test_handler), -EBUSY);
	hpet_unregister_irq_handler(rtc_test_handler);
	KTEST_EXPECT_EQ(test, hpet_register_irq_handler(rtc_test_handler), 0);
	hpet_unregister_irq_handler(rtc_test_handler);

	/* No rate, or one faster than the channel can be re-armed at, is refused. */
	KTEST_EXPECT_EQ(test, hpet_set_periodic_freq(0), -EINVAL);
	KTEST_EXPECT_EQ(test, hpet_set_periodic_freq(~0UL), -EINVAL);
	KTEST_EXPECT_EQ(test, hpet_set_periodic_freq(8192), 1);
	KTEST_EXPECT_EQ(test, hpet_rtc_dropped_irq(), 1);
}

static void hpet_rtc_periodic_events_arrive(struct ktest *test)
{
	/* Faster than the poll: the channel runs at the rate; slower: every n-th poll. */
	static const unsigned long rates[] = { 1024, 64, 16 };

	if (!is_hpet_enabled())
		KTEST_SKIP(test, "HPET not in legacy replacement mode");
	rtc_emulation rtc(test);
	KTEST_ASSERT_TRUE(test, rtc.ready);

	for (unsigned long hz : rates) {
		atomic_set(&rtc_seen.periodic, 0);
		KTEST_EXPECT_EQ(test, hpet_set_periodic_freq(hz), 1);
		KTEST_EXPECT_EQ(test, hpet_set_rtc_irq_bit(RTC_PIE), 1);
		/* Half a second's worth, with a loaded emulator's slack. */
		if (!wait_count(&rtc_seen.periodic, (int)(hz / 2), 20))
			KTEST_FAIL(test, "%lu Hz: %d periodic events in 20 s", hz, atomic_read(&rtc_seen.periodic));
		KTEST_EXPECT_EQ(test, hpet_mask_rtc_irq_bit(RTC_PIE), 1);
	}
	KTEST_EXPECT_EQ(test, rtc_seen.bad_flags, 0);
	KTEST_EXPECT_EQ(test, atomic_read(&rtc_seen.update), 0);
	KTEST_EXPECT_EQ(test, atomic_read(&rtc_seen.alarm), 0);

	/* Masked, the channel stops: nothing more comes. */
	msleep(50);
	int before = atomic_read(&rtc_seen.periodic);
	msleep(200);
	KTEST_EXPECT_EQ(test, atomic_read(&rtc_seen.periodic), before);
}

/* Arm the alarm two seconds from the CMOS clock's now (not across midnight: wait for it if near). */
static bool set_alarm_soon(struct ktest *test)
{
	struct rtc_time now = {};

	for (int tries = 0;; tries++) {
		if (mc146818_get_time(&now, 1000)) {
			KTEST_FAIL(test, "the CMOS clock could not be read");
			return false;
		}
		if (!(now.tm_hour == 23 && now.tm_min == 59 && now.tm_sec >= 50) || tries > 20)
			break;
		msleep(1000);
	}
	int secs = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec + 2;
	KTEST_EXPECT_EQ(test, hpet_set_alarm_time((unsigned char)(secs / 3600 % 24), (unsigned char)(secs / 60 % 60),
						  (unsigned char)(secs % 60)),
			1);
	return true;
}

static void hpet_rtc_update_and_alarm_events_arrive(struct ktest *test)
{
	if (!is_hpet_enabled())
		KTEST_SKIP(test, "HPET not in legacy replacement mode");
	rtc_emulation rtc(test);
	KTEST_ASSERT_TRUE(test, rtc.ready);

	KTEST_ASSERT_TRUE(test, set_alarm_soon(test));
	KTEST_EXPECT_EQ(test, hpet_set_rtc_irq_bit(RTC_UIE | RTC_AIE), 1);
	KTEST_EXPECT_TRUE(test, wait_count(&rtc_seen.update, 2, 30));

	/*
	 * The alarm is polled at 64 Hz: an emulator that stalls this CPU for
	 * its whole second misses it, so a missed alarm is armed again.
	 */
	bool alarmed = false;
	for (int attempt = 0; attempt < 3 && !alarmed; attempt++) {
		if (attempt)
			KTEST_ASSERT_TRUE(test, set_alarm_soon(test));
		alarmed = wait_count(&rtc_seen.alarm, 1, 6);
	}
	KTEST_EXPECT_TRUE(test, alarmed);
	KTEST_EXPECT_EQ(test, atomic_read(&rtc_seen.periodic), 0);
	KTEST_EXPECT_EQ(test, rtc_seen.bad_flags, 0);
	KTEST_EXPECT_EQ(test, atomic_read(&rtc_seen.other), 0);
}

/*
 * With interrupts off for many periods the comparator falls behind the
 * counter; the next interrupt must step it ahead again, or the channel
 * would stay silent until the 32-bit counter wrapped.
 */
static void hpet_rtc_catches_up_after_lost_interrupts(struct ktest *test)
{
	if (!is_hpet_enabled())
		KTEST_SKIP(test, "HPET not in legacy replacement mode");
	rtc_emulation rtc(test);
	KTEST_ASSERT_TRUE(test, rtc.ready);

	KTEST_EXPECT_EQ(test, hpet_set_periodic_freq(256), 1);
	KTEST_EXPECT_EQ(test, hpet_set_rtc_irq_bit(RTC_PIE), 1);
	KTEST_ASSERT_TRUE(test, wait_count(&rtc_seen.periodic, 4, 20));

	/* About five periods at a time: enough to be lost, short enough for the tick to shrug off. */
	for (int round = 0; round < 3; round++) {
		unsigned long flags;

		local_irq_save(flags);
		mdelay(20);
		local_irq_restore(flags);
		int after = atomic_read(&rtc_seen.periodic);
		if (!wait_count(&rtc_seen.periodic, after + 16, 20))
			KTEST_FAIL(test, "round %d: periodic events stopped after interrupts were off", round);
	}
}

static const struct ktest_case hpet_rtc_cases[] = {
	KTEST_CASE(hpet_rtc_calls_fall_back_or_refuse),
	KTEST_CASE(hpet_rtc_periodic_events_arrive),
	KTEST_CASE(hpet_rtc_update_and_alarm_events_arrive),
	KTEST_CASE(hpet_rtc_catches_up_after_lost_interrupts),
	{},
};
KTEST_SUITE(hpet_rtc, hpet_rtc_cases);
