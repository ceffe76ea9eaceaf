/*
 * TSX control: whether transactional memory stays enabled is decided once
 * on the boot processor and applied again on every processor as it comes
 * up. The decision also shows in the RTM and HLE capability bits, which
 * the TAA selection reads afterwards.
 */
#include <asm/cmdline.h>
#include <asm/cpufeature.h>
#include <asm/msr-index.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/tsx.h>
#include <vatok/printk.h>
#include <vatok/string.h>

enum tsx_ctrl_states tsx_ctrl_state = TSX_CTRL_NOT_SUPPORTED;

/* Development mode (RTM allowed against the defect's advice) is switched off wherever it can be. */
static void tsx_dev_mode_disable(void)
{
	u64 mcu_opt_ctrl;

	if (!boot_cpu_has_bug(X86_BUG_TAA) || !boot_cpu_has(X86_FEATURE_MSR_TSX_CTRL) ||
	    !boot_cpu_has(X86_FEATURE_SRBDS_CTRL))
		return;

	mcu_opt_ctrl = spec_msr_read(MSR_IA32_MCU_OPT_CTRL);
	if (mcu_opt_ctrl & RTM_ALLOW) {
		mcu_opt_ctrl &= ~RTM_ALLOW;
		spec_msr_write(MSR_IA32_MCU_OPT_CTRL, mcu_opt_ctrl);
		setup_force_cpu_cap(X86_FEATURE_RTM_ALWAYS_ABORT);
	}
}

static void tsx_clear_cpuid(void)
{
	if (boot_cpu_has(X86_FEATURE_RTM_ALWAYS_ABORT) && boot_cpu_has(X86_FEATURE_TSX_FORCE_ABORT))
		spec_msr_write(MSR_TSX_FORCE_ABORT, spec_msr_read(MSR_TSX_FORCE_ABORT) | TSX_CTRL_CPUID_CLEAR);
	else if (boot_cpu_has(X86_FEATURE_MSR_TSX_CTRL))
		spec_msr_write(MSR_IA32_TSX_CTRL, spec_msr_read(MSR_IA32_TSX_CTRL) | TSX_CTRL_CPUID_CLEAR);
}

static void tsx_disable(void)
{
	spec_msr_write(MSR_IA32_TSX_CTRL,
		       spec_msr_read(MSR_IA32_TSX_CTRL) | TSX_CTRL_RTM_DISABLE | TSX_CTRL_CPUID_CLEAR);
}

static void tsx_enable(void)
{
	spec_msr_write(MSR_IA32_TSX_CTRL,
		       spec_msr_read(MSR_IA32_TSX_CTRL) & ~(TSX_CTRL_RTM_DISABLE | TSX_CTRL_CPUID_CLEAR));
}

static enum tsx_ctrl_states x86_get_tsx_auto_mode(void)
{
	return boot_cpu_has_bug(X86_BUG_TAA) ? TSX_CTRL_DISABLE : TSX_CTRL_ENABLE;
}

void __init tsx_init(void)
{
	char arg[5] = {};
	int ret;

	tsx_dev_mode_disable();

	if (boot_cpu_has(X86_FEATURE_RTM_ALWAYS_ABORT)) {
		tsx_ctrl_state = TSX_CTRL_RTM_ALWAYS_ABORT;
		tsx_clear_cpuid();
		setup_clear_cpu_cap(X86_FEATURE_RTM);
		setup_clear_cpu_cap(X86_FEATURE_HLE);
		return;
	}

	if (!(x86_read_arch_cap_msr() & ARCH_CAP_TSX_CTRL_MSR)) {
		tsx_ctrl_state = TSX_CTRL_NOT_SUPPORTED;
		return;
	}
	setup_force_cpu_cap(X86_FEATURE_MSR_TSX_CTRL);

	/*
	 * The first clear above ran before the capability guarding it was
	 * set, so it could not touch the boot processor; without a second
	 * one the boot processor alone would stay in development mode.
	 */
	tsx_dev_mode_disable();
	if (boot_cpu_has(X86_FEATURE_RTM_ALWAYS_ABORT)) {
		tsx_ctrl_state = TSX_CTRL_RTM_ALWAYS_ABORT;
		tsx_clear_cpuid();
		setup_clear_cpu_cap(X86_FEATURE_RTM);
		setup_clear_cpu_cap(X86_FEATURE_HLE);
		return;
	}

	ret = cmdline_find_option(boot_command_line, "tsx", arg, sizeof(arg));
	if (ret >= 0) {
		if (!strcmp(arg, "on")) {
			tsx_ctrl_state = TSX_CTRL_ENABLE;
		} else if (!strcmp(arg, "off")) {
			tsx_ctrl_state = TSX_CTRL_DISABLE;
		} else if (!strcmp(arg, "auto")) {
			tsx_ctrl_state = x86_get_tsx_auto_mode();
		} else {
			tsx_ctrl_state = TSX_CTRL_DISABLE;
			pr_err("tsx: invalid option, defaulting to off\n");
		}
	} else {
		tsx_ctrl_state = x86_get_tsx_auto_mode();
	}

	if (tsx_ctrl_state == TSX_CTRL_DISABLE) {
		tsx_disable();
		setup_clear_cpu_cap(X86_FEATURE_RTM);
		setup_clear_cpu_cap(X86_FEATURE_HLE);
	} else if (tsx_ctrl_state == TSX_CTRL_ENABLE) {
		/* The write makes CPUID report them again, whatever an earlier kernel chose. */
		tsx_enable();
		setup_force_cpu_cap(X86_FEATURE_RTM);
		setup_force_cpu_cap(X86_FEATURE_HLE);
	}
}

void tsx_ap_init(void)
{
	tsx_dev_mode_disable();

	switch (tsx_ctrl_state) {
	case TSX_CTRL_ENABLE:
		tsx_enable();
		break;
	case TSX_CTRL_DISABLE:
		tsx_disable();
		break;
	case TSX_CTRL_RTM_ALWAYS_ABORT:
		tsx_clear_cpuid();
		break;
	case TSX_CTRL_NOT_SUPPORTED:
		break;
	}
}
