/*
 * The register half of a context switch, and the first instructions of
 * a new task. Only the callee-saved registers need saving: the switch is
 * an ordinary call for the C code around it.
 */
#include <asm/linkage.h>
#include <asm/switch_to.h>

	.text

/* __switch_to_asm(prev %rdi, next %rsi): returns prev in next's context. */
SYM_CODE_START(__switch_to_asm)
	pushq	%rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15

	movq	%rsp, TASK_threadsp(%rdi)
	movq	TASK_threadsp(%rsi), %rsp

	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp

	jmp	__switch_to
SYM_CODE_END(__switch_to_asm)

/*
 * A new task's switch frame returns here with the previous task in %rax,
 * the thread function in %rbx and its argument in %r12, and the stack
 * pointer at the task's register frame. The call leaves ret_from_fork's
 * frame directly below that frame, where unwinders expect a task's
 * stack to end.
 */
SYM_CODE_START(ret_from_fork_asm)
	movq	%rax, %rdi
	movq	%rbx, %rsi
	movq	%r12, %rdx
	call	ret_from_fork
	ud2
SYM_CODE_END(ret_from_fork_asm)
