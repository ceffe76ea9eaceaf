/* TLB flushing and the per-CPU shadow of control register 4. */
#ifndef _ASM_X86_TLBFLUSH_H
#define _ASM_X86_TLBFLUSH_H

#include <asm/processor-flags.h>
#include <asm/special_insns.h>

/*
 * Shadow of CR4, so that reads need no serialising instruction. One copy
 * while only the boot processor runs; per-CPU once secondary processors
 * start.
 */
extern unsigned long cpu_tlbstate_cr4;

static inline void cr4_init_shadow(void)
{
	cpu_tlbstate_cr4 = __read_cr4();
}

/* Flush global translations too, by toggling the global-pages bit. */
static inline void __flush_tlb_all(void)
{
	unsigned long cr4 = __read_cr4();

	native_write_cr4(cr4 ^ X86_CR4_PGE);
	native_write_cr4(cr4);
}

#endif
