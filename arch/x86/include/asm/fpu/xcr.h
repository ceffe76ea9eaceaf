/* Extended control registers and the save and restore instructions of the FPU state. */
#ifndef _ASM_X86_FPU_XCR_H
#define _ASM_X86_FPU_XCR_H

#include <asm/fpu/types.h>
#include <asm/processor.h>

#define XCR_XFEATURE_ENABLED_MASK 0x00000000
#define XCR_XFEATURE_IN_USE_MASK 0x00000001

static inline u64 xgetbv(u32 index)
{
	u32 eax, edx;

	asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(index));
	return eax + ((u64)edx << 32);
}

static inline void xsetbv(u32 index, u64 value)
{
	u32 eax = (u32)value, edx = (u32)(value >> 32);

	asm volatile("xsetbv" : : "a"(eax), "d"(edx), "c"(index));
}

static inline void fxsave(struct fxregs_state *fx)
{
	asm volatile("fxsaveq %[fx]" : [fx] "=m"(*fx));
}

static inline void fxrstor(const struct fxregs_state *fx)
{
	asm volatile("fxrstorq %[fx]" : : [fx] "m"(*fx));
}

#define XSTATE_OP(op, st, lmask, hmask) \
	asm volatile(op " %[xa]" : : [xa] "m"(*(st)), "a"(lmask), "d"(hmask) : "memory")

extern bool xsave_compacted;

/* Restores the boot-time image, with XRSTORS when the processor saves supervisor state. */
static inline void os_xrstor_booting(struct xregs_state *xstate, u64 mask)
{
	u32 lmask = (u32)mask, hmask = (u32)(mask >> 32);

	if (boot_cpu_has(X86_FEATURE_XSAVES))
		XSTATE_OP("xrstors64", xstate, lmask, hmask);
	else
		XSTATE_OP("xrstor64", xstate, lmask, hmask);
}

/* Saves with the best form the processor has: XSAVES, XSAVEC, XSAVEOPT, XSAVE. */
static inline void os_xsave(struct xregs_state *xstate, u64 mask)
{
	u32 lmask = (u32)mask, hmask = (u32)(mask >> 32);

	if (boot_cpu_has(X86_FEATURE_XSAVES))
		asm volatile("xsaves64 %[xa]" : [xa] "+m"(*xstate) : "a"(lmask), "d"(hmask) : "memory");
	else if (boot_cpu_has(X86_FEATURE_XSAVEC))
		asm volatile("xsavec64 %[xa]" : [xa] "+m"(*xstate) : "a"(lmask), "d"(hmask) : "memory");
	else if (boot_cpu_has(X86_FEATURE_XSAVEOPT))
		asm volatile("xsaveopt64 %[xa]" : [xa] "+m"(*xstate) : "a"(lmask), "d"(hmask) : "memory");
	else
		asm volatile("xsave64 %[xa]" : [xa] "+m"(*xstate) : "a"(lmask), "d"(hmask) : "memory");
}

static inline void os_xrstor(struct xregs_state *xstate, u64 mask)
{
	os_xrstor_booting(xstate, mask);
}

#endif
