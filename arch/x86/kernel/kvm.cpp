/*
 * The KVM guest: found through the "KVMKVMKVM" signature in the
 * hypervisor CPUID range. Only the detection exists so far; the guest
 * services (clock, steal time, paravirtual flushes) come with the guest
 * platform itself.
 */
#include <asm/hypervisor.h>
#include <asm/processor.h>
#include <vatok/string.h>

static u32 __kvm_cpuid_base(void)
{
	if (boot_cpu_data.cpuid_level < 0 || !boot_cpu_has(X86_FEATURE_HYPERVISOR))
		return 0;

	for (u32 base = 0x40000000; base < 0x40010000; base += 0x100) {
		u32 eax, sig[3];

		cpuid(base, &eax, &sig[0], &sig[1], &sig[2]);
		if (!memcmp("KVMKVMKVM\0\0\0", sig, 12))
			return base;
	}
	return 0;
}

static u32 kvm_cpuid_base(void)
{
	static int kvm_cpuid_base_cached = -1;

	if (kvm_cpuid_base_cached < 0)
		kvm_cpuid_base_cached = (int)__kvm_cpuid_base();
	return (u32)kvm_cpuid_base_cached;
}

static u32 __init kvm_detect(void)
{
	return kvm_cpuid_base();
}

const struct hypervisor_x86 x86_hyper_kvm __initconst = {
	.name = "KVM",
	.detect = kvm_detect,
	.type = X86_HYPER_KVM,
	.init = {},
	.runtime = {},
	.ignore_nopv = false,
};
