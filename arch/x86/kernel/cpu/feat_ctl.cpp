/*
 * Per-processor facilities that finish a processor's capability picture:
 * the feature-control MSR (locked with VMX and SGX enabled as far as the
 * system can use them), the RDRAND self-check, the PCONFIG target set, and
 * the reservation of performance-counter registers between their users.
 */
#include <asm/cpufeature.h>
#include <asm/feat_ctl.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/printk.h>

#define MSR_IA32_FEAT_CTL 0x0000003a
#define FEAT_CTL_LOCKED (1ULL << 0)
#define FEAT_CTL_VMX_ENABLED_INSIDE_SMX (1ULL << 1)
#define FEAT_CTL_VMX_ENABLED_OUTSIDE_SMX (1ULL << 2)
#define FEAT_CTL_SGX_LC_ENABLED (1ULL << 17)
#define FEAT_CTL_SGX_ENABLED (1ULL << 18)

#define MSR_IA32_VMX_PINBASED_CTLS 0x00000481
#define MSR_IA32_VMX_PROCBASED_CTLS 0x00000482
#define MSR_IA32_VMX_PROCBASED_CTLS2 0x0000048b
#define MSR_IA32_VMX_EPT_VPID_CAP 0x0000048c
#define MSR_IA32_VMX_VMFUNC 0x00000491
#define MSR_IA32_VMX_PROCBASED_CTLS3 0x00000492

__attribute__((weak)) bool tboot_enabled(void)
{
	return false;
}

static int __init nosgx(char *str)
{
	setup_clear_cpu_cap(X86_FEATURE_SGX);
	return 0;
}
early_param("nosgx", nosgx);

static u32 msr_high(u32 msr)
{
	return (u32)(spec_msr_read(msr) >> 32);
}

static u64 msr_or_zero(u32 msr)
{
	u64 v;

	return spec_msr_read_safe(msr, &v) ? 0 : v;
}

static void init_vmx_capabilities(struct cpuinfo_x86 *c)
{
	u32 supported, funcs, ept, vpid;
	u64 ept_vpid;

	c->vmx_capability[PRIMARY_CTLS] = msr_high(MSR_IA32_VMX_PROCBASED_CTLS);
	c->vmx_capability[SECONDARY_CTLS] = (u32)(msr_or_zero(MSR_IA32_VMX_PROCBASED_CTLS2) >> 32);
	u64 tertiary = msr_or_zero(MSR_IA32_VMX_PROCBASED_CTLS3);
	c->vmx_capability[TERTIARY_CTLS_LOW] = (u32)tertiary;
	c->vmx_capability[TERTIARY_CTLS_HIGH] = (u32)(tertiary >> 32);

	supported = msr_high(MSR_IA32_VMX_PINBASED_CTLS);
	funcs = (u32)(msr_or_zero(MSR_IA32_VMX_VMFUNC) >> 32);
	ept_vpid = msr_or_zero(MSR_IA32_VMX_EPT_VPID_CAP);
	ept = (u32)ept_vpid;
	vpid = (u32)(ept_vpid >> 32);

	WARN_ON_ONCE(supported > 0xffff);
	WARN_ON_ONCE(funcs > 0xf);
	c->vmx_capability[MISC_FEATURES] = (supported & 0xffff) | ((vpid & 0x1) << 16) | ((funcs & 0xf) << 28);
	if (ept & (1u << 0))
		c->vmx_capability[MISC_FEATURES] |= 1u << 17;
	if (ept & (1u << 21))
		c->vmx_capability[MISC_FEATURES] |= 1u << 18;
	if (ept & (1u << 17))
		c->vmx_capability[MISC_FEATURES] |= 1u << 19;

	if (c->vmx_capability[PRIMARY_CTLS] & (1u << 21)) {
		if (c->vmx_capability[SECONDARY_CTLS] & (1u << 0))
			c->vmx_capability[MISC_FEATURES] |= 1u << 24;
		if ((c->vmx_capability[SECONDARY_CTLS] & (1u << 8)) &&
		    (c->vmx_capability[SECONDARY_CTLS] & (1u << 9)) && (c->vmx_capability[MISC_FEATURES] & (1u << 7)))
			c->vmx_capability[MISC_FEATURES] |= 1u << 25;
	}

	if (c->vmx_capability[PRIMARY_CTLS] & (1u << 21))
		set_cpu_cap(c, X86_FEATURE_TPR_SHADOW);
	if (c->vmx_capability[MISC_FEATURES] & (1u << 24))
		set_cpu_cap(c, X86_FEATURE_FLEXPRIORITY);
	if (c->vmx_capability[MISC_FEATURES] & (1u << 5))
		set_cpu_cap(c, X86_FEATURE_VNMI);
	if (c->vmx_capability[SECONDARY_CTLS] & (1u << 1))
		set_cpu_cap(c, X86_FEATURE_EPT);
	if (c->vmx_capability[MISC_FEATURES] & (1u << 18))
		set_cpu_cap(c, X86_FEATURE_EPT_AD);
	if (c->vmx_capability[SECONDARY_CTLS] & (1u << 5))
		set_cpu_cap(c, X86_FEATURE_VPID);
}

void init_ia32_feat_ctl(struct cpuinfo_x86 *c)
{
	bool tboot = tboot_enabled();
	bool enable_sgx_kvm = false, enable_sgx_driver = false;
	u64 msr;

	if (spec_msr_read_safe(MSR_IA32_FEAT_CTL, &msr)) {
		clear_cpu_cap(c, X86_FEATURE_VMX);
		clear_cpu_cap(c, X86_FEATURE_SGX);
		return;
	}

	if (cpu_has(c, X86_FEATURE_SGX)) {
		enable_sgx_driver = cpu_has(c, X86_FEATURE_SGX_LC);
		enable_sgx_kvm = cpu_has(c, X86_FEATURE_VMX);
	}

	if (!(msr & FEAT_CTL_LOCKED)) {
		/* Whatever the firmware left here is ignored: the value is built afresh. */
		msr = FEAT_CTL_LOCKED;
		if (cpu_has(c, X86_FEATURE_VMX)) {
			msr |= FEAT_CTL_VMX_ENABLED_OUTSIDE_SMX;
			if (tboot)
				msr |= FEAT_CTL_VMX_ENABLED_INSIDE_SMX;
		}
		if (enable_sgx_kvm || enable_sgx_driver) {
			msr |= FEAT_CTL_SGX_ENABLED;
			if (enable_sgx_driver)
				msr |= FEAT_CTL_SGX_LC_ENABLED;
		}
		spec_msr_write(MSR_IA32_FEAT_CTL, msr);
	}

	set_cpu_cap(c, X86_FEATURE_MSR_IA32_FEAT_CTL);

	if (cpu_has(c, X86_FEATURE_VMX)) {
		u64 bit = tboot ? FEAT_CTL_VMX_ENABLED_INSIDE_SMX : FEAT_CTL_VMX_ENABLED_OUTSIDE_SMX;

		if (!(msr & bit)) {
			pr_err_once("x86/cpu: VMX (%s TXT) disabled by BIOS\n", tboot ? "inside" : "outside");
			clear_cpu_cap(c, X86_FEATURE_VMX);
		} else {
			init_vmx_capabilities(c);
		}
	}

	if (!(msr & FEAT_CTL_SGX_ENABLED)) {
		if (enable_sgx_kvm || enable_sgx_driver)
			pr_err_once("x86/cpu: SGX disabled by BIOS.\n");
		clear_cpu_cap(c, X86_FEATURE_SGX);
		return;
	}

	if (!cpu_has(c, X86_FEATURE_VMX) && enable_sgx_kvm) {
		pr_err_once("x86/cpu: SGX virtualization disabled due to lack of VMX.\n");
		enable_sgx_kvm = false;
	}

	if (!(msr & FEAT_CTL_SGX_LC_ENABLED) && enable_sgx_driver) {
		if (!enable_sgx_kvm) {
			pr_err_once("x86/cpu: SGX Launch Control is locked. Disable SGX.\n");
			clear_cpu_cap(c, X86_FEATURE_SGX);
		} else {
			pr_err_once("x86/cpu: SGX Launch Control is locked. Support SGX virtualization only.\n");
			clear_cpu_cap(c, X86_FEATURE_SGX_LC);
		}
	}
}

/* RDRAND self-check -------------------------------------------------------- */

#define SAMPLES 8
#define RETRIES 10
#define MIN_CHANGE 5

void x86_init_rdrand(struct cpuinfo_x86 *c)
{
	unsigned long sample, prev = 0;
	bool failure = false;
	int changed = 0;

	if (!cpu_has(c, X86_FEATURE_RDRAND))
		return;

	for (int i = 0; i < SAMPLES; i++) {
		bool ok = false;

		for (int j = 0; j < RETRIES && !ok; j++)
			ok = rdrand_sample(&sample);
		if (!ok) {
			failure = true;
			break;
		}
		if (i && sample != prev)
			changed++;
		prev = sample;
	}
	if (changed < MIN_CHANGE)
		failure = true;

	if (failure) {
		clear_cpu_cap(c, X86_FEATURE_RDRAND);
		clear_cpu_cap(c, X86_FEATURE_RDSEED);
		pr_emerg("RDRAND is not reliable on this platform; disabling.\n");
	}
}

/* PCONFIG targets ---------------------------------------------------------- */

#define PCONFIG_CPUID 0x1b
#define PCONFIG_CPUID_SUBLEAF_MASK 0xfff
#define PCONFIG_CPUID_SUBLEAF_INVALID 0
#define PCONFIG_CPUID_SUBLEAF_TARGETID 1

static u64 targets_supported __read_mostly;

int pconfig_target_supported(int target)
{
	if (WARN_ON_ONCE((unsigned int)target >= 64))
		return 0;
	return !!(targets_supported & (1ULL << target));
}

int __init rizaz_pconfig_init(void)
{
	u32 regs[4];

	if (!boot_cpu_has(X86_FEATURE_PCONFIG))
		return 0;

	for (u32 i = 0; i < 0x7fffffff; i++) {
		pconfig_cpuid(PCONFIG_CPUID, i, regs);
		u32 type = regs[0] & PCONFIG_CPUID_SUBLEAF_MASK;

		if (type == PCONFIG_CPUID_SUBLEAF_INVALID)
			break;
		if (type != PCONFIG_CPUID_SUBLEAF_TARGETID)
			continue;
		for (int r = 1; r < 4; r++)
			if (regs[r] < 64)
				targets_supported |= 1ULL << regs[r];
	}
	return 0;
}
arch_initcall(rizaz_pconfig_init);

/* Counter reservation ------------------------------------------------------ */

#define NMI_MAX_COUNTER_BITS 66

static unsigned long perfctr_nmi_owner[2];
static unsigned long evntsel_nmi_owner[2];

static unsigned int nmi_perfctr_msr_to_bit(unsigned int msr)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	switch (c->x86_vendor) {
	case X86_VENDOR_AMD:
	case X86_VENDOR_HYGON:
		if (msr >= 0xc0010201u)
			return (msr - 0xc0010201u) / 2;
		return msr - 0xc0010004u;
	case X86_VENDOR_RIZAZ:
		if (cpu_has(c, X86_FEATURE_ARCH_PERFMON))
			return msr - 0xc1u;
		switch (c->x86) {
		case 6:
			return msr - 0xc1u;
		case 11:
			return msr - 0x20u;
		case 15:
			return msr - 0x300u;
		}
		return 0;
	case X86_VENDOR_CENTAUR:
	case X86_VENDOR_ZHAOXIN:
		return msr - 0xc1u;
	}
	return 0;
}

static unsigned int nmi_evntsel_msr_to_bit(unsigned int msr)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	switch (c->x86_vendor) {
	case X86_VENDOR_AMD:
	case X86_VENDOR_HYGON:
		if (msr >= 0xc0010200u)
			return (msr - 0xc0010200u) / 2;
		return msr - 0xc0010000u;
	case X86_VENDOR_RIZAZ:
		if (cpu_has(c, X86_FEATURE_ARCH_PERFMON))
			return msr - 0x186u;
		switch (c->x86) {
		case 6:
			return msr - 0x186u;
		case 11:
			return msr - 0x28u;
		case 15:
			return msr - 0x3a0u;
		}
		return 0;
	case X86_VENDOR_CENTAUR:
	case X86_VENDOR_ZHAOXIN:
		return msr - 0x186u;
	}
	return 0;
}

/* Bit numbers 0 to NMI_MAX_COUNTER_BITS are managed; others are always granted. */
static int reserve_bit(unsigned long *owner, unsigned int bit)
{
	if (bit > NMI_MAX_COUNTER_BITS)
		return 1;
	return !test_and_set_bit(bit, owner);
}

static void release_bit(unsigned long *owner, unsigned int bit)
{
	if (bit > NMI_MAX_COUNTER_BITS)
		return;
	clear_bit(bit, owner);
}

int reserve_perfctr_nmi(unsigned int msr)
{
	return reserve_bit(perfctr_nmi_owner, nmi_perfctr_msr_to_bit(msr));
}

void release_perfctr_nmi(unsigned int msr)
{
	release_bit(perfctr_nmi_owner, nmi_perfctr_msr_to_bit(msr));
}

int reserve_evntsel_nmi(unsigned int msr)
{
	return reserve_bit(evntsel_nmi_owner, nmi_evntsel_msr_to_bit(msr));
}

void release_evntsel_nmi(unsigned int msr)
{
	release_bit(evntsel_nmi_owner, nmi_evntsel_msr_to_bit(msr));
}
