/*
 * Extended processor state: which XSAVE components the processor has and
 * the kernel supports, where each lies in the standard and the compacted
 * layout, the sizes every buffer is given, and each processor's XSAVE
 * control registers. Everything here is fixed at boot.
 */
#include <asm/fpu/api.h>
#include <asm/fpu/xcr.h>
#include <asm/fpu/xstate.h>
#include <asm/msr.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/printk.h>
#include <vatok/string.h>

static const char *const xfeature_names[] = {
	"x87 floating point registers",
	"SSE registers",
	"AVX registers",
	"MPX bounds registers",
	"MPX CSR",
	"AVX-512 opmask",
	"AVX-512 Hi256",
	"AVX-512 ZMM_Hi256",
	"Processor Trace (unused)",
	"Protection Keys User registers",
	"PASID state",
	"unknown xstate feature",
	"unknown xstate feature",
	"unknown xstate feature",
	"unknown xstate feature",
	"unknown xstate feature",
	"unknown xstate feature",
	"AMX Tile config",
	"AMX Tile data",
	"unknown xstate feature",
};
static_assert(sizeof(xfeature_names) / sizeof(xfeature_names[0]) == XFEATURE_MAX + 1, "one name per component");

/* The capability each component needs; -1: never enabled. */
static const short xsave_cpuid_features[XFEATURE_MAX] = {
	[XFEATURE_FP] = X86_FEATURE_FPU,
	[XFEATURE_SSE] = X86_FEATURE_SSE,
	[XFEATURE_YMM] = X86_FEATURE_AVX,
	[XFEATURE_BNDREGS] = X86_FEATURE_MPX,
	[XFEATURE_BNDCSR] = X86_FEATURE_MPX,
	[XFEATURE_OPMASK] = X86_FEATURE_AVX512F,
	[XFEATURE_ZMM_Hi256] = X86_FEATURE_AVX512F,
	[XFEATURE_Hi16_ZMM] = X86_FEATURE_AVX512F,
	[XFEATURE_PT_UNIMPLEMENTED_SO_FAR] = X86_FEATURE_RIZAZ_PT,
	[XFEATURE_PKRU] = X86_FEATURE_PKU,
	[XFEATURE_PASID] = X86_FEATURE_ENQCMD,
	[XFEATURE_RSRVD_COMP_11] = -1,
	[XFEATURE_RSRVD_COMP_12] = -1,
	[XFEATURE_RSRVD_COMP_13] = -1,
	[XFEATURE_RSRVD_COMP_14] = -1,
	[XFEATURE_LBR] = -1,
	[XFEATURE_RSRVD_COMP_16] = -1,
	[XFEATURE_XTILE_CFG] = X86_FEATURE_AMX_TILE,
	[XFEATURE_XTILE_DATA] = X86_FEATURE_AMX_TILE,
};

/* Offset in the standard layout, size and CPUID flags of each component. */
static unsigned int xstate_offsets[XFEATURE_MAX] = { [0 ... XFEATURE_MAX - 1] = ~0u };
static unsigned int xstate_sizes[XFEATURE_MAX] = { [0 ... XFEATURE_MAX - 1] = ~0u };
static unsigned int xstate_flags[XFEATURE_MAX];

#define XSTATE_FLAG_SUPERVISOR (1u << 0)
#define XSTATE_FLAG_ALIGNED64 (1u << 1)

/* The kernel's image uses the compacted layout when the processor can save it so. */
bool xsave_compacted __ro_after_init;

#define for_each_extended_xfeature(bit, mask)                              \
	for ((bit) = FIRST_EXTENDED_XFEATURE; (bit) < XFEATURE_MAX; (bit)++) \
		if ((mask) & (1ULL << (bit)))
#define FIRST_EXTENDED_XFEATURE XFEATURE_YMM

static bool xfeature_is_aligned64(int xfeature_nr)
{
	return xstate_flags[xfeature_nr] & XSTATE_FLAG_ALIGNED64;
}

static bool xfeature_is_supervisor(int xfeature_nr)
{
	return xstate_flags[xfeature_nr] & XSTATE_FLAG_SUPERVISOR;
}

int cpu_has_xfeatures(u64 xfeatures_needed, const char **feature_name)
{
	u64 xfeatures_missing = xfeatures_needed & ~fpu_kernel_cfg.max_features;

	if (feature_name) {
		u64 which = xfeatures_missing ? xfeatures_missing : xfeatures_needed;
		int nr = which ? 63 - __builtin_clzll(which) : 0;

		if (nr > XFEATURE_MAX)
			nr = XFEATURE_MAX;
		*feature_name = xfeature_names[nr];
	}
	return xfeatures_missing ? 0 : 1;
}

unsigned int xfeature_size(int xfeature_nr)
{
	u32 eax, ebx, ecx, edx;

	if (WARN_ON_ONCE(xfeature_nr < FIRST_EXTENDED_XFEATURE || xfeature_nr >= XFEATURE_MAX))
		return 0;
	cpuid_count(0xd, xfeature_nr, &eax, &ebx, &ecx, &edx);
	return eax;
}

/* Offset of a component in the compacted layout of the components in xcomp_bv. */
static unsigned int xfeature_get_offset(u64 xcomp_bv, int xfeature)
{
	unsigned int offs = 576;
	int i;

	if (!xsave_compacted || !(xcomp_bv & XCOMP_BV_COMPACTED_FORMAT))
		return xstate_offsets[xfeature];

	for_each_extended_xfeature(i, xcomp_bv)
	{
		if (xfeature_is_aligned64(i))
			offs = (offs + 63) & ~63u;
		if (i == xfeature)
			break;
		offs += xstate_sizes[i];
	}
	return offs;
}

unsigned int xstate_calculate_size(u64 xfeatures, bool compacted)
{
	unsigned int topmost = xfeatures ? 63 - __builtin_clzll(xfeatures) : 0;
	unsigned int offset;

	if (topmost <= XFEATURE_SSE)
		return 576;
	if (topmost >= XFEATURE_MAX)
		return 0;

	if (compacted)
		offset = xfeature_get_offset(xfeatures | XCOMP_BV_COMPACTED_FORMAT, (int)topmost);
	else
		offset = xstate_offsets[topmost];
	return offset + xstate_sizes[topmost];
}

unsigned int xstate_offset(int xfeature_nr)
{
	return xstate_offsets[xfeature_nr];
}

unsigned int xstate_size(int xfeature_nr)
{
	return xstate_sizes[xfeature_nr];
}

/* The component's place without looking at the header's list of components in use. */
void *__raw_xsave_addr(struct xregs_state *xsave, int xfeature_nr)
{
	if (WARN_ON_ONCE(xfeature_nr < 0 || xfeature_nr >= XFEATURE_MAX))
		return nullptr;
	if (xsave_compacted && !(xsave->header.xcomp_bv & (1ULL << xfeature_nr))) {
		WARN_ON_ONCE(1);
		return nullptr;
	}
	return (u8 *)xsave + xfeature_get_offset(xsave->header.xcomp_bv, xfeature_nr);
}

void *get_xsave_addr(struct xregs_state *xsave, int xfeature_nr)
{
	if (!boot_cpu_has(X86_FEATURE_XSAVE))
		return nullptr;
	if (WARN_ON_ONCE(xfeature_nr < 0 || xfeature_nr >= XFEATURE_MAX ||
			 !(fpu_kernel_cfg.max_features & (1ULL << xfeature_nr))))
		return nullptr;
	/* A component in its initial state has nothing in the buffer. */
	if (!(xsave->header.xfeatures & (1ULL << xfeature_nr)))
		return nullptr;
	if (xsave_compacted && !(xsave->header.xcomp_bv & (1ULL << xfeature_nr))) {
		WARN_ON_ONCE(1);
		return nullptr;
	}
	return (u8 *)xsave + xfeature_get_offset(xsave->header.xcomp_bv, xfeature_nr);
}

static u64 xfeatures_mask_supervisor(void)
{
	return fpu_kernel_cfg.max_features & XFEATURE_MASK_SUPERVISOR_SUPPORTED;
}

static u64 xfeatures_mask_independent(void)
{
	return boot_cpu_has(X86_FEATURE_ARCH_LBR) ? XFEATURE_MASK_INDEPENDENT : 0;
}

void fpu__init_cpu_xstate(void)
{
	if (!boot_cpu_has(X86_FEATURE_XSAVE) || !fpu_kernel_cfg.max_features)
		return;

	cr4_set_bits(X86_CR4_OSXSAVE);

	/* Dynamic components start disabled, and stale state is wiped. */
	if (boot_cpu_has(X86_FEATURE_XFD))
		wrmsrl(MSR_IA32_XFD, init_fpstate.xfd);

	xsetbv(XCR_XFEATURE_ENABLED_MASK, fpu_user_cfg.max_features);

	if (boot_cpu_has(X86_FEATURE_XSAVES))
		wrmsrl(MSR_IA32_XSS, xfeatures_mask_supervisor() | xfeatures_mask_independent());
}

static void __init setup_xstate_cache(void)
{
	u32 eax, ebx, ecx, edx, i;
	unsigned int last_good_offset = 576;

	xstate_offsets[XFEATURE_FP] = 0;
	xstate_sizes[XFEATURE_FP] = 160;
	xstate_offsets[XFEATURE_SSE] = 160;
	xstate_sizes[XFEATURE_SSE] = 256;

	for_each_extended_xfeature(i, fpu_kernel_cfg.max_features)
	{
		cpuid_count(0xd, i, &eax, &ebx, &ecx, &edx);
		xstate_sizes[i] = eax;
		xstate_flags[i] = ecx;

		/* A supervisor component has no place in the standard layout. */
		if (xfeature_is_supervisor((int)i))
			continue;
		xstate_offsets[i] = ebx;

		if (last_good_offset > xstate_offsets[i]) {
			static bool warned;

			if (!warned) {
				warned = true;
				WARN(1, "x86/fpu: misordered xstate at %d\n", i);
			}
		}
		last_good_offset = xstate_offsets[i];
	}
}

/* The size of the structure the kernel knows for each extended component; 0: none. */
static unsigned int xstate_struct_size(int nr)
{
	switch (nr) {
	case XFEATURE_YMM:
		return 256;
	case XFEATURE_BNDREGS:
	case XFEATURE_BNDCSR:
	case XFEATURE_OPMASK:
	case XFEATURE_XTILE_CFG:
		return 64;
	case XFEATURE_ZMM_Hi256:
		return 512;
	case XFEATURE_Hi16_ZMM:
		return 1024;
	case XFEATURE_PKRU:
	case XFEATURE_PASID:
		return 8;
	default:
		return 0;
	}
}

static const char *const xstate_struct_names[XFEATURE_MAX] = {
	[XFEATURE_YMM] = "XFEATURE_YMM",
	[XFEATURE_BNDREGS] = "XFEATURE_BNDREGS",
	[XFEATURE_BNDCSR] = "XFEATURE_BNDCSR",
	[XFEATURE_OPMASK] = "XFEATURE_OPMASK",
	[XFEATURE_ZMM_Hi256] = "XFEATURE_ZMM_Hi256",
	[XFEATURE_Hi16_ZMM] = "XFEATURE_Hi16_ZMM",
	[XFEATURE_PKRU] = "XFEATURE_PKRU",
	[XFEATURE_PASID] = "XFEATURE_PASID",
	[XFEATURE_XTILE_CFG] = "XFEATURE_XTILE_CFG",
	[XFEATURE_XTILE_DATA] = "XFEATURE_XTILE_DATA",
};

/* The tile data component: every palette must have 1024-byte tiles, and room for the most of them. */
static bool __init check_xtile_data(unsigned int size)
{
	u32 max_palid, palid, eax, ebx, ecx, edx;
	unsigned int max_size = 0;

	cpuid_count(0x1d, 0, &max_palid, &ebx, &ecx, &edx);
	for (palid = 1; palid <= max_palid; palid++) {
		unsigned int tile_size, bytes_per_row, max_row, max_tiles;

		cpuid_count(0x1d, palid, &eax, &ebx, &ecx, &edx);
		tile_size = eax >> 16;
		max_tiles = ebx >> 16;
		bytes_per_row = ebx & 0xffff;
		max_row = ecx & 0xffff;
		(void)bytes_per_row;
		(void)max_row;
		if (tile_size != 1024) {
			pr_err("%s: struct is %zu bytes, cpu xtile %d bytes\n", "XFEATURE_XTILE_DATA", (size_t)1024,
			       tile_size);
			return false;
		}
		if (max_tiles * tile_size > max_size)
			max_size = max_tiles * tile_size;
	}
	if (max_size != size) {
		pr_err("%s: calculated size is %u bytes, cpu state %d bytes\n", "XFEATURE_XTILE_DATA", max_size, size);
		return false;
	}
	return true;
}

static void __init dump_xstate_cpuid(void)
{
	static bool dumped;
	u32 eax, ebx, ecx, edx;

	if (dumped)
		return;
	dumped = true;
	for (u32 i = 0; i <= 28; i++) {
		cpuid_count(0xd, i, &eax, &ebx, &ecx, &edx);
		pr_warn("CPUID[%02x, %02x]: eax=%08x ebx=%08x ecx=%08x edx=%08x\n", 0xd, i, eax, ebx, ecx, edx);
	}
}

static bool __init check_xstate_against_struct(int nr)
{
	unsigned int sz = xstate_sizes[nr], want = xstate_struct_size(nr);

	if (nr == XFEATURE_XTILE_DATA) {
		if (!check_xtile_data(sz)) {
			dump_xstate_cpuid();
			return false;
		}
		return true;
	}
	if (!want) {
		static bool warned;

		if (!warned) {
			warned = true;
			WARN(1, "XSAVE consistency problem: No structure for xstate: %d\n", nr);
		}
		return false;
	}
	if (sz != want) {
		static bool warned;

		if (!warned) {
			warned = true;
			WARN(1, "%s: struct is %zu bytes, cpu state %d bytes\n", xstate_struct_names[nr], (size_t)want, sz);
		}
		return false;
	}
	return true;
}

static unsigned int __init get_compacted_size(void)
{
	u64 mask = xfeatures_mask_independent();
	u32 eax, ebx, ecx, edx;

	/* Independent components are never in thread state: leave them out of the measurement. */
	if (mask)
		wrmsrl(MSR_IA32_XSS, xfeatures_mask_supervisor());
	cpuid_count(0xd, 1, &eax, &ebx, &ecx, &edx);
	if (mask)
		wrmsrl(MSR_IA32_XSS, xfeatures_mask_supervisor() | mask);
	return ebx;
}

static bool __init init_xstate_size(void)
{
	unsigned int user_size, kernel_size, kernel_default_size;
	u32 eax, ebx, ecx, edx;
	int i;

	cpuid_count(0xd, 0, &eax, &ebx, &ecx, &edx);
	user_size = ebx;
	kernel_size = xsave_compacted ? get_compacted_size() : user_size;

	for_each_extended_xfeature(i, fpu_kernel_cfg.max_features)
	{
		if (!check_xstate_against_struct(i))
			return false;
		if (xfeature_is_supervisor(i) && !boot_cpu_has(X86_FEATURE_XSAVES)) {
			WARN(1, "XSAVE consistency problem: Got supervisor feature %d, but XSAVES not advertised\n", i);
			return false;
		}
	}

	if (xstate_calculate_size(fpu_kernel_cfg.max_features, xsave_compacted) != kernel_size) {
		WARN(1, "XSAVE consistency problem: size %u != kernel_size %u\n",
		     xstate_calculate_size(fpu_kernel_cfg.max_features, xsave_compacted), kernel_size);
		return false;
	}

	kernel_default_size = xstate_calculate_size(fpu_kernel_cfg.default_features, xsave_compacted);
	fpu_kernel_cfg.max_size = kernel_size;
	fpu_user_cfg.max_size = user_size;
	fpu_kernel_cfg.default_size = kernel_default_size;
	fpu_user_cfg.default_size = xstate_calculate_size(fpu_user_cfg.default_features, false);
	return true;
}

static void __init fpu__init_disable_system_xstate(unsigned int legacy_size)
{
	fpu_kernel_cfg.max_features = 0;
	cr4_clear_bits(X86_CR4_OSXSAVE);
	setup_clear_cpu_cap(X86_FEATURE_XSAVE);

	fpu_kernel_cfg.max_size = legacy_size;
	fpu_kernel_cfg.default_size = legacy_size;
	fpu_user_cfg.max_size = legacy_size;
	fpu_user_cfg.default_size = legacy_size;
	init_fpstate.xfd = 0;

	fpstate_reset(&init_task_fpu);
}

/* Restores every enabled component to its initial state, then keeps the legacy values. */
static bool __init setup_init_fpu_buf(void)
{
	static const int printed[] = { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 17, 18 };

	for (int i : printed) {
		if (fpu_kernel_cfg.max_features & (1ULL << i))
			pr_info("x86/fpu: Supporting XSAVE feature 0x%03llx: '%s'\n", 1ULL << i, xfeature_names[i]);
	}

	if (xsave_compacted)
		init_fpstate.regs.xsave.header.xcomp_bv = XCOMP_BV_COMPACTED_FORMAT | fpu_kernel_cfg.max_features;

	/* An empty header: every requested component takes its initial value. */
	os_xrstor_booting(&init_fpstate.regs.xsave, fpu_kernel_cfg.max_features & XFEATURE_MASK_USER_RESTORE);

	/* Only x87 and SSE have initial values that are not zero. */
	fxsave(&init_fpstate.regs.fxsave);
	return true;
}

void __init fpu__init_system_xstate(unsigned int legacy_size)
{
	u32 eax, ebx, ecx, edx;
	u64 xfeatures;
	int i;

	if (!boot_cpu_has(X86_FEATURE_XSAVE)) {
		pr_info("x86/fpu: x87 FPU will use %s\n", boot_cpu_has(X86_FEATURE_FXSR) ? "FXSAVE" : "FSAVE");
		return;
	}
	if (boot_cpu_data.cpuid_level < 0xd) {
		WARN_ON_ONCE(1);
		return;
	}

	cpuid_count(0xd, 0, &eax, &ebx, &ecx, &edx);
	fpu_kernel_cfg.max_features = eax + ((u64)edx << 32);
	cpuid_count(0xd, 1, &eax, &ebx, &ecx, &edx);
	fpu_kernel_cfg.max_features |= ecx + ((u64)edx << 32);

	if ((fpu_kernel_cfg.max_features & XFEATURE_MASK_FPSSE) != XFEATURE_MASK_FPSSE) {
		pr_err("x86/fpu: FP/SSE not present amongst the CPU's xstate features: 0x%llx.\n",
		       fpu_kernel_cfg.max_features);
		goto out_disable;
	}

	for (i = 0; i < XFEATURE_MAX; i++) {
		short cap = xsave_cpuid_features[i];

		if (cap < 0 || !boot_cpu_has((unsigned int)cap))
			fpu_kernel_cfg.max_features &= ~(1ULL << i);
	}

	/*
	 * The AVX state and everything above it extend the SSE registers: a
	 * processor told it has no SSE ("clearcpuid=sse") may keep the AVX
	 * capability, but XCR0 refuses AVX without SSE. Keep x87 (and the
	 * components independent of the vector registers) only.
	 */
	if (!(fpu_kernel_cfg.max_features & XFEATURE_MASK_SSE))
		fpu_kernel_cfg.max_features &= XFEATURE_MASK_FP | XFEATURE_MASK_SUPERVISOR_SUPPORTED;
	/* XCR0 cannot go without x87 either. */
	if (!(fpu_kernel_cfg.max_features & XFEATURE_MASK_FP)) {
		pr_err("x86/fpu: FP/SSE not present amongst the CPU's xstate features: 0x%llx.\n",
		       fpu_kernel_cfg.max_features);
		goto out_disable;
	}

	if (!boot_cpu_has(X86_FEATURE_XFD))
		fpu_kernel_cfg.max_features &= ~XFEATURE_MASK_USER_DYNAMIC;

	if (boot_cpu_has(X86_FEATURE_XSAVES))
		fpu_kernel_cfg.max_features &= XFEATURE_MASK_USER_SUPPORTED | XFEATURE_MASK_SUPERVISOR_SUPPORTED;
	else
		fpu_kernel_cfg.max_features &= XFEATURE_MASK_USER_SUPPORTED;

	fpu_user_cfg.max_features = fpu_kernel_cfg.max_features & XFEATURE_MASK_USER_SUPPORTED;
	fpu_kernel_cfg.default_features = fpu_kernel_cfg.max_features & ~XFEATURE_MASK_USER_DYNAMIC;
	fpu_user_cfg.default_features = fpu_user_cfg.max_features & ~XFEATURE_MASK_USER_DYNAMIC;

	xfeatures = fpu_kernel_cfg.max_features;
	init_fpstate.xfd = fpu_user_cfg.max_features & XFEATURE_MASK_USER_DYNAMIC;

	if (boot_cpu_has(X86_FEATURE_XSAVEC) || boot_cpu_has(X86_FEATURE_XSAVES))
		xsave_compacted = true;

	fpu__init_cpu_xstate();
	setup_xstate_cache();

	if (!init_xstate_size())
		goto out_disable;

	fpstate_reset(&init_task_fpu);

	init_fpstate.size = fpu_kernel_cfg.default_size;
	init_fpstate.xfeatures = fpu_kernel_cfg.default_features;
	if (init_fpstate.size > sizeof(init_fpstate.regs)) {
		pr_warn("x86/fpu: init_fpstate buffer too small (%zu < %d), disabling XSAVE\n",
			sizeof(init_fpstate.regs), init_fpstate.size);
		goto out_disable;
	}

	setup_init_fpu_buf();

	if (xfeatures != fpu_kernel_cfg.max_features) {
		pr_err("x86/fpu: xfeatures modified from 0x%016llx to 0x%016llx during init, disabling XSAVE\n",
		       xfeatures, fpu_kernel_cfg.max_features);
		goto out_disable;
	}

	setup_force_cpu_cap(X86_FEATURE_OSXSAVE);

	for_each_extended_xfeature(i, fpu_kernel_cfg.max_features)
	{
		pr_info("x86/fpu: xstate_offset[%d]: %4d, xstate_sizes[%d]: %4d\n", i,
			(int)xfeature_get_offset(XCOMP_BV_COMPACTED_FORMAT | fpu_kernel_cfg.max_features, i), i,
			xstate_sizes[i]);
	}
	pr_info("x86/fpu: Enabled xstate features 0x%llx, context size is %d bytes, using '%s' format.\n",
		fpu_kernel_cfg.max_features, fpu_kernel_cfg.max_size, xsave_compacted ? "compacted" : "standard");
	return;

out_disable:
	fpu__init_disable_system_xstate(legacy_size);
}
