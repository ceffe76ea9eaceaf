/*
 * memcpy for the kernel image, in three variants chosen once at boot by
 * patching its first instruction: the register copy (any processor), the
 * 8-byte string move (fast string moves) and the byte string move (fast
 * byte moves at any alignment). The compiler emits calls to it for
 * structure copies, so it works from the first instruction of C code on,
 * before patching, and uses only general registers.
 */
#include <asm/alternative.h>
#include <asm/cpufeatures.h>
#include <asm/linkage.h>

	.text
	.code64

/* void *memcpy(void *dest, const void *src, size_t n) */
SYM_FUNC_START(__memcpy)
	ALTERNATIVE_2 "jmp memcpy_orig", "", X86_FEATURE_REP_GOOD, \
		      "jmp memcpy_erms", X86_FEATURE_ERMS

	movq %rdi, %rax
	movq %rdx, %rcx
	shrq $3, %rcx
	andl $7, %edx
	rep movsq
	movl %edx, %ecx
	rep movsb
	ret
SYM_FUNC_END(__memcpy)

	.globl memcpy
	.type memcpy, @function
	.set memcpy, __memcpy

SYM_FUNC_START(memcpy_erms)
	movq %rdi, %rax
	movq %rdx, %rcx
	rep movsb
	ret
SYM_FUNC_END(memcpy_erms)

SYM_FUNC_START(memcpy_orig)
	movq %rdi, %rax

	cmpq $0x20, %rdx
	jb .Lhandle_tail

	/*
	 * The block direction follows the low address bytes, so that the
	 * loads never wait on stores to what looks like the same place.
	 */
	cmp  %dil, %sil
	jl .Lcopy_backward
	subq $0x20, %rdx
.Lcopy_forward_loop:
	subq $0x20, %rdx
	movq 0*8(%rsi), %r8
	movq 1*8(%rsi), %r9
	movq 2*8(%rsi), %r10
	movq 3*8(%rsi), %r11
	leaq 4*8(%rsi), %rsi
	movq %r8, 0*8(%rdi)
	movq %r9, 1*8(%rdi)
	movq %r10, 2*8(%rdi)
	movq %r11, 3*8(%rdi)
	leaq 4*8(%rdi), %rdi
	jae .Lcopy_forward_loop
	addl $0x20, %edx
	jmp .Lhandle_tail

.Lcopy_backward:
	addq %rdx, %rsi
	addq %rdx, %rdi
	subq $0x20, %rdx
.Lcopy_backward_loop:
	subq $0x20, %rdx
	movq -1*8(%rsi), %r8
	movq -2*8(%rsi), %r9
	movq -3*8(%rsi), %r10
	movq -4*8(%rsi), %r11
	leaq -4*8(%rsi), %rsi
	movq %r8, -1*8(%rdi)
	movq %r9, -2*8(%rdi)
	movq %r10, -3*8(%rdi)
	movq %r11, -4*8(%rdi)
	leaq -4*8(%rdi), %rdi
	jae .Lcopy_backward_loop
	addl $0x20, %edx
	subq %rdx, %rsi
	subq %rdx, %rdi

	/* 0 to 31 bytes: all loads before the stores. */
.Lhandle_tail:
	cmpl $16, %edx
	jb .Lless_16bytes
	movq 0*8(%rsi), %r8
	movq 1*8(%rsi), %r9
	movq -2*8(%rsi, %rdx), %r10
	movq -1*8(%rsi, %rdx), %r11
	movq %r8, 0*8(%rdi)
	movq %r9, 1*8(%rdi)
	movq %r10, -2*8(%rdi, %rdx)
	movq %r11, -1*8(%rdi, %rdx)
	ret
.Lless_16bytes:
	cmpl $8, %edx
	jb .Lless_8bytes
	movq 0*8(%rsi), %r8
	movq -1*8(%rsi, %rdx), %r9
	movq %r8, 0*8(%rdi)
	movq %r9, -1*8(%rdi, %rdx)
	ret
.Lless_8bytes:
	cmpl $4, %edx
	jb .Lless_3bytes
	movl (%rsi), %ecx
	movl -4(%rsi, %rdx), %r8d
	movl %ecx, (%rdi)
	movl %r8d, -4(%rdi, %rdx)
	ret
.Lless_3bytes:
	subl $1, %edx
	jb .Lend
	movzbl (%rsi), %ecx
	jz .Lstore_1byte
	movzbq 1(%rsi), %r8
	movzbq (%rsi, %rdx), %r9
	movb %r8b, 1(%rdi)
	movb %r9b, (%rdi, %rdx)
.Lstore_1byte:
	movb %cl, (%rdi)
.Lend:
	ret
SYM_FUNC_END(memcpy_orig)
