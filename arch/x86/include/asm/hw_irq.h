/*
 * From vector to descriptor: each CPU's table of the descriptors its
 * device vectors deliver to, with the two markers a slot can hold instead.
 */
#ifndef _ASM_X86_HW_IRQ_H
#define _ASM_X86_HW_IRQ_H

#include <asm/irq_vectors.h>
#include <vatok/percpu.h>

struct irq_desc;
struct pt_regs;

#define VECTOR_UNUSED nullptr
#define VECTOR_SHUTDOWN ((struct irq_desc *)-1L)
#define VECTOR_RETRIGGERED ((struct irq_desc *)-2L)

typedef struct irq_desc *vector_irq_t[NR_VECTORS];
DECLARE_PER_CPU(vector_irq_t, vector_irq);

/* The current interrupt's register frame on this CPU. */
DECLARE_PER_CPU(struct pt_regs *, __irq_regs);
static inline struct pt_regs *get_irq_regs(void)
{
	return raw_cpu_read(__irq_regs);
}
static inline struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old_regs = get_irq_regs();

	raw_cpu_write(__irq_regs, new_regs);
	return old_regs;
}

extern atomic_t irq_err_count;
extern atomic_t irq_mis_count;

/* The entry stubs: one 8-byte stub per external and per unclaimed system vector. */
extern "C" char irq_entries_start[];
extern "C" char spurious_entries_start[];
#define IRQ_ENTRY_STUB_SIZE 8

extern "C" void common_interrupt(struct pt_regs *regs, unsigned long vector);
extern "C" void asm_sysvec_spurious_apic_interrupt(void);
extern "C" void asm_sysvec_error_interrupt(void);
extern "C" void asm_sysvec_irq_work(void);
extern "C" void asm_sysvec_apic_timer_interrupt(void);
extern "C" void sysvec_apic_timer_interrupt(struct pt_regs *regs);
extern "C" void sysvec_irq_work(struct pt_regs *regs);
extern "C" void asm_sysvec_irq_move_cleanup(void);
extern "C" void sysvec_irq_move_cleanup(struct pt_regs *regs);
extern "C" void asm_sysvec_x86_platform_ipi(void);
extern "C" void asm_sysvec_thermal(void);
extern "C" void asm_sysvec_reschedule_ipi(void);
extern "C" void asm_sysvec_call_function(void);
extern "C" void asm_sysvec_call_function_single(void);
extern "C" void asm_sysvec_reboot(void);
extern "C" void asm_sysvec_kvm_posted_intr_ipi(void);
extern "C" void asm_sysvec_kvm_posted_intr_wakeup_ipi(void);
extern "C" void asm_sysvec_kvm_posted_intr_nested_ipi(void);
extern "C" void sysvec_x86_platform_ipi(struct pt_regs *regs);
extern "C" void sysvec_thermal(struct pt_regs *regs);
extern "C" void sysvec_kvm_posted_intr_ipi(struct pt_regs *regs);
extern "C" void sysvec_kvm_posted_intr_wakeup_ipi(struct pt_regs *regs);
extern "C" void sysvec_kvm_posted_intr_nested_ipi(struct pt_regs *regs);

/* Installed by a platform that has something to say through the platform IPI; none does yet. */
extern void (*x86_platform_ipi_callback)(void);
void kvm_set_posted_intr_wakeup_handler(void (*handler)(void));

u64 arch_irq_stat_cpu(unsigned int cpu);
u64 arch_irq_stat(void);

void init_IRQ(void);
void init_ISA_irqs(void);
void native_init_IRQ(void);
void idt_setup_apic_and_irq_gates(void);
void lapic_assign_system_vectors(void);
void lapic_assign_legacy_vector(unsigned int isairq, bool replace);
void lapic_update_legacy_vectors(void);
/* CPU hot-plug of the vector space: online/offline under the vector lock, and the unplug check. */
void lapic_online(void);
void lapic_offline(void);
int lapic_can_unplug_cpu(void);
/* On a CPU going offline, interrupts off, after it left the online mask. */
void fixup_irqs(void);
extern unsigned long system_vectors[];

#endif /* _ASM_X86_HW_IRQ_H */
