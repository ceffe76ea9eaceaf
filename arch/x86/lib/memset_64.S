/*
 * memset in three variants chosen once at boot by patching its first
 * instruction: aligned 8-byte stores (any processor), the 8-byte string
 * store (fast string stores) and the byte string store (fast byte stores).
 */
#include <asm/alternative.h>
#include <asm/cpufeatures.h>
#include <asm/linkage.h>

	.text
	.code64

/* void *memset(void *s, int c, size_t n): the low byte of c fills. */
SYM_FUNC_START(__memset)
	ALTERNATIVE_2 "jmp memset_orig", "", X86_FEATURE_REP_GOOD, \
		      "jmp memset_erms", X86_FEATURE_ERMS

	movq %rdi, %r9
	movq %rdx, %rcx
	andl $7, %edx
	shrq $3, %rcx
	movzbl %sil, %esi
	movabs $0x0101010101010101, %rax
	imulq %rsi, %rax
	rep stosq
	movl %edx, %ecx
	rep stosb
	movq %r9, %rax
	ret
SYM_FUNC_END(__memset)

	.globl memset
	.type memset, @function
	.set memset, __memset

SYM_FUNC_START(memset_erms)
	movq %rdi, %r9
	movb %sil, %al
	movq %rdx, %rcx
	rep stosb
	movq %r9, %rax
	ret
SYM_FUNC_END(memset_erms)

SYM_FUNC_START(memset_orig)
	movq %rdi, %r10

	movzbl %sil, %ecx
	movabs $0x0101010101010101, %rax
	imulq %rcx, %rax

	movl %edi, %r9d
	andl $7, %r9d
	jnz .Lbad_alignment
.Lafter_bad_alignment:

	movq %rdx, %rcx
	shrq $6, %rcx
	jz .Lhandle_tail

.Lloop_64:
	decq %rcx
	movq %rax, (%rdi)
	movq %rax, 8(%rdi)
	movq %rax, 16(%rdi)
	movq %rax, 24(%rdi)
	movq %rax, 32(%rdi)
	movq %rax, 40(%rdi)
	movq %rax, 48(%rdi)
	movq %rax, 56(%rdi)
	leaq 64(%rdi), %rdi
	jnz .Lloop_64

.Lhandle_tail:
	movl %edx, %ecx
	andl $63 & (~7), %ecx
	jz .Lhandle_7
	shrl $3, %ecx
.Lloop_8:
	decl %ecx
	movq %rax, (%rdi)
	leaq 8(%rdi), %rdi
	jnz .Lloop_8

.Lhandle_7:
	andl $7, %edx
	jz .Lende
.Lloop_1:
	decl %edx
	movb %al, (%rdi)
	leaq 1(%rdi), %rdi
	jnz .Lloop_1

.Lende:
	movq %r10, %rax
	ret

	/* An unaligned start: one unaligned 8-byte store, then go on aligned. */
.Lbad_alignment:
	cmpq $7, %rdx
	jbe .Lhandle_7
	movq %rax, (%rdi)
	movq $8, %r8
	subq %r9, %r8
	addq %r8, %rdi
	subq %r8, %rdx
	jmp .Lafter_bad_alignment
SYM_FUNC_END(memset_orig)
