/*
 * TLB flushing and address-space switching: the per-CPU TLB state (which
 * address space CR3 holds, in which of six PCID slots, and how far each
 * slot has caught up with its address space's flush generation), the flush
 * requests and the shadow of control register 4.
 */
#ifndef _ASM_X86_TLBFLUSH_H
#define _ASM_X86_TLBFLUSH_H

#include <asm/processor-flags.h>
#include <asm/special_insns.h>
#include <vatok/percpu.h>
#include <vatok/types.h>

struct cpumask;
struct mm_struct;
struct task_struct;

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

/* Dynamic PCID slots per CPU; slot n runs with PCID n + 1. */
#define TLB_NR_DYN_ASIDS 6
/* The user-side PCID of a slot under page-table isolation. */
#define PTI_USER_PCID_BIT 11
/* CR3 bit 63: keep the translations cached for the loaded PCID. */
#define CR3_NOFLUSH (1UL << 63)
#define CR3_PCID_MASK 0xfffUL

/* The flush generation a CPU has reached for the address space in one slot. */
struct tlb_context {
	u64 ctx_id;
	u64 tlb_gen;
};

/* Written only by its own CPU, with interrupts off. */
struct tlb_state {
	struct mm_struct *loaded_mm;
	unsigned long last_user_mm_spec;
	u16 loaded_mm_asid;
	u16 next_asid;
	bool invalidate_other;
	unsigned short user_pcid_flush_mask;
	struct tlb_context ctxs[TLB_NR_DYN_ASIDS];
};

/* Read by other CPUs when they decide whom to interrupt. */
struct tlb_state_shared {
	bool is_lazy;
};

DECLARE_PER_CPU(struct tlb_state, cpu_tlbstate);
DECLARE_PER_CPU(struct tlb_state_shared, cpu_tlbstate_shared);

/* While a switch is in progress, loaded_mm holds this instead of an address space. */
#define LOADED_MM_SWITCHING ((struct mm_struct *)1UL)

/* A flush request, filled by the initiating CPU and read by every target before it returns. */
struct flush_tlb_info {
	struct mm_struct *mm;
	unsigned long start;
	unsigned long end;
	u64 new_tlb_gen;
	unsigned int initiating_cpu;
	u8 stride_shift;
	u8 freed_tables;
};

#define TLB_FLUSH_ALL (~0UL)

/* Ranges up to this many pages are flushed entry by entry, longer ones entirely. */
extern unsigned long tlb_single_page_flush_ceiling;

/* The native operations behind the paravirtual slots. */
void native_flush_tlb_local(void);
void native_flush_tlb_global(void);
void native_flush_tlb_one_user(unsigned long addr);
void native_flush_tlb_multi(const struct cpumask *cpumask, const struct flush_tlb_info *info);

/* This CPU's non-global translations of the loaded address space. */
void flush_tlb_local(void);
void flush_tlb_one_user(unsigned long addr);
/* One kernel page; under page-table isolation the other slots are dropped at the next switch. */
void flush_tlb_one_kernel(unsigned long addr);
/* Every translation of this CPU, global ones included. */
void __flush_tlb_all(void);

void flush_tlb_multi(const struct cpumask *cpumask, const struct flush_tlb_info *info);
void flush_tlb_func(void *info);

/* Kernel ranges and everything, on every online CPU. */
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
void flush_tlb_all(void);
void do_flush_tlb_all(void *info);

/* User translations of a range of an address space, on every CPU that may hold them. */
void flush_tlb_mm_range(struct mm_struct *mm, unsigned long start, unsigned long end, unsigned int stride_shift,
			bool freed_tables);
static inline void flush_tlb_mm(struct mm_struct *mm)
{
	flush_tlb_mm_range(mm, 0, TLB_FLUSH_ALL, 12, true);
}

/* CPUs collected by a deferred unmap. */
struct arch_tlbflush_unmap_batch {
	struct cpumask *cpumask;
};
void arch_tlbbatch_flush(struct arch_tlbflush_unmap_batch *batch);

/* Address-space switches (interrupts off for the _irqs_off form). */
void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
void enter_lazy_tlb(struct mm_struct *mm, struct task_struct *tsk);
void leave_mm(int cpu);
void initialize_tlbstate_and_flush(void);
unsigned long __get_current_cr3_fast(void);

/* Where the slots' context numbers come from: never reused. */
u64 mm_context_new_ctx_id(void);

#endif
