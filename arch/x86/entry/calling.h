/*
 * Saving and restoring the register frame (struct pt_regs) in the entry
 * code. Offsets are from the frame's start, the lowest address.
 */
#ifndef _ARCH_X86_ENTRY_CALLING_H
#define _ARCH_X86_ENTRY_CALLING_H

#define R15 0 * 8
#define R14 1 * 8
#define R13 2 * 8
#define R12 3 * 8
#define RBP 4 * 8
#define RBX 5 * 8
#define R11 6 * 8
#define R10 7 * 8
#define R9 8 * 8
#define R8 9 * 8
#define RAX 10 * 8
#define RCX 11 * 8
#define RDX 12 * 8
#define RSI 13 * 8
#define RDI 14 * 8
#define ORIG_RAX 15 * 8
#define RIP 16 * 8
#define CS 17 * 8
#define EFLAGS 18 * 8
#define RSP 19 * 8
#define SS 20 * 8

/* The hot per-CPU block sits first in the per-CPU section (cpu_current_top_of_stack). */
#define PER_CPU_TOP_OF_STACK %gs:0

/*
 * Push the general registers below the hardware frame and orig_ax. With
 * save_ret the caller's return address sits where %rdi belongs: it is
 * swapped out and pushed again on top, so a ret still works.
 */
.macro PUSH_AND_CLEAR_REGS rdx=%rdx rax=%rax save_ret=0
	.if \save_ret
	pushq	%rsi
	movq	8(%rsp), %rsi
	movq	%rdi, 8(%rsp)
	.else
	pushq	%rdi
	pushq	%rsi
	.endif
	pushq	\rdx
	pushq	%rcx
	pushq	\rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	.if \save_ret
	pushq	%rsi
	.endif
	/* Nothing the interrupted code left in a register reaches the handler. */
	xorl	%esi, %esi
	xorl	%edx, %edx
	xorl	%ecx, %ecx
	xorl	%r8d, %r8d
	xorl	%r9d, %r9d
	xorl	%r10d, %r10d
	xorl	%r11d, %r11d
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%r12d, %r12d
	xorl	%r13d, %r13d
	xorl	%r14d, %r14d
	xorl	%r15d, %r15d
.endm

.macro POP_REGS pop_rdi=1
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	.if \pop_rdi
	popq	%rdi
	.endif
.endm

/*
 * This CPU's entry stack top (TSS sp0) and the scratch slot (TSS sp2) that
 * holds the user stack pointer for the first instructions of a system call;
 * the linker computes their offsets from the GS base.
 */
#define PER_CPU_ENTRY_STACK_TOP %gs:__tss_sp0_gs
#define PER_CPU_USER_RSP_SCRATCH %gs:__tss_sp2_gs

/*
 * Erase the used part of the task stack on the way out, from the entry
 * stack, keeping every register: the user's values are loaded already.
 */
.macro STACKLEAK_ERASE_NOCLOBBER
	pushq	%rax
	pushq	%rcx
	pushq	%rdx
	pushq	%rsi
	pushq	%rdi
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	call	stackleak_erase
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rdi
	popq	%rsi
	popq	%rdx
	popq	%rcx
	popq	%rax
.endm

/* An odd frame pointer tells the unwinder that a register frame lies there. */
.macro ENCODE_FRAME_POINTER ptregs_offset=0
	leaq	1+\ptregs_offset(%rsp), %rbp
.endm

#endif
