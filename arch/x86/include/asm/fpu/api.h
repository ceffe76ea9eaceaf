/* The FPU as the rest of the kernel uses it: start-up and borrowing the registers. */
#ifndef _ASM_X86_FPU_API_H
#define _ASM_X86_FPU_API_H

#include <asm/fpu/types.h>

#define KFPU_387 0x1	/* a clean x87 unit (FNINIT) */
#define KFPU_MXCSR 0x2	/* a clean MXCSR */

/* A section that uses the FPU in the kernel: no sleeping, no preemption inside. */
void kernel_fpu_begin_mask(unsigned int kfpu_mask);
void kernel_fpu_end(void);
static inline void kernel_fpu_begin(void)
{
	kernel_fpu_begin_mask(KFPU_MXCSR);
}
bool irq_fpu_usable(void);

void fpu__init_system(void);
void fpu__init_cpu(void);
void fpu__init_system_xstate(unsigned int legacy_size);
void fpu__init_cpu_xstate(void);

void fpstate_reset(struct fpu *fpu);
void fpstate_init_user(struct fpstate *fpstate);
void save_fpregs_to_fpstate(struct fpu *fpu);
void restore_fpregs_from_fpstate(struct fpstate *fpstate, u64 mask);
int fpu__exception_code(struct fpu *fpu, int trap_nr);

int cpu_has_xfeatures(u64 xfeatures_needed, const char **feature_name);
void *get_xsave_addr(struct xregs_state *xsave, int xfeature_nr);
unsigned int xstate_calculate_size(u64 xfeatures, bool compacted);

extern struct fpstate init_fpstate;
extern u32 mxcsr_feature_mask;
/* The boot task's FPU state, until tasks carry their own. */
extern struct fpu init_task_fpu;

#endif
