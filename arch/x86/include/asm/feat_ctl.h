/*
 * Feature control, the RDRAND self-check, PCONFIG targets and the
 * reservation of performance-counter registers.
 */
#ifndef _ASM_X86_FEAT_CTL_H
#define _ASM_X86_FEAT_CTL_H

#include <vatok/types.h>

struct cpuinfo_x86;

/* The words of cpuinfo_x86::vmx_capability. */
enum vmx_feature_leafs {
	MISC_FEATURES = 0,
	PRIMARY_CTLS = 1,
	SECONDARY_CTLS = 2,
	TERTIARY_CTLS_LOW = 3,
	TERTIARY_CTLS_HIGH = 4,
};

/* Locks IA32_FEAT_CTL and withdraws VMX and SGX the firmware left disabled; runs on c's processor. */
void init_ia32_feat_ctl(struct cpuinfo_x86 *c);
/* Clears rdrand and rdseed when the instruction fails or repeats itself. */
void x86_init_rdrand(struct cpuinfo_x86 *c);
int pconfig_target_supported(int target);
int rizaz_pconfig_init(void);

int reserve_perfctr_nmi(unsigned int msr);
void release_perfctr_nmi(unsigned int msr);
int reserve_evntsel_nmi(unsigned int msr);
void release_evntsel_nmi(unsigned int msr);

/* Hardware behind them (faked by the host tests). */
bool rdrand_sample(unsigned long *v);
void pconfig_cpuid(u32 leaf, u32 subleaf, u32 regs[4]);
bool tboot_enabled(void);

#endif
