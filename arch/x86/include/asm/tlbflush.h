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

/* Ranges up to this many pages are flushed entry by entry, longer ones entirely. */
extern unsigned long tlb_single_page_flush_ceiling;

/*
 * The current address space's non-global translations, and one user page
 * (the native forms behind the paravirtual slots, out of line there).
 */
void native_flush_tlb_local(void);
void native_flush_tlb_one_user(unsigned long addr);

static inline void flush_tlb_local(void)
{
	native_flush_tlb_local();
}

static inline void flush_tlb_one_user(unsigned long addr)
{
	native_flush_tlb_one_user(addr);
}

/* One kernel page; without page-table isolation the user copy needs nothing more. */
static inline void flush_tlb_one_kernel(unsigned long addr)
{
	flush_tlb_one_user(addr);
}

/*
 * Kernel ranges on every online processor; only the boot processor runs
 * until the others are brought up, so the flushes are local.
 */
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
void flush_tlb_all(void);

#endif
