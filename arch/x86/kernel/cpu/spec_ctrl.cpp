/*
 * Run-time speculation control: keeps each processor's IA32_SPEC_CTRL in
 * step with the boot decision, follows SMT being switched on and off, and
 * answers the per-task requests of the process-control and seccomp code.
 * The per-task bits live in the task's atomic flag word and are only set
 * here; the context-switch code turns them into thread flags.
 */
#include <asm/cpufeature.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <vatok/bitops.h>
#include <asm/msr-index.h>
#include <vatok/errno.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>

static DEFINE_MUTEX(spec_ctrl_mutex);

#define V2 "Spectre V2 : "
#define DOC_URL "https://vatok.invalid/doc/admin-guide/hw-vuln/"

u64 spec_ctrl_current(void)
{
	return this_cpu_read(x86_spec_ctrl_current);
}

/* With kernel IBRS the exit path writes the register, so only the copy changes here. */
void update_spec_ctrl_cond(u64 val)
{
	if (this_cpu_read(x86_spec_ctrl_current) == val)
		return;
	this_cpu_write(x86_spec_ctrl_current, val);
	if (!boot_cpu_has(X86_FEATURE_KERNEL_IBRS))
		spec_msr_write(MSR_IA32_SPEC_CTRL, val);
}

/* Runs on each secondary processor as it comes up, preemption off. */
void x86_spec_ctrl_setup_ap(void)
{
	if (boot_cpu_has(X86_FEATURE_MSR_SPEC_CTRL)) {
		this_cpu_write(x86_spec_ctrl_current, x86_spec_ctrl_base);
		spec_msr_write(MSR_IA32_SPEC_CTRL, x86_spec_ctrl_base);
	}
	if (ssb_mode == SPEC_STORE_BYPASS_DISABLE)
		x86_amd_ssb_disable();
}

/* Only ever adds STIBP: a processor that has it keeps it when the base loses it. */
void update_stibp_msr(void *info)
{
	u64 val = spec_ctrl_current() | (x86_spec_ctrl_base & SPEC_CTRL_STIBP);

	this_cpu_write(x86_spec_ctrl_current, val);
	spec_msr_write(MSR_IA32_SPEC_CTRL, val);
}

static void update_stibp_strict(void)
{
	u64 mask = x86_spec_ctrl_base & ~SPEC_CTRL_STIBP;

	if (spec_smt_active())
		mask |= SPEC_CTRL_STIBP;
	if (mask == x86_spec_ctrl_base)
		return;

	pr_info(V2 "Update user space SMT mitigation: STIBP %s\n", mask & SPEC_CTRL_STIBP ? "always-on" : "off");
	x86_spec_ctrl_base = mask;
	spec_update_stibp_all();
}

static void update_indir_branch_cond(void)
{
	if (spec_smt_active())
		static_branch_enable(&switch_to_cond_stibp);
	else
		static_branch_disable(&switch_to_cond_stibp);
}

static void update_mds_branch_idle(void)
{
	if (!boot_cpu_has_bug(X86_BUG_MSBDS_ONLY))
		return;
	if (spec_smt_active())
		static_branch_enable(&mds_idle_clear);
	else if (mmio_mitigation == MMIO_MITIGATION_OFF || (x86_read_arch_cap_msr() & ARCH_CAP_FBSDP_NO))
		static_branch_disable(&mds_idle_clear);
}

/* Sleeps (takes spec_ctrl_mutex). */
void cpu_bugs_smt_update(void)
{
	static bool ebpf_warned, mds_warned, taa_warned, mmio_warned;

	mutex_lock(&spec_ctrl_mutex);

	if (spec_smt_active() && spec_unpriv_bpf_allowed() && spectre_v2_enabled == SPECTRE_V2_EIBRS_LFENCE &&
	    !ebpf_warned) {
		ebpf_warned = true;
		pr_warn("WARNING: Unprivileged eBPF is enabled with eIBRS+LFENCE mitigation and SMT, data leaks possible via Spectre v2 BHB attacks!\n");
	}

	switch (spectre_v2_user_stibp) {
	case SPECTRE_V2_USER_STRICT:
	case SPECTRE_V2_USER_STRICT_PREFERRED:
		update_stibp_strict();
		break;
	case SPECTRE_V2_USER_PRCTL:
	case SPECTRE_V2_USER_SECCOMP:
		update_indir_branch_cond();
		break;
	case SPECTRE_V2_USER_NONE:
		break;
	}

	if (mds_mitigation == MDS_MITIGATION_FULL || mds_mitigation == MDS_MITIGATION_VMWERV) {
		if (spec_smt_active() && !boot_cpu_has(X86_BUG_MSBDS_ONLY) && !mds_warned) {
			mds_warned = true;
			pr_warn("MDS CPU bug present and SMT on, data leak possible. See " DOC_URL "mds.html for more details.\n");
		}
		update_mds_branch_idle();
	}

	if ((taa_mitigation == TAA_MITIGATION_VERW || taa_mitigation == TAA_MITIGATION_UCODE_NEEDED) &&
	    spec_smt_active() && !taa_warned) {
		taa_warned = true;
		pr_warn("TAA CPU bug present and SMT on, data leak possible. See " DOC_URL "tsx_async_abort.html for more details.\n");
	}

	if ((mmio_mitigation == MMIO_MITIGATION_VERW || mmio_mitigation == MMIO_MITIGATION_UCODE_NEEDED) &&
	    spec_smt_active() && !mmio_warned) {
		mmio_warned = true;
		pr_warn("MMIO Stale Data CPU bug present and SMT on, data leak possible. See " DOC_URL "processor_mmio_stale_data.html for more details.\n");
	}

	mutex_unlock(&spec_ctrl_mutex);
}

bool retpoline_module_ok(bool has_retpoline)
{
	if (spectre_v2_enabled == SPECTRE_V2_NONE || has_retpoline)
		return true;
	pr_err(V2 "System may be vulnerable to spectre v2\n");
	spectre_v2_bad_module = true;
	return false;
}

void unpriv_ebpf_notify(int new_state)
{
	if (new_state)
		return;
	if (spectre_v2_enabled == SPECTRE_V2_EIBRS)
		pr_err(V2 "WARNING: Unprivileged eBPF is enabled with eIBRS on, data leaks possible via Spectre v2 BHB attacks!\n");
	else if (spectre_v2_enabled == SPECTRE_V2_EIBRS_LFENCE && spec_smt_active())
		pr_err(V2 "WARNING: Unprivileged eBPF is enabled with eIBRS+LFENCE mitigation and SMT, data leaks possible via Spectre v2 BHB attacks!\n");
}

/* Per-task control ----------------------------------------------------- */

static bool task_flag(struct task_struct *task, int bit)
{
	return test_bit(bit, spec_task_atomic_flags(task));
}

static void task_set(struct task_struct *task, int bit)
{
	set_bit(bit, spec_task_atomic_flags(task));
}

static void task_clear(struct task_struct *task, int bit)
{
	clear_bit(bit, spec_task_atomic_flags(task));
}

/* The switch code re-reads the task's flags; the caller's own change takes effect now. */
static void task_update_spec_tif(struct task_struct *task)
{
	set_bit(TIF_SPEC_FORCE_UPDATE, spec_task_ti_flags(task));
	if (spec_task_is_current(task))
		speculation_ctrl_update_current();
}

static int ssb_prctl_set(struct task_struct *task, unsigned long ctrl)
{
	if (ssb_mode != SPEC_STORE_BYPASS_PRCTL && ssb_mode != SPEC_STORE_BYPASS_SECCOMP)
		return -ENXIO;

	switch (ctrl) {
	case PR_SPEC_ENABLE:
		if (task_flag(task, PFA_SPEC_SSB_FORCE_DISABLE))
			return -EPERM;
		task_clear(task, PFA_SPEC_SSB_DISABLE);
		task_clear(task, PFA_SPEC_SSB_NOEXEC);
		break;
	case PR_SPEC_DISABLE:
		task_set(task, PFA_SPEC_SSB_DISABLE);
		task_clear(task, PFA_SPEC_SSB_NOEXEC);
		break;
	case PR_SPEC_FORCE_DISABLE:
		task_set(task, PFA_SPEC_SSB_DISABLE);
		task_set(task, PFA_SPEC_SSB_FORCE_DISABLE);
		task_clear(task, PFA_SPEC_SSB_NOEXEC);
		break;
	case PR_SPEC_DISABLE_NOEXEC:
		if (task_flag(task, PFA_SPEC_SSB_FORCE_DISABLE))
			return -EPERM;
		task_set(task, PFA_SPEC_SSB_DISABLE);
		task_set(task, PFA_SPEC_SSB_NOEXEC);
		break;
	default:
		return -ERANGE;
	}
	task_update_spec_tif(task);
	return 0;
}

static int ssb_prctl_get(struct task_struct *task)
{
	switch (ssb_mode) {
	case SPEC_STORE_BYPASS_DISABLE:
		return PR_SPEC_DISABLE;
	case SPEC_STORE_BYPASS_PRCTL:
	case SPEC_STORE_BYPASS_SECCOMP:
		if (task_flag(task, PFA_SPEC_SSB_FORCE_DISABLE))
			return PR_SPEC_PRCTL | PR_SPEC_FORCE_DISABLE;
		if (task_flag(task, PFA_SPEC_SSB_NOEXEC))
			return PR_SPEC_PRCTL | PR_SPEC_DISABLE_NOEXEC;
		if (task_flag(task, PFA_SPEC_SSB_DISABLE))
			return PR_SPEC_PRCTL | PR_SPEC_DISABLE;
		return PR_SPEC_PRCTL | PR_SPEC_ENABLE;
	case SPEC_STORE_BYPASS_NONE:
		break;
	}
	return boot_cpu_has_bug(X86_BUG_SPEC_STORE_BYPASS) ? PR_SPEC_ENABLE : PR_SPEC_NOT_AFFECTED;
}

static bool is_spec_ib_user_controlled(void)
{
	return spectre_v2_user_ibpb == SPECTRE_V2_USER_PRCTL || spectre_v2_user_ibpb == SPECTRE_V2_USER_SECCOMP ||
	       spectre_v2_user_stibp == SPECTRE_V2_USER_PRCTL || spectre_v2_user_stibp == SPECTRE_V2_USER_SECCOMP;
}

static int ib_prctl_set(struct task_struct *task, unsigned long ctrl)
{
	bool none = spectre_v2_user_ibpb == SPECTRE_V2_USER_NONE && spectre_v2_user_stibp == SPECTRE_V2_USER_NONE;

	switch (ctrl) {
	case PR_SPEC_ENABLE:
		if (none)
			return 0;
		if (!is_spec_ib_user_controlled() || task_flag(task, PFA_SPEC_IB_FORCE_DISABLE))
			return -EPERM;
		task_clear(task, PFA_SPEC_IB_DISABLE);
		task_update_spec_tif(task);
		break;
	case PR_SPEC_DISABLE:
	case PR_SPEC_FORCE_DISABLE:
		if (none)
			return -EPERM;
		if (!is_spec_ib_user_controlled())
			return 0;
		task_set(task, PFA_SPEC_IB_DISABLE);
		if (ctrl == PR_SPEC_FORCE_DISABLE)
			task_set(task, PFA_SPEC_IB_FORCE_DISABLE);
		task_update_spec_tif(task);
		if (spec_task_is_current(task) && boot_cpu_has(X86_FEATURE_USE_IBPB))
			spec_msr_write(MSR_IA32_PRED_CMD, x86_pred_cmd);
		break;
	default:
		return -ERANGE;
	}
	return 0;
}

static int ib_prctl_get(struct task_struct *task)
{
	if (!boot_cpu_has_bug(X86_BUG_SPECTRE_V2))
		return PR_SPEC_NOT_AFFECTED;
	if (spectre_v2_user_ibpb == SPECTRE_V2_USER_NONE && spectre_v2_user_stibp == SPECTRE_V2_USER_NONE)
		return PR_SPEC_ENABLE;
	if (is_spec_ib_user_controlled()) {
		if (task_flag(task, PFA_SPEC_IB_FORCE_DISABLE))
			return PR_SPEC_PRCTL | PR_SPEC_FORCE_DISABLE;
		if (task_flag(task, PFA_SPEC_IB_DISABLE))
			return PR_SPEC_PRCTL | PR_SPEC_DISABLE;
		return PR_SPEC_PRCTL | PR_SPEC_ENABLE;
	}
	if (spectre_v2_user_ibpb == SPECTRE_V2_USER_STRICT || spectre_v2_user_stibp == SPECTRE_V2_USER_STRICT ||
	    spectre_v2_user_stibp == SPECTRE_V2_USER_STRICT_PREFERRED)
		return PR_SPEC_DISABLE;
	return PR_SPEC_NOT_AFFECTED;
}

static int l1d_flush_prctl_set(struct task_struct *task, unsigned long ctrl)
{
	if (!static_key_enabled(&switch_mm_cond_l1d_flush))
		return -EPERM;
	switch (ctrl) {
	case PR_SPEC_ENABLE:
		set_bit(TIF_SPEC_L1D_FLUSH, spec_task_ti_flags(task));
		return 0;
	case PR_SPEC_DISABLE:
		clear_bit(TIF_SPEC_L1D_FLUSH, spec_task_ti_flags(task));
		return 0;
	default:
		return -ERANGE;
	}
}

static int l1d_flush_prctl_get(struct task_struct *task)
{
	if (!static_key_enabled(&switch_mm_cond_l1d_flush))
		return PR_SPEC_FORCE_DISABLE;
	if (test_bit(TIF_SPEC_L1D_FLUSH, spec_task_ti_flags(task)))
		return PR_SPEC_PRCTL | PR_SPEC_ENABLE;
	return PR_SPEC_PRCTL | PR_SPEC_DISABLE;
}

int arch_prctl_spec_ctrl_set(struct task_struct *task, unsigned long which, unsigned long ctrl)
{
	switch (which) {
	case PR_SPEC_STORE_BYPASS:
		return ssb_prctl_set(task, ctrl);
	case PR_SPEC_INDIRECT_BRANCH:
		return ib_prctl_set(task, ctrl);
	case PR_SPEC_L1D_FLUSH:
		return l1d_flush_prctl_set(task, ctrl);
	default:
		return -ENODEV;
	}
}

int arch_prctl_spec_ctrl_get(struct task_struct *task, unsigned long which)
{
	switch (which) {
	case PR_SPEC_STORE_BYPASS:
		return ssb_prctl_get(task);
	case PR_SPEC_INDIRECT_BRANCH:
		return ib_prctl_get(task);
	case PR_SPEC_L1D_FLUSH:
		return l1d_flush_prctl_get(task);
	default:
		return -ENODEV;
	}
}

void arch_seccomp_spec_mitigate(struct task_struct *task)
{
	if (ssb_mode == SPEC_STORE_BYPASS_SECCOMP)
		(void)ssb_prctl_set(task, PR_SPEC_FORCE_DISABLE);
	if (spectre_v2_user_ibpb == SPECTRE_V2_USER_SECCOMP || spectre_v2_user_stibp == SPECTRE_V2_USER_SECCOMP)
		(void)ib_prctl_set(task, PR_SPEC_FORCE_DISABLE);
}
