/*
 * Split-lock and bus-lock detection at boot: which of the two mechanisms
 * the processor has, which mode the administrator chose, and the
 * programming of each processor. The traps themselves are handled in
 * split_lock_trap.cpp.
 */
#include <asm/cmdline.h>
#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/split_lock.h>
#include <vatok/cpuhotplug.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#define SLD "x86/split lock detection: "

enum split_lock_detect_state sld_state = sld_off;
bool cpu_model_supports_sld;
u64 msr_test_ctrl_cache;
struct ratelimit_state bld_ratelimit;
unsigned int sysctl_sld_mitigate = 1;

static const struct {
	const char *option;
	enum split_lock_detect_state state;
} sld_options[] = {
	{ "off", sld_off },
	{ "warn", sld_warn },
	{ "fatal", sld_fatal },
	{ "ratelimit:", sld_ratelimit },
};

#define SLD_MODEL(model, data) X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, model, data)

static const struct x86_cpu_id split_lock_cpu_ids[] = {
	SLD_MODEL(0x6a, 0), SLD_MODEL(0x7e, 0), SLD_MODEL(0x6c, 0), SLD_MODEL(0x96, 1),
	SLD_MODEL(0x86, 1), SLD_MODEL(0x9c, 1), SLD_MODEL(0x8c, 1), SLD_MODEL(0x8d, 1),
	SLD_MODEL(0x8f, 1), SLD_MODEL(0x97, 1), SLD_MODEL(0x9a, 1), SLD_MODEL(0xb7, 1),
	{},
};

/* Reads, changes and reads back MSR 0x33; false when it faults or does not take the value. */
bool split_lock_verify_msr(bool on)
{
	u64 ctrl, tmp;

	if (spec_msr_read_safe(MSR_TEST_CTRL, &ctrl))
		return false;
	if (on)
		ctrl |= MSR_TEST_CTRL_SPLIT_LOCK_DETECT;
	else
		ctrl &= ~MSR_TEST_CTRL_SPLIT_LOCK_DETECT;
	if (spec_msr_write_safe(MSR_TEST_CTRL, ctrl))
		return false;
	if (spec_msr_read_safe(MSR_TEST_CTRL, &tmp))
		return false;
	return ctrl == tmp;
}

static void __split_lock_setup(void)
{
	if (!split_lock_verify_msr(false)) {
		pr_info(SLD "MSR access failed: Disabled\n");
		return;
	}
	(void)spec_msr_read_safe(MSR_TEST_CTRL, &msr_test_ctrl_cache);
	if (!split_lock_verify_msr(true)) {
		pr_info(SLD "MSR access failed: Disabled\n");
		return;
	}
	/* Restore what was there; split_lock_init turns detection on per processor. */
	(void)spec_msr_write_safe(MSR_TEST_CTRL, msr_test_ctrl_cache);
	setup_force_cpu_cap(X86_FEATURE_SPLIT_LOCK_DETECT);
}

static void split_lock_setup(struct cpuinfo_x86 *c)
{
	const struct x86_cpu_id *m;
	u64 caps;

	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		return;

	m = x86_match_cpu(split_lock_cpu_ids);
	if (!m)
		return;

	switch (m->driver_data) {
	case 0:
		break;
	case 1:
		if (!cpu_has(c, X86_FEATURE_CORE_CAPABILITIES))
			return;
		if (spec_msr_read_safe(MSR_IA32_CORE_CAPS, &caps) || !(caps & MSR_IA32_CORE_CAPS_SPLIT_LOCK_DETECT))
			return;
		break;
	default:
		return;
	}

	cpu_model_supports_sld = true;
	__split_lock_setup();
}

static bool match_sld_option(const char *arg, int index)
{
	const char *opt = sld_options[index].option;
	size_t len = strlen(opt);
	int rate;

	if (strncmp(arg, opt, len))
		return false;
	if (sscanf(arg, "ratelimit:%d", &rate) == 1 && rate > 0 && rate <= 1000) {
		ratelimit_state_init(&bld_ratelimit, 250, rate);
		ratelimit_set_flags(&bld_ratelimit, RATELIMIT_MSG_ON_RELEASE);
		return true;
	}
	return strlen(arg) == len;
}

static void sld_state_setup(void)
{
	enum split_lock_detect_state state = sld_warn;
	char arg[20];

	if (!boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT) && !boot_cpu_has(X86_FEATURE_BUS_LOCK_DETECT))
		return;

	if (cmdline_find_option(boot_command_line, "split_lock_detect", arg, sizeof(arg)) >= 0) {
		for (size_t i = 0; i < ARRAY_SIZE(sld_options); i++) {
			if (match_sld_option(arg, (int)i)) {
				state = sld_options[i].state;
				break;
			}
		}
	}
	sld_state = state;
}

static void sld_state_show(void)
{
	if (!boot_cpu_has(X86_FEATURE_BUS_LOCK_DETECT) && !boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT))
		return;

	switch (sld_state) {
	case sld_off:
		pr_info(SLD "disabled\n");
		break;
	case sld_warn:
		if (boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT)) {
			pr_info(SLD "#AC: crashing the kernel on kernel split_locks and warning on user-space split_locks\n");
			if (cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "x86/splitlock", nullptr, splitlock_cpu_offline) < 0)
				pr_warn(SLD "No splitlock CPU offline handler\n");
		} else if (boot_cpu_has(X86_FEATURE_BUS_LOCK_DETECT)) {
			pr_info(SLD "#DB: warning on user-space bus_locks\n");
		}
		break;
	case sld_fatal:
		if (boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT))
			pr_info(SLD "#AC: crashing the kernel on kernel split_locks and sending SIGBUS on user-space split_locks\n");
		else if (boot_cpu_has(X86_FEATURE_BUS_LOCK_DETECT))
			pr_info(SLD "#DB: sending SIGBUS on user-space bus_locks%s\n", "");
		break;
	case sld_ratelimit:
		if (boot_cpu_has(X86_FEATURE_BUS_LOCK_DETECT))
			pr_info(SLD "#DB: setting system wide bus lock rate limit to %u/sec\n", bld_ratelimit.burst);
		break;
	}
}

void __init sld_setup(struct cpuinfo_x86 *c)
{
	split_lock_setup(c);
	sld_state_setup();
	sld_state_show();
}

void split_lock_init(void)
{
	/* With bus locks rate-limited, #AC stays off so that every lock reaches #DB. */
	if (sld_state == sld_ratelimit) {
		(void)split_lock_verify_msr(false);
		return;
	}
	if (cpu_model_supports_sld)
		(void)split_lock_verify_msr(sld_state != sld_off);
}

void bus_lock_init(void)
{
	u64 val;

	if (!boot_cpu_has(X86_FEATURE_BUS_LOCK_DETECT))
		return;

	val = spec_msr_read(MSR_IA32_DEBUGCTLMSR);
	if ((boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT) && (sld_state == sld_warn || sld_state == sld_fatal)) ||
	    sld_state == sld_off)
		val &= ~DEBUGCTLMSR_BUS_LOCK_DETECT;
	else
		val |= DEBUGCTLMSR_BUS_LOCK_DETECT;
	spec_msr_write(MSR_IA32_DEBUGCTLMSR, val);
}
