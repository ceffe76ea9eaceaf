/*
 * memcpy, memmove and memset for the kernel image. The compiler emits calls
 * to these for structure copies, so they exist from the first instruction
 * of C code on and use only general registers.
 */
#include <asm/linkage.h>

	.text
	.code64

/* void *memcpy(void *dest, const void *src, size_t n) */
SYM_FUNC_START(memcpy)
	movq	%rdi, %rax
	movq	%rdx, %rcx
	rep movsb
	ret
SYM_FUNC_END(memcpy)

/* void *memmove(void *dest, const void *src, size_t n): copies backwards when dest overlaps above src. */
SYM_FUNC_START(memmove)
	movq	%rdi, %rax
	movq	%rdx, %rcx
	cmpq	%rsi, %rdi
	jbe	1f
	leaq	(%rsi, %rdx), %r8
	cmpq	%r8, %rdi
	jae	1f
	leaq	-1(%rdi, %rdx), %rdi
	leaq	-1(%rsi, %rdx), %rsi
	std
	rep movsb
	cld
	ret
1:	rep movsb
	ret
SYM_FUNC_END(memmove)

/* void *memset(void *s, int c, size_t n) */
SYM_FUNC_START(memset)
	movq	%rdi, %r9
	movl	%esi, %eax
	movq	%rdx, %rcx
	rep stosb
	movq	%r9, %rax
	ret
SYM_FUNC_END(memset)
