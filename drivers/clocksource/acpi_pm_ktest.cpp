/*
 * The PM timer's start-up check and verified read against scripted
 * counters: a timer that counts or wraps passes, one that stands still
 * or runs backwards is refused, and a read caught mid-carry is retried.
 */
#include <vatok/acpi_pmtmr.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/ktest.h>

/* A counter that replays a script and then repeats its last value, or counts on from it. */
static const u32 *script;
static unsigned int script_len, script_pos;
static bool script_counts_on;
static u32 script_next;

static u32 scripted_read(void)
{
	if (script_pos < script_len)
		return script_next = script[script_pos++];
	if (script_counts_on)
		script_next = (script_next + 3) & ACPI_PM_MASK;
	return script_next;
}

static void no_pause(unsigned long usecs)
{
}

static void pm_counter_check_accepts_counting_and_refuses_broken_timers(struct ktest *test)
{
	static const u32 counting[] = { 0x100 };
	static const u32 wrapping[] = { 0xFFFFF0, 0x000010 };
	static const u32 backwards[] = { 0x800000, 0x7FFFF0 };
	static const u32 stuck[] = { 0x1234 };
	static const struct {
		const u32 *values;
		unsigned int len;
		bool counts_on;
		int result;
	} cases[] = {
		{ counting, ARRAY_SIZE(counting), true, 0 },
		{ wrapping, ARRAY_SIZE(wrapping), true, 0 },
		{ backwards, ARRAY_SIZE(backwards), true, -EINVAL },
		{ stuck, ARRAY_SIZE(stuck), false, -ENODEV },
	};

	for (const auto &c : cases) {
		script = c.values;
		script_len = c.len;
		script_pos = 0;
		script_counts_on = c.counts_on;
		KTEST_EXPECT_EQ(test, acpi_pm_check_counter(scripted_read, no_pause), c.result);
	}
}

static void pm_reads_caught_mid_carry_are_out_of_order(struct ktest *test)
{
	KTEST_EXPECT_TRUE(test, acpi_pm_reads_out_of_order(0x10, 0x12, 0x11));
	KTEST_EXPECT_FALSE(test, acpi_pm_reads_out_of_order(0x10, 0x11, 0x12));
	KTEST_EXPECT_FALSE(test, acpi_pm_reads_out_of_order(0x10, 0x10, 0x10));
	/* A wrap between the reads is not a carry. */
	KTEST_EXPECT_FALSE(test, acpi_pm_reads_out_of_order(0xFFFFFE, 0xFFFFFF, 0x000001));
}

static const struct ktest_case acpi_pm_cases[] = {
	KTEST_CASE(pm_counter_check_accepts_counting_and_refuses_broken_timers),
	KTEST_CASE(pm_reads_caught_mid_carry_are_out_of_order),
	{},
};
KTEST_SUITE(acpi_pm, acpi_pm_cases);
