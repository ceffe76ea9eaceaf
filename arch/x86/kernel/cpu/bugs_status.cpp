/*
 * The one-line status of every known processor vulnerability, as the
 * "vulnerabilities" files of the CPU device show it: the state chosen at
 * boot plus what can change later (SMT, the BPF switch, static keys), read
 * without a lock, so a reader racing an SMT change sees the old or the new
 * text of each part.
 */
#include <asm/cpufeature.h>
#include <asm/hypervisor.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <asm/vulnerabilities.h>
#include <vatok/sprintf.h>

#define SHOW_SIZE 4096

static ssize_t emit(char *buf, const char *fmt, ...) __printf(2, 3);
static ssize_t emit(char *buf, const char *fmt, ...)
{
	va_list args;
	int n;

	va_start(args, fmt);
	n = vscnprintf(buf, SHOW_SIZE, fmt, args);
	va_end(args);
	return n;
}

static const char *smt_state(void)
{
	return spec_smt_active() ? "vulnerable" : "disabled";
}

static const char *ibpb_state(void)
{
	if (!boot_cpu_has(X86_FEATURE_IBPB))
		return "";
	if (static_key_enabled(&switch_mm_always_ibpb))
		return ", IBPB: always-on";
	if (static_key_enabled(&switch_mm_cond_ibpb))
		return ", IBPB: conditional";
	return ", IBPB: disabled";
}

static const char *stibp_state(void)
{
	if (spectre_v2_enabled == SPECTRE_V2_EIBRS || spectre_v2_enabled == SPECTRE_V2_EIBRS_RETPOLINE ||
	    spectre_v2_enabled == SPECTRE_V2_EIBRS_LFENCE)
		return "";
	switch (spectre_v2_user_stibp) {
	case SPECTRE_V2_USER_NONE:
		return ", STIBP: disabled";
	case SPECTRE_V2_USER_STRICT:
		return ", STIBP: forced";
	case SPECTRE_V2_USER_STRICT_PREFERRED:
		return ", STIBP: always-on";
	case SPECTRE_V2_USER_PRCTL:
	case SPECTRE_V2_USER_SECCOMP:
		if (static_key_enabled(&switch_to_cond_stibp))
			return ", STIBP: conditional";
	}
	return "";
}

static const char *pbrsb_eibrs_state(void)
{
	if (!boot_cpu_has_bug(X86_BUG_EIBRS_PBRSB))
		return ", PBRSB-eIBRS: Not affected";
	if (boot_cpu_has(X86_FEATURE_RSB_VMEXIT_LITE) || boot_cpu_has(X86_FEATURE_RSB_VMEXIT))
		return ", PBRSB-eIBRS: SW sequence";
	return ", PBRSB-eIBRS: Vulnerable";
}

static ssize_t spectre_v2_show_state(char *buf)
{
	if (spectre_v2_enabled == SPECTRE_V2_LFENCE)
		return emit(buf, "Vulnerable: LFENCE\n");
	if (spectre_v2_enabled == SPECTRE_V2_EIBRS && spec_unpriv_bpf_allowed())
		return emit(buf, "Vulnerable: eIBRS with unprivileged eBPF\n");
	if (spec_smt_active() && spec_unpriv_bpf_allowed() && spectre_v2_enabled == SPECTRE_V2_EIBRS_LFENCE)
		return emit(buf, "Vulnerable: eIBRS+LFENCE with unprivileged eBPF and SMT\n");

	return emit(buf, "%s%s%s%s%s%s%s\n", spectre_v2_strings[spectre_v2_enabled], ibpb_state(),
		    boot_cpu_has(X86_FEATURE_USE_IBRS_FW) ? ", IBRS_FW" : "", stibp_state(),
		    boot_cpu_has(X86_FEATURE_RSB_CTXSW) ? ", RSB filling" : "", pbrsb_eibrs_state(),
		    spectre_v2_bad_module ? " - vulnerable module loaded" : "");
}

static ssize_t l1tf_show_state(char *buf)
{
	static const char pte[] = "Mitigation: PTE Inversion";

	if (!boot_cpu_has(X86_FEATURE_L1TF_PTEINV))
		return emit(buf, "Vulnerable\n");
	if (l1tf_vmx_mitigation == VMENTER_L1D_FLUSH_AUTO)
		return emit(buf, "%s\n", pte);
	if (l1tf_vmx_mitigation == VMENTER_L1D_FLUSH_EPT_DISABLED ||
	    (l1tf_vmx_mitigation == VMENTER_L1D_FLUSH_NEVER && spec_smt_active()))
		return emit(buf, "%s; VMX: %s\n", pte, l1tf_vmx_states[l1tf_vmx_mitigation]);
	return emit(buf, "%s; VMX: %s, SMT %s\n", pte, l1tf_vmx_states[l1tf_vmx_mitigation], smt_state());
}

static ssize_t mds_show_state(char *buf)
{
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		return emit(buf, "%s; SMT Host state unknown\n", mds_strings[mds_mitigation]);
	if (boot_cpu_has(X86_BUG_MSBDS_ONLY))
		return emit(buf, "%s; SMT %s\n", mds_strings[mds_mitigation],
			    mds_mitigation == MDS_MITIGATION_OFF ? "vulnerable" :
			    spec_smt_active()			? "mitigated" :
								  "disabled");
	return emit(buf, "%s; SMT %s\n", mds_strings[mds_mitigation], smt_state());
}

static ssize_t taa_show_state(char *buf)
{
	if (taa_mitigation == TAA_MITIGATION_TSX_DISABLED || taa_mitigation == TAA_MITIGATION_OFF)
		return emit(buf, "%s\n", taa_strings[taa_mitigation]);
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		return emit(buf, "%s; SMT Host state unknown\n", taa_strings[taa_mitigation]);
	return emit(buf, "%s; SMT %s\n", taa_strings[taa_mitigation], smt_state());
}

static ssize_t itlb_multihit_show_state(char *buf)
{
	if (!boot_cpu_has(X86_FEATURE_MSR_IA32_FEAT_CTL) || !boot_cpu_has(X86_FEATURE_VMX))
		return emit(buf, "KVM: Mitigation: VMX unsupported\n");
	if (!spec_vmx_enabled_here())
		return emit(buf, "KVM: Mitigation: VMX disabled\n");
	if (itlb_multihit_kvm_mitigation)
		return emit(buf, "KVM: Mitigation: Split huge pages\n");
	return emit(buf, "KVM: Vulnerable\n");
}

static ssize_t mmio_show_state(char *buf)
{
	if (boot_cpu_has_bug(X86_BUG_MMIO_UNKNOWN))
		return emit(buf, "Unknown: No mitigations\n");
	if (mmio_mitigation == MMIO_MITIGATION_OFF)
		return emit(buf, "%s\n", mmio_strings[mmio_mitigation]);
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		return emit(buf, "%s; SMT Host state unknown\n", mmio_strings[mmio_mitigation]);
	return emit(buf, "%s; SMT %s\n", mmio_strings[mmio_mitigation], smt_state());
}

static ssize_t retbleed_show_state(char *buf)
{
	if (retbleed_mitigation == RETBLEED_MITIGATION_UNRET || retbleed_mitigation == RETBLEED_MITIGATION_IBPB) {
		if (boot_cpu_data.x86_vendor != X86_VENDOR_AMD && boot_cpu_data.x86_vendor != X86_VENDOR_HYGON)
			return emit(buf, "Vulnerable: untrained return thunk / IBPB on non-AMD based uarch\n");
		return emit(buf, "%s; SMT %s\n", retbleed_strings[retbleed_mitigation],
			    !spec_smt_active()					 ? "disabled" :
			    spectre_v2_user_stibp == SPECTRE_V2_USER_STRICT ||
					    spectre_v2_user_stibp == SPECTRE_V2_USER_STRICT_PREFERRED ?
											 "enabled with STIBP protection" :
											 "vulnerable");
	}
	return emit(buf, "%s\n", retbleed_strings[retbleed_mitigation]);
}

static ssize_t srso_show_state(char *buf)
{
	if (boot_cpu_has(X86_FEATURE_SRSO_NO))
		return emit(buf, "Mitigation: SMT disabled\n");
	return emit(buf, "%s%s\n", srso_strings[srso_mitigation],
		    boot_cpu_has(X86_FEATURE_IBPB_BRTYPE) ? "" : ", no microcode");
}

ssize_t cpu_show_common(enum vulnerability v, char *buf)
{
	static const unsigned int bug_of[] = {
		[VULN_MELTDOWN] = X86_BUG_CPU_MELTDOWN,
		[VULN_SPECTRE_V1] = X86_BUG_SPECTRE_V1,
		[VULN_SPECTRE_V2] = X86_BUG_SPECTRE_V2,
		[VULN_SPEC_STORE_BYPASS] = X86_BUG_SPEC_STORE_BYPASS,
		[VULN_L1TF] = X86_BUG_L1TF,
		[VULN_MDS] = X86_BUG_MDS,
		[VULN_TSX_ASYNC_ABORT] = X86_BUG_TAA,
		[VULN_ITLB_MULTIHIT] = X86_BUG_ITLB_MULTIHIT,
		[VULN_SRBDS] = X86_BUG_SRBDS,
		[VULN_MMIO_STALE_DATA] = X86_BUG_MMIO_STALE_DATA,
		[VULN_RETBLEED] = X86_BUG_RETBLEED,
		[VULN_GDS] = X86_BUG_GDS,
		[VULN_SPEC_RSTACK_OVERFLOW] = X86_BUG_SRSO,
		[VULN_REG_FILE_DATA_SAMPLING] = X86_BUG_RFDS,
	};
	unsigned int bug = bug_of[v];

	if (v == VULN_MMIO_STALE_DATA && boot_cpu_has_bug(X86_BUG_MMIO_UNKNOWN))
		bug = X86_BUG_MMIO_UNKNOWN;
	if (!boot_cpu_has_bug(bug))
		return emit(buf, "Not affected\n");

	switch (v) {
	case VULN_MELTDOWN:
		if (boot_cpu_has(X86_FEATURE_PTI))
			return emit(buf, "Mitigation: PTI\n");
		if (hypervisor_is_type(X86_HYPER_XEN_PV))
			return emit(buf, "Unknown (XEN PV detected, hypervisor mitigation required)\n");
		return emit(buf, "Vulnerable\n");
	case VULN_SPECTRE_V1:
		return emit(buf, "%s\n", spectre_v1_strings[spectre_v1_mitigation]);
	case VULN_SPECTRE_V2:
		return spectre_v2_show_state(buf);
	case VULN_SPEC_STORE_BYPASS:
		return emit(buf, "%s\n", ssb_strings[ssb_mode]);
	case VULN_L1TF:
		return l1tf_show_state(buf);
	case VULN_MDS:
		return mds_show_state(buf);
	case VULN_TSX_ASYNC_ABORT:
		return taa_show_state(buf);
	case VULN_ITLB_MULTIHIT:
		return itlb_multihit_show_state(buf);
	case VULN_SRBDS:
		return emit(buf, "%s\n", srbds_strings[srbds_mitigation]);
	case VULN_MMIO_STALE_DATA:
		return mmio_show_state(buf);
	case VULN_RETBLEED:
		return retbleed_show_state(buf);
	case VULN_GDS:
		return emit(buf, "%s\n", gds_strings[gds_mitigation]);
	case VULN_SPEC_RSTACK_OVERFLOW:
		return srso_show_state(buf);
	case VULN_REG_FILE_DATA_SAMPLING:
		return emit(buf, "%s\n", rfds_strings[rfds_mitigation]);
	}
	return emit(buf, "Vulnerable\n");
}

#define SHOW(name, v)                                                                  \
	ssize_t cpu_show_##name(struct device *dev, struct device_attribute *attr, char *buf) \
	{                                                                              \
		return cpu_show_common(v, buf);                                        \
	}

SHOW(meltdown, VULN_MELTDOWN)
SHOW(spectre_v1, VULN_SPECTRE_V1)
SHOW(spectre_v2, VULN_SPECTRE_V2)
SHOW(spec_store_bypass, VULN_SPEC_STORE_BYPASS)
SHOW(l1tf, VULN_L1TF)
SHOW(mds, VULN_MDS)
SHOW(tsx_async_abort, VULN_TSX_ASYNC_ABORT)
SHOW(itlb_multihit, VULN_ITLB_MULTIHIT)
SHOW(srbds, VULN_SRBDS)
SHOW(mmio_stale_data, VULN_MMIO_STALE_DATA)
SHOW(retbleed, VULN_RETBLEED)
SHOW(gds, VULN_GDS)
SHOW(spec_rstack_overflow, VULN_SPEC_RSTACK_OVERFLOW)
SHOW(reg_file_data_sampling, VULN_REG_FILE_DATA_SAMPLING)
