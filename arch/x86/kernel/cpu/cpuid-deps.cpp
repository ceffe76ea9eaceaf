/*
 * Feature dependencies and clearing: clearing a capability also clears
 * every feature that needs it, transitively, in one record or, through
 * the forced-off mask, for every processor. Also the masks of bits forced
 * on and off, and the features dropped when the CPUID level that
 * describes them is missing.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <vatok/bug.h>
#include <vatok/printk.h>
#include <vatok/string.h>

u32 cpu_caps_set[NCAPINTS + NBUGINTS];
u32 cpu_caps_cleared[NCAPINTS + NBUGINTS];

struct cpuid_dep {
	unsigned int feature;
	unsigned int depends;
};

/* Clearing depends also clears feature; rows are visited in this order. */
static const struct cpuid_dep cpuid_deps[] = {
	{ X86_FEATURE_FXSR, X86_FEATURE_FPU },
	{ X86_FEATURE_XSAVEOPT, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XSAVEC, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XSAVES, X86_FEATURE_XSAVE },
	{ X86_FEATURE_AVX, X86_FEATURE_XSAVE },
	{ X86_FEATURE_PKU, X86_FEATURE_XSAVE },
	{ X86_FEATURE_MPX, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XGETBV1, X86_FEATURE_XSAVE },
	{ X86_FEATURE_CMOV, X86_FEATURE_FXSR },
	{ X86_FEATURE_MMX, X86_FEATURE_FXSR },
	{ X86_FEATURE_MMXEXT, X86_FEATURE_MMX },
	{ X86_FEATURE_FXSR_OPT, X86_FEATURE_FXSR },
	{ X86_FEATURE_XSAVE, X86_FEATURE_FXSR },
	{ X86_FEATURE_SSE, X86_FEATURE_FXSR },
	{ X86_FEATURE_SSE2, X86_FEATURE_SSE },
	{ X86_FEATURE_PNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSE4_1, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSE4_2, X86_FEATURE_SSE2 },
	{ X86_FEATURE_PNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_PCLMULQDQ, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSSE3, X86_FEATURE_SSE2 },
	{ X86_FEATURE_F16C, X86_FEATURE_SSE2 },
	{ X86_FEATURE_AES, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SHA_NI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_FMA, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX2, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX512F, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX512IFMA, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512PF, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512ER, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512CD, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512DQ, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512BW, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512VL, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512VBMI, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VBMI2, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_GFNI, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_VAES, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_VPCLMULQDQ, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_VNNI, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_BITALG, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_4VNNIW, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_4FMAPS, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VPOPCNTDQ, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VP2INTERSECT, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_CQM_OCCUP_LLC, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_CQM_MBM_TOTAL, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_CQM_MBM_LOCAL, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_AVX512_BF16, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_FP16, X86_FEATURE_AVX512BW },
	{ X86_FEATURE_ENQCMD, X86_FEATURE_XSAVES },
	{ X86_FEATURE_PER_THREAD_MBA, X86_FEATURE_MBA },
	{ X86_FEATURE_SGX_LC, X86_FEATURE_SGX },
	{ X86_FEATURE_SGX1, X86_FEATURE_SGX },
	{ X86_FEATURE_SGX2, X86_FEATURE_SGX1 },
	{ X86_FEATURE_XFD, X86_FEATURE_XSAVES },
	{ X86_FEATURE_XFD, X86_FEATURE_XGETBV1 },
	{ X86_FEATURE_AMX_TILE, X86_FEATURE_XFD },
	{},
};
static_assert(sizeof(cpuid_deps) / sizeof(cpuid_deps[0]) == 59, "58 rows and the end row");

static void clear_feature(struct cpuinfo_x86 *c, unsigned int feature)
{
	if (!c) {
		clear_cpu_cap(&boot_cpu_data, feature);
		x86_set_cap(cpu_caps_cleared, feature);
	} else {
		x86_clear_cap(c->x86_capability, feature);
	}
}

void do_clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature)
{
	u32 disable[NCAPINTS + NBUGINTS] = {};
	const struct cpuid_dep *d;
	bool changed;

	if (WARN_ON(feature >= X86_NR_CAPS))
		return;

	clear_feature(c, feature);
	x86_set_cap(disable, feature);

	/* Passes over the table until nothing more depends on a cleared bit. */
	do {
		changed = false;
		for (d = cpuid_deps; d->feature; d++) {
			if (!x86_test_cap(disable, d->depends))
				continue;
			if (x86_test_cap(disable, d->feature))
				continue;
			changed = true;
			x86_set_cap(disable, d->feature);
			clear_feature(c, d->feature);
		}
	} while (changed);
}

void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature)
{
	do_clear_cpu_cap(c, feature);
}

void setup_clear_cpu_cap(unsigned int feature)
{
	do_clear_cpu_cap(nullptr, feature);
}

void apply_forced_caps(struct cpuinfo_x86 *c)
{
	for (int i = 0; i < NCAPINTS + NBUGINTS; i++) {
		c->x86_capability[i] &= ~cpu_caps_cleared[i];
		c->x86_capability[i] |= cpu_caps_set[i];
	}
}

struct cpuid_dependent_feature {
	u32 feature;
	u32 level;
};

static const struct cpuid_dependent_feature cpuid_dependent_features[] = {
	{ X86_FEATURE_MONITOR, 0x00000005 },
	{ X86_FEATURE_DCA, 0x00000009 },
	{ X86_FEATURE_XSAVE, 0x0000000d },
	{ 0, 0 },
};

void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn)
{
	const struct cpuid_dependent_feature *df;

	for (df = cpuid_dependent_features; df->feature; df++) {
		if (!cpu_has(c, df->feature))
			continue;
		/* Extended leaves are compared with the extended level, the others with the basic one. */
		if (!((s32)df->level < 0 ? (u32)df->level > (u32)c->extended_cpuid_level :
					   (s32)df->level > (s32)c->cpuid_level))
			continue;

		clear_cpu_cap(c, df->feature);
		if (!warn)
			continue;
		pr_warn("CPU: CPU feature %s disabled, no CPUID level 0x%x\n", x86_cap_flags[df->feature],
			df->level);
	}
}
