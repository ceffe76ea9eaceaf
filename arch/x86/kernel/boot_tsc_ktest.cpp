/*
 * Start-up timing as the kernel itself measured it: the counter readings
 * at the 64-bit entry, at the banner and after the initcall levels come in
 * that order, and the times between them are reported for the boot
 * benchmark.
 */
#include <asm/tsc.h>
#include <vatok/ktest.h>
#include <vatok/printk.h>

static void boot_milestones_in_order(struct ktest *test)
{
	unsigned long khz = boot_tsc_khz();

	KTEST_ASSERT_NE(test, boot_tsc_entry, 0ULL);
	KTEST_EXPECT_LT(test, boot_tsc_entry, boot_tsc_banner);
	KTEST_EXPECT_LT(test, boot_tsc_banner, boot_tsc_initcalls_done);
	KTEST_ASSERT_NE(test, khz, 0UL);

	printk("# boot-time: tsc %lu kHz, entry to banner %llu us, entry to end of initcalls %llu us\n", khz,
	       tsc_cycles_to_ns(boot_tsc_banner - boot_tsc_entry) / 1000,
	       tsc_cycles_to_ns(boot_tsc_initcalls_done - boot_tsc_entry) / 1000);
}

static const struct ktest_case boot_timing_cases[] = {
	KTEST_CASE(boot_milestones_in_order),
	{},
};
KTEST_SUITE(boot_timing, boot_timing_cases);
