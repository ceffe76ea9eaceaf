/*
 * Capability bits of the speculation mitigations that the cpufeatures
 * table does not list yet; included from assembly as well.
 */
#ifndef _ASM_X86_NOSPEC_FEATURES_H
#define _ASM_X86_NOSPEC_FEATURES_H

/* Synthetic and vendor bits the mitigation code reads or forces. */
#define X86_FEATURE_KERNEL_IBRS (7 * 32 + 12)
#define X86_FEATURE_RSB_VMEXIT (7 * 32 + 13)
#define X86_FEATURE_RSB_CTXSW (7 * 32 + 19)
#define X86_FEATURE_USE_IBPB (7 * 32 + 21)
#define X86_FEATURE_USE_IBRS_FW (7 * 32 + 22)
#define X86_FEATURE_SPEC_STORE_BYPASS_DISABLE (7 * 32 + 23)
#define X86_FEATURE_L1TF_PTEINV (7 * 32 + 29)
#define X86_FEATURE_FENCE_SWAPGS_USER (11 * 32 + 4)
#define X86_FEATURE_FENCE_SWAPGS_KERNEL (11 * 32 + 5)
#define X86_FEATURE_ENTRY_IBPB (11 * 32 + 10)
#define X86_FEATURE_RETPOLINE (11 * 32 + 12)
#define X86_FEATURE_RETPOLINE_LFENCE (11 * 32 + 13)
#define X86_FEATURE_RETHUNK (11 * 32 + 14)
#define X86_FEATURE_UNRET (11 * 32 + 15)
#define X86_FEATURE_USE_IBPB_FW (11 * 32 + 16)
#define X86_FEATURE_RSB_VMEXIT_LITE (11 * 32 + 17)
#define X86_FEATURE_CLEAR_CPU_BUF (11 * 32 + 18)
#define X86_FEATURE_MSR_TSX_CTRL (11 * 32 + 20)
#define X86_FEATURE_SRSO (11 * 32 + 24)
#define X86_FEATURE_SRSO_ALIAS (11 * 32 + 25)
#define X86_FEATURE_IBPB_ON_VMEXIT (11 * 32 + 26)
#define X86_FEATURE_AMD_STIBP_ALWAYS_ON (13 * 32 + 17)
#define X86_FEATURE_SRBDS_CTRL (18 * 32 + 9)
#define X86_FEATURE_RTM_ALWAYS_ABORT (18 * 32 + 11)
#define X86_FEATURE_TSX_FORCE_ABORT (18 * 32 + 13)
#define X86_FEATURE_IBPB_BRTYPE (20 * 32 + 28)

#endif
