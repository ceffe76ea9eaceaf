/*
 * Scattered capability bits: single bits of CPUID leaves that have no
 * capability word of their own, copied into the kernel-defined words.
 */
#include <asm/processor.h>

enum cpuid_regs_idx {
	CPUID_EAX = 0,
	CPUID_EBX,
	CPUID_ECX,
	CPUID_EDX,
};

struct cpuid_bit {
	u16 feature;
	u8 reg;
	u8 bit;
	u32 level;
	u32 sub_leaf;
};

static const struct cpuid_bit cpuid_bits[] = {
	{ X86_FEATURE_APERFMPERF, CPUID_ECX, 0, 0x00000006, 0 },
	{ X86_FEATURE_EPB, CPUID_ECX, 3, 0x00000006, 0 },
	{ X86_FEATURE_RIZAZ_PPIN, CPUID_EBX, 0, 0x00000007, 1 },
	{ X86_FEATURE_RRSBA_CTRL, CPUID_EDX, 2, 0x00000007, 2 },
	{ X86_FEATURE_CQM_LLC, CPUID_EDX, 1, 0x0000000f, 0 },
	{ X86_FEATURE_CQM_OCCUP_LLC, CPUID_EDX, 0, 0x0000000f, 1 },
	{ X86_FEATURE_CQM_MBM_TOTAL, CPUID_EDX, 1, 0x0000000f, 1 },
	{ X86_FEATURE_CQM_MBM_LOCAL, CPUID_EDX, 2, 0x0000000f, 1 },
	{ X86_FEATURE_CAT_L3, CPUID_EBX, 1, 0x00000010, 0 },
	{ X86_FEATURE_CAT_L2, CPUID_EBX, 2, 0x00000010, 0 },
	{ X86_FEATURE_CDP_L3, CPUID_ECX, 2, 0x00000010, 1 },
	{ X86_FEATURE_CDP_L2, CPUID_ECX, 2, 0x00000010, 2 },
	{ X86_FEATURE_MBA, CPUID_EBX, 3, 0x00000010, 0 },
	{ X86_FEATURE_PER_THREAD_MBA, CPUID_ECX, 0, 0x00000010, 3 },
	{ X86_FEATURE_SGX1, CPUID_EAX, 0, 0x00000012, 0 },
	{ X86_FEATURE_SGX2, CPUID_EAX, 1, 0x00000012, 0 },
	{ X86_FEATURE_HW_PSTATE, CPUID_EBX, 7, 0x80000007, 0 },
	{ X86_FEATURE_CPB, CPUID_EBX, 9, 0x80000007, 0 },
	{ X86_FEATURE_PROC_FEEDBACK, CPUID_EBX, 11, 0x80000007, 0 },
	{ X86_FEATURE_MBA, CPUID_EBX, 6, 0x80000008, 0 },
	{ X86_FEATURE_PERFMON_V2, CPUID_EAX, 0, 0x80000022, 0 },
	{ X86_FEATURE_AMD_LBR_V2, CPUID_EAX, 1, 0x80000022, 0 },
	{ 0, 0, 0, 0, 0 },
};

void init_scattered_cpuid_features(struct cpuinfo_x86 *c)
{
	u32 max_level, regs[4];

	for (const struct cpuid_bit *cb = cpuid_bits; cb->feature; cb++) {
		/* The highest leaf of the row's range; another vendor's range reads as garbage. */
		max_level = cpuid_eax(cb->level & 0xffff0000);
		if (max_level < cb->level || max_level > (cb->level | 0xffff))
			continue;

		cpuid_count(cb->level, cb->sub_leaf, &regs[CPUID_EAX], &regs[CPUID_EBX], &regs[CPUID_ECX],
			    &regs[CPUID_EDX]);
		if (regs[cb->reg] & (1u << cb->bit))
			set_cpu_cap(c, cb->feature);
	}
}
