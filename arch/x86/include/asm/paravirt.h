/*
 * Paravirtual operations: the few low-level operations that differ on
 * bare hardware and under a hypervisor, in one table whose call sites are
 * patched into direct calls at boot.
 */
#ifndef _ASM_X86_PARAVIRT_H
#define _ASM_X86_PARAVIRT_H

#include <vatok/types.h>

struct cpumask;
struct flush_tlb_info;
struct mmu_gather;
struct mm_struct;
struct qspinlock;

struct paravirt_callee_save {
	void *func;
};

struct pv_info {
	const char *name;
};

struct pv_cpu_ops {
	void (*io_delay)(void);
};

/* No interrupt operation goes through the table in this configuration. */
struct pv_irq_ops {
};

struct pv_mmu_ops {
	void (*flush_tlb_user)(void);
	void (*flush_tlb_kernel)(void);
	void (*flush_tlb_one_user)(unsigned long addr);
	void (*flush_tlb_multi)(const struct cpumask *cpus, const struct flush_tlb_info *info);
	void (*tlb_remove_table)(struct mmu_gather *tlb, void *table);
	void (*exit_mmap)(struct mm_struct *mm);
	void (*notify_page_enc_status_changed)(unsigned long pfn, int npages, bool enc);
};

struct pv_lock_ops {
	void (*queued_spin_lock_slowpath)(struct qspinlock *lock, u32 val);
	struct paravirt_callee_save queued_spin_unlock;
	void (*wait)(u8 *ptr, u8 val);
	void (*kick)(int cpu);
	struct paravirt_callee_save vcpu_is_preempted;
};

struct paravirt_patch_template {
	struct pv_cpu_ops cpu;
	[[no_unique_address]] struct pv_irq_ops irq;
	struct pv_mmu_ops mmu;
	struct pv_lock_ops lock;
};
static_assert(sizeof(struct paravirt_patch_template) == 13 * sizeof(void *), "13 slots");

/* Slot numbers: pointer-sized words from the start of the table. */
#define PARAVIRT_PATCH(x) (__builtin_offsetof(struct paravirt_patch_template, x) / sizeof(void *))

enum paravirt_lazy_mode {
	PARAVIRT_LAZY_NONE,
	PARAVIRT_LAZY_MMU,
	PARAVIRT_LAZY_CPU,
};

extern struct paravirt_patch_template pv_ops;
extern struct pv_info pv_info;
extern bool virt_spin_lock_key;
extern bool paravirt_steal_enabled;
extern bool paravirt_steal_rq_enabled;

extern "C" void _paravirt_nop(void);
extern "C" void paravirt_BUG(void);
unsigned int paravirt_patch(u8 type, void *insn_buff, unsigned long addr, unsigned int len);

void paravirt_set_sched_clock(u64 (*func)(void));
u64 paravirt_sched_clock(void);
u64 paravirt_steal_clock(int cpu);
u64 native_steal_clock(int cpu);

void native_pv_lock_init(void);
void paravirt_enter_lazy_mmu(void);
void paravirt_leave_lazy_mmu(void);
void paravirt_flush_lazy_mmu(void);
enum paravirt_lazy_mode paravirt_get_lazy_mode(void);
void default_banner(void);

void native_io_delay(void);
void native_flush_tlb_local(void);
void native_flush_tlb_global(void);
void native_flush_tlb_one_user(unsigned long addr);

/*
 * A call through a slot, recorded as a patch site: a 5-byte indirect call
 * through the table until boot patching turns it into a direct call.
 */
#define PVOP_VCALL0(slot, op)                                                                      \
	({                                                                                         \
		asm volatile("771:\n\t"                                                            \
			     "call *%c[paravirt_opptr]\n"                                          \
			     "772:\n"                                                              \
			     ".pushsection .parainstructions,\"a\"\n"                              \
			     " .balign 8\n"                                                        \
			     " .quad 771b\n"                                                       \
			     " .byte %c[paravirt_typenum]\n"                                       \
			     " .byte 772b-771b\n"                                                  \
			     " .skip 6\n"                                                          \
			     ".popsection\n"                                                       \
			     :                                                                     \
			     : [paravirt_typenum] "i"(PARAVIRT_PATCH(slot)), [paravirt_opptr] "i"(&(pv_ops.slot)) \
			     : "memory", "cc", "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"); \
	})

static inline void slow_down_io(void)
{
	PVOP_VCALL0(cpu.io_delay, io_delay);
}

#endif
