/*
 * Speculative-execution mitigation selection: once per boot, on the boot
 * processor, after its defects are known and before the kernel text is
 * patched, every vulnerability gets one recorded state, the synthetic
 * capability bits that the patching turns into code, and its line in the
 * log. The order of the steps matters: later ones read earlier results
 * (RETBleed reads the Spectre v2 mode, user-space protection reads both,
 * the buffer-sampling group updates itself across its members).
 */
#include <asm/cmdline.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/msr-index.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <vatok/cpuhotplug.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/printk.h>
#include <vatok/string.h>

u64 x86_spec_ctrl_base;
DEFINE_PER_CPU(u64, x86_spec_ctrl_current);
u64 x86_pred_cmd = PRED_CMD_IBPB;
void *x86_return_thunk = __x86_return_thunk;
unsigned int performance_over_security;

enum spectre_v1_mitigation spectre_v1_mitigation = SPECTRE_V1_MITIGATION_AUTO;
enum spectre_v2_mitigation spectre_v2_enabled = SPECTRE_V2_NONE;
enum spectre_v2_mitigation_cmd spectre_v2_cmd = SPECTRE_V2_CMD_NONE;
enum retbleed_mitigation_cmd retbleed_cmd = RETBLEED_CMD_AUTO;
bool retbleed_nosmt;
enum retbleed_mitigation retbleed_mitigation = RETBLEED_MITIGATION_NONE;
enum spectre_v2_user_mitigation spectre_v2_user_stibp = SPECTRE_V2_USER_NONE;
enum spectre_v2_user_mitigation spectre_v2_user_ibpb = SPECTRE_V2_USER_NONE;
enum srso_mitigation_cmd srso_cmd = SRSO_CMD_SAFE_RET;
enum srso_mitigation srso_mitigation = SRSO_MITIGATION_NONE;
bool spectre_v2_bad_module;

enum ssb_mitigation ssb_mode = SPEC_STORE_BYPASS_NONE;
enum l1tf_mitigations l1tf_mitigation = L1TF_MITIGATION_FLUSH;
enum vmx_l1d_flush_state l1tf_vmx_mitigation = VMENTER_L1D_FLUSH_AUTO;
bool itlb_multihit_kvm_mitigation;
enum mds_mitigations mds_mitigation = MDS_MITIGATION_FULL;
bool mds_nosmt;
enum taa_mitigations taa_mitigation = TAA_MITIGATION_VERW;
bool taa_nosmt;
enum mmio_mitigations mmio_mitigation = MMIO_MITIGATION_VERW;
bool mmio_nosmt;
enum rfds_mitigations rfds_mitigation = RFDS_MITIGATION_VERW;
enum srbds_mitigations srbds_mitigation = SRBDS_MITIGATION_FULL;
bool srbds_off;
enum l1d_flush_mitigations l1d_flush_mitigation = L1D_FLUSH_OFF;
enum gds_mitigations gds_mitigation = GDS_MITIGATION_FULL;

DEFINE_STATIC_KEY_FALSE(switch_mm_cond_ibpb);
DEFINE_STATIC_KEY_FALSE(switch_mm_always_ibpb);
DEFINE_STATIC_KEY_FALSE(switch_to_cond_stibp);
DEFINE_STATIC_KEY_FALSE(mds_idle_clear);
DEFINE_STATIC_KEY_FALSE(mmio_stale_data_clear);
DEFINE_STATIC_KEY_FALSE(switch_mm_cond_l1d_flush);

const char *const spectre_v1_strings[] = {
	[SPECTRE_V1_MITIGATION_NONE] = "Vulnerable: __user pointer sanitization and usercopy barriers only; no swapgs barriers",
	[SPECTRE_V1_MITIGATION_AUTO] = "Mitigation: usercopy/swapgs barriers and __user pointer sanitization",
};

const char *const spectre_v2_strings[] = {
	[SPECTRE_V2_NONE] = "Vulnerable",
	[SPECTRE_V2_RETPOLINE] = "Mitigation: Retpolines",
	[SPECTRE_V2_LFENCE] = "Mitigation: LFENCE",
	[SPECTRE_V2_EIBRS] = "Mitigation: Enhanced IBRS",
	[SPECTRE_V2_EIBRS_RETPOLINE] = "Mitigation: Enhanced IBRS + Retpolines",
	[SPECTRE_V2_EIBRS_LFENCE] = "Mitigation: Enhanced IBRS + LFENCE",
	[SPECTRE_V2_IBRS] = "Mitigation: IBRS",
};

const char *const spectre_v2_user_strings[] = {
	[SPECTRE_V2_USER_NONE] = "User space: Vulnerable",
	[SPECTRE_V2_USER_STRICT] = "User space: Mitigation: STIBP protection",
	[SPECTRE_V2_USER_STRICT_PREFERRED] = "User space: Mitigation: STIBP always-on protection",
	[SPECTRE_V2_USER_PRCTL] = "User space: Mitigation: STIBP via prctl",
	[SPECTRE_V2_USER_SECCOMP] = "User space: Mitigation: STIBP via seccomp and prctl",
};

const char *const retbleed_strings[] = {
	[RETBLEED_MITIGATION_NONE] = "Vulnerable",
	[RETBLEED_MITIGATION_UNRET] = "Mitigation: untrained return thunk",
	[RETBLEED_MITIGATION_IBPB] = "Mitigation: IBPB",
	[RETBLEED_MITIGATION_IBRS] = "Mitigation: IBRS",
	[RETBLEED_MITIGATION_EIBRS] = "Mitigation: Enhanced IBRS",
};

const char *const srso_strings[] = {
	[SRSO_MITIGATION_NONE] = "Vulnerable",
	[SRSO_MITIGATION_MICROCODE] = "Mitigation: microcode",
	[SRSO_MITIGATION_SAFE_RET] = "Mitigation: safe RET",
	[SRSO_MITIGATION_IBPB] = "Mitigation: IBPB",
	[SRSO_MITIGATION_IBPB_ON_VMEXIT] = "Mitigation: IBPB on VMEXIT only",
};

const char *const ssb_strings[] = {
	[SPEC_STORE_BYPASS_NONE] = "Vulnerable",
	[SPEC_STORE_BYPASS_DISABLE] = "Mitigation: Speculative Store Bypass disabled",
	[SPEC_STORE_BYPASS_PRCTL] = "Mitigation: Speculative Store Bypass disabled via prctl",
	[SPEC_STORE_BYPASS_SECCOMP] = "Mitigation: Speculative Store Bypass disabled via prctl and seccomp",
};

const char *const mds_strings[] = {
	[MDS_MITIGATION_OFF] = "Vulnerable",
	[MDS_MITIGATION_FULL] = "Mitigation: Clear CPU buffers",
	[MDS_MITIGATION_VMWERV] = "Vulnerable: Clear CPU buffers attempted, no microcode",
};

const char *const taa_strings[] = {
	[TAA_MITIGATION_OFF] = "Vulnerable",
	[TAA_MITIGATION_UCODE_NEEDED] = "Vulnerable: Clear CPU buffers attempted, no microcode",
	[TAA_MITIGATION_VERW] = "Mitigation: Clear CPU buffers",
	[TAA_MITIGATION_TSX_DISABLED] = "Mitigation: TSX disabled",
};

const char *const mmio_strings[] = {
	[MMIO_MITIGATION_OFF] = "Vulnerable",
	[MMIO_MITIGATION_UCODE_NEEDED] = "Vulnerable: Clear CPU buffers attempted, no microcode",
	[MMIO_MITIGATION_VERW] = "Mitigation: Clear CPU buffers",
};

const char *const rfds_strings[] = {
	[RFDS_MITIGATION_OFF] = "Vulnerable",
	[RFDS_MITIGATION_VERW] = "Mitigation: Clear Register File",
	[RFDS_MITIGATION_UCODE_NEEDED] = "Vulnerable: No microcode",
};

const char *const srbds_strings[] = {
	[SRBDS_MITIGATION_OFF] = "Vulnerable",
	[SRBDS_MITIGATION_UCODE_NEEDED] = "Vulnerable: No microcode",
	[SRBDS_MITIGATION_FULL] = "Mitigation: Microcode",
	[SRBDS_MITIGATION_TSX_OFF] = "Mitigation: TSX disabled",
	[SRBDS_MITIGATION_HYPERVISOR] = "Unknown: Dependent on hypervisor status",
};

const char *const gds_strings[] = {
	[GDS_MITIGATION_OFF] = "Vulnerable",
	[GDS_MITIGATION_UCODE_NEEDED] = "Vulnerable: No microcode",
	[GDS_MITIGATION_FORCE] = "Mitigation: AVX disabled, no microcode",
	[GDS_MITIGATION_FULL] = "Mitigation: Microcode",
	[GDS_MITIGATION_FULL_LOCKED] = "Mitigation: Microcode (locked)",
	[GDS_MITIGATION_HYPERVISOR] = "Unknown: Dependent on hypervisor status",
};

const char *const l1tf_vmx_states[] = {
	[VMENTER_L1D_FLUSH_AUTO] = "auto",
	[VMENTER_L1D_FLUSH_NEVER] = "vulnerable",
	[VMENTER_L1D_FLUSH_COND] = "conditional cache flushes",
	[VMENTER_L1D_FLUSH_ALWAYS] = "cache flushes",
	[VMENTER_L1D_FLUSH_EPT_DISABLED] = "EPT disabled",
	[VMENTER_L1D_FLUSH_NOT_REQUIRED] = "flush not necessary",
};

#define V2 "Spectre V2 : "
#define RB "RETBleed: "
#define SRSO "Speculative Return Stack Overflow: "
#define SSB "Speculative Store Bypass: "
#define DOC_URL "https://vatok.invalid/doc/admin-guide/hw-vuln/"

static bool is_amd_like(void)
{
	return boot_cpu_data.x86_vendor == X86_VENDOR_AMD || boot_cpu_data.x86_vendor == X86_VENDOR_HYGON;
}

/* Store the value as this processor's current one, then write the register. */
static void update_spec_ctrl(u64 val)
{
	this_cpu_write(x86_spec_ctrl_current, val);
	spec_msr_write(MSR_IA32_SPEC_CTRL, val);
}

bool match_option(const char *arg, int arglen, const char *opt)
{
	int len = (int)strlen(opt);

	return len == arglen && !strncmp(arg, opt, (size_t)len);
}

/* Boot options ------------------------------------------------------- */

static int __init nospectre_v1_cmdline(char *str)
{
	spectre_v1_mitigation = SPECTRE_V1_MITIGATION_NONE;
	return 0;
}
early_param("nospectre_v1", nospectre_v1_cmdline);

static int __init retbleed_parse_cmdline(char *str)
{
	if (!str)
		return -EINVAL;

	while (str) {
		char *next = strchr(str, ',');

		if (next)
			*next++ = '\0';

		if (!strcmp(str, "off"))
			retbleed_cmd = RETBLEED_CMD_OFF;
		else if (!strcmp(str, "auto"))
			retbleed_cmd = RETBLEED_CMD_AUTO;
		else if (!strcmp(str, "unret"))
			retbleed_cmd = RETBLEED_CMD_UNRET;
		else if (!strcmp(str, "ibpb"))
			retbleed_cmd = RETBLEED_CMD_IBPB;
		else if (!strcmp(str, "nosmt"))
			retbleed_nosmt = true;
		else
			pr_err(RB "Ignoring unknown retbleed option (%s).", str);

		str = next;
	}
	return 0;
}
early_param("retbleed", retbleed_parse_cmdline);

static int __init srso_parse_cmdline(char *str)
{
	if (!str)
		return -EINVAL;

	if (!strcmp(str, "off"))
		srso_cmd = SRSO_CMD_OFF;
	else if (!strcmp(str, "microcode"))
		srso_cmd = SRSO_CMD_MICROCODE;
	else if (!strcmp(str, "safe-ret"))
		srso_cmd = SRSO_CMD_SAFE_RET;
	else if (!strcmp(str, "ibpb"))
		srso_cmd = SRSO_CMD_IBPB;
	else if (!strcmp(str, "ibpb-vmexit"))
		srso_cmd = SRSO_CMD_IBPB_ON_VMEXIT;
	else
		pr_err(SRSO "Ignoring unknown SRSO option (%s).", str);
	return 0;
}
early_param("spec_rstack_overflow", srso_parse_cmdline);

static int __init pos_cmdline(char *str)
{
	if (!str)
		return -EINVAL;
	return kstrtouint(str, 0, &performance_over_security);
}
early_param("pos", pos_cmdline);

/* Spectre v1 --------------------------------------------------------- */

static bool smap_works_speculatively(void)
{
	return boot_cpu_has(X86_FEATURE_SMAP) && !boot_cpu_has(X86_BUG_CPU_MELTDOWN);
}

static void __init spectre_v1_select_mitigation(void)
{
	if (!boot_cpu_has_bug(X86_BUG_SPECTRE_V1) || cpu_mitigations_off()) {
		spectre_v1_mitigation = SPECTRE_V1_MITIGATION_NONE;
		return;
	}

	if (spectre_v1_mitigation == SPECTRE_V1_MITIGATION_AUTO &&
	    (boot_cpu_has(X86_FEATURE_FSGSBASE) || !smap_works_speculatively())) {
		if (boot_cpu_has_bug(X86_BUG_SWAPGS) && !boot_cpu_has(X86_FEATURE_PTI))
			setup_force_cpu_cap(X86_FEATURE_FENCE_SWAPGS_USER);
		setup_force_cpu_cap(X86_FEATURE_FENCE_SWAPGS_KERNEL);
	}

	pr_info("Spectre V1 : %s\n", spectre_v1_strings[spectre_v1_mitigation]);
}

/* Spectre v2 --------------------------------------------------------- */

struct v2_option {
	const char *option;
	int cmd;
	bool secure;
};

static const struct v2_option mitigation_options[] = {
	{ "off", SPECTRE_V2_CMD_NONE, false },
	{ "on", SPECTRE_V2_CMD_FORCE, true },
	{ "retpoline", SPECTRE_V2_CMD_RETPOLINE, false },
	{ "retpoline,amd", SPECTRE_V2_CMD_RETPOLINE_LFENCE, false },
	{ "retpoline,lfence", SPECTRE_V2_CMD_RETPOLINE_LFENCE, false },
	{ "retpoline,generic", SPECTRE_V2_CMD_RETPOLINE_GENERIC, false },
	{ "eibrs", SPECTRE_V2_CMD_EIBRS, false },
	{ "eibrs,lfence", SPECTRE_V2_CMD_EIBRS_LFENCE, false },
	{ "eibrs,retpoline", SPECTRE_V2_CMD_EIBRS_RETPOLINE, false },
	{ "auto", SPECTRE_V2_CMD_AUTO, false },
	{ "ibrs", SPECTRE_V2_CMD_IBRS, false },
};

static const struct v2_option v2_user_options[] = {
	{ "auto", SPECTRE_V2_USER_CMD_AUTO, false },
	{ "off", SPECTRE_V2_USER_CMD_NONE, false },
	{ "on", SPECTRE_V2_USER_CMD_FORCE, true },
	{ "prctl", SPECTRE_V2_USER_CMD_PRCTL, false },
	{ "prctl,ibpb", SPECTRE_V2_USER_CMD_PRCTL_IBPB, false },
	{ "seccomp", SPECTRE_V2_USER_CMD_SECCOMP, false },
	{ "seccomp,ibpb", SPECTRE_V2_USER_CMD_SECCOMP_IBPB, false },
};

/* The table row for a value read into a 20-byte buffer, or -1. */
static int find_option(const struct v2_option *table, size_t n, const char *arg, int len)
{
	for (size_t i = 0; i < n; i++)
		if (match_option(arg, len, table[i].option))
			return (int)i;
	return -1;
}

static bool spectre_v2_in_eibrs_mode(enum spectre_v2_mitigation mode)
{
	return mode == SPECTRE_V2_EIBRS || mode == SPECTRE_V2_EIBRS_RETPOLINE || mode == SPECTRE_V2_EIBRS_LFENCE;
}

static bool spectre_v2_in_ibrs_mode(enum spectre_v2_mitigation mode)
{
	return spectre_v2_in_eibrs_mode(mode) || mode == SPECTRE_V2_IBRS;
}

static void spec_v2_print_cond(const char *reason, bool secure)
{
	if (boot_cpu_has_bug(X86_BUG_SPECTRE_V2) != secure)
		pr_info(V2 "%s selected on command line.\n", reason);
}

static enum spectre_v2_mitigation_cmd __init spectre_v2_parse_cmdline(void)
{
	char arg[20];
	int ret, i;
	enum spectre_v2_mitigation_cmd cmd;

	if (cmdline_find_option_bool(boot_command_line, "nospectre_v2") > 0 || cpu_mitigations_off())
		return SPECTRE_V2_CMD_NONE;

	ret = cmdline_find_option(boot_command_line, "spectre_v2", arg, sizeof(arg));
	if (ret < 0)
		return SPECTRE_V2_CMD_AUTO;
	/* Only what the buffer holds is compared. */
	if (ret > (int)sizeof(arg) - 1)
		ret = (int)sizeof(arg) - 1;

	i = find_option(mitigation_options, ARRAY_SIZE(mitigation_options), arg, ret);
	if (i < 0) {
		pr_err(V2 "unknown option (%s). Switching to AUTO select\n", arg);
		return SPECTRE_V2_CMD_AUTO;
	}
	cmd = (enum spectre_v2_mitigation_cmd)mitigation_options[i].cmd;
	const char *name = mitigation_options[i].option;

	if ((cmd == SPECTRE_V2_CMD_EIBRS || cmd == SPECTRE_V2_CMD_EIBRS_LFENCE ||
	     cmd == SPECTRE_V2_CMD_EIBRS_RETPOLINE) &&
	    !boot_cpu_has(X86_FEATURE_IBRS_ENHANCED)) {
		pr_err(V2 "%s selected but CPU doesn't have eIBRS. Switching to AUTO select\n", name);
		return SPECTRE_V2_CMD_AUTO;
	}
	if ((cmd == SPECTRE_V2_CMD_RETPOLINE_LFENCE || cmd == SPECTRE_V2_CMD_EIBRS_LFENCE) &&
	    !boot_cpu_has(X86_FEATURE_LFENCE_RDTSC)) {
		pr_err(V2 "%s selected, but CPU doesn't have a serializing LFENCE. Switching to AUTO select\n", name);
		return SPECTRE_V2_CMD_AUTO;
	}
	if (cmd == SPECTRE_V2_CMD_IBRS && boot_cpu_data.x86_vendor != X86_VENDOR_RIZAZ) {
		pr_err(V2 "%s selected but not Rizaz CPU. Switching to AUTO select\n", name);
		return SPECTRE_V2_CMD_AUTO;
	}
	if (cmd == SPECTRE_V2_CMD_IBRS && !boot_cpu_has(X86_FEATURE_IBRS)) {
		pr_err(V2 "%s selected but CPU doesn't have IBRS. Switching to AUTO select\n", name);
		return SPECTRE_V2_CMD_AUTO;
	}
	if (cmd == SPECTRE_V2_CMD_IBRS && boot_cpu_has(X86_FEATURE_XENPV)) {
		pr_err(V2 "%s selected but running as XenPV guest. Switching to AUTO select\n", name);
		return SPECTRE_V2_CMD_AUTO;
	}

	spec_v2_print_cond(name, mitigation_options[i].secure);
	return cmd;
}

static void __init spectre_v2_select_mitigation(void)
{
	enum spectre_v2_mitigation_cmd cmd = spectre_v2_parse_cmdline();
	enum spectre_v2_mitigation mode = SPECTRE_V2_NONE;

	if ((!boot_cpu_has_bug(X86_BUG_SPECTRE_V2) && (cmd == SPECTRE_V2_CMD_NONE || cmd == SPECTRE_V2_CMD_AUTO)) ||
	    cmd == SPECTRE_V2_CMD_NONE)
		return;

	switch (cmd) {
	case SPECTRE_V2_CMD_AUTO:
	case SPECTRE_V2_CMD_FORCE:
		if (boot_cpu_has(X86_FEATURE_IBRS_ENHANCED)) {
			mode = SPECTRE_V2_EIBRS;
		} else if (boot_cpu_has_bug(X86_BUG_RETBLEED) && retbleed_cmd != RETBLEED_CMD_OFF &&
			   boot_cpu_has(X86_FEATURE_IBRS) && boot_cpu_data.x86_vendor == X86_VENDOR_RIZAZ) {
			if ((performance_over_security & 1) && cmd == SPECTRE_V2_CMD_AUTO) {
				pr_err(V2 "IBRS supported, but not enabled. The system is vulnerable to RETBleed attacks! (pos=%d)\n",
				       performance_over_security);
				mode = SPECTRE_V2_RETPOLINE;
			} else {
				mode = SPECTRE_V2_IBRS;
			}
		} else {
			mode = SPECTRE_V2_RETPOLINE;
		}
		break;
	case SPECTRE_V2_CMD_RETPOLINE:
	case SPECTRE_V2_CMD_RETPOLINE_GENERIC:
		mode = SPECTRE_V2_RETPOLINE;
		break;
	case SPECTRE_V2_CMD_RETPOLINE_LFENCE:
		pr_err(V2 "WARNING: LFENCE mitigation is not recommended for this CPU, data leaks possible!\n");
		mode = SPECTRE_V2_LFENCE;
		break;
	case SPECTRE_V2_CMD_EIBRS:
		mode = SPECTRE_V2_EIBRS;
		break;
	case SPECTRE_V2_CMD_EIBRS_RETPOLINE:
		mode = SPECTRE_V2_EIBRS_RETPOLINE;
		break;
	case SPECTRE_V2_CMD_EIBRS_LFENCE:
		mode = SPECTRE_V2_EIBRS_LFENCE;
		break;
	case SPECTRE_V2_CMD_IBRS:
		mode = SPECTRE_V2_IBRS;
		break;
	case SPECTRE_V2_CMD_NONE:
		break;
	}

	if (mode == SPECTRE_V2_EIBRS && spec_unpriv_bpf_allowed())
		pr_err(V2 "WARNING: Unprivileged eBPF is enabled with eIBRS on, data leaks possible via Spectre v2 BHB attacks!\n");

	if (spectre_v2_in_ibrs_mode(mode)) {
		x86_spec_ctrl_base |= SPEC_CTRL_IBRS;
		update_spec_ctrl(x86_spec_ctrl_base);
	}

	switch (mode) {
	case SPECTRE_V2_NONE:
	case SPECTRE_V2_EIBRS:
		break;
	case SPECTRE_V2_IBRS:
		setup_force_cpu_cap(X86_FEATURE_KERNEL_IBRS);
		if (boot_cpu_has(X86_FEATURE_IBRS_ENHANCED))
			pr_warn(V2 "WARNING: IBRS mitigation selected on Enhanced IBRS CPU, this may cause unnecessary performance loss\n");
		break;
	case SPECTRE_V2_LFENCE:
	case SPECTRE_V2_EIBRS_LFENCE:
		setup_force_cpu_cap(X86_FEATURE_RETPOLINE_LFENCE);
		fallthrough;
	case SPECTRE_V2_RETPOLINE:
	case SPECTRE_V2_EIBRS_RETPOLINE:
		setup_force_cpu_cap(X86_FEATURE_RETPOLINE);
		break;
	}

	if ((mode == SPECTRE_V2_RETPOLINE || mode == SPECTRE_V2_EIBRS_RETPOLINE || mode == SPECTRE_V2_EIBRS_LFENCE) &&
	    boot_cpu_has(X86_FEATURE_RRSBA_CTRL) && (x86_read_arch_cap_msr() & ARCH_CAP_RRSBA_BIT)) {
		x86_spec_ctrl_base |= SPEC_CTRL_RRSBA_DIS_S;
		update_spec_ctrl(x86_spec_ctrl_base);
	}

	spectre_v2_enabled = mode;
	pr_info(V2 "%s\n", spectre_v2_strings[mode]);

	setup_force_cpu_cap(X86_FEATURE_RSB_CTXSW);
	pr_info(V2 "Spectre v2 / SpectreRSB mitigation: Filling RSB on context switch\n");

	switch (mode) {
	case SPECTRE_V2_RETPOLINE:
	case SPECTRE_V2_LFENCE:
	case SPECTRE_V2_EIBRS_RETPOLINE:
	case SPECTRE_V2_IBRS:
		setup_force_cpu_cap(X86_FEATURE_RSB_VMEXIT);
		pr_info(V2 "Spectre v2 / SpectreRSB : Filling RSB on VMEXIT\n");
		break;
	case SPECTRE_V2_EIBRS:
	case SPECTRE_V2_EIBRS_LFENCE:
		if (boot_cpu_has_bug(X86_BUG_EIBRS_PBRSB)) {
			setup_force_cpu_cap(X86_FEATURE_RSB_VMEXIT_LITE);
			pr_info(V2 "Spectre v2 / PBRSB-eIBRS: Retire a single CALL on VMEXIT\n");
		}
		break;
	case SPECTRE_V2_NONE:
		break;
	}

	if (boot_cpu_has_bug(X86_BUG_RETBLEED) && boot_cpu_has(X86_FEATURE_IBPB) && is_amd_like()) {
		if (retbleed_cmd != RETBLEED_CMD_IBPB) {
			setup_force_cpu_cap(X86_FEATURE_USE_IBPB_FW);
			pr_info(V2 "Enabling Speculation Barrier for firmware calls\n");
		}
	} else if (boot_cpu_has(X86_FEATURE_IBRS) && !spectre_v2_in_ibrs_mode(mode)) {
		setup_force_cpu_cap(X86_FEATURE_USE_IBRS_FW);
		pr_info(V2 "Enabling Restricted Speculation for firmware calls\n");
	}

	spectre_v2_cmd = cmd;
}

/* RETBleed ----------------------------------------------------------- */

static void __init retbleed_select_mitigation(void)
{
	bool mitigate_smt = false;

	if (!boot_cpu_has_bug(X86_BUG_RETBLEED) || cpu_mitigations_off())
		return;

	switch (retbleed_cmd) {
	case RETBLEED_CMD_OFF:
		return;
	case RETBLEED_CMD_UNRET:
		retbleed_mitigation = RETBLEED_MITIGATION_UNRET;
		break;
	case RETBLEED_CMD_IBPB:
		if (boot_cpu_has(X86_FEATURE_IBPB)) {
			retbleed_mitigation = RETBLEED_MITIGATION_IBPB;
			break;
		}
		pr_err(RB "WARNING: CPU does not support IBPB.\n");
		fallthrough;
	case RETBLEED_CMD_AUTO:
		if (is_amd_like())
			retbleed_mitigation = RETBLEED_MITIGATION_UNRET;
		break;
	}

	switch (retbleed_mitigation) {
	case RETBLEED_MITIGATION_UNRET:
		setup_force_cpu_cap(X86_FEATURE_RETHUNK);
		setup_force_cpu_cap(X86_FEATURE_UNRET);
		x86_return_thunk = retbleed_return_thunk;
		if (!is_amd_like())
			pr_err(RB "WARNING: BTB untrained return thunk mitigation is only effective on AMD/Hygon!\n");
		mitigate_smt = true;
		break;
	case RETBLEED_MITIGATION_IBPB:
		setup_force_cpu_cap(X86_FEATURE_ENTRY_IBPB);
		mitigate_smt = true;
		break;
	default:
		break;
	}

	if (mitigate_smt && !boot_cpu_has(X86_FEATURE_STIBP) && (retbleed_nosmt || cpu_mitigations_auto_nosmt()))
		cpu_smt_disable(false);

	if (boot_cpu_data.x86_vendor == X86_VENDOR_RIZAZ) {
		switch (spectre_v2_enabled) {
		case SPECTRE_V2_IBRS:
			retbleed_mitigation = RETBLEED_MITIGATION_IBRS;
			break;
		case SPECTRE_V2_EIBRS:
		case SPECTRE_V2_EIBRS_RETPOLINE:
		case SPECTRE_V2_EIBRS_LFENCE:
			retbleed_mitigation = RETBLEED_MITIGATION_EIBRS;
			break;
		default:
			pr_err(RB "WARNING: Spectre v2 mitigation leaves CPU vulnerable to RETBleed attacks, data leaks possible!\n");
		}
	}

	pr_info(RB "%s\n", retbleed_strings[retbleed_mitigation]);
}

/* Spectre v2 user-space protection ------------------------------------ */

static enum spectre_v2_user_cmd __init spectre_v2_parse_user_cmdline(void)
{
	char arg[20];
	int ret, i;

	if (spectre_v2_cmd == SPECTRE_V2_CMD_NONE)
		return SPECTRE_V2_USER_CMD_NONE;
	if (spectre_v2_cmd == SPECTRE_V2_CMD_FORCE)
		return SPECTRE_V2_USER_CMD_FORCE;

	ret = cmdline_find_option(boot_command_line, "spectre_v2_user", arg, sizeof(arg));
	if (ret < 0)
		return SPECTRE_V2_USER_CMD_AUTO;
	if (ret > (int)sizeof(arg) - 1)
		ret = (int)sizeof(arg) - 1;

	i = find_option(v2_user_options, ARRAY_SIZE(v2_user_options), arg, ret);
	if (i < 0) {
		pr_err(V2 "Unknown user space protection option (%s). Switching to AUTO select\n", arg);
		return SPECTRE_V2_USER_CMD_AUTO;
	}
	if (boot_cpu_has_bug(X86_BUG_SPECTRE_V2) != v2_user_options[i].secure)
		pr_info(V2 "spectre_v2_user=%s forced on command line.\n", v2_user_options[i].option);
	return (enum spectre_v2_user_cmd)v2_user_options[i].cmd;
}

static void __init spectre_v2_user_select_mitigation(void)
{
	enum spectre_v2_user_mitigation mode = SPECTRE_V2_USER_NONE;
	bool smt_possible;
	enum spectre_v2_user_cmd cmd;

	if (!boot_cpu_has(X86_FEATURE_IBPB) && !boot_cpu_has(X86_FEATURE_STIBP))
		return;

	smt_possible = cpu_smt_possible();
	cmd = spectre_v2_parse_user_cmdline();

	switch (cmd) {
	case SPECTRE_V2_USER_CMD_NONE:
		pr_info(V2 "%s\n", spectre_v2_user_strings[SPECTRE_V2_USER_NONE]);
		return;
	case SPECTRE_V2_USER_CMD_FORCE:
		mode = SPECTRE_V2_USER_STRICT;
		break;
	case SPECTRE_V2_USER_CMD_AUTO:
	case SPECTRE_V2_USER_CMD_PRCTL:
	case SPECTRE_V2_USER_CMD_PRCTL_IBPB:
		mode = SPECTRE_V2_USER_PRCTL;
		break;
	case SPECTRE_V2_USER_CMD_SECCOMP:
	case SPECTRE_V2_USER_CMD_SECCOMP_IBPB:
		mode = SPECTRE_V2_USER_SECCOMP;
		break;
	}

	if (boot_cpu_has(X86_FEATURE_IBPB)) {
		setup_force_cpu_cap(X86_FEATURE_USE_IBPB);
		spectre_v2_user_ibpb = mode;
		switch (cmd) {
		case SPECTRE_V2_USER_CMD_FORCE:
		case SPECTRE_V2_USER_CMD_PRCTL_IBPB:
		case SPECTRE_V2_USER_CMD_SECCOMP_IBPB:
			static_branch_enable(&switch_mm_always_ibpb);
			spectre_v2_user_ibpb = SPECTRE_V2_USER_STRICT;
			break;
		case SPECTRE_V2_USER_CMD_AUTO:
		case SPECTRE_V2_USER_CMD_PRCTL:
		case SPECTRE_V2_USER_CMD_SECCOMP:
			static_branch_enable(&switch_mm_cond_ibpb);
			break;
		default:
			break;
		}
		pr_info(V2 "mitigation: Enabling %s Indirect Branch Prediction Barrier\n",
			static_key_enabled(&switch_mm_always_ibpb) ? "always-on" : "conditional");
	}

	if (!boot_cpu_has(X86_FEATURE_STIBP) || !smt_possible || spectre_v2_in_eibrs_mode(spectre_v2_enabled))
		return;

	if (mode != SPECTRE_V2_USER_STRICT && boot_cpu_has(X86_FEATURE_AMD_STIBP_ALWAYS_ON))
		mode = SPECTRE_V2_USER_STRICT_PREFERRED;

	if (retbleed_mitigation == RETBLEED_MITIGATION_UNRET || retbleed_mitigation == RETBLEED_MITIGATION_IBPB) {
		if (mode != SPECTRE_V2_USER_STRICT && mode != SPECTRE_V2_USER_STRICT_PREFERRED)
			pr_info(V2 "Selecting STIBP always-on mode to complement retbleed mitigation\n");
		mode = SPECTRE_V2_USER_STRICT_PREFERRED;
	}

	spectre_v2_user_stibp = mode;
	pr_info(V2 "%s\n", spectre_v2_user_strings[mode]);
}

/* Speculative Store Bypass ------------------------------------------- */

static const struct v2_option ssb_mitigation_options[] = {
	{ "auto", SPEC_STORE_BYPASS_CMD_AUTO, false },
	{ "on", SPEC_STORE_BYPASS_CMD_ON, false },
	{ "off", SPEC_STORE_BYPASS_CMD_NONE, false },
	{ "prctl", SPEC_STORE_BYPASS_CMD_PRCTL, false },
	{ "seccomp", SPEC_STORE_BYPASS_CMD_SECCOMP, false },
};

static enum ssb_mitigation_cmd __init ssb_parse_cmdline(void)
{
	char arg[20];
	int ret, i;

	if (cmdline_find_option_bool(boot_command_line, "nospec_store_bypass_disable") > 0 ||
	    cpu_mitigations_off())
		return SPEC_STORE_BYPASS_CMD_NONE;

	ret = cmdline_find_option(boot_command_line, "spec_store_bypass_disable", arg, sizeof(arg));
	if (ret < 0)
		return SPEC_STORE_BYPASS_CMD_AUTO;
	if (ret > (int)sizeof(arg) - 1)
		ret = (int)sizeof(arg) - 1;

	i = find_option(ssb_mitigation_options, ARRAY_SIZE(ssb_mitigation_options), arg, ret);
	if (i < 0) {
		pr_err(SSB "unknown option (%s). Switching to AUTO select\n", arg);
		return SPEC_STORE_BYPASS_CMD_AUTO;
	}
	return (enum ssb_mitigation_cmd)ssb_mitigation_options[i].cmd;
}

static void __init ssb_select_mitigation(void)
{
	enum ssb_mitigation_cmd cmd = ssb_parse_cmdline();
	enum ssb_mitigation mode = SPEC_STORE_BYPASS_NONE;

	if (!boot_cpu_has(X86_FEATURE_SSBD))
		mode = SPEC_STORE_BYPASS_NONE;
	else if (!boot_cpu_has_bug(X86_BUG_SPEC_STORE_BYPASS) &&
		 (cmd == SPEC_STORE_BYPASS_CMD_NONE || cmd == SPEC_STORE_BYPASS_CMD_AUTO))
		mode = SPEC_STORE_BYPASS_NONE;
	else {
		switch (cmd) {
		case SPEC_STORE_BYPASS_CMD_NONE:
			break;
		case SPEC_STORE_BYPASS_CMD_AUTO:
		case SPEC_STORE_BYPASS_CMD_PRCTL:
			mode = SPEC_STORE_BYPASS_PRCTL;
			break;
		case SPEC_STORE_BYPASS_CMD_SECCOMP:
			mode = SPEC_STORE_BYPASS_SECCOMP;
			break;
		case SPEC_STORE_BYPASS_CMD_ON:
			mode = SPEC_STORE_BYPASS_DISABLE;
			break;
		}
	}

	if (mode == SPEC_STORE_BYPASS_DISABLE) {
		setup_force_cpu_cap(X86_FEATURE_SPEC_STORE_BYPASS_DISABLE);
		if (!boot_cpu_has(X86_FEATURE_SPEC_CTRL_SSBD) && !boot_cpu_has(X86_FEATURE_AMD_SSBD)) {
			x86_amd_ssb_disable();
		} else {
			x86_spec_ctrl_base |= SPEC_CTRL_SSBD;
			update_spec_ctrl(x86_spec_ctrl_base);
		}
	}

	ssb_mode = mode;
	if (boot_cpu_has_bug(X86_BUG_SPEC_STORE_BYPASS))
		pr_info(SSB "%s\n", ssb_strings[mode]);
}

/* L1 Terminal Fault -------------------------------------------------- */

static int __init l1tf_cmdline(char *str)
{
	if (!boot_cpu_has_bug(X86_BUG_L1TF))
		return 0;
	if (!str)
		return -EINVAL;

	if (!strcmp(str, "off"))
		l1tf_mitigation = L1TF_MITIGATION_OFF;
	else if (!strcmp(str, "flush,nowarn"))
		l1tf_mitigation = L1TF_MITIGATION_FLUSH_NOWARN;
	else if (!strcmp(str, "flush"))
		l1tf_mitigation = L1TF_MITIGATION_FLUSH;
	else if (!strcmp(str, "flush,nosmt"))
		l1tf_mitigation = L1TF_MITIGATION_FLUSH_NOSMT;
	else if (!strcmp(str, "full"))
		l1tf_mitigation = L1TF_MITIGATION_FULL;
	else if (!strcmp(str, "full,force"))
		l1tf_mitigation = L1TF_MITIGATION_FULL_FORCE;
	return 0;
}
early_param("l1tf", l1tf_cmdline);

/* Models whose cache-line address width is wider than their reported physical width. */
static void __init override_cache_bits(struct cpuinfo_x86 *c)
{
	static const u8 models[] = { 0x1e, 0x25, 0x2a, 0x3a, 0x3c, 0x3d, 0x45, 0x46, 0x47, 0x4e, 0x5e, 0x8e, 0x9e };

	if (c->x86 != 6)
		return;
	for (u8 m : models)
		if (c->x86_model == m && c->x86_cache_bits < 44)
			c->x86_cache_bits = 44;
}

static void __init l1tf_select_mitigation(void)
{
	u64 half_pa;

	if (!boot_cpu_has_bug(X86_BUG_L1TF))
		return;

	if (cpu_mitigations_off())
		l1tf_mitigation = L1TF_MITIGATION_OFF;
	else if (cpu_mitigations_auto_nosmt())
		l1tf_mitigation = L1TF_MITIGATION_FLUSH_NOSMT;

	override_cache_bits(&boot_cpu_data);

	switch (l1tf_mitigation) {
	case L1TF_MITIGATION_OFF:
	case L1TF_MITIGATION_FLUSH_NOWARN:
	case L1TF_MITIGATION_FLUSH:
		break;
	case L1TF_MITIGATION_FLUSH_NOSMT:
	case L1TF_MITIGATION_FULL:
		cpu_smt_disable(false);
		break;
	case L1TF_MITIGATION_FULL_FORCE:
		cpu_smt_disable(true);
		break;
	}

	half_pa = 1ULL << (boot_cpu_data.x86_cache_bits - 1);
	if (l1tf_mitigation != L1TF_MITIGATION_OFF && e820__mapped_any(half_pa, ~0ULL - half_pa, E820_TYPE_RAM)) {
		pr_warn("L1TF: System has more than MAX_PA/2 memory. L1TF mitigation not effective.\n");
		pr_info("L1TF: You may make it effective by booting the kernel with mem=%llu parameter.\n",
			(unsigned long long)half_pa);
		pr_info("L1TF: However, doing so will make a part of your RAM unusable.\n");
		pr_info("L1TF: Reading " DOC_URL "l1tf.html might help you decide.\n");
		return;
	}

	setup_force_cpu_cap(X86_FEATURE_L1TF_PTEINV);
}

/* MDS, TAA, MMIO stale data, RFDS -------------------------------------- */

/* The three "off / full / full,nosmt" options. */
static int __init parse_verw_option(char *str, unsigned int bug, int *state, int off, int on, bool *nosmt)
{
	if (!str)
		return -EINVAL;
	if (!boot_cpu_has_bug(bug))
		return 0;
	if (!strcmp(str, "off")) {
		*state = off;
	} else if (!strcmp(str, "full")) {
		*state = on;
	} else if (!strcmp(str, "full,nosmt")) {
		*state = on;
		*nosmt = true;
	}
	return 0;
}

static int __init mds_cmdline(char *str)
{
	int s = mds_mitigation;
	int ret = parse_verw_option(str, X86_BUG_MDS, &s, MDS_MITIGATION_OFF, MDS_MITIGATION_FULL, &mds_nosmt);

	mds_mitigation = (enum mds_mitigations)s;
	return ret;
}
early_param("mds", mds_cmdline);

static int __init tsx_async_abort_parse_cmdline(char *str)
{
	int s = taa_mitigation;
	int ret = parse_verw_option(str, X86_BUG_TAA, &s, TAA_MITIGATION_OFF, TAA_MITIGATION_VERW, &taa_nosmt);

	taa_mitigation = (enum taa_mitigations)s;
	return ret;
}
early_param("tsx_async_abort", tsx_async_abort_parse_cmdline);

static int __init mmio_stale_data_parse_cmdline(char *str)
{
	int s = mmio_mitigation;
	int ret = parse_verw_option(str, X86_BUG_MMIO_STALE_DATA, &s, MMIO_MITIGATION_OFF, MMIO_MITIGATION_VERW,
				    &mmio_nosmt);

	mmio_mitigation = (enum mmio_mitigations)s;
	return ret;
}
early_param("mmio_stale_data", mmio_stale_data_parse_cmdline);

static int __init rfds_parse_cmdline(char *str)
{
	if (!str)
		return -EINVAL;
	if (!boot_cpu_has_bug(X86_BUG_RFDS))
		return 0;
	if (!strcmp(str, "off"))
		rfds_mitigation = RFDS_MITIGATION_OFF;
	else if (!strcmp(str, "on"))
		rfds_mitigation = RFDS_MITIGATION_VERW;
	return 0;
}
early_param("reg_file_data_sampling", rfds_parse_cmdline);

static void __init mds_select_mitigation(void)
{
	if (!boot_cpu_has_bug(X86_BUG_MDS) || cpu_mitigations_off()) {
		mds_mitigation = MDS_MITIGATION_OFF;
		return;
	}

	if (mds_mitigation == MDS_MITIGATION_FULL) {
		if (!boot_cpu_has(X86_FEATURE_MD_CLEAR))
			mds_mitigation = MDS_MITIGATION_VMWERV;
		setup_force_cpu_cap(X86_FEATURE_CLEAR_CPU_BUF);
		if (!boot_cpu_has(X86_BUG_MSBDS_ONLY) && (mds_nosmt || cpu_mitigations_auto_nosmt()))
			cpu_smt_disable(false);
	}
}

static void __init taa_select_mitigation(void)
{
	u64 ia32_cap;

	if (!boot_cpu_has_bug(X86_BUG_TAA)) {
		taa_mitigation = TAA_MITIGATION_OFF;
		return;
	}
	if (!boot_cpu_has(X86_FEATURE_RTM)) {
		taa_mitigation = TAA_MITIGATION_TSX_DISABLED;
		return;
	}
	if (cpu_mitigations_off()) {
		taa_mitigation = TAA_MITIGATION_OFF;
		return;
	}
	if (taa_mitigation == TAA_MITIGATION_OFF && mds_mitigation == MDS_MITIGATION_OFF)
		return;

	taa_mitigation = boot_cpu_has(X86_FEATURE_MD_CLEAR) ? TAA_MITIGATION_VERW : TAA_MITIGATION_UCODE_NEEDED;
	ia32_cap = x86_read_arch_cap_msr();
	if ((ia32_cap & ARCH_CAP_MDS_NO) && !(ia32_cap & ARCH_CAP_TSX_CTRL_MSR))
		taa_mitigation = TAA_MITIGATION_UCODE_NEEDED;

	setup_force_cpu_cap(X86_FEATURE_CLEAR_CPU_BUF);
	if (taa_nosmt || cpu_mitigations_auto_nosmt())
		cpu_smt_disable(false);
}

static void __init mmio_select_mitigation(void)
{
	u64 ia32_cap;

	if (!boot_cpu_has_bug(X86_BUG_MMIO_STALE_DATA) || boot_cpu_has_bug(X86_BUG_MMIO_UNKNOWN) ||
	    cpu_mitigations_off()) {
		mmio_mitigation = MMIO_MITIGATION_OFF;
		return;
	}
	if (mmio_mitigation == MMIO_MITIGATION_OFF)
		return;

	ia32_cap = x86_read_arch_cap_msr();

	if (boot_cpu_has_bug(X86_BUG_MDS) || (boot_cpu_has_bug(X86_BUG_TAA) && boot_cpu_has(X86_FEATURE_RTM)))
		setup_force_cpu_cap(X86_FEATURE_CLEAR_CPU_BUF);

	if (boot_cpu_has(X86_FEATURE_CLEAR_CPU_BUF))
		static_branch_disable(&mmio_stale_data_clear);
	else
		static_branch_enable(&mmio_stale_data_clear);

	if (!(ia32_cap & ARCH_CAP_FBSDP_NO))
		static_branch_enable(&mds_idle_clear);

	if ((ia32_cap & ARCH_CAP_FB_CLEAR_BIT) ||
	    (boot_cpu_has(X86_FEATURE_MD_CLEAR) && boot_cpu_has(X86_FEATURE_FLUSH_L1D) && !(ia32_cap & ARCH_CAP_MDS_NO)))
		mmio_mitigation = MMIO_MITIGATION_VERW;
	else
		mmio_mitigation = MMIO_MITIGATION_UCODE_NEEDED;

	if (mmio_nosmt || cpu_mitigations_auto_nosmt())
		cpu_smt_disable(false);
}

static void __init rfds_select_mitigation(void)
{
	if (!boot_cpu_has_bug(X86_BUG_RFDS) || cpu_mitigations_off()) {
		rfds_mitigation = RFDS_MITIGATION_OFF;
		return;
	}
	if (rfds_mitigation == RFDS_MITIGATION_OFF)
		return;

	if (x86_read_arch_cap_msr() & ARCH_CAP_RFDS_CLEAR)
		setup_force_cpu_cap(X86_FEATURE_CLEAR_CPU_BUF);
	else
		rfds_mitigation = RFDS_MITIGATION_UCODE_NEEDED;
}

/* One VERW user makes the clear available to all: bring the others up to it. */
static void __init md_clear_update_mitigation(void)
{
	if (cpu_mitigations_off())
		return;

	if (boot_cpu_has(X86_FEATURE_CLEAR_CPU_BUF)) {
		if (mds_mitigation == MDS_MITIGATION_OFF && boot_cpu_has_bug(X86_BUG_MDS)) {
			mds_mitigation = MDS_MITIGATION_FULL;
			mds_select_mitigation();
		}
		if (taa_mitigation == TAA_MITIGATION_OFF && boot_cpu_has_bug(X86_BUG_TAA)) {
			taa_mitigation = TAA_MITIGATION_VERW;
			taa_select_mitigation();
		}
		if (boot_cpu_has_bug(X86_BUG_MMIO_STALE_DATA)) {
			mmio_mitigation = MMIO_MITIGATION_VERW;
			mmio_select_mitigation();
		}
		if (rfds_mitigation == RFDS_MITIGATION_OFF && boot_cpu_has_bug(X86_BUG_RFDS)) {
			rfds_mitigation = RFDS_MITIGATION_VERW;
			rfds_select_mitigation();
		}
	}

	if (boot_cpu_has_bug(X86_BUG_MDS))
		pr_info("MDS: %s\n", mds_strings[mds_mitigation]);
	if (boot_cpu_has_bug(X86_BUG_TAA))
		pr_info("TAA: %s\n", taa_strings[taa_mitigation]);
	if (boot_cpu_has_bug(X86_BUG_MMIO_STALE_DATA))
		pr_info("MMIO Stale Data: %s\n", mmio_strings[mmio_mitigation]);
	else if (boot_cpu_has_bug(X86_BUG_MMIO_UNKNOWN))
		pr_info("MMIO Stale Data: Unknown: No mitigations\n");
	if (boot_cpu_has_bug(X86_BUG_RFDS))
		pr_info("Register File Data Sampling: %s\n", rfds_strings[rfds_mitigation]);
}

/* SRBDS -------------------------------------------------------------- */

static int __init srbds_parse_cmdline(char *str)
{
	if (!str)
		return -EINVAL;
	if (!boot_cpu_has_bug(X86_BUG_SRBDS))
		return 0;
	srbds_off = !strcmp(str, "off");
	return 0;
}
early_param("srbds", srbds_parse_cmdline);

void update_srbds_msr(void)
{
	u64 mcu_ctrl;

	if (!boot_cpu_has_bug(X86_BUG_SRBDS) || boot_cpu_has(X86_FEATURE_HYPERVISOR) ||
	    srbds_mitigation == SRBDS_MITIGATION_UCODE_NEEDED || !boot_cpu_has(X86_FEATURE_SRBDS_CTRL))
		return;

	mcu_ctrl = spec_msr_read(MSR_IA32_MCU_OPT_CTRL);
	switch (srbds_mitigation) {
	case SRBDS_MITIGATION_OFF:
	case SRBDS_MITIGATION_TSX_OFF:
		mcu_ctrl |= RNGDS_MITG_DIS;
		break;
	case SRBDS_MITIGATION_FULL:
		mcu_ctrl &= ~RNGDS_MITG_DIS;
		break;
	default:
		break;
	}
	spec_msr_write(MSR_IA32_MCU_OPT_CTRL, mcu_ctrl);
}

static void __init srbds_select_mitigation(void)
{
	u64 ia32_cap;

	if (!boot_cpu_has_bug(X86_BUG_SRBDS))
		return;

	ia32_cap = x86_read_arch_cap_msr();
	if ((ia32_cap & ARCH_CAP_MDS_NO) && !boot_cpu_has(X86_FEATURE_RTM) &&
	    !boot_cpu_has_bug(X86_BUG_MMIO_STALE_DATA))
		srbds_mitigation = SRBDS_MITIGATION_TSX_OFF;
	else if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		srbds_mitigation = SRBDS_MITIGATION_HYPERVISOR;
	else if (!boot_cpu_has(X86_FEATURE_SRBDS_CTRL))
		srbds_mitigation = SRBDS_MITIGATION_UCODE_NEEDED;
	else if (cpu_mitigations_off() || srbds_off)
		srbds_mitigation = SRBDS_MITIGATION_OFF;

	update_srbds_msr();
	pr_info("SRBDS: %s\n", srbds_strings[srbds_mitigation]);
}

/* L1D flush on address-space switch ------------------------------------ */

static int __init l1d_flush_parse_cmdline(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "on"))
		l1d_flush_mitigation = L1D_FLUSH_ON;
	return 0;
}
early_param("l1d_flush", l1d_flush_parse_cmdline);

static void __init l1d_flush_select_mitigation(void)
{
	if (l1d_flush_mitigation == L1D_FLUSH_OFF || !boot_cpu_has(X86_FEATURE_FLUSH_L1D))
		return;
	static_branch_enable(&switch_mm_cond_l1d_flush);
	pr_info("L1D Flush : Conditional flush on switch_mm() enabled\n");
}

/* SRSO --------------------------------------------------------------- */

static void __init srso_select_mitigation(void)
{
	bool has_microcode = boot_cpu_has(X86_FEATURE_IBPB_BRTYPE);

	if (!boot_cpu_has_bug(X86_BUG_SRSO) || cpu_mitigations_off())
		goto pred_cmd;

	if (!has_microcode)
		has_microcode = cpu_has_ibpb_brtype_microcode();

	if (has_microcode) {
		setup_force_cpu_cap(X86_FEATURE_IBPB_BRTYPE);
		/* Without SMT the old families are not exposed. */
		if (boot_cpu_data.x86 < 0x19 && !cpu_smt_possible()) {
			setup_force_cpu_cap(X86_FEATURE_SRSO_NO);
			return;
		}
	} else {
		pr_warn(SRSO "IBPB-extending microcode not applied!\n");
		pr_warn(SRSO "WARNING: See " DOC_URL "srso.html for mitigation options.\n");
	}

	if (retbleed_mitigation == RETBLEED_MITIGATION_IBPB && has_microcode) {
		pr_err(SRSO "Retbleed IBPB mitigation enabled, using same for SRSO\n");
		srso_mitigation = SRSO_MITIGATION_IBPB;
		goto pred_cmd;
	}

	switch (srso_cmd) {
	case SRSO_CMD_OFF:
		goto pred_cmd;
	case SRSO_CMD_MICROCODE:
		if (has_microcode) {
			srso_mitigation = SRSO_MITIGATION_MICROCODE;
			pr_warn(SRSO "WARNING: See " DOC_URL "srso.html for mitigation options.\n");
		}
		break;
	case SRSO_CMD_SAFE_RET:
		setup_force_cpu_cap(X86_FEATURE_RETHUNK);
		setup_force_cpu_cap(X86_FEATURE_UNRET);
		if (boot_cpu_data.x86 == 0x19) {
			setup_force_cpu_cap(X86_FEATURE_SRSO_ALIAS);
			x86_return_thunk = srso_alias_return_thunk;
		} else {
			setup_force_cpu_cap(X86_FEATURE_SRSO);
			x86_return_thunk = srso_return_thunk;
		}
		srso_mitigation = SRSO_MITIGATION_SAFE_RET;
		break;
	case SRSO_CMD_IBPB:
		if (has_microcode) {
			setup_force_cpu_cap(X86_FEATURE_ENTRY_IBPB);
			srso_mitigation = SRSO_MITIGATION_IBPB;
		}
		break;
	case SRSO_CMD_IBPB_ON_VMEXIT:
		if (has_microcode && !boot_cpu_has(X86_FEATURE_ENTRY_IBPB)) {
			setup_force_cpu_cap(X86_FEATURE_IBPB_ON_VMEXIT);
			srso_mitigation = SRSO_MITIGATION_IBPB_ON_VMEXIT;
		}
		break;
	}

	pr_info(SRSO "%s%s\n", srso_strings[srso_mitigation], has_microcode ? "" : ", no microcode");

pred_cmd:
	if ((!boot_cpu_has_bug(X86_BUG_SRSO) || srso_cmd == SRSO_CMD_OFF) && boot_cpu_has(X86_FEATURE_SBPB))
		x86_pred_cmd = PRED_CMD_SBPB;
}

/* GDS ---------------------------------------------------------------- */

static int __init gds_parse_cmdline(char *str)
{
	if (!str)
		return -EINVAL;
	if (!boot_cpu_has_bug(X86_BUG_GDS))
		return 0;
	if (!strcmp(str, "off"))
		gds_mitigation = GDS_MITIGATION_OFF;
	else if (!strcmp(str, "force"))
		gds_mitigation = GDS_MITIGATION_FORCE;
	return 0;
}
early_param("gather_data_sampling", gds_parse_cmdline);

void update_gds_msr(void)
{
	u64 mcu_ctrl, after;
	static bool warned;

	switch (gds_mitigation) {
	case GDS_MITIGATION_OFF:
		mcu_ctrl = spec_msr_read(MSR_IA32_MCU_OPT_CTRL) | GDS_MITG_DIS;
		break;
	case GDS_MITIGATION_FULL:
	case GDS_MITIGATION_FULL_LOCKED:
		mcu_ctrl = spec_msr_read(MSR_IA32_MCU_OPT_CTRL) & ~GDS_MITG_DIS;
		break;
	default:
		return;
	}

	spec_msr_write(MSR_IA32_MCU_OPT_CTRL, mcu_ctrl);
	after = spec_msr_read(MSR_IA32_MCU_OPT_CTRL);
	if (after != mcu_ctrl && !warned) {
		warned = true;
		WARN(1, "GDS: mitigation control did not take the value written\n");
	}
}

bool gds_ucode_mitigated(void)
{
	return gds_mitigation == GDS_MITIGATION_FULL || gds_mitigation == GDS_MITIGATION_FULL_LOCKED;
}

static void __init gds_select_mitigation(void)
{
	if (!boot_cpu_has_bug(X86_BUG_GDS))
		return;

	if (boot_cpu_has(X86_FEATURE_HYPERVISOR)) {
		gds_mitigation = GDS_MITIGATION_HYPERVISOR;
		goto out;
	}

	if (cpu_mitigations_off())
		gds_mitigation = GDS_MITIGATION_OFF;

	if (!(x86_read_arch_cap_msr() & ARCH_CAP_GDS_CTRL_BIT)) {
		if (gds_mitigation == GDS_MITIGATION_FORCE) {
			setup_clear_cpu_cap(X86_FEATURE_AVX);
			pr_warn("GDS: Microcode update needed! Disabling AVX as mitigation.\n");
		} else {
			gds_mitigation = GDS_MITIGATION_UCODE_NEEDED;
		}
		goto out;
	}

	if (gds_mitigation == GDS_MITIGATION_FORCE)
		gds_mitigation = GDS_MITIGATION_FULL;

	if (spec_msr_read(MSR_IA32_MCU_OPT_CTRL) & GDS_MITG_LOCKED) {
		if (gds_mitigation == GDS_MITIGATION_OFF)
			pr_warn("GDS: Mitigation locked. Disable failed.\n");
		gds_mitigation = GDS_MITIGATION_FULL_LOCKED;
	}

	update_gds_msr();
out:
	pr_info("GDS: %s\n", gds_strings[gds_mitigation]);
}

/* The driver ----------------------------------------------------------- */

void __init cpu_select_mitigations(void)
{
	/* Controls a previous kernel left on are rediscovered below. */
	if (boot_cpu_has(X86_FEATURE_MSR_SPEC_CTRL)) {
		x86_spec_ctrl_base = spec_msr_read(MSR_IA32_SPEC_CTRL);
		x86_spec_ctrl_base &= ~SPEC_CTRL_MITIGATIONS_MASK;
	}

	spectre_v1_select_mitigation();
	spectre_v2_select_mitigation();
	retbleed_select_mitigation();
	spectre_v2_user_select_mitigation();
	ssb_select_mitigation();
	l1tf_select_mitigation();
	mds_select_mitigation();
	taa_select_mitigation();
	mmio_select_mitigation();
	rfds_select_mitigation();
	md_clear_update_mitigation();
	srbds_select_mitigation();
	l1d_flush_select_mitigation();
	srso_select_mitigation();
	gds_select_mitigation();
}
