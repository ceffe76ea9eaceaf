/* Program entry: an aligned stack, main, then the exit. */
	.section .text.start, "ax"
	.globl	_start
_start:
	andq	$-16, %rsp
	xorl	%ebp, %ebp
	call	main
	movl	%eax, %edi
	call	vexit
	ud2

/* exit_group(code); while that call does not exist, the fixture's exit trap. */
	.text
	.globl	vexit
vexit:
	movslq	%edi, %rdi
	movl	$231, %eax
	syscall
1:	int3
	jmp	1b
