/*
 * Speculative-execution mitigations: the choice made once at boot for
 * every known processor defect, the state other code reads afterwards
 * (entry code, context switch, status files, per-task controls), and the
 * few hardware services the choice needs, kept behind functions so that
 * the decision logic runs unchanged over fake processor records.
 */
#ifndef _ASM_X86_NOSPEC_BRANCH_H
#define _ASM_X86_NOSPEC_BRANCH_H

#include <asm/cpufeatures.h>
#include <asm/nospec-features.h>
#include <asm/thread_info.h>
#include <vatok/jump_label.h>
#include <vatok/percpu.h>
#include <vatok/types.h>

/* Model-specific registers and their bits. */
#define MSR_IA32_SPEC_CTRL 0x00000048
#define SPEC_CTRL_IBRS (1ULL << 0)
#define SPEC_CTRL_STIBP (1ULL << 1)
#define SPEC_CTRL_SSBD (1ULL << 2)
#define SPEC_CTRL_RRSBA_DIS_S (1ULL << 6)
#define SPEC_CTRL_MITIGATIONS_MASK (SPEC_CTRL_IBRS | SPEC_CTRL_STIBP | SPEC_CTRL_SSBD | SPEC_CTRL_RRSBA_DIS_S)
#define PRED_CMD_IBPB 0x1ULL
#define PRED_CMD_SBPB 0x80ULL
#define ARCH_CAP_RRSBA_BIT (1ULL << 19)
#define ARCH_CAP_FB_CLEAR_BIT (1ULL << 17)
#define ARCH_CAP_GDS_CTRL_BIT (1ULL << 25)
#define MSR_IA32_MCU_OPT_CTRL 0x00000123
#define RNGDS_MITG_DIS (1ULL << 0)
#define RTM_ALLOW (1ULL << 1)
#define GDS_MITG_DIS (1ULL << 4)
#define GDS_MITG_LOCKED (1ULL << 5)
#define MSR_IA32_TSX_CTRL 0x00000122
#define TSX_CTRL_RTM_DISABLE (1ULL << 0)
#define TSX_CTRL_CPUID_CLEAR (1ULL << 1)
#define MSR_TSX_FORCE_ABORT 0x0000010f
#define MSR_AMD64_VIRT_SPEC_CTRL 0xc001011f

enum spectre_v1_mitigation {
	SPECTRE_V1_MITIGATION_NONE = 0,
	SPECTRE_V1_MITIGATION_AUTO = 1,
};

enum spectre_v2_mitigation {
	SPECTRE_V2_NONE = 0,
	SPECTRE_V2_RETPOLINE = 1,
	SPECTRE_V2_LFENCE = 2,
	SPECTRE_V2_EIBRS = 3,
	SPECTRE_V2_EIBRS_RETPOLINE = 4,
	SPECTRE_V2_EIBRS_LFENCE = 5,
	SPECTRE_V2_IBRS = 6,
};

enum spectre_v2_mitigation_cmd {
	SPECTRE_V2_CMD_NONE = 0,
	SPECTRE_V2_CMD_AUTO = 1,
	SPECTRE_V2_CMD_FORCE = 2,
	SPECTRE_V2_CMD_RETPOLINE = 3,
	SPECTRE_V2_CMD_RETPOLINE_GENERIC = 4,
	SPECTRE_V2_CMD_RETPOLINE_LFENCE = 5,
	SPECTRE_V2_CMD_EIBRS = 6,
	SPECTRE_V2_CMD_EIBRS_RETPOLINE = 7,
	SPECTRE_V2_CMD_EIBRS_LFENCE = 8,
	SPECTRE_V2_CMD_IBRS = 9,
};

enum retbleed_mitigation_cmd {
	RETBLEED_CMD_OFF = 0,
	RETBLEED_CMD_AUTO = 1,
	RETBLEED_CMD_UNRET = 2,
	RETBLEED_CMD_IBPB = 3,
};

enum retbleed_mitigation {
	RETBLEED_MITIGATION_NONE = 0,
	RETBLEED_MITIGATION_UNRET = 1,
	RETBLEED_MITIGATION_IBPB = 2,
	RETBLEED_MITIGATION_IBRS = 3,
	RETBLEED_MITIGATION_EIBRS = 4,
};

enum spectre_v2_user_mitigation {
	SPECTRE_V2_USER_NONE = 0,
	SPECTRE_V2_USER_STRICT = 1,
	SPECTRE_V2_USER_STRICT_PREFERRED = 2,
	SPECTRE_V2_USER_PRCTL = 3,
	SPECTRE_V2_USER_SECCOMP = 4,
};

enum spectre_v2_user_cmd {
	SPECTRE_V2_USER_CMD_NONE = 0,
	SPECTRE_V2_USER_CMD_AUTO = 1,
	SPECTRE_V2_USER_CMD_FORCE = 2,
	SPECTRE_V2_USER_CMD_PRCTL = 3,
	SPECTRE_V2_USER_CMD_PRCTL_IBPB = 4,
	SPECTRE_V2_USER_CMD_SECCOMP = 5,
	SPECTRE_V2_USER_CMD_SECCOMP_IBPB = 6,
};

enum srso_mitigation_cmd {
	SRSO_CMD_OFF = 0,
	SRSO_CMD_MICROCODE = 1,
	SRSO_CMD_SAFE_RET = 2,
	SRSO_CMD_IBPB = 3,
	SRSO_CMD_IBPB_ON_VMEXIT = 4,
};

enum srso_mitigation {
	SRSO_MITIGATION_NONE = 0,
	SRSO_MITIGATION_MICROCODE = 1,
	SRSO_MITIGATION_SAFE_RET = 2,
	SRSO_MITIGATION_IBPB = 3,
	SRSO_MITIGATION_IBPB_ON_VMEXIT = 4,
};

enum ssb_mitigation {
	SPEC_STORE_BYPASS_NONE = 0,
	SPEC_STORE_BYPASS_DISABLE = 1,
	SPEC_STORE_BYPASS_PRCTL = 2,
	SPEC_STORE_BYPASS_SECCOMP = 3,
};

enum ssb_mitigation_cmd {
	SPEC_STORE_BYPASS_CMD_NONE = 0,
	SPEC_STORE_BYPASS_CMD_AUTO = 1,
	SPEC_STORE_BYPASS_CMD_ON = 2,
	SPEC_STORE_BYPASS_CMD_PRCTL = 3,
	SPEC_STORE_BYPASS_CMD_SECCOMP = 4,
};

enum l1tf_mitigations {
	L1TF_MITIGATION_OFF = 0,
	L1TF_MITIGATION_FLUSH_NOWARN = 1,
	L1TF_MITIGATION_FLUSH = 2,
	L1TF_MITIGATION_FLUSH_NOSMT = 3,
	L1TF_MITIGATION_FULL = 4,
	L1TF_MITIGATION_FULL_FORCE = 5,
};

enum vmx_l1d_flush_state {
	VMENTER_L1D_FLUSH_AUTO = 0,
	VMENTER_L1D_FLUSH_NEVER = 1,
	VMENTER_L1D_FLUSH_COND = 2,
	VMENTER_L1D_FLUSH_ALWAYS = 3,
	VMENTER_L1D_FLUSH_EPT_DISABLED = 4,
	VMENTER_L1D_FLUSH_NOT_REQUIRED = 5,
};

enum mds_mitigations { MDS_MITIGATION_OFF = 0, MDS_MITIGATION_FULL = 1, MDS_MITIGATION_VMWERV = 2 };
enum taa_mitigations {
	TAA_MITIGATION_OFF = 0,
	TAA_MITIGATION_UCODE_NEEDED = 1,
	TAA_MITIGATION_VERW = 2,
	TAA_MITIGATION_TSX_DISABLED = 3,
};
enum mmio_mitigations { MMIO_MITIGATION_OFF = 0, MMIO_MITIGATION_UCODE_NEEDED = 1, MMIO_MITIGATION_VERW = 2 };
enum rfds_mitigations { RFDS_MITIGATION_OFF = 0, RFDS_MITIGATION_VERW = 1, RFDS_MITIGATION_UCODE_NEEDED = 2 };
enum srbds_mitigations {
	SRBDS_MITIGATION_OFF = 0,
	SRBDS_MITIGATION_UCODE_NEEDED = 1,
	SRBDS_MITIGATION_FULL = 2,
	SRBDS_MITIGATION_TSX_OFF = 3,
	SRBDS_MITIGATION_HYPERVISOR = 4,
};
enum l1d_flush_mitigations { L1D_FLUSH_OFF = 0, L1D_FLUSH_ON = 1 };
enum gds_mitigations {
	GDS_MITIGATION_OFF = 0,
	GDS_MITIGATION_UCODE_NEEDED = 1,
	GDS_MITIGATION_FORCE = 2,
	GDS_MITIGATION_FULL = 3,
	GDS_MITIGATION_FULL_LOCKED = 4,
	GDS_MITIGATION_HYPERVISOR = 5,
};

/* Boot decisions (written by the selection, read-only afterwards unless said). */
extern u64 x86_spec_ctrl_base;
DECLARE_PER_CPU(u64, x86_spec_ctrl_current);
extern u64 x86_pred_cmd;
extern void *x86_return_thunk;
extern unsigned int performance_over_security;
extern enum spectre_v1_mitigation spectre_v1_mitigation;
extern enum spectre_v2_mitigation spectre_v2_enabled;
extern enum spectre_v2_mitigation_cmd spectre_v2_cmd;
extern enum retbleed_mitigation_cmd retbleed_cmd;
extern bool retbleed_nosmt;
extern enum retbleed_mitigation retbleed_mitigation;
extern enum spectre_v2_user_mitigation spectre_v2_user_stibp, spectre_v2_user_ibpb;
extern enum srso_mitigation_cmd srso_cmd;
extern enum srso_mitigation srso_mitigation;
extern bool spectre_v2_bad_module;
extern enum ssb_mitigation ssb_mode;
extern enum l1tf_mitigations l1tf_mitigation;
extern enum vmx_l1d_flush_state l1tf_vmx_mitigation;
extern bool itlb_multihit_kvm_mitigation;
extern enum mds_mitigations mds_mitigation;
extern bool mds_nosmt;
extern enum taa_mitigations taa_mitigation;
extern bool taa_nosmt;
extern enum mmio_mitigations mmio_mitigation;
extern bool mmio_nosmt;
extern enum rfds_mitigations rfds_mitigation;
extern enum srbds_mitigations srbds_mitigation;
extern bool srbds_off;
extern enum l1d_flush_mitigations l1d_flush_mitigation;
extern enum gds_mitigations gds_mitigation;

extern struct static_key_false switch_mm_cond_ibpb;
extern struct static_key_false switch_mm_always_ibpb;
extern struct static_key_false switch_to_cond_stibp;
extern struct static_key_false mds_idle_clear;
extern struct static_key_false mmio_stale_data_clear;
extern struct static_key_false switch_mm_cond_l1d_flush;

extern const char *const spectre_v1_strings[];
extern const char *const spectre_v2_strings[];
extern const char *const spectre_v2_user_strings[];
extern const char *const retbleed_strings[];
extern const char *const srso_strings[];
extern const char *const ssb_strings[];
extern const char *const mds_strings[];
extern const char *const taa_strings[];
extern const char *const mmio_strings[];
extern const char *const rfds_strings[];
extern const char *const srbds_strings[];
extern const char *const gds_strings[];
extern const char *const l1tf_vmx_states[];

/* The thunk targets that x86_return_thunk can take. */
extern "C" {
extern char __x86_return_thunk[], retbleed_return_thunk[], srso_return_thunk[], srso_alias_return_thunk[];
}

/* Boot selection and per-CPU set-up. */
void cpu_select_mitigations(void);
void update_srbds_msr(void);
void update_gds_msr(void);
bool gds_ucode_mitigated(void);
bool match_option(const char *arg, int arglen, const char *opt);

/* Run-time control. */
u64 spec_ctrl_current(void);
void update_spec_ctrl_cond(u64 val);
void x86_spec_ctrl_setup_ap(void);
void update_stibp_msr(void *info);
void cpu_bugs_smt_update(void);
bool retpoline_module_ok(bool has_retpoline);
void unpriv_ebpf_notify(int new_state);

struct task_struct;
int arch_prctl_spec_ctrl_set(struct task_struct *task, unsigned long which, unsigned long ctrl);
int arch_prctl_spec_ctrl_get(struct task_struct *task, unsigned long which);
void arch_seccomp_spec_mitigate(struct task_struct *task);

/* Process-control selectors and values of the speculation controls. */
#define PR_SPEC_STORE_BYPASS 0
#define PR_SPEC_INDIRECT_BRANCH 1
#define PR_SPEC_L1D_FLUSH 2
#define PR_SPEC_NOT_AFFECTED 0
#define PR_SPEC_PRCTL (1UL << 0)
#define PR_SPEC_ENABLE (1UL << 1)
#define PR_SPEC_DISABLE (1UL << 2)
#define PR_SPEC_FORCE_DISABLE (1UL << 3)
#define PR_SPEC_DISABLE_NOEXEC (1UL << 4)

/* Per-task speculation bits of the task's atomic_flags word. */
#define PFA_SPEC_SSB_DISABLE 3
#define PFA_SPEC_SSB_FORCE_DISABLE 4
#define PFA_SPEC_IB_DISABLE 5
#define PFA_SPEC_IB_FORCE_DISABLE 6
#define PFA_SPEC_SSB_NOEXEC 7
#ifndef TIF_SPEC_L1D_FLUSH
#define TIF_SPEC_L1D_FLUSH 10
#endif

/*
 * The hardware the decisions touch. The kernel implements these over the
 * real registers; the host tests over a table of fake ones.
 */
u64 spec_msr_read(u32 msr);
void spec_msr_write(u32 msr, u64 val);
[[nodiscard]] int spec_msr_read_safe(u32 msr, u64 *val);
[[nodiscard]] int spec_msr_write_safe(u32 msr, u64 val);
/* Some core has more than one online thread now. */
bool spec_smt_active(void);
/* update_stibp_msr on every online processor, waiting for all. */
void spec_update_stibp_all(void);
/* CR4.VMXE is set on the calling processor. */
bool spec_vmx_enabled_here(void);
/* Unprivileged BPF is allowed (the BPF switch reads 0). */
bool spec_unpriv_bpf_allowed(void);
/* The loaded AMD microcode extends IBPB to cover return predictions. */
bool cpu_has_ibpb_brtype_microcode(void);
void x86_amd_ssb_disable(void);
/* Per-task flag words (atomic_flags, thread-information flags). */
unsigned long *spec_task_atomic_flags(struct task_struct *task);
unsigned long *spec_task_ti_flags(struct task_struct *task);
bool spec_task_is_current(struct task_struct *task);
void speculation_ctrl_update_current(void);

#endif
