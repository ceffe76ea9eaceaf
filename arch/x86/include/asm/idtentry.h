/*
 * The exception entry stubs (assembly) and the handler routines they call
 * with the register frame and, where the vector has one, the error code.
 */
#ifndef _ASM_X86_IDTENTRY_H
#define _ASM_X86_IDTENTRY_H

struct pt_regs;

extern "C" {
void asm_exc_divide_error(void);
void asm_exc_debug(void);
void asm_exc_nmi(void);
void asm_exc_int3(void);
void asm_exc_overflow(void);
void asm_exc_bounds(void);
void asm_exc_invalid_op(void);
void asm_exc_device_not_available(void);
void asm_exc_double_fault(void);
void asm_exc_coproc_segment_overrun(void);
void asm_exc_invalid_tss(void);
void asm_exc_segment_not_present(void);
void asm_exc_stack_segment(void);
void asm_exc_general_protection(void);
void asm_exc_page_fault(void);
void asm_exc_spurious_interrupt_bug(void);
void asm_exc_coprocessor_error(void);
void asm_exc_alignment_check(void);
void asm_exc_simd_coprocessor_error(void);
void asm_exc_nmi_noist(void);

void exc_divide_error(struct pt_regs *regs);
void exc_overflow(struct pt_regs *regs);
void exc_bounds(struct pt_regs *regs);
void exc_device_not_available(struct pt_regs *regs);
void exc_coproc_segment_overrun(struct pt_regs *regs);
void exc_spurious_interrupt_bug(struct pt_regs *regs);
void exc_coprocessor_error(struct pt_regs *regs);
void exc_simd_coprocessor_error(struct pt_regs *regs);
void exc_invalid_op(struct pt_regs *regs);
void exc_int3(struct pt_regs *regs);
void exc_debug(struct pt_regs *regs);
void noist_exc_debug(struct pt_regs *regs);
void exc_nmi(struct pt_regs *regs, long unused);
void exc_nmi_noist(struct pt_regs *regs);
void exc_invalid_tss(struct pt_regs *regs, unsigned long error_code);
void exc_segment_not_present(struct pt_regs *regs, unsigned long error_code);
void exc_stack_segment(struct pt_regs *regs, unsigned long error_code);
void exc_general_protection(struct pt_regs *regs, unsigned long error_code);
void exc_alignment_check(struct pt_regs *regs, unsigned long error_code);
void exc_page_fault(struct pt_regs *regs, unsigned long error_code);
void exc_double_fault(struct pt_regs *regs, unsigned long error_code);

struct pt_regs *sync_regs(struct pt_regs *eregs);
struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs);
/* Loads a GS selector keeping the kernel's GS base; a bad one becomes the null selector. */
void asm_load_gs_index(unsigned int selector);

/* Bounds of the entry stubs and of the NMI repeat window. */
extern char __entry_text_start[], __entry_text_end[];
extern char native_irq_return_iret[];
extern char repeat_nmi[], end_repeat_nmi[];
}

#endif
