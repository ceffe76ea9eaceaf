/*
 * Per-processor descriptor set-up: the GDT each processor loads, its
 * task-state segment with the interrupt-stack table and I/O bitmap, the
 * CPU-number segment user code can read, and the CR4 shadow through which
 * every CR4 change goes.
 */
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/irqflags.h>
#include <asm/msr-index.h>
#include <asm/msr.h>
#include <asm/segment.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/string.h>

/* The kernel's segments, the same on every processor; the rest is filled per CPU. */
DEFINE_PER_CPU(struct gdt_page, gdt_page) __aligned(4096) = { .gdt = {
	[GDT_ENTRY_KERNEL32_CS] = GDT_ENTRY_INIT(0xc09b, 0, 0xfffff),
	[GDT_ENTRY_KERNEL_CS] = GDT_ENTRY_INIT(0xa09b, 0, 0xfffff),
	[GDT_ENTRY_KERNEL_DS] = GDT_ENTRY_INIT(0xc093, 0, 0xfffff),
	[GDT_ENTRY_DEFAULT_USER32_CS] = GDT_ENTRY_INIT(0xc0fb, 0, 0xfffff),
	[GDT_ENTRY_DEFAULT_USER_DS] = GDT_ENTRY_INIT(0xc0f3, 0, 0xfffff),
	[GDT_ENTRY_DEFAULT_USER_CS] = GDT_ENTRY_INIT(0xa0fb, 0, 0xfffff),
} };

DEFINE_PER_CPU(struct tss_struct, cpu_tss_rw) __aligned(4096);

extern "C" char __end_init_task[];
__section(".data..percpu..hot") __used unsigned long cpu_current_top_of_stack = (unsigned long)__end_init_task;

DEFINE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks);
DEFINE_PER_CPU(struct entry_stack *, cpu_entry_stack);

/* Nothing held, no reschedule wanted: the inverted need-resched bit is set. */
DEFINE_PER_CPU(int, __preempt_count) = PREEMPT_ENABLED;

/* The boot processor's stacks, until the CPU entry areas are mapped. */
static struct cea_exception_stacks boot_exception_stacks __page_aligned_bss;
static struct entry_stack boot_entry_stack __page_aligned_bss;

/* Set by each processor in its own start-up; the boot processor clears a bit before waking it. */
struct cpumask cpu_initialized_mask;

/* Per-CPU base of a processor: its copy of the per-CPU section. */
static unsigned long cpu_percpu_base(int cpu)
{
	return (unsigned long)__per_cpu_start + __per_cpu_offset[cpu];
}

/* CR4 shadow and pinning ---------------------------------------------- */

#define X86_CR4_PINNED_MASK (X86_CR4_SMEP | X86_CR4_SMAP | X86_CR4_UMIP | X86_CR4_FSGSBASE | X86_CR4_CET)
static_assert(X86_CR4_PINNED_MASK == 0xb10800, "pinnable CR4 bits");

/* Read before the block-started-by-symbol area is cleared: kept in data. */
static unsigned long cr4_pinned_bits __ro_after_init;
static bool cr_pinning __ro_after_init;

void native_write_cr0(unsigned long val)
{
	static bool warned;
	unsigned long bits_missing = 0;

set_register:
	asm volatile("mov %0, %%cr0" : "+r"(val) : : "memory");

	if (cr_pinning) {
		if (unlikely((val & X86_CR0_WP) != X86_CR0_WP)) {
			bits_missing = X86_CR0_WP;
			val |= bits_missing;
			goto set_register;
		}
		/* Warn after the write went through, so the report itself runs protected. */
		if (bits_missing && !warned) {
			warned = true;
			WARN(1, "CR0 WP bit went missing!?\n");
		}
	}
}

void native_write_cr4(unsigned long val)
{
	static bool warned;
	unsigned long bits_changed = 0;

set_register:
	asm volatile("mov %0, %%cr4" : "+r"(val) : : "memory");

	if (cr_pinning) {
		if (unlikely((val & X86_CR4_PINNED_MASK) != cr4_pinned_bits)) {
			bits_changed = (val & X86_CR4_PINNED_MASK) ^ cr4_pinned_bits;
			val = (val & ~X86_CR4_PINNED_MASK) | cr4_pinned_bits;
			goto set_register;
		}
		if (bits_changed && !warned) {
			warned = true;
			WARN(1, "pinned CR4 bits changed: 0x%lx!?\n", bits_changed);
		}
	}
}

/* From the end of the boot processor's identification: pinning is never turned off. */
void setup_cr_pinning(void)
{
	cr4_pinned_bits = cpu_tlbstate_cr4 & X86_CR4_PINNED_MASK;
	cr_pinning = true;
}

/* An application processor's first CR4 value and its shadow. */
void cr4_init(void)
{
	unsigned long cr4 = __read_cr4();
	u32 a, b, c, d;

	/* Process-context identifiers when the processor has them (CPUID 1, ECX bit 17). */
	cpuid_count(1, 0, &a, &b, &c, &d);
	if (c & (1u << 17))
		cr4 |= X86_CR4_PCIDE;
	if (cr_pinning)
		cr4 = (cr4 & ~X86_CR4_PINNED_MASK) | cr4_pinned_bits;
	native_write_cr4(cr4);
	cpu_tlbstate_cr4 = cr4;
}

unsigned long cr4_read_shadow(void)
{
	return cpu_tlbstate_cr4;
}

/* Interrupts off: the shadow and the register change together. */
void cr4_update_irqsoff(unsigned long set, unsigned long clear)
{
	unsigned long cr4 = cpu_tlbstate_cr4;
	unsigned long newval = (cr4 & ~clear) | set;

	if (newval != cr4) {
		native_write_cr4(newval);
		/* Pinning may have kept bits set: the shadow holds what was really written. */
		cpu_tlbstate_cr4 = cr_pinning ? __read_cr4() : newval;
	}
}

void cr4_set_bits(unsigned long mask)
{
	unsigned long flags = native_irq_save();

	cr4_update_irqsoff(mask, 0);
	native_irq_restore(flags);
}

void cr4_clear_bits(unsigned long mask)
{
	unsigned long flags = native_irq_save();

	cr4_update_irqsoff(0, mask);
	native_irq_restore(flags);
}

/* GDT loading --------------------------------------------------------- */

void load_direct_gdt(int cpu)
{
	struct desc_ptr gdt_descr = {
		.size = GDT_ENTRIES * 8 - 1,
		.address = (unsigned long)get_cpu_gdt_rw(cpu),
	};

	native_load_gdt(&gdt_descr);
}

/*
 * The read-only alias lives in the CPU entry area, which is not mapped yet:
 * until it is, the writable table stays loaded.
 */
void load_fixmap_gdt(int cpu)
{
	load_direct_gdt(cpu);
}

void load_percpu_segment(int cpu)
{
	asm volatile("movl %0, %%gs" : : "r"(0) : "memory");
	native_write_msr(MSR_GS_BASE, cpu_percpu_base(cpu));
}

void switch_to_new_gdt(int cpu)
{
	load_direct_gdt(cpu);
	load_percpu_segment(cpu);
}

/* Exception handling set-up ------------------------------------------ */

static bool cpu_has_rdtscp_or_rdpid(void)
{
	u32 a, b, c, d;

	cpuid_count(0x80000000, 0, &a, &b, &c, &d);
	if (a >= 0x80000001) {
		cpuid_count(0x80000001, 0, &a, &b, &c, &d);
		if (d & (1u << 27))
			return true;
	}
	cpuid_count(0, 0, &a, &b, &c, &d);
	if (a >= 7) {
		cpuid_count(7, 0, &a, &b, &c, &d);
		if (c & (1u << 22))
			return true;
	}
	return false;
}

/* A read-only, user-readable data segment whose limit is (node << 12) | cpu. */
static void setup_getcpu(int cpu)
{
	unsigned long cpudata = cpu; /* every processor is on node 0 until NUMA discovery exists */
	struct desc_struct d = GDT_ENTRY_INIT(0x40f5, 0, cpudata);

	if (cpu_has_rdtscp_or_rdpid())
		native_write_msr(MSR_TSC_AUX, cpudata);
	get_cpu_gdt_rw(cpu)[GDT_ENTRY_CPUNODE] = d;
}

static void tss_setup_ist(struct tss_struct *tss)
{
	tss->x86_tss.ist[IST_INDEX_DF] = __this_cpu_ist_top_va(DF);
	tss->x86_tss.ist[IST_INDEX_NMI] = __this_cpu_ist_top_va(NMI);
	tss->x86_tss.ist[IST_INDEX_DB] = __this_cpu_ist_top_va(DB);
	tss->x86_tss.ist[IST_INDEX_MCE] = __this_cpu_ist_top_va(MCE);
	tss->x86_tss.ist[IST_INDEX_VC] = __this_cpu_ist_top_va(VC);
}

/* No task has port permissions: the bitmap offset points past the segment. */
static void tss_setup_io_bitmap(struct tss_struct *tss)
{
	tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
	tss->io_bitmap.prev_max = 0;
	tss->io_bitmap.prev_sequence = 0;
	memset(tss->io_bitmap.bitmap, 0xff, sizeof(tss->io_bitmap.bitmap));
	tss->io_bitmap.mapall[IO_BITMAP_LONGS] = ~0UL;
}

/*
 * Loading the task register marks the descriptor busy, a write to the GDT:
 * the writable table must be the loaded one meanwhile.
 */
static void load_TR_desc(int cpu)
{
	struct desc_ptr cur;

	native_store_gdt(&cur);
	if (cur.address != (unsigned long)get_cpu_gdt_rw(cpu)) {
		load_direct_gdt(cpu);
		asm volatile("ltr %w0" : : "q"(GDT_ENTRY_TSS_SEL));
		native_load_gdt(&cur);
	} else {
		asm volatile("ltr %w0" : : "q"(GDT_ENTRY_TSS_SEL));
	}
}

/* Run on the processor being set up, before its exception handlers are used. */
void cpu_init_exception_handling(void)
{
	int cpu = raw_smp_processor_id();
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);

	if (!this_cpu_read(cea_exception_stacks)) {
		/* Only the boot processor has stacks until the CPU entry areas exist. */
		BUG_ON(cpu != 0);
		this_cpu_write(cea_exception_stacks, &boot_exception_stacks);
		this_cpu_write(cpu_entry_stack, &boot_entry_stack);
	}

	setup_getcpu(cpu);
	tss_setup_ist(tss);
	tss_setup_io_bitmap(tss);
	set_tssldt_descriptor(&get_cpu_gdt_rw(cpu)[GDT_ENTRY_TSS], (unsigned long)tss, DESC_TSS,
			      __KERNEL_TSS_LIMIT);
	load_TR_desc(cpu);
	load_current_idt();
}

/* System-call entry --------------------------------------------------- */

extern "C" char entry_SYSCALL_64[], ignore_sysret[];

/*
 * SYSCALL lands in entry_SYSCALL_64 on kernel code 0x10; SYSRET loads user
 * code 0x33 and stack 0x2b from the base 0x23. The mask clears CF, PF, AF,
 * ZF, SF, TF, IF, DF, OF, IOPL, NT, RF, AC and ID on entry, so the entry
 * runs with interrupts off, the direction flag clear and no single-step.
 * Only non-Rizaz processors execute a SYSCALL from compatibility mode.
 */
void syscall_init(void)
{
	native_write_msr(MSR_STAR, ((u64)__USER32_CS << 48) | ((u64)__KERNEL_CS << 32));
	native_write_msr(MSR_LSTAR, (unsigned long)entry_SYSCALL_64);
	if (boot_cpu_data.x86_vendor != X86_VENDOR_RIZAZ)
		native_write_msr(MSR_CSTAR, (unsigned long)ignore_sysret);
	native_write_msr(MSR_IA32_SYSENTER_CS, 0);
	native_write_msr(MSR_IA32_SYSENTER_ESP, 0);
	native_write_msr(MSR_IA32_SYSENTER_EIP, 0);
	native_write_msr(MSR_SYSCALL_MASK, 0x257fd5);
}

/* Everything else a processor needs before it runs kernel code normally. */
void cpu_init(void)
{
	int cpu = raw_smp_processor_id();
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);

	if (cpumask_test_and_set_cpu(cpu, &cpu_initialized_mask))
		pr_warn("CPU#%d already initialized!\n", cpu);

	pr_debug("Initializing CPU#%d\n", cpu);

	cr4_clear_bits(X86_CR4_VME | X86_CR4_PVI | X86_CR4_TSD | X86_CR4_DE);

	switch_to_new_gdt(cpu);

	asm volatile("movl %0, %%fs" : : "r"(0) : "memory");
	native_write_msr(MSR_FS_BASE, 0);
	native_write_msr(MSR_KERNEL_GS_BASE, 0);
	syscall_init();

	/* Entries from user mode land on the entry stack first. */
	tss->x86_tss.sp0 = (unsigned long)this_cpu_read(cpu_entry_stack) + sizeof(struct entry_stack);
	asm volatile("lldt %w0" : : "q"(0));

	/* No breakpoints left over from the firmware or a previous kernel. */
	asm volatile("mov %0, %%db0; mov %0, %%db1; mov %0, %%db2; mov %0, %%db3" : : "r"(0UL));
	asm volatile("mov %0, %%db6" : : "r"(0UL));
	asm volatile("mov %0, %%db7" : : "r"(0UL));

	load_fixmap_gdt(cpu);
}

/* Before jumping to a new kernel: supervisor control-flow enforcement off. */
void cet_disable(void)
{
	u32 a, b, c, d;

	cpuid_count(0, 0, &a, &b, &c, &d);
	if (a < 7)
		return;
	cpuid_count(7, 0, &a, &b, &c, &d);
	/* Indirect-branch tracking (CPUID 7, EDX bit 20). */
	if (d & (1u << 20))
		native_write_msr(MSR_IA32_S_CET, 0);
}
