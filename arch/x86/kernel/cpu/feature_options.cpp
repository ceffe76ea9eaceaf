/*
 * Boot options that take features away: the early ones read straight
 * from the command line while the boot processor is first identified
 * ("noxsave", "noxsaveopt", "noxsaves", "clearcpuid="), and the options
 * handled by the option framework ("nopcid", "noinvpcid", "nopku",
 * "nofsgsbase").
 */
#include <asm/cmdline.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/string.h>

bool pku_disabled;

/* One "clearcpuid" item: a bit number or a printed name. True when a bit was cleared. */
static bool __init clear_one_cpuid_item(const char *opt)
{
	unsigned int bit;

	if (!kstrtouint(opt, 10, &bit)) {
		/* Numbers beyond the capability words are ignored without a word. */
		if (bit >= NCAPINTS * 32)
			return false;
		if (x86_cap_flags[bit])
			pr_cont(" %s", x86_cap_flags[bit]);
		else
			pr_cont(" %d:%d", bit >> 5, bit & 31);
		setup_clear_cpu_cap(bit);
		return true;
	}

	for (bit = 0; bit < NCAPINTS * 32; bit++) {
		if (!x86_cap_flags[bit] || strcmp(x86_cap_flags[bit], opt))
			continue;
		pr_cont(" %s", opt);
		setup_clear_cpu_cap(bit);
		return true;
	}
	pr_cont(" (unknown: %s)", opt);
	return false;
}

void __init cpu_parse_early_param(void)
{
	char arg[128];
	char *argptr = arg, *opt;
	bool taint = false;
	int arglen;

	if (cmdline_find_option_bool(boot_command_line, "noxsave") > 0)
		setup_clear_cpu_cap(X86_FEATURE_XSAVE);
	if (cmdline_find_option_bool(boot_command_line, "noxsaveopt") > 0)
		setup_clear_cpu_cap(X86_FEATURE_XSAVEOPT);
	if (cmdline_find_option_bool(boot_command_line, "noxsaves") > 0)
		setup_clear_cpu_cap(X86_FEATURE_XSAVES);

	arglen = cmdline_find_option(boot_command_line, "clearcpuid", arg, sizeof(arg));
	if (arglen <= 0)
		return;

	pr_info("Clearing CPUID bits:");
	while (argptr) {
		opt = strsep(&argptr, ",");
		if (clear_one_cpuid_item(opt))
			taint = true;
	}
	pr_cont("\n");

	if (taint)
		add_taint(TAINT_CPU_OUT_OF_SPEC, LOCKDEP_STILL_OK);
}

/* Accepted here only so that the option is not passed on; the work is done above. */
static int __init setup_clearcpuid(char *arg)
{
	return 1;
}
__setup("clearcpuid=", setup_clearcpuid);

static int __init x86_nopcid_setup(char *s)
{
	/* A value is not understood. */
	if (s)
		return -EINVAL;
	if (!boot_cpu_has(X86_FEATURE_PCID))
		return 0;
	setup_clear_cpu_cap(X86_FEATURE_PCID);
	pr_info("nopcid: PCID feature disabled\n");
	return 0;
}
early_param("nopcid", x86_nopcid_setup);

static int __init x86_noinvpcid_setup(char *s)
{
	if (s)
		return -EINVAL;
	if (!boot_cpu_has(X86_FEATURE_INVPCID))
		return 0;
	setup_clear_cpu_cap(X86_FEATURE_INVPCID);
	pr_info("noinvpcid: INVPCID feature disabled\n");
	return 0;
}
early_param("noinvpcid", x86_noinvpcid_setup);

static int __init setup_disable_pku(char *arg)
{
	pr_info("x86: 'nopku' specified, disabling Memory Protection Keys\n");
	pku_disabled = true;
	return 1;
}
__setup("nopku", setup_disable_pku);

static int __init x86_nofsgsbase_setup(char *arg)
{
	/* A value means some other option that starts with these letters. */
	if (arg && strlen(arg))
		return 0;
	if (boot_cpu_has(X86_FEATURE_FSGSBASE)) {
		setup_clear_cpu_cap(X86_FEATURE_FSGSBASE);
		pr_info("FSGSBASE disabled via kernel command line\n");
	}
	return 1;
}
__setup("nofsgsbase", x86_nofsgsbase_setup);
