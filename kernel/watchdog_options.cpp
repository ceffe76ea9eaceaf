/*
 * The lockup detectors' settings and the boot options that set them; the
 * detectors themselves are in watchdog.cpp.
 */
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/nmi.h>
#include <vatok/printk.h>
#include <vatok/string.h>

int watchdog_user_enabled = 1;
int nmi_watchdog_user_enabled = 1;
int soft_watchdog_user_enabled = 1;
int watchdog_thresh = 10;
int softlockup_panic;
int hardlockup_panic = 1;
int nmi_watchdog_available;
unsigned long watchdog_enabled;
int sysctl_softlockup_all_cpu_backtrace;
int sysctl_hardlockup_all_cpu_backtrace;

/* "nmi_watchdog=": "panic"/"nopanic" choose whether a hard lockup panics, '0'/'1' switch the detector. */
int hardlockup_panic_setup(char *str)
{
	if (!strncmp(str, "panic", 5))
		hardlockup_panic = 1;
	else if (!strncmp(str, "nopanic", 7))
		hardlockup_panic = 0;
	else if (!strncmp(str, "0", 1))
		nmi_watchdog_user_enabled = 0;
	else if (!strncmp(str, "1", 1))
		nmi_watchdog_user_enabled = 1;
	return 1;
}
__setup("nmi_watchdog=", hardlockup_panic_setup);

static int __init nowatchdog_setup(char *str)
{
	watchdog_user_enabled = 0;
	return 1;
}
__setup("nowatchdog", nowatchdog_setup);

static int __init nosoftlockup_setup(char *str)
{
	soft_watchdog_user_enabled = 0;
	return 1;
}
__setup("nosoftlockup", nosoftlockup_setup);

int softlockup_panic_setup(char *str)
{
	softlockup_panic = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("softlockup_panic=", softlockup_panic_setup);

/*
 * The same range as the sysctl: a negative threshold would give the timer a
 * negative period (an interrupt storm) and a report at every tick, and a
 * large one overflows the period. Such a value is refused and the
 * threshold stays as it was.
 */
int watchdog_thresh_setup(char *str)
{
	long thresh = simple_strtol(str, nullptr, 0);

	if (thresh < 0 || thresh > 60) {
		pr_warn("watchdog: watchdog_thresh=%s ignored: the threshold is 0 to 60 seconds\n", str);
		return 1;
	}
	watchdog_thresh = (int)thresh;
	return 1;
}
__setup("watchdog_thresh=", watchdog_thresh_setup);
