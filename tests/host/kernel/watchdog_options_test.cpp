/*
 * The lockup detectors' boot options, including the threshold's range: a
 * negative or too large value would give the timer a wrong period.
 */
#include <vatok/nmi.h>

#include <vatok_host/shim.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(watchdog_options, nmi_watchdog)
{
	const struct {
		const char *value;
		int panic, enabled;
	} cases[] = {
		{ "panic", 1, 1 }, { "nopanic", 0, 1 }, { "0", 0, 0 }, { "1", 0, 1 },
		{ "0,panic", 0, 0 }, { "panicky", 1, 1 }, { "x", 0, 1 },
	};

	for (const auto &c : cases) {
		std::string value = c.value;

		SCOPED_TRACE(value);
		hardlockup_panic = 0;
		nmi_watchdog_user_enabled = 1;
		EXPECT_EQ(hardlockup_panic_setup(value.data()), 1);
		EXPECT_EQ(hardlockup_panic, c.panic);
		EXPECT_EQ(nmi_watchdog_user_enabled, c.enabled);
	}
	hardlockup_panic = 1;
	nmi_watchdog_user_enabled = 1;
}

TEST(watchdog_options, softlockup_panic)
{
	const struct {
		const char *value;
		int want;
	} cases[] = { { "1", 1 }, { "0", 0 }, { "0x2", 2 }, { "010", 8 }, { "junk", 0 } };

	for (const auto &c : cases) {
		std::string value = c.value;

		SCOPED_TRACE(value);
		softlockup_panic = 5;
		EXPECT_EQ(softlockup_panic_setup(value.data()), 1);
		EXPECT_EQ(softlockup_panic, c.want);
	}
	softlockup_panic = 0;
}

TEST(watchdog_options, watchdog_thresh_is_kept_in_range)
{
	const struct {
		const char *value;
		int want;	/* the threshold afterwards, starting from 10 */
		bool refused;
	} cases[] = {
		{ "0", 0, false }, { "1", 1, false }, { "60", 60, false }, { "0x3c", 60, false },
		{ "61", 10, true }, { "-1", 10, true }, { "-2147483648", 10, true },
		{ "4294967306", 10, true }, { "99999999999999999999", 10, true },
	};

	for (const auto &c : cases) {
		std::string value = c.value;

		SCOPED_TRACE(value);
		watchdog_thresh = 10;
		vatok_host::take_log();
		EXPECT_EQ(watchdog_thresh_setup(value.data()), 1);
		EXPECT_EQ(watchdog_thresh, c.want);
		std::string log = vatok_host::take_log();
		EXPECT_EQ(log.find("watchdog_thresh=") != std::string::npos, c.refused) << log;
	}
	watchdog_thresh = 10;
}

} // namespace
