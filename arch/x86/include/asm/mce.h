/*
 * Machine checks: the shared error record, the global configuration, the
 * status bits of the banks and the severity grades.
 */
#ifndef _ASM_X86_MCE_H
#define _ASM_X86_MCE_H

#include <asm/ptrace.h>
#include <vatok/types.h>

/* IA32_MCG_STATUS */
#define MCG_STATUS_RIPV (1ULL << 0)
#define MCG_STATUS_EIPV (1ULL << 1)
#define MCG_STATUS_MCIP (1ULL << 2)
#define MCG_STATUS_LMCES (1ULL << 3)

/* IA32_MCi_STATUS */
#define MCI_STATUS_VAL (1ULL << 63)
#define MCI_STATUS_OVER (1ULL << 62)
#define MCI_STATUS_UC (1ULL << 61)
#define MCI_STATUS_EN (1ULL << 60)
#define MCI_STATUS_MISCV (1ULL << 59)
#define MCI_STATUS_ADDRV (1ULL << 58)
#define MCI_STATUS_PCC (1ULL << 57)
#define MCI_STATUS_S (1ULL << 56)
#define MCI_STATUS_AR (1ULL << 55)
#define MCI_STATUS_SYNDV (1ULL << 53)
#define MCI_STATUS_DEFERRED (1ULL << 44)
#define MCI_STATUS_POISON (1ULL << 43)
#define MCACOD 0xefff /* the error code without the filter bit 12 */

#define MCE_HANDLED_UC (1ULL << 1)
#define MCE_IN_KERNEL_RECOV (1ULL << 6)
#define MCE_IN_KERNEL_COPYIN (1ULL << 7)

struct mce {
	u64 status;
	u64 misc;
	u64 addr;
	u64 mcgstatus;
	u64 ip;
	u64 tsc;
	u64 time;
	u8 cpuvendor;
	u8 inject_flags;
	u8 severity;
	u8 pad;
	u32 cpuid;
	u8 cs;
	u8 bank;
	u8 cpu;
	u8 finished;
	u32 extcpu;
	u32 socketid;
	u32 apicid;
	u64 mcgcap;
	u64 synd;
	u64 ipid;
	u64 ppin;
	u32 microcode;
	u64 kflags;
};
static_assert(sizeof(struct mce) == 128, "machine-check record");

struct mca_config {
	u64 lmce_disabled : 1, disabled : 1, ser : 1, recovery : 1, bios_cmci_threshold : 1, initialized : 1,
		__reserved : 58;
	bool dont_log_ce;
	bool cmci_disabled;
	bool ignore_ce;
	bool print_all;
	int monarch_timeout;
	int panic_timeout;
	u32 rip_msr;
	s8 bootlog;
};

extern struct mca_config mca_cfg;

/* Per-vendor abilities of the machine-check code. */
struct mce_vendor_flags {
	u64 overflow_recov : 1, succor : 1, smca : 1, zen_ifu_quirk : 1, amd_threshold : 1, p5 : 1, winchip : 1,
		snb_ifu_quirk : 1, skx_repmov_quirk : 1, __reserved_0 : 55;
};

extern struct mce_vendor_flags mce_flags;

enum severity_level {
	MCE_NO_SEVERITY,
	MCE_DEFERRED_SEVERITY,
	MCE_UCNA_SEVERITY = MCE_DEFERRED_SEVERITY,
	MCE_KEEP_SEVERITY,
	MCE_SOME_SEVERITY,
	MCE_AO_SEVERITY,
	MCE_UC_SEVERITY,
	MCE_AR_SEVERITY,
	MCE_PANIC_SEVERITY,
};

enum context { IN_KERNEL = 1, IN_USER = 2, IN_KERNEL_RECOV = 3 };

int mce_severity(struct mce *m, struct pt_regs *regs, const char **msg, bool is_excp);
int mce_severity_rule_count(void);
bool mce_severity_rule(int i, const char **msg, int *covered);
void mce_severity_clear_coverage(void);
/* Where the error hit: user mode, kernel code with a recovery path, or other kernel code. */
int error_context(struct mce *m, struct pt_regs *regs);

#endif
