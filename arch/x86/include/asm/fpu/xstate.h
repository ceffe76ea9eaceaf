/* The extended-state layout and the user formats it converts to and from. */
#ifndef _ASM_X86_FPU_XSTATE_H
#define _ASM_X86_FPU_XSTATE_H

#include <asm/fpu/types.h>

enum xstate_copy_mode {
	XSTATE_COPY_FP,
	XSTATE_COPY_FX,
	XSTATE_COPY_XSAVE,
};

/* Standard-layout offset and size of an enabled component. */
unsigned int xstate_offset(int xfeature_nr);
unsigned int xstate_size(int xfeature_nr);
unsigned int xfeature_size(int xfeature_nr);
void *__raw_xsave_addr(struct xregs_state *xsave, int xfeature_nr);

/* Kernel image to the user format, size bytes at to (zero-filled past the components). */
void __copy_xstate_to_uabi_buf(void *to, unsigned int size, struct fpstate *fpstate, u64 xfeatures, u32 pkru_val,
			       enum xstate_copy_mode copy_mode);
/* The user format in a kernel buffer into the image: 0 or -EINVAL, nothing written on -EINVAL. */
int copy_uabi_from_kernel_to_xstate(struct fpstate *fpstate, const void *kbuf, u32 *pkru);

#endif
