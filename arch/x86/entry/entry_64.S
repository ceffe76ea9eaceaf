/*
 * Exception and NMI entry stubs. Each stub completes the register frame
 * (struct pt_regs) below what the processor pushed, makes the kernel's GS
 * base current, moves the frame to the stack its handler runs on, calls
 * the handler with the frame (and the error code where the vector has
 * one) and returns through the matching exit.
 *
 * Ordinary entries use error_entry / error_return: the GS base is decided
 * by the privilege level of the interrupted code. Entries that can hit any
 * instruction (NMI, #DB, #DF) use paranoid_entry / paranoid_exit, which
 * read the GS base MSR instead of trusting the interrupted state.
 */
#include <asm/linkage.h>
#include <asm/page_types.h>
#include <asm/processor-flags.h>
#include <asm/cpu_entry_area.h>
#include <asm/segment.h>
#include "calling.h"

	.section .entry.text, "ax"

/* Return to kernel mode: the frame is on the stack that was interrupted. */
SYM_CODE_START_LOCAL(restore_regs_and_return_to_kernel)
	POP_REGS
	addq	$8, %rsp	/* orig_ax */
	iretq
SYM_CODE_END(restore_regs_and_return_to_kernel)

/*
 * Return to user mode by IRET, for interrupts, exceptions and system calls
 * whose frame SYSRET cannot restore. The hardware frame and the user RDI
 * move to the entry stack, so the whole task stack can be erased before
 * the GS base goes back to the user's.
 */
SYM_CODE_START(swapgs_restore_regs_and_return_to_usermode)
	.globl	common_interrupt_return
common_interrupt_return:
	POP_REGS pop_rdi=0
	movq	%rsp, %rdi
	movq	PER_CPU_ENTRY_STACK_TOP, %rsp
	pushq	6*8(%rdi)	/* ss */
	pushq	5*8(%rdi)	/* sp */
	pushq	4*8(%rdi)	/* flags */
	pushq	3*8(%rdi)	/* cs */
	pushq	2*8(%rdi)	/* ip */
	pushq	(%rdi)		/* the user's rdi */
	STACKLEAK_ERASE_NOCLOBBER
	popq	%rdi
	swapgs
	.globl	native_irq_return_iret
native_irq_return_iret:
	iretq
SYM_CODE_END(swapgs_restore_regs_and_return_to_usermode)

/*
 * SYSCALL lands here with interrupts off (the flag mask), the user's
 * return address in RCX and flags in R11, still on the user's stack and
 * GS base. The frame is built at the top of the task stack exactly as an
 * interrupt from user mode would build it.
 */
SYM_CODE_START(entry_SYSCALL_64)
	swapgs
	movq	%rsp, PER_CPU_USER_RSP_SCRATCH
	movq	PER_CPU_TOP_OF_STACK, %rsp

	pushq	$__USER_DS			/* ss */
	pushq	PER_CPU_USER_RSP_SCRATCH	/* sp */
	pushq	%r11				/* flags */
	pushq	$__USER_CS			/* cs */
	pushq	%rcx				/* ip */
	.globl	entry_SYSCALL_64_after_hwframe
entry_SYSCALL_64_after_hwframe:
	pushq	%rax				/* orig_ax */
	PUSH_AND_CLEAR_REGS rax=$-38		/* ax preset to -ENOSYS */

	movq	%rsp, %rdi
	movslq	%eax, %rsi			/* the number is a signed 32-bit int */
	call	do_syscall_64

	/*
	 * SYSRET restores RIP from RCX and RFLAGS from R11 and can only load
	 * the standard user selectors: any frame it cannot reproduce exactly
	 * (changed by a tracer or signal delivery) goes back by IRET.
	 */
	movq	RCX(%rsp), %rcx
	movq	RIP(%rsp), %r11
	cmpq	%rcx, %r11
	jne	swapgs_restore_regs_and_return_to_usermode
	/* A non-canonical return address would make SYSRET fault in kernel mode. */
	shlq	$16, %rcx
	sarq	$16, %rcx
	cmpq	%rcx, %r11
	jne	swapgs_restore_regs_and_return_to_usermode
	cmpq	$__USER_CS, CS(%rsp)
	jne	swapgs_restore_regs_and_return_to_usermode
	movq	R11(%rsp), %r11
	cmpq	%r11, EFLAGS(%rsp)
	jne	swapgs_restore_regs_and_return_to_usermode
	/* SYSRET cannot restore RF, and TF would trap on the first user instruction in kernel mode. */
	testq	$(X86_EFLAGS_RF | X86_EFLAGS_TF), %r11
	jnz	swapgs_restore_regs_and_return_to_usermode
	cmpq	$__USER_DS, SS(%rsp)
	jne	swapgs_restore_regs_and_return_to_usermode

	.globl	syscall_return_via_sysret
syscall_return_via_sysret:
	POP_REGS pop_rdi=0
	/* Keep the user's rdi and stack pointer on the entry stack; erase the task stack. */
	movq	%rsp, %rdi
	movq	PER_CPU_ENTRY_STACK_TOP, %rsp
	pushq	RSP-RDI(%rdi)	/* the user's stack pointer */
	pushq	(%rdi)		/* the user's rdi */
	STACKLEAK_ERASE_NOCLOBBER
	popq	%rdi
	popq	%rsp
	.globl	entry_SYSRETQ_unsafe_stack
entry_SYSRETQ_unsafe_stack:
	swapgs
	sysretq
SYM_CODE_END(entry_SYSCALL_64)

/* A SYSCALL from 32-bit compatibility mode: there is no such ABI here. */
SYM_CODE_START(ignore_sysret)
	movl	$-38, %eax	/* -ENOSYS */
	sysretl
SYM_CODE_END(ignore_sysret)

/*
 * Called with the return address on top of the frame's hardware part.
 * Returns in %rax the frame to use: unchanged from kernel mode, moved to
 * the top of the task stack from user mode.
 */
SYM_CODE_START_LOCAL(error_entry)
	PUSH_AND_CLEAR_REGS save_ret=1
	ENCODE_FRAME_POINTER 8

	testb	$3, CS+8(%rsp)
	jz	.Lerror_kernelspace

	swapgs
.Lerror_entry_from_usermode_after_swapgs:
	/* The frame leaves the entry stack; sync_regs returns to our caller. */
	leaq	8(%rsp), %rdi
	jmp	sync_regs

.Lerror_kernelspace:
	/*
	 * A fault on the IRET back to user mode runs with the user's GS base:
	 * switch, and let fixup_bad_iret make it look like a user-mode fault.
	 * Some processors report only the low 32 bits of that address.
	 */
	leaq	native_irq_return_iret(%rip), %rcx
	cmpq	%rcx, RIP+8(%rsp)
	je	.Lerror_bad_iret
	movl	%ecx, %eax
	cmpq	%rax, RIP+8(%rsp)
	je	.Lbstep_iret

	/*
	 * The GS selector load in asm_load_gs_index runs with the user's GS
	 * base: switch, so the handler runs with the kernel's; the fix-up
	 * switches back.
	 */
	leaq	.Lgs_change(%rip), %rcx
	cmpq	%rcx, RIP+8(%rsp)
	jne	1f
	swapgs
1:	leaq	8(%rsp), %rax
	ret

.Lbstep_iret:
	movq	%rcx, RIP+8(%rsp)
.Lerror_bad_iret:
	swapgs
	leaq	8(%rsp), %rdi
	call	fixup_bad_iret
	movq	%rax, %rdi
	jmp	sync_regs
SYM_CODE_END(error_entry)

/* Back to user mode only through the pending work (rescheduling, task work). */
SYM_CODE_START_LOCAL(error_return)
	testb	$3, CS(%rsp)
	jz	restore_regs_and_return_to_kernel
	cli
	movq	%rsp, %rdi
	call	irqentry_exit_to_user_mode
	jmp	swapgs_restore_regs_and_return_to_usermode
SYM_CODE_END(error_return)

/*
 * The GS base may be anyone's: a negative value is a kernel address, so the
 * kernel's base is active already (%ebx = 1); otherwise SWAPGS and remember
 * to undo it (%ebx = 0).
 */
SYM_CODE_START_LOCAL(paranoid_entry)
	PUSH_AND_CLEAR_REGS save_ret=1
	ENCODE_FRAME_POINTER 8

	movl	$1, %ebx
	movl	$MSR_GS_BASE, %ecx
	rdmsr
	testl	%edx, %edx
	js	1f
	swapgs
	xorl	%ebx, %ebx
1:	ret
SYM_CODE_END(paranoid_entry)

SYM_CODE_START_LOCAL(paranoid_exit)
	testl	%ebx, %ebx
	jnz	restore_regs_and_return_to_kernel
	swapgs
	jmp	restore_regs_and_return_to_kernel
SYM_CODE_END(paranoid_exit)

/* An exception without (has_error_code=0) or with a hardware error code. */
.macro idtentry sym handler has_error_code
SYM_CODE_START(\sym)
	cld
	.if \has_error_code == 0
	pushq	$-1
	.endif
	call	error_entry
	movq	%rax, %rsp
	movq	%rsp, %rdi
	.if \has_error_code
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	.endif
	call	\handler
	jmp	error_return
SYM_CODE_END(\sym)
.endm

idtentry asm_exc_divide_error		exc_divide_error		0
idtentry asm_exc_overflow		exc_overflow			0
idtentry asm_exc_bounds			exc_bounds			0
idtentry asm_exc_device_not_available	exc_device_not_available	0
idtentry asm_exc_coproc_segment_overrun	exc_coproc_segment_overrun	0
idtentry asm_exc_spurious_interrupt_bug	exc_spurious_interrupt_bug	0
idtentry asm_exc_coprocessor_error	exc_coprocessor_error		0
idtentry asm_exc_simd_coprocessor_error	exc_simd_coprocessor_error	0
idtentry asm_exc_invalid_op		exc_invalid_op			0
idtentry asm_exc_invalid_tss		exc_invalid_tss			1
idtentry asm_exc_segment_not_present	exc_segment_not_present		1
idtentry asm_exc_stack_segment		exc_stack_segment		1
idtentry asm_exc_general_protection	exc_general_protection		1
idtentry asm_exc_alignment_check	exc_alignment_check		1
idtentry asm_exc_page_fault		exc_page_fault			1

/* System vectors of the local APIC and the interrupt core. */
idtentry asm_sysvec_spurious_apic_interrupt	sysvec_spurious_apic_interrupt	0
idtentry asm_sysvec_error_interrupt	sysvec_error_interrupt		0
idtentry asm_sysvec_irq_work		sysvec_irq_work			0
idtentry asm_sysvec_irq_move_cleanup	sysvec_irq_move_cleanup		0
idtentry asm_sysvec_apic_timer_interrupt	sysvec_apic_timer_interrupt	0
idtentry asm_sysvec_x86_platform_ipi	sysvec_x86_platform_ipi		0
idtentry asm_sysvec_thermal		sysvec_thermal			0
idtentry asm_sysvec_kvm_posted_intr_ipi	sysvec_kvm_posted_intr_ipi	0
idtentry asm_sysvec_kvm_posted_intr_wakeup_ipi	sysvec_kvm_posted_intr_wakeup_ipi	0
idtentry asm_sysvec_kvm_posted_intr_nested_ipi	sysvec_kvm_posted_intr_nested_ipi	0
idtentry asm_sysvec_reschedule_ipi	sysvec_reschedule_ipi		0
idtentry asm_sysvec_call_function	sysvec_call_function		0
idtentry asm_sysvec_call_function_single	sysvec_call_function_single	0
idtentry asm_sysvec_reboot		sysvec_reboot			0

/*
 * Device and spurious vectors: the stub pushed its vector where an error
 * code would be; the handler takes it with the frame.
 */
.macro vector_entry sym handler
SYM_CODE_START(\sym)
	cld
	call	error_entry
	movq	%rax, %rsp
	movq	%rsp, %rdi
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	call	\handler
	jmp	error_return
SYM_CODE_END(\sym)
.endm

vector_entry asm_common_interrupt	common_interrupt
vector_entry asm_spurious_interrupt	spurious_interrupt

/*
 * One 8-byte stub per vector: push the vector as a sign-extended byte
 * (the handler keeps its low 8 bits), jump to the common entry, pad with
 * INT3.
 */
	.p2align 3
SYM_CODE_START(irq_entries_start)
	vector = 0x20
	.rept 0xec - 0x20
	.p2align 3, 0xcc
	.byte	0x6a, vector
	jmp	asm_common_interrupt
	vector = vector + 1
	.endr
SYM_CODE_END(irq_entries_start)

	.p2align 3
SYM_CODE_START(spurious_entries_start)
	vector = 0xec
	.rept 0x100 - 0xec
	.p2align 3, 0xcc
	.byte	0x6a, vector
	jmp	asm_spurious_interrupt
	vector = vector + 1
	.endr
SYM_CODE_END(spurious_entries_start)

/* Not in the IDT: a hypervisor module hands over an NMI that exited a guest, on the kernel stack. */
idtentry asm_exc_nmi_noist		exc_nmi_noist			0

/*
 * Breakpoint: from kernel mode the frame is copied six words lower, so a
 * handler that emulates a call can push the return address into the gap
 * below the interrupted stack pointer.
 */
SYM_CODE_START(asm_exc_int3)
	cld
	pushq	$-1
	testb	$3, CS-ORIG_RAX(%rsp)
	jnz	1f
	.rept	6
	pushq	5*8(%rsp)
	.endr
1:	call	error_entry
	movq	%rax, %rsp
	movq	%rsp, %rdi
	call	exc_int3
	jmp	error_return
SYM_CODE_END(asm_exc_int3)

/* Debug: on its IST stack from kernel mode; from user mode on the task stack. */
SYM_CODE_START(asm_exc_debug)
	cld
	pushq	$-1
	testb	$3, CS-ORIG_RAX(%rsp)
	jnz	1f
	call	paranoid_entry
	movq	%rsp, %rdi
	call	exc_debug
	jmp	paranoid_exit
1:	call	error_entry
	movq	%rax, %rsp
	movq	%rsp, %rdi
	call	noist_exc_debug
	jmp	error_return
SYM_CODE_END(asm_exc_debug)

/* Double fault: always on its own stack, whatever state the processor was in. */
SYM_CODE_START(asm_exc_double_fault)
	cld
	call	paranoid_entry
	movq	%rsp, %rdi
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	call	exc_double_fault
	jmp	paranoid_exit
SYM_CODE_END(asm_exc_double_fault)

/*
 * NMI. Entered on the NMI stack with further NMIs blocked until the next
 * IRET, which may be any IRET inside the handler (a fault's, say). A nested
 * NMI would overwrite the hardware frame at the top of the stack, so the
 * first NMI keeps its own copies below it:
 *
 *	hardware frame of the latest NMI (5 words)
 *	saved %rdx
 *	"NMI executing" word
 *	iret frame (5 words): rewritten by a nested NMI to repeat the handler
 *	outermost frame (5 words): the first NMI's hardware frame
 *	register frame
 */
SYM_CODE_START(asm_exc_nmi)
	pushq	%rdx

	testb	$3, CS-RIP+8(%rsp)
	jz	.Lnmi_from_kernel

	/* From user mode: run on the task stack; nesting cannot happen there. */
	swapgs
	movq	%rsp, %rdx
	movq	PER_CPU_TOP_OF_STACK, %rsp
	pushq	5*8(%rdx)	/* ss */
	pushq	4*8(%rdx)	/* sp */
	pushq	3*8(%rdx)	/* flags */
	pushq	2*8(%rdx)	/* cs */
	pushq	1*8(%rdx)	/* ip */
	pushq	$-1		/* orig_ax */
	PUSH_AND_CLEAR_REGS rdx=(%rdx)
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	movq	$-1, %rsi
	call	exc_nmi
	jmp	swapgs_restore_regs_and_return_to_usermode

.Lnmi_from_kernel:
	/* Interrupted while about to repeat anyway: nothing to do. */
	movq	$repeat_nmi, %rdx
	cmpq	8(%rsp), %rdx
	ja	1f
	movq	$end_repeat_nmi, %rdx
	cmpq	8(%rsp), %rdx
	ja	nested_nmi_out
1:
	cmpl	$1, -8(%rsp)
	je	nested_nmi

	/*
	 * Between clearing the executing word and the final IRET an outer NMI
	 * runs with DF set on this stack; a system-call entry that happened to
	 * use such a stack pointer has DF clear.
	 */
	lea	6*8(%rsp), %rdx
	cmpq	%rdx, 4*8(%rsp)
	ja	first_nmi
	subq	$EXCEPTION_STKSZ, %rdx
	cmpq	%rdx, 4*8(%rsp)
	jb	first_nmi
	testb	$(X86_EFLAGS_DF >> 8), (3*8 + 1)(%rsp)
	jz	first_nmi

nested_nmi:
	/* Point the outer NMI's iret frame at repeat_nmi. */
	subq	$8, %rsp
	leaq	-10*8(%rsp), %rdx
	pushq	$__KERNEL_DS
	pushq	%rdx
	pushfq
	pushq	$__KERNEL_CS
	pushq	$repeat_nmi
	addq	$(6*8), %rsp
nested_nmi_out:
	popq	%rdx
	iretq

first_nmi:
	movq	(%rsp), %rdx
	pushq	$0		/* "NMI executing" */
	subq	$(5*8), %rsp	/* room for the iret frame */
	.rept	5
	pushq	11*8(%rsp)	/* the outermost frame */
	.endr

	.globl	repeat_nmi
repeat_nmi:
	movq	$1, 10*8(%rsp)
	addq	$(10*8), %rsp
	.rept	5
	pushq	-6*8(%rsp)	/* outermost frame -> iret frame */
	.endr
	subq	$(5*8), %rsp

	.globl	end_repeat_nmi
end_repeat_nmi:
	pushq	$-1		/* orig_ax */
	call	paranoid_entry
	movq	%rsp, %rdi
	movq	$-1, %rsi
	call	exc_nmi

	/* GS base back as paranoid_entry found it. */
	testl	%ebx, %ebx
	jnz	nmi_restore
nmi_swapgs:
	swapgs
nmi_restore:
	POP_REGS
	addq	$(6*8), %rsp	/* orig_ax and the outermost frame */
	std			/* marks the stretch up to the IRET, see above */
	movq	$0, 5*8(%rsp)
	iretq
SYM_CODE_END(asm_exc_nmi)


/*
 * Load a GS selector without losing the kernel's GS base: the load
 * overwrites the active base, so the user's is made active around it. A
 * bad selector faults; the fix-up (entered with the kernel's base, see
 * error_entry) loads the null selector instead.
 */
	.text
SYM_FUNC_START(asm_load_gs_index)
	swapgs
.Lgs_change:
	movl	%edi, %gs
2:	swapgs
	ret

.Lbad_gs:
	swapgs
	xorl	%eax, %eax
	movl	%eax, %gs
	jmp	2b
	.pushsection __ex_table, "a"
	.balign 4
	.long	.Lgs_change - .
	.long	.Lbad_gs - .
	.long	1	/* plain continuation */
	.popsection
SYM_FUNC_END(asm_load_gs_index)
