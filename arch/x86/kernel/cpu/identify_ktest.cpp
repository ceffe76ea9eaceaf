/*
 * The boot processor's record as identification left it, checked against
 * the processor itself; MSR helpers on present and missing registers; and
 * the FPU: kernel sections, the save image and the configured sizes.
 */
#include <asm/cpu.h>
#include <asm/cpu_device_id.h>
#include <asm/fpu/api.h>
#include <asm/fpu/xcr.h>
#include <asm/fpu/xstate.h>
#include <asm/hypervisor.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <vatok/irq_work.h>
#include <vatok/ktest.h>
#include <vatok/preempt.h>
#include <vatok/percpu.h>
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

int fpu_seen_in_irq;

void fpu_probe(struct irq_work *w)
{
	fpu_seen_in_irq = in_hardirq() ? irq_fpu_usable() : -2;
}

struct irq_work fpu_probe_work = IRQ_WORK_INIT_HARD(fpu_probe);

void fpu_sections_and_sizes(struct ktest *test)
{
	static struct fpu fpu;

	KTEST_EXPECT_TRUE(test, irq_fpu_usable());
	int count = preempt_count();
	kernel_fpu_begin();
	KTEST_EXPECT_FALSE(test, irq_fpu_usable());
	/* No other task may run on this CPU while the registers hold kernel values. */
	KTEST_EXPECT_GT(test, preempt_count(), count);
	kernel_fpu_end();
	KTEST_EXPECT_EQ(test, preempt_count(), count);
	KTEST_EXPECT_TRUE(test, irq_fpu_usable());

	/* A hard interrupt may use the FPU only where softirq work is not held off. */
	local_bh_disable();
	KTEST_EXPECT_TRUE(test, irq_fpu_usable());
	fpu_seen_in_irq = -1;
	(void)irq_work_queue(&fpu_probe_work);
	irq_work_sync(&fpu_probe_work);
	local_bh_enable();
	KTEST_EXPECT_EQ(test, fpu_seen_in_irq, 0);
	fpu_seen_in_irq = -1;
	(void)irq_work_queue(&fpu_probe_work);
	irq_work_sync(&fpu_probe_work);
	KTEST_EXPECT_EQ(test, fpu_seen_in_irq, 1);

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

/* The software population count keeps every register but the result. */
unsigned long sw_hweight64(u64 w, unsigned long *rdx_after)
{
	unsigned long ret, rdx = 0x1122334455667788UL;

	asm volatile("call __sw_hweight64" : "=a"(ret), "+d"(rdx) : "D"(w) : "memory", "cc");
	*rdx_after = rdx;
	return ret;
}

unsigned int sw_hweight32(u32 w)
{
	unsigned int ret;

	asm volatile("call __sw_hweight32" : "=a"(ret) : "D"(w) : "memory", "cc", "rdx");
	return ret;
}

struct slot16 {
	u64 lo, hi;
} __aligned(16);
DEFINE_PER_CPU(struct slot16, cmpxchg_slot);


bool cmpxchg16b_emu(struct slot16 *pcp, u64 old_lo, u64 old_hi, u64 new_lo, u64 new_hi)
{
	unsigned long off = (unsigned long)pcp - (unsigned long)__per_cpu_start;
	u8 ok;

	asm volatile("call this_cpu_cmpxchg16b_emu"
		     : "=a"(ok), "+d"(old_hi)
		     : "S"(off), "a"(old_lo), "b"(new_lo), "c"(new_hi)
		     : "memory", "cc");
	return ok;
}

void small_helpers(struct ktest *test)
{
	unsigned long rdx;

	KTEST_EXPECT_EQ(test, sw_hweight64(~0ULL, &rdx), 64ul);
	KTEST_EXPECT_EQ(test, rdx, 0x1122334455667788UL);
	KTEST_EXPECT_EQ(test, sw_hweight64(0, &rdx), 0ul);
	KTEST_EXPECT_EQ(test, sw_hweight64(0x8000000000000001ULL, &rdx), 2ul);
	KTEST_EXPECT_EQ(test, sw_hweight32(0xffffffffu), 32u);
	KTEST_EXPECT_EQ(test, sw_hweight32(0x00f000f1u), 9u);

	struct slot16 *slot = this_cpu_ptr(&cmpxchg_slot);
	slot->lo = 1;
	slot->hi = 2;
	/* Only one half matching: no write. */
	KTEST_EXPECT_FALSE(test, cmpxchg16b_emu(&cmpxchg_slot, 1, 3, 7, 8));
	KTEST_EXPECT_FALSE(test, cmpxchg16b_emu(&cmpxchg_slot, 0, 2, 7, 8));
	KTEST_EXPECT_EQ(test, slot->lo, 1ull);
	KTEST_EXPECT_EQ(test, slot->hi, 2ull);
	KTEST_EXPECT_TRUE(test, cmpxchg16b_emu(&cmpxchg_slot, 1, 2, 7, 8));
	KTEST_EXPECT_EQ(test, slot->lo, 7ull);
	KTEST_EXPECT_EQ(test, slot->hi, 8ull);

	KTEST_EXPECT_NE(test, kaslr_get_random_long(nullptr), kaslr_get_random_long(nullptr));
	KTEST_EXPECT_EQ(test, num_digits(-45), 3);

	/* Patched in or not, the division clearing runs harmlessly. */
	amd_clear_divider();
	u32 perf = amd_get_highest_perf();
	KTEST_EXPECT_TRUE(test, perf == 166 || perf == 255);

	struct ucode_cpu_info uci;
	if (boot_cpu_data.x86_vendor == X86_VENDOR_RIZAZ) {
		KTEST_EXPECT_EQ(test, rizaz_cpu_collect_info(&uci), 0);
		KTEST_EXPECT_EQ(test, uci.cpu_sig.sig, cpuid_eax(1));
		KTEST_EXPECT_EQ(test, uci.valid, 1);
	}
}

/* The user format: what is refused before anything is written, and what reaches the image. */
void xstate_user_format(struct ktest *test)
{
	static struct fpu fpu;
	static u8 ubuf[4096] __aligned(64), out[4096] __aligned(64);
	struct xstate_header *hdr = (struct xstate_header *)(ubuf + 512);
	u32 pkru = 0x55;

	if (!boot_cpu_has(X86_FEATURE_XSAVE)) {
		ktest_skip(test, "no XSAVE");
		return;
	}
	fpstate_reset(&fpu);
	memcpy(&fpu.__fpstate.regs, &init_fpstate.regs, fpu_kernel_cfg.default_size);
	fpu.__fpstate.regs.xsave.header.xfeatures = 0;
	KTEST_ASSERT_LE(test, fpu_user_cfg.default_size, (unsigned int)sizeof(ubuf));

	memset(ubuf, 0, sizeof(ubuf));
	hdr->xcomp_bv = 1;
	KTEST_EXPECT_EQ(test, copy_uabi_from_kernel_to_xstate(fpu.fpstate, ubuf, &pkru), -EINVAL);
	hdr->xcomp_bv = 0;
	hdr->reserved[5] = 1;
	KTEST_EXPECT_EQ(test, copy_uabi_from_kernel_to_xstate(fpu.fpstate, ubuf, &pkru), -EINVAL);
	hdr->reserved[5] = 0;
	hdr->xfeatures = 1ULL << XFEATURE_XTILE_DATA;
	KTEST_EXPECT_EQ(test, copy_uabi_from_kernel_to_xstate(fpu.fpstate, ubuf, &pkru), -EINVAL);
	/* An MXCSR with a bit the processor refuses. */
	hdr->xfeatures = XFEATURE_MASK_SSE;
	u32 bad = 0x1f80 | ~mxcsr_feature_mask;
	memcpy(ubuf + 24, &bad, 4);
	if (~mxcsr_feature_mask)
		KTEST_EXPECT_EQ(test, copy_uabi_from_kernel_to_xstate(fpu.fpstate, ubuf, &pkru), -EINVAL);
	KTEST_EXPECT_EQ(test, fpu.fpstate->regs.xsave.header.xfeatures, 0ull);
	KTEST_EXPECT_EQ(test, pkru, 0x55u);

	/* SSE alone still brings its MXCSR; without the PKRU bit the value becomes 0. */
	u32 mxcsr = 0x1f80 | 0x6000;
	memcpy(ubuf + 24, &mxcsr, 4);
	ubuf[160] = 0xab;
	KTEST_EXPECT_EQ(test, copy_uabi_from_kernel_to_xstate(fpu.fpstate, ubuf, &pkru), 0);
	KTEST_EXPECT_EQ(test, fpu.fpstate->regs.xsave.i387.mxcsr, mxcsr);
	KTEST_EXPECT_EQ(test, ((u8 *)fpu.fpstate->regs.xsave.i387.xmm_space)[0], 0xab);
	KTEST_EXPECT_EQ(test, pkru, 0u);
	KTEST_EXPECT_EQ(test, fpu.fpstate->regs.xsave.header.xfeatures, XFEATURE_MASK_SSE);

	/* And back: the x87 part from the initial image, the header as the user sees it. */
	memset(out, 0xee, sizeof(out));
	__copy_xstate_to_uabi_buf(out, fpu_user_cfg.default_size, fpu.fpstate, fpu_user_cfg.max_features, 0,
				  XSTATE_COPY_XSAVE);
	struct xstate_header *ohdr = (struct xstate_header *)(out + 512);
	KTEST_EXPECT_EQ(test, ohdr->xfeatures, XFEATURE_MASK_SSE);
	KTEST_EXPECT_EQ(test, ohdr->xcomp_bv, 0ull);
	KTEST_EXPECT_EQ(test, out[160], 0xab);
	KTEST_EXPECT_EQ(test, *(u16 *)out, 0x37f);
	u32 out_mxcsr;
	memcpy(&out_mxcsr, out + 24, 4);
	KTEST_EXPECT_EQ(test, out_mxcsr, mxcsr);
	KTEST_EXPECT_EQ(test, out[fpu_user_cfg.default_size - 1], 0);

	/* The FX form keeps only x87 and SSE and writes no header. */
	memset(out, 0xee, sizeof(out));
	__copy_xstate_to_uabi_buf(out, 512, fpu.fpstate, ~0ULL, 0, XSTATE_COPY_FX);
	KTEST_EXPECT_EQ(test, out[160], 0xab);
}

const struct ktest_case identify_cases[] = {
	KTEST_CASE(xstate_user_format),
	KTEST_CASE(small_helpers),
	KTEST_CASE(boot_record_matches_the_processor),
	KTEST_CASE(msr_helpers),
	KTEST_CASE(fpu_sections_and_sizes),
	{},
};

} // namespace

KTEST_SUITE(identify, identify_cases);
