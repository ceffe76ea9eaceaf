/* Control registers, MSRs and other privileged instructions. */
#ifndef _ASM_X86_SPECIAL_INSNS_H
#define _ASM_X86_SPECIAL_INSNS_H

#include <vatok/compiler.h>
#include <vatok/types.h>

static __always_inline unsigned long read_cr2(void)
{
	unsigned long v;
	asm volatile("mov %%cr2, %0" : "=r"(v));
	return v;
}
static __always_inline unsigned long __read_cr3(void)
{
	unsigned long v;
	asm volatile("mov %%cr3, %0" : "=r"(v));
	return v;
}
static __always_inline void write_cr3(unsigned long v)
{
	asm volatile("mov %0, %%cr3" : : "r"(v) : "memory");
}
static __always_inline unsigned long __read_cr4(void)
{
	unsigned long v;
	asm volatile("mov %%cr4, %0" : "=r"(v));
	return v;
}
/*
 * CR4 and CR0 writes keep the pinned security bits (SMEP, SMAP, UMIP,
 * FSGSBASE, CET; CR0.WP) set once pinning is armed at start-up.
 */
void native_write_cr4(unsigned long val);
void native_write_cr0(unsigned long val);
static __always_inline u64 native_read_msr(u32 msr)
{
	u32 lo, hi;
	asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
	return ((u64)hi << 32) | lo;
}
static __always_inline void native_write_msr(u32 msr, u64 v)
{
	asm volatile("wrmsr" : : "c"(msr), "a"((u32)v), "d"((u32)(v >> 32)) : "memory");
}
static __always_inline void native_halt(void)
{
	asm volatile("hlt" : : : "memory");
}
static __always_inline void native_irq_disable(void)
{
	asm volatile("cli" : : : "memory");
}
static __always_inline void cpuid_count(u32 op, u32 count, u32 *a, u32 *b, u32 *c, u32 *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "0"(op), "2"(count));
}

/* Stop this processor for good: interrupts off, halt in a loop. */
[[noreturn]] static inline void halt_forever(void)
{
	for (;;) {
		native_irq_disable();
		native_halt();
	}
}

#endif
