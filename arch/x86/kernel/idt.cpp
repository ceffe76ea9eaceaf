/*
 * The interrupt descriptor table: one 256-entry table shared by every
 * processor. It starts with the 32 early exception stubs; start-up then
 * installs the early traps, the page-fault gate and the run-time exception
 * gates, each stage from a constant table of (vector, gate) entries. Every
 * gate is a 64-bit interrupt gate on the kernel code segment, so handlers
 * start with interrupts off.
 */
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/idtentry.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/kernel.h>

#define IDT_ENTRIES 256

struct idt_data {
	unsigned int vector;
	unsigned int segment;
	u16 bits;
	const void *addr;
};

/* The gate attribute word: ist in bits 0-2, type 8-12, dpl 13-14, present 15. */
static constexpr u16 idt_bits(u8 ist, u8 dpl)
{
	return (u16)(ist | (GATE_INTERRUPT << 8) | (dpl << 13) | (1 << 15));
}

#define G(_vector, _addr, _ist, _dpl) \
	{ .vector = _vector, .segment = __KERNEL_CS, .bits = idt_bits(_ist, _dpl), .addr = (const void *)_addr }
/* Interrupt gate; the IST number is the hardware slot (1-based). */
#define INTG(_vector, _addr) G(_vector, _addr, 0, 0)
#define SYSG(_vector, _addr) G(_vector, _addr, 0, 3)
#define ISTG(_vector, _addr, _ist) G(_vector, _addr, (_ist) + 1, 0)

/*
 * Before CPU identification: debug and breakpoint with their final stubs
 * but no stack switch (the IST stacks do not exist yet).
 */
static const struct idt_data early_idts[] = {
	INTG(X86_TRAP_DB, asm_exc_debug),
	SYSG(X86_TRAP_BP, asm_exc_int3),
};

static const struct idt_data early_pf_idts[] = {
	INTG(X86_TRAP_PF, asm_exc_page_fault),
};

/* The run-time exception gates, in the order they are written. */
static const struct idt_data def_idts[] = {
	INTG(X86_TRAP_DE, asm_exc_divide_error),
	ISTG(X86_TRAP_NMI, asm_exc_nmi, IST_INDEX_NMI),
	INTG(X86_TRAP_BR, asm_exc_bounds),
	INTG(X86_TRAP_UD, asm_exc_invalid_op),
	INTG(X86_TRAP_NM, asm_exc_device_not_available),
	INTG(X86_TRAP_OLD_MF, asm_exc_coproc_segment_overrun),
	INTG(X86_TRAP_TS, asm_exc_invalid_tss),
	INTG(X86_TRAP_NP, asm_exc_segment_not_present),
	INTG(X86_TRAP_SS, asm_exc_stack_segment),
	INTG(X86_TRAP_GP, asm_exc_general_protection),
	INTG(X86_TRAP_SPURIOUS, asm_exc_spurious_interrupt_bug),
	INTG(X86_TRAP_MF, asm_exc_coprocessor_error),
	INTG(X86_TRAP_AC, asm_exc_alignment_check),
	INTG(X86_TRAP_XF, asm_exc_simd_coprocessor_error),
	ISTG(X86_TRAP_DF, asm_exc_double_fault, IST_INDEX_DF),
	ISTG(X86_TRAP_DB, asm_exc_debug, IST_INDEX_DB),
	/* Machine check (18) and VMM communication (29) keep their start-up gates until their handlers exist. */
	SYSG(X86_TRAP_OF, asm_exc_overflow),
};

/* System vectors whose handlers exist, in the order they are written. */
static const struct idt_data apic_idts[] = {
	INTG(IRQ_MOVE_CLEANUP_VECTOR, asm_sysvec_irq_move_cleanup),
	INTG(THERMAL_APIC_VECTOR, asm_sysvec_thermal),
	INTG(X86_PLATFORM_IPI_VECTOR, asm_sysvec_x86_platform_ipi),
	INTG(POSTED_INTR_VECTOR, asm_sysvec_kvm_posted_intr_ipi),
	INTG(POSTED_INTR_WAKEUP_VECTOR, asm_sysvec_kvm_posted_intr_wakeup_ipi),
	INTG(POSTED_INTR_NESTED_VECTOR, asm_sysvec_kvm_posted_intr_nested_ipi),
	INTG(LOCAL_TIMER_VECTOR, asm_sysvec_apic_timer_interrupt),
	INTG(IRQ_WORK_VECTOR, asm_sysvec_irq_work),
	INTG(RESCHEDULE_VECTOR, asm_sysvec_reschedule_ipi),
	INTG(CALL_FUNCTION_VECTOR, asm_sysvec_call_function),
	INTG(CALL_FUNCTION_SINGLE_VECTOR, asm_sysvec_call_function_single),
	INTG(REBOOT_VECTOR, asm_sysvec_reboot),
	INTG(SPURIOUS_APIC_VECTOR, asm_sysvec_spurious_apic_interrupt),
	INTG(ERROR_APIC_VECTOR, asm_sysvec_error_interrupt),
};

static struct gate_struct idt_table[IDT_ENTRIES] __aligned(4096);

/* Vectors that carry an exception or system gate. */
DECLARE_BITMAP(system_vectors, 256);

static bool idt_setup_done;

static struct desc_ptr idt_descr = {
	.size = IDT_ENTRIES * sizeof(struct gate_struct) - 1,
	.address = 0,
};

static void idt_init_desc(struct gate_struct *gate, const struct idt_data *d)
{
	unsigned long addr = (unsigned long)d->addr;

	gate->offset_low = (u16)addr;
	gate->segment = (u16)d->segment;
	gate->bits = d->bits;
	gate->offset_middle = (u16)(addr >> 16);
	gate->offset_high = (u32)(addr >> 32);
	gate->reserved = 0;
}

static void idt_setup_from_table(struct gate_struct *idt, const struct idt_data *t, int size, bool sys)
{
	for (int i = 0; i < size; i++, t++) {
		idt_init_desc(&idt[t->vector], t);
		if (sys)
			set_bit(t->vector, system_vectors);
	}
}

void load_current_idt(void)
{
	native_load_idt(&idt_descr);
}

void idt_setup_early_handler(void)
{
	for (int i = 0; i < NUM_EXCEPTION_VECTORS; i++)
		init_idt_gate(&idt_table[i], (unsigned long)early_idt_handler_array[i], __KERNEL_CS,
			      GATE_INTERRUPT, 0, 0);
	idt_descr.address = (unsigned long)idt_table;
	native_load_idt(&idt_descr);
}

void idt_setup_early_traps(void)
{
	idt_setup_from_table(idt_table, early_idts, ARRAY_SIZE(early_idts), true);
	load_current_idt();
}

/* After the direct map exists: page faults go to the run-time handler. */
void idt_setup_early_pf(void)
{
	idt_setup_from_table(idt_table, early_pf_idts, ARRAY_SIZE(early_pf_idts), true);
}

/* Needs the TSS interrupt stacks of this processor (trap_init). */
void idt_setup_traps(void)
{
	idt_setup_from_table(idt_table, def_idts, ARRAY_SIZE(def_idts), true);
}

static void set_intr_gate_bits(unsigned int n, const void *addr)
{
	struct idt_data data = INTG(0, nullptr);

	BUG_ON(n > 0xff);
	data.vector = n;
	data.addr = addr;
	idt_init_desc(&idt_table[n], &data);
}

void set_intr_gate(unsigned int n, const void *addr)
{
	set_intr_gate_bits(n, addr);
}

/*
 * Seal the table: the system vectors, a device stub for every free vector
 * below the first system vector, a spurious stub for every unclaimed one
 * above. After this no gate changes.
 */
void idt_setup_apic_and_irq_gates(void)
{
	unsigned int i;

	idt_setup_from_table(idt_table, apic_idts, ARRAY_SIZE(apic_idts), true);

	for (i = FIRST_EXTERNAL_VECTOR; i < FIRST_SYSTEM_VECTOR; i++) {
		if (test_bit(i, system_vectors))
			continue;
		set_intr_gate_bits(i, irq_entries_start + IRQ_ENTRY_STUB_SIZE * (i - FIRST_EXTERNAL_VECTOR));
	}
	for (i = FIRST_SYSTEM_VECTOR; i < IDT_ENTRIES; i++) {
		if (test_bit(i, system_vectors))
			continue;
		set_intr_gate_bits(i, spurious_entries_start + IRQ_ENTRY_STUB_SIZE * (i - FIRST_SYSTEM_VECTOR));
	}
	load_current_idt();
	idt_setup_done = true;
}

/* Start-up only: a hypervisor claims a free system vector before the table is sealed. */
void alloc_intr_gate(unsigned int n, const void *addr)
{
	if (WARN_ON(n < FIRST_SYSTEM_VECTOR))
		return;
	if (WARN_ON(idt_setup_done))
		return;
	if (!WARN_ON(test_and_set_bit(n, system_vectors)))
		set_intr_gate_bits(n, addr);
}

/* The next exception triple-faults: the emergency-restart path's last resort. */
void idt_invalidate(void)
{
	static const struct desc_ptr idt = { .size = 0, .address = 0 };

	native_load_idt(&idt);
}
