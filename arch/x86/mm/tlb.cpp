/*
 * TLB flushing and address-space switching.
 *
 * A CPU loads an address space into one of six PCID slots, so switching
 * back to one of the last few keeps its translations. Every address space
 * counts its flush requests in a generation number; a CPU remembers per
 * slot the generation it has caught up with and flushes only when it is
 * behind, so repeated or concurrent requests merge into at most one full
 * flush. Kernel threads borrow the previous address space lazily and are
 * skipped by flushes that free no page tables.
 *
 * Only the boot processor runs so far: a request for a set of CPUs is run
 * on this one when it is in the set.
 */
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/mem_encrypt.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <vatok/atomic.h>
#include <vatok/bug.h>
#include <vatok/compiler.h>
#include <vatok/cpumask.h>
#include <vatok/mm.h>
#include <vatok/mm_types.h>
#include <vatok/smp.h>
#include <vatok/string.h>

/* Read from the register before the .bss is cleared: kept in .data. */
unsigned long cpu_tlbstate_cr4 __section(".data");

unsigned long tlb_single_page_flush_ceiling = 33;

DEFINE_PER_CPU(struct tlb_state, cpu_tlbstate) = {
	.loaded_mm = &init_mm,
	.last_user_mm_spec = 1,
	.next_asid = 1,
};
DEFINE_PER_CPU(struct tlb_state_shared, cpu_tlbstate_shared);
static DEFINE_PER_CPU(struct flush_tlb_info, flush_tlb_info);

/* Context numbers start at 1: 0 marks a free slot. */
static atomic64_t last_mm_ctx_id = ATOMIC64_INIT(1);

u64 mm_context_new_ctx_id(void)
{
	return (u64)atomic64_inc_return(&last_mm_ctx_id);
}

static struct tlb_state *tlbstate(void)
{
	return this_cpu_ptr(&cpu_tlbstate);
}

static inline u16 kern_pcid(u16 asid)
{
	return asid + 1;
}

static inline u16 user_pcid(u16 asid)
{
	return kern_pcid(asid) | (1u << PTI_USER_PCID_BIT);
}

static inline unsigned long build_cr3(pgd_t *pgd, u16 asid)
{
	unsigned long cr3 = __pa(pgd) | sme_me_mask;

	if (boot_cpu_has(X86_FEATURE_PCID))
		return cr3 | kern_pcid(asid);
	/* Without PCIDs only slot 0 exists, and CR3 carries PCID 0. */
	return cr3;
}

static inline unsigned long build_cr3_noflush(pgd_t *pgd, u16 asid)
{
	return build_cr3(pgd, asid) | CR3_NOFLUSH;
}

/* The user-side PCID of a slot must be flushed on the next return to user space. */
static void invalidate_user_asid(u16 asid)
{
	if (!boot_cpu_has(X86_FEATURE_PCID) || !boot_cpu_has(X86_FEATURE_PTI))
		return;
	tlbstate()->user_pcid_flush_mask |= (unsigned short)(1u << (asid + 1));
}

static void invpcid(unsigned long type, unsigned long pcid, unsigned long addr)
{
	struct {
		u64 d[2];
	} desc = { { pcid, addr } };

	asm volatile("invpcid %[desc], %[type]" : : [desc] "m"(desc), [type] "r"(type) : "memory");
}

/* ---- native operations ---- */

void native_flush_tlb_local(void)
{
	invalidate_user_asid(tlbstate()->loaded_mm_asid);
	write_cr3(__read_cr3());
}

void native_flush_tlb_global(void)
{
	if (boot_cpu_has(X86_FEATURE_INVPCID)) {
		/* All contexts, global translations included. */
		invpcid(2, 0, 0);
		return;
	}
	unsigned long flags = native_irq_save();
	unsigned long cr4 = cpu_tlbstate_cr4;

	native_write_cr4(cr4 ^ X86_CR4_PGE);
	native_write_cr4(cr4);
	native_irq_restore(flags);
}

void native_flush_tlb_one_user(unsigned long addr)
{
	u16 loaded = tlbstate()->loaded_mm_asid;

	asm volatile("invlpg (%0)" : : "r"(addr) : "memory");
	if (!boot_cpu_has(X86_FEATURE_PTI))
		return;
	if (boot_cpu_has(X86_FEATURE_INVPCID_SINGLE))
		invpcid(0, user_pcid(loaded), addr);
	else
		invalidate_user_asid(loaded);
}

void flush_tlb_local(void)
{
	pv_ops.mmu.flush_tlb_user();
}

void flush_tlb_one_user(unsigned long addr)
{
	pv_ops.mmu.flush_tlb_one_user(addr);
}

void flush_tlb_one_kernel(unsigned long addr)
{
	flush_tlb_one_user(addr);
	/* Kernel entries may sit in every slot's user side: drop the others at the next switch. */
	if (boot_cpu_has(X86_FEATURE_PTI))
		tlbstate()->invalidate_other = true;
}

/*
 * Global translations too. Before the processor's features are known the
 * global-pages bit of CR4 decides, since only then can global entries
 * exist.
 */
void __flush_tlb_all(void)
{
	if (boot_cpu_has(X86_FEATURE_PGE) || (cpu_tlbstate_cr4 & X86_CR4_PGE))
		pv_ops.mmu.flush_tlb_kernel();
	else
		flush_tlb_local();
}

/* ---- switching ---- */

static void clear_asid_other(void)
{
	struct tlb_state *ts = tlbstate();

	for (u16 asid = 0; asid < TLB_NR_DYN_ASIDS; asid++) {
		if (asid == ts->loaded_mm_asid)
			continue;
		ts->ctxs[asid].ctx_id = 0;
	}
	ts->invalidate_other = false;
}

/*
 * The slot for next: the one that already holds it (flushed only when it
 * is behind next_tlb_gen), else the next one round-robin, flushed.
 */
static void choose_new_asid(struct mm_struct *next, u64 next_tlb_gen, u16 *new_asid, bool *need_flush)
{
	struct tlb_state *ts = tlbstate();

	if (!boot_cpu_has(X86_FEATURE_PCID)) {
		*new_asid = 0;
		*need_flush = true;
		return;
	}
	if (ts->invalidate_other)
		clear_asid_other();

	for (u16 asid = 0; asid < TLB_NR_DYN_ASIDS; asid++) {
		if (ts->ctxs[asid].ctx_id != next->context.ctx_id)
			continue;
		*new_asid = asid;
		*need_flush = ts->ctxs[asid].tlb_gen < next_tlb_gen;
		return;
	}

	*new_asid = ts->next_asid++;
	if (*new_asid >= TLB_NR_DYN_ASIDS) {
		*new_asid = 0;
		ts->next_asid = 1;
	}
	*need_flush = true;
}

static void load_new_mm_cr3(pgd_t *pgdir, u16 new_asid, bool need_flush)
{
	if (need_flush) {
		invalidate_user_asid(new_asid);
		write_cr3(build_cr3(pgdir, new_asid));
	} else {
		write_cr3(build_cr3_noflush(pgdir, new_asid));
	}
}

/* CR4.PCE: user RDPMC is allowed for address spaces that asked for it. */
static void cr4_update_pce_mm(struct mm_struct *mm)
{
	unsigned long cr4 = cpu_tlbstate_cr4;
	unsigned long want = atomic_read(&mm->context.perf_rdpmc_allowed) ? (cr4 | X86_CR4_PCE) : (cr4 & ~X86_CR4_PCE);

	if (want != cr4) {
		cpu_tlbstate_cr4 = want;
		native_write_cr4(want);
	}
}

/*
 * Makes next the address space of this CPU. Interrupts are off; the CPU's
 * own loaded_mm is authoritative, prev is not consulted.
 */
void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	struct tlb_state *ts = tlbstate();
	struct mm_struct *real_prev = ts->loaded_mm;
	u16 prev_asid = ts->loaded_mm_asid;
	bool was_lazy = this_cpu_read(cpu_tlbstate_shared.is_lazy);
	unsigned int cpu = (unsigned int)smp_processor_id();
	u16 new_asid;
	bool need_flush;
	u64 next_tlb_gen;

	if (was_lazy)
		this_cpu_write(cpu_tlbstate_shared.is_lazy, false);

	if (real_prev == next) {
		if (next != &init_mm && !cpumask_test_cpu(cpu, mm_cpumask(next))) {
			WARN_ON_ONCE(1);
			cpumask_set_cpu(cpu, mm_cpumask(next));
		}
		if (!was_lazy)
			return;
		/* The mask bit must be visible before the generation is read. */
		smp_mb();
		next_tlb_gen = (u64)atomic64_read(&next->context.tlb_gen);
		if (ts->ctxs[prev_asid].tlb_gen == next_tlb_gen)
			return;
		/* Behind while lazy: catch up with a flush. */
		new_asid = prev_asid;
		ts->ctxs[new_asid].ctx_id = next->context.ctx_id;
		ts->ctxs[new_asid].tlb_gen = next_tlb_gen;
		load_new_mm_cr3(next->pgd, new_asid, true);
	} else {
		if (real_prev != &init_mm)
			cpumask_clear_cpu(cpu, mm_cpumask(real_prev));
		if (next != &init_mm)
			cpumask_set_cpu(cpu, mm_cpumask(next));
		next_tlb_gen = (u64)atomic64_read(&next->context.tlb_gen);

		choose_new_asid(next, next_tlb_gen, &new_asid, &need_flush);

		/* A flush arriving now must not act on a half-switched state. */
		ts->loaded_mm = LOADED_MM_SWITCHING;
		barrier();

		if (need_flush) {
			ts->ctxs[new_asid].ctx_id = next->context.ctx_id;
			ts->ctxs[new_asid].tlb_gen = next_tlb_gen;
		}
		load_new_mm_cr3(next->pgd, new_asid, need_flush);
	}

	barrier();
	ts->loaded_mm = next;
	ts->loaded_mm_asid = new_asid;

	if (next != real_prev)
		cr4_update_pce_mm(next);
}

void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	unsigned long flags = native_irq_save();

	switch_mm_irqs_off(prev, next, tsk);
	native_irq_restore(flags);
}

/* A kernel thread keeps the previous address space loaded and skips flushes meanwhile. */
void enter_lazy_tlb(struct mm_struct *mm, struct task_struct *tsk)
{
	if (this_cpu_read(cpu_tlbstate.loaded_mm) == &init_mm)
		return;
	this_cpu_write(cpu_tlbstate_shared.is_lazy, true);
}

/* Leaves lazy mode for the kernel's own address space (deep idle, text patching). */
void leave_mm(int cpu)
{
	struct mm_struct *loaded_mm = this_cpu_read(cpu_tlbstate.loaded_mm);

	if (loaded_mm == &init_mm)
		return;
	WARN_ON(!this_cpu_read(cpu_tlbstate_shared.is_lazy));
	switch_mm(nullptr, &init_mm, nullptr);
}

/* CPU bring-up and resume: slot 0 holds the loaded address space, fully flushed. */
void initialize_tlbstate_and_flush(void)
{
	struct tlb_state *ts = tlbstate();
	struct mm_struct *mm = ts->loaded_mm;
	u64 tlb_gen = (u64)atomic64_read(&mm->context.tlb_gen);
	unsigned long cr3 = __read_cr3();

	WARN_ON((cr3 & ~(sme_me_mask | CR3_PCID_MASK | CR3_NOFLUSH)) != __pa(mm->pgd));
	WARN_ON(boot_cpu_has(X86_FEATURE_PCID) && !(cpu_tlbstate_cr4 & X86_CR4_PCIDE));

	write_cr3(build_cr3(mm->pgd, 0));

	ts->last_user_mm_spec = 1;
	ts->loaded_mm_asid = 0;
	ts->next_asid = 1;
	ts->ctxs[0].ctx_id = mm->context.ctx_id;
	ts->ctxs[0].tlb_gen = tlb_gen;
	for (int i = 1; i < TLB_NR_DYN_ASIDS; i++)
		ts->ctxs[i].ctx_id = 0;
}

unsigned long __get_current_cr3_fast(void)
{
	struct tlb_state *ts = tlbstate();

	return build_cr3(ts->loaded_mm->pgd, ts->loaded_mm_asid);
}

/* ---- flushing address spaces ---- */

/*
 * This CPU's part of a flush request (locally or from the flush
 * interrupt). Interrupts are off.
 */
void flush_tlb_func(void *info)
{
	const struct flush_tlb_info *f = (const struct flush_tlb_info *)info;
	struct tlb_state *ts = tlbstate();
	struct mm_struct *loaded_mm = ts->loaded_mm;
	u16 loaded_asid = ts->loaded_mm_asid;
	bool local = (unsigned int)smp_processor_id() == f->initiating_cpu;

	/* A remote request for an address space no longer loaded here is stale. */
	if (!local && f->mm && f->mm != loaded_mm)
		return;
	if (loaded_mm == &init_mm || loaded_mm == LOADED_MM_SWITCHING)
		return;

	if (this_cpu_read(cpu_tlbstate_shared.is_lazy)) {
		/* Rather than flush, stop borrowing the address space. */
		switch_mm_irqs_off(nullptr, &init_mm, nullptr);
		return;
	}

	u64 local_tlb_gen = ts->ctxs[loaded_asid].tlb_gen;

	if (f->new_tlb_gen && f->new_tlb_gen <= local_tlb_gen)
		return;

	u64 mm_tlb_gen = (u64)atomic64_read(&loaded_mm->context.tlb_gen);

	if (local_tlb_gen == mm_tlb_gen)
		return;
	WARN_ON_ONCE(local_tlb_gen > mm_tlb_gen);
	WARN_ON_ONCE(f->new_tlb_gen > mm_tlb_gen);

	if (f->end != TLB_FLUSH_ALL && f->new_tlb_gen == local_tlb_gen + 1 && f->new_tlb_gen == mm_tlb_gen) {
		/* Exactly the one request this CPU missed: only its range. */
		for (unsigned long addr = f->start; addr < f->end; addr += 1UL << f->stride_shift)
			flush_tlb_one_user(addr);
	} else {
		/* Requests were missed or merged: everything. */
		flush_tlb_local();
	}
	ts->ctxs[loaded_asid].tlb_gen = mm_tlb_gen;
}

static bool tlb_is_not_lazy(int cpu, void *data)
{
	return !per_cpu(cpu_tlbstate_shared.is_lazy, cpu);
}

/*
 * Runs the request on every CPU of the mask and waits for them. A lazy CPU
 * is skipped unless page tables were freed: it catches up when it leaves
 * lazy mode, but must not keep walking freed tables.
 */
void native_flush_tlb_multi(const struct cpumask *cpumask, const struct flush_tlb_info *info)
{
	if (info->freed_tables)
		on_each_cpu_cond_mask(nullptr, flush_tlb_func, (void *)info, true, cpumask);
	else
		on_each_cpu_cond_mask(tlb_is_not_lazy, flush_tlb_func, (void *)info, true, cpumask);
}

void flush_tlb_multi(const struct cpumask *cpumask, const struct flush_tlb_info *info)
{
	pv_ops.mmu.flush_tlb_multi(cpumask, info);
}

static bool mask_has_other_cpu(const struct cpumask *mask, unsigned int self)
{
	unsigned long cpu;

	/* Every possible CPU: the count of online ones is not known to this code. */
	for_each_set_bit(cpu, cpumask_bits(mask), NR_CPUS)
		if (cpu != self)
			return true;
	return false;
}

static struct flush_tlb_info *get_flush_tlb_info(struct mm_struct *mm, unsigned long start, unsigned long end,
						 unsigned int stride_shift, bool freed_tables, u64 new_tlb_gen)
{
	struct flush_tlb_info *info = this_cpu_ptr(&flush_tlb_info);

	info->mm = mm;
	info->start = start;
	info->end = end;
	info->stride_shift = (u8)stride_shift;
	info->freed_tables = freed_tables;
	info->new_tlb_gen = new_tlb_gen;
	info->initiating_cpu = (unsigned int)smp_processor_id();
	return info;
}

void flush_tlb_mm_range(struct mm_struct *mm, unsigned long start, unsigned long end, unsigned int stride_shift,
			bool freed_tables)
{
	unsigned int cpu = (unsigned int)smp_processor_id();

	if (end == TLB_FLUSH_ALL || ((end - start) >> stride_shift) > tlb_single_page_flush_ceiling) {
		start = 0;
		end = TLB_FLUSH_ALL;
	}

	u64 new_tlb_gen = (u64)atomic64_inc_return(&mm->context.tlb_gen);
	struct flush_tlb_info *info = get_flush_tlb_info(mm, start, end, stride_shift, freed_tables, new_tlb_gen);

	if (mask_has_other_cpu(mm_cpumask(mm), cpu)) {
		flush_tlb_multi(mm_cpumask(mm), info);
	} else if (mm == this_cpu_read(cpu_tlbstate.loaded_mm)) {
		unsigned long flags = native_irq_save();

		flush_tlb_func(info);
		native_irq_restore(flags);
	}
}

/* ---- kernel ranges ---- */

void do_flush_tlb_all(void *info)
{
	__flush_tlb_all();
}

/* Kernel mappings are shared by every CPU: each flushes its own TLB, and the caller waits for all. */
void flush_tlb_all(void)
{
	on_each_cpu(do_flush_tlb_all, nullptr, 1);
}

static void do_kernel_range_flush(void *info)
{
	const struct flush_tlb_info *f = (const struct flush_tlb_info *)info;

	for (unsigned long addr = f->start & PAGE_MASK; addr < f->end; addr += PAGE_SIZE)
		flush_tlb_one_kernel(addr);
}

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (end == TLB_FLUSH_ALL || end - start > (tlb_single_page_flush_ceiling << PAGE_SHIFT)) {
		on_each_cpu(do_flush_tlb_all, nullptr, 1);
		return;
	}
	on_each_cpu(do_kernel_range_flush, get_flush_tlb_info(nullptr, start, end, 0, false, 0), 1);
}

void arch_tlbbatch_flush(struct arch_tlbflush_unmap_batch *batch)
{
	unsigned int cpu = (unsigned int)smp_processor_id();
	struct flush_tlb_info *info = get_flush_tlb_info(nullptr, 0, TLB_FLUSH_ALL, 0, false, 0);

	if (mask_has_other_cpu(batch->cpumask, cpu)) {
		flush_tlb_multi(batch->cpumask, info);
	} else if (cpumask_test_cpu(cpu, batch->cpumask)) {
		unsigned long flags = native_irq_save();

		flush_tlb_func(info);
		native_irq_restore(flags);
	}
	memset(batch->cpumask, 0, sizeof(*batch->cpumask));
}
