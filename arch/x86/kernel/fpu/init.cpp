/*
 * FPU start-up: probing for the unit when CPUID cannot tell, the control
 * registers of each processor, the accepted MXCSR bits and the sizes of
 * the register image, legacy or extended.
 */
#include <asm/fpu/api.h>
#include <asm/fpu/xcr.h>
#include <asm/irqflags.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <vatok/init.h>
#include <vatok/printk.h>

static inline unsigned long read_cr0(void)
{
	unsigned long v;

	asm volatile("mov %%cr0, %0" : "=r"(v));
	return v;
}

/* Enables FXSR and SSE exceptions, and lets FPU instructions run without trapping. */
void fpu__init_cpu(void)
{
	unsigned long flags = native_irq_save();

	cr4_set_bits(X86_CR4_OSFXSR | X86_CR4_OSXMMEXCPT);
	native_irq_restore(flags);

	native_write_cr0(read_cr0() & ~(X86_CR0_TS | X86_CR0_EM));
	asm volatile("fninit");

	fpu__init_cpu_xstate();
}

/* An FPU without CPUID to report it: look at what FNINIT leaves in the status and control words. */
static void __init fpu__init_system_early_generic(void)
{
	if (!boot_cpu_has(X86_FEATURE_CPUID) && !x86_test_cap(cpu_caps_cleared, X86_FEATURE_FPU)) {
		unsigned short fsw = 0xffff, fcw = 0xffff;

		native_write_cr0(read_cr0() & ~(X86_CR0_TS | X86_CR0_EM));
		asm volatile("fninit ; fnstsw %0 ; fnstcw %1" : "+m"(fsw), "+m"(fcw));
		pr_info("x86/fpu: Probing for FPU: FSW=0x%04hx FCW=0x%04hx\n", fsw, fcw);

		if (fsw == 0 && (fcw & 0x103f) == 0x003f)
			set_cpu_cap(&boot_cpu_data, X86_FEATURE_FPU);
		else
			clear_cpu_cap(&boot_cpu_data, X86_FEATURE_FPU);
	}

	if (!boot_cpu_has(X86_FEATURE_FPU)) {
		pr_emerg("x86/fpu: Giving up, no FPU found and no math emulation present\n");
		halt_forever();
	}
}

static void __init fpu__init_system_mxcsr(void)
{
	static struct fxregs_state fxregs __initdata;
	unsigned int mask;

	fxsave(&fxregs);
	mask = fxregs.mxcsr_mask;
	/* Processors that leave the mask zero accept all bits but DAZ. */
	if (mask == 0)
		mask = 0x0000ffbf;
	mxcsr_feature_mask &= mask;
}

static void __init fpu__init_system_xstate_size_legacy(void)
{
	fpu_kernel_cfg.max_size = sizeof(struct fxregs_state);
	fpu_kernel_cfg.default_size = sizeof(struct fxregs_state);
	fpu_user_cfg.max_size = sizeof(struct fxregs_state);
	fpu_user_cfg.default_size = sizeof(struct fxregs_state);
	fpu_user_cfg.legacy_features = XFEATURE_MASK_FPSSE;
	fpstate_reset(&init_task_fpu);
}

void __init fpu__init_system(void)
{
	fpstate_reset(&init_task_fpu);
	fpu__init_system_early_generic();

	fpu__init_cpu();

	fpstate_init_user(&init_fpstate);
	fpu__init_system_mxcsr();
	fpu__init_system_xstate_size_legacy();
	fpu__init_system_xstate(fpu_kernel_cfg.max_size);
}
