/*
 * The boot processor's record as identification left it, checked against
 * the processor itself; MSR helpers on present and missing registers; and
 * the FPU: kernel sections, the save image and the configured sizes.
 */
#include <asm/cpu.h>
#include <asm/cpu_device_id.h>
#include <asm/fpu/api.h>
#include <asm/fpu/xcr.h>
#include <asm/hypervisor.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <vatok/ktest.h>
#include <vatok/string.h>

namespace {

void boot_record_matches_the_processor(struct ktest *test)
{
	u32 eax, ebx, ecx, edx;
	char vendor[13];

	cpuid(0, &eax, &ebx, &ecx, &edx);
	memcpy(vendor, &ebx, 4);
	memcpy(vendor + 4, &edx, 4);
	memcpy(vendor + 8, &ecx, 4);
	vendor[12] = 0;
	KTEST_EXPECT_STREQ(test, boot_cpu_data.x86_vendor_id, vendor);
	KTEST_EXPECT_EQ(test, boot_cpu_data.cpuid_level, (int)eax);

	cpuid(1, &eax, &ebx, &ecx, &edx);
	KTEST_EXPECT_EQ(test, (unsigned int)boot_cpu_data.x86, x86_family(eax));
	KTEST_EXPECT_EQ(test, (unsigned int)boot_cpu_data.x86_model, x86_model(eax));
	KTEST_EXPECT_EQ(test, (unsigned int)boot_cpu_data.x86_stepping, x86_stepping(eax));
	KTEST_EXPECT_EQ(test, !!(edx & (1u << 0)), boot_cpu_has(X86_FEATURE_FPU));
	KTEST_EXPECT_EQ(test, !!(ecx & (1u << 31)), boot_cpu_has(X86_FEATURE_HYPERVISOR));

	/* Bits the kernel forces on and off for every processor. */
	KTEST_EXPECT_TRUE(test, boot_cpu_has(X86_FEATURE_ALWAYS));
	KTEST_EXPECT_TRUE(test, boot_cpu_has(X86_FEATURE_CPUID));
	KTEST_EXPECT_TRUE(test, boot_cpu_has(X86_FEATURE_NOPL));
	KTEST_EXPECT_FALSE(test, boot_cpu_has(X86_FEATURE_LA57));
	KTEST_EXPECT_TRUE(test, boot_cpu_has_bug(X86_BUG_SPECTRE_V1) || !boot_cpu_has_bug(X86_BUG_SPECTRE_V2));

	KTEST_EXPECT_NE(test, boot_cpu_data.x86_model_id[0], '\0');
	KTEST_EXPECT_NE(test, boot_cpu_data.x86_model_id[0], ' ');
	KTEST_EXPECT_GE(test, boot_cpu_data.x86_phys_bits, 32);
	KTEST_EXPECT_GE(test, boot_cpu_data.x86_virt_bits, 48);

	static const struct x86_cpu_id self[] = {
		X86_MATCH_VENDOR_FAM(X86_VENDOR_ANY, 0, 7),
		{},
	};
	const struct x86_cpu_id *m = x86_match_cpu(self);
	KTEST_ASSERT_NOT_NULL(test, m);
	KTEST_EXPECT_EQ(test, m->driver_data, 7ul);

	/* Without the KVM signature no hypervisor is chosen. */
	if (x86_hyper_type == X86_HYPER_NATIVE) {
		u32 sig[3];

		cpuid(0x40000000, &eax, &sig[0], &sig[1], &sig[2]);
		KTEST_EXPECT_TRUE(test, !boot_cpu_has(X86_FEATURE_HYPERVISOR) || memcmp(sig, "KVMKVMKVM\0\0\0", 12));
	}
}

void msr_helpers(struct ktest *test)
{
	u64 saved, v;
	u32 regs[8] = { 0x11, 0xdeadbeef, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77 };

	KTEST_EXPECT_EQ(test, msr_set_bit(MSR_FS_BASE, 64), -EINVAL);

	KTEST_ASSERT_EQ(test, rdmsrl_safe(MSR_FS_BASE, &saved), 0);
	wrmsrl(MSR_FS_BASE, 0);
	KTEST_EXPECT_EQ(test, msr_set_bit(MSR_FS_BASE, 12), 1);
	KTEST_EXPECT_EQ(test, msr_set_bit(MSR_FS_BASE, 12), 0);
	rdmsrl(MSR_FS_BASE, v);
	KTEST_EXPECT_EQ(test, v, 1ull << 12);
	KTEST_EXPECT_EQ(test, msr_clear_bit(MSR_FS_BASE, 12), 1);
	KTEST_EXPECT_EQ(test, msr_clear_bit(MSR_FS_BASE, 12), 0);
	wrmsrl(MSR_FS_BASE, saved);

	/*
	 * A register that does not exist: -EIO, the value 0, nothing changed.
	 * Some emulators read unknown registers as 0 instead of faulting;
	 * there only the value can be checked.
	 */
	v = 1;
	int err = rdmsrl_safe(0xdeadbeef, &v);
	KTEST_EXPECT_EQ(test, v, 0ull);
	if (err) {
		KTEST_EXPECT_EQ(test, err, -EIO);
		KTEST_EXPECT_EQ(test, wrmsrl_safe(0xdeadbeef, 1), -EIO);
		KTEST_EXPECT_EQ(test, msr_set_bit(0xdeadbeef, 1), -EIO);
		KTEST_EXPECT_EQ(test, wrmsr_safe_regs(regs), -EIO);
		KTEST_EXPECT_EQ(test, regs[0], 0x11u);
		KTEST_EXPECT_EQ(test, regs[1], 0xdeadbeefu);
		KTEST_EXPECT_EQ(test, regs[5], 0x55u);
		KTEST_EXPECT_EQ(test, regs[7], 0x77u);
	}

	/* The register form reads a present register like the plain read. */
	u32 r2[8] = { 0, MSR_FS_BASE, 0, 0, 0, 0x1234, 0, 0 };
	KTEST_EXPECT_EQ(test, rdmsr_safe_regs(r2), 0);
	KTEST_EXPECT_EQ(test, ((u64)r2[2] << 32) | r2[0], saved);
	KTEST_EXPECT_EQ(test, r2[5], 0x1234u);

	u32 l, h;
	KTEST_EXPECT_EQ(test, rdmsr_safe_on_cpu(1, MSR_FS_BASE, &l, &h), -ENXIO);
	KTEST_EXPECT_EQ(test, l | h, 0u);
}

void fpu_sections_and_sizes(struct ktest *test)
{
	static struct fpu fpu;

	KTEST_EXPECT_TRUE(test, irq_fpu_usable());
	kernel_fpu_begin();
	KTEST_EXPECT_FALSE(test, irq_fpu_usable());
	kernel_fpu_end();
	KTEST_EXPECT_TRUE(test, irq_fpu_usable());

	KTEST_EXPECT_GE(test, fpu_kernel_cfg.max_size, fpu_kernel_cfg.default_size);
	KTEST_EXPECT_GE(test, fpu_user_cfg.max_size, fpu_user_cfg.default_size);
	KTEST_EXPECT_EQ(test, init_fpstate.regs.fxsave.cwd, 0x37f);
	KTEST_EXPECT_EQ(test, init_fpstate.regs.fxsave.mxcsr, 0x1f80u);
	KTEST_EXPECT_EQ(test, fpu_user_cfg.max_features & ~0x602ffull, 0ull);

	if (!boot_cpu_has(X86_FEATURE_XSAVE)) {
		KTEST_EXPECT_EQ(test, fpu_kernel_cfg.max_size, 512u);
		return;
	}
	KTEST_EXPECT_EQ(test, xgetbv(XCR_XFEATURE_ENABLED_MASK), fpu_user_cfg.max_features);
	KTEST_EXPECT_EQ(test, xstate_calculate_size(3, false), 576u);
	KTEST_EXPECT_EQ(test, fpu_user_cfg.default_size, xstate_calculate_size(fpu_user_cfg.default_features, false));

	/* A save of the current registers into a fresh image says x87 and SSE are there. */
	fpstate_reset(&fpu);
	kernel_fpu_begin_mask(KFPU_387 | KFPU_MXCSR);
	save_fpregs_to_fpstate(&fpu);
	kernel_fpu_end();
	KTEST_EXPECT_EQ(test, fpu.fpstate->regs.fxsave.mxcsr, 0x1f80u);
	KTEST_EXPECT_EQ(test, fpu.fpstate->regs.xsave.header.xfeatures & ~fpu_kernel_cfg.max_features, 0ull);
	restore_fpregs_from_fpstate(&init_fpstate, XFEATURE_MASK_USER_RESTORE);
	KTEST_EXPECT_EQ(test, fpu__exception_code(&fpu, 19), 0);
	fpu.fpstate->regs.fxsave.mxcsr = (0x1f80 & ~(1u << 9)) | (1u << 2);	/* divide by zero, unmasked */
	KTEST_EXPECT_EQ(test, fpu__exception_code(&fpu, 19), 3);
}

const struct ktest_case identify_cases[] = {
	KTEST_CASE(boot_record_matches_the_processor),
	KTEST_CASE(msr_helpers),
	KTEST_CASE(fpu_sections_and_sizes),
	{},
};

} // namespace

KTEST_SUITE(identify, identify_cases);
