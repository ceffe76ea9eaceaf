/*
 * The FIPS mode switch: set once from the "fips=" boot option and read by
 * the whole crypto layer, the module's name and version, and the chain
 * that is told just before the kernel stops on a failed self-test.
 */
#include <vatok/fips.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/notifier.h>
#include <vatok/printk.h>

int fips_enabled;
char fips_name[] = "Vatok Kernel Cryptographic API";
char fips_version[] = "6.1.83-2.zq5-secure";

ATOMIC_NOTIFIER_HEAD(fips_fail_notif_chain);

/* Any value that does not parse as a non-zero number means FIPS mode off; the last option wins. */
static int fips_enable(char *str)
{
	fips_enabled = !!simple_strtol(str, nullptr, 0);
	pr_info("fips mode: %s\n", fips_enabled ? "enabled" : "disabled");
	return 1;
}
__setup("fips=", fips_enable);

void fips_fail_notify(void)
{
	if (fips_enabled)
		atomic_notifier_call_chain(&fips_fail_notif_chain, 0, nullptr);
}
