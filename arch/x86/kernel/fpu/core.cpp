/*
 * FPU state ownership and kernel use of the FPU registers. The registers
 * of a processor keep the state of the last owner until something else
 * needs them; a kernel FPU section takes them over, saving whatever they
 * held for its owner first.
 */
#include <asm/fpu/api.h>
#include <asm/fpu/xcr.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <vatok/bug.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/string.h>

struct fpu_state_config fpu_kernel_cfg __ro_after_init;
struct fpu_state_config fpu_user_cfg __ro_after_init;

/* Initial values of every component: x87 control word 0x37f, MXCSR 0x1f80, the rest zero. */
struct fpstate init_fpstate __ro_after_init;
struct fpu init_task_fpu;

u32 mxcsr_feature_mask __ro_after_init = 0xffffffffu;

DEFINE_PER_CPU(bool, in_kernel_fpu);
DEFINE_PER_CPU(struct fpu *, fpu_fpregs_owner_ctx);

#define MXCSR_DEFAULT 0x1f80
#define FCW_DEFAULT 0x037f

static inline bool use_xsave(void)
{
	return boot_cpu_has(X86_FEATURE_XSAVE);
}

void save_fpregs_to_fpstate(struct fpu *fpu)
{
	if (use_xsave()) {
		os_xsave(&fpu->fpstate->regs.xsave, fpu->fpstate->xfeatures);
		/*
		 * AVX-512 state in use is stamped with the tick count for the
		 * process status file; there is no tick yet, so the stamp stays.
		 */
		return;
	}
	fxsave(&fpu->fpstate->regs.fxsave);
}

void restore_fpregs_from_fpstate(struct fpstate *fpstate, u64 mask)
{
	/*
	 * Processors that leak the last instruction pointers through FXSAVE:
	 * clear pending exceptions and load harmless values first.
	 */
	if (boot_cpu_has_bug(X86_BUG_FXSAVE_LEAK)) {
		static const u32 zero = 0;

		asm volatile("fnclex\n\temms\n\tfildl %[addr]" : : [addr] "m"(zero));
	}

	if (use_xsave()) {
		if (boot_cpu_has(X86_FEATURE_XFD))
			wrmsrl(MSR_IA32_XFD, fpstate->xfd);
		os_xrstor(&fpstate->regs.xsave, mask & fpu_kernel_cfg.max_features);
	} else {
		fxrstor(&fpstate->regs.fxsave);
	}
}

void fpstate_init_user(struct fpstate *fpstate)
{
	if (xsave_compacted)
		fpstate->regs.xsave.header.xcomp_bv = XCOMP_BV_COMPACTED_FORMAT | fpstate->xfeatures;
	fpstate->regs.fxsave.cwd = FCW_DEFAULT;
	fpstate->regs.fxsave.mxcsr = MXCSR_DEFAULT;
}

void fpstate_reset(struct fpu *fpu)
{
	fpu->fpstate = &fpu->__fpstate;
	fpu->__fpstate.size = fpu_kernel_cfg.default_size;
	fpu->__fpstate.xfeatures = fpu_kernel_cfg.default_features;
	fpu->__fpstate.user_size = fpu_user_cfg.default_size;
	fpu->__fpstate.user_xfeatures = fpu_user_cfg.default_features;
	fpu->__fpstate.xfd = init_fpstate.xfd;

	fpu->perm.__state_perm = fpu_kernel_cfg.default_features;
	fpu->perm.__state_size = fpu_kernel_cfg.default_size;
	fpu->perm.__user_state_size = fpu_user_cfg.default_size;
	fpu->guest_perm = fpu->perm;
}

/*
 * Not in NMI context, and not inside another kernel FPU section. A hard
 * interrupt may use the FPU only when it did not land in softirq work or
 * in a region with bottom halves off: such a region may hold the fpregs
 * lock, in the middle of changing the registers or their owner.
 */
bool irq_fpu_usable(void)
{
	if (WARN_ON_ONCE(in_nmi_style_context()))
		return false;
	if (this_cpu_read(in_kernel_fpu))
		return false;
	if (!in_hardirq())
		return true;
	return !softirq_count();
}

/*
 * The section neither sleeps nor is preempted: another task on this CPU
 * would find the registers holding kernel values and nobody's state. The
 * count is raised for real (preempt_disable() alone leaves it), so that a
 * voluntary preemption point inside the section does not switch tasks.
 */
void kernel_fpu_begin_mask(unsigned int kfpu_mask)
{
	__preempt_count_add(1);

	WARN_ON_ONCE(!irq_fpu_usable());
	WARN_ON_ONCE(this_cpu_read(in_kernel_fpu));

	this_cpu_write(in_kernel_fpu, true);

	/* The registers may hold a user thread's state: keep it in memory first. */
	struct fpu *owner = this_cpu_read(fpu_fpregs_owner_ctx);
	if (owner)
		save_fpregs_to_fpstate(owner);
	this_cpu_write(fpu_fpregs_owner_ctx, (struct fpu *)nullptr);

	if (kfpu_mask & KFPU_MXCSR) {
		u32 mxcsr = MXCSR_DEFAULT;

		asm volatile("ldmxcsr %0" : : "m"(mxcsr));
	}
	if (kfpu_mask & KFPU_387)
		asm volatile("fninit");
}

void kernel_fpu_end(void)
{
	WARN_ON_ONCE(!this_cpu_read(in_kernel_fpu));

	this_cpu_write(in_kernel_fpu, false);
	__preempt_count_sub(1);
}

int fpu__exception_code(struct fpu *fpu, int trap_nr)
{
	int err;

	if (trap_nr == 16) {
		unsigned short cwd, swd;

		/* The x87 error: the unmasked exceptions that are pending. */
		cwd = fpu->fpstate->regs.fxsave.cwd;
		swd = fpu->fpstate->regs.fxsave.swd;
		err = swd & ~cwd;
	} else {
		unsigned short mxcsr = (unsigned short)fpu->fpstate->regs.fxsave.mxcsr;

		err = ~(mxcsr >> 7) & mxcsr;
	}

	if (err & 0x001)
		return 7;	/* invalid operation */
	if (err & 0x004)
		return 3;	/* divide by zero */
	if (err & 0x008)
		return 4;	/* overflow */
	if (err & 0x012)
		return 5;	/* denormal or underflow */
	if (err & 0x020)
		return 6;	/* precision */
	return 0;
}
