/*
 * Whole-page clear and copy. The clear has three variants that inline
 * call sites choose by patching (clear_page); copy_page patches its own
 * first instruction.
 */
#include <asm/alternative.h>
#include <asm/cpufeatures.h>
#include <asm/linkage.h>

	.text
	.code64

/* 64 rounds of eight 8-byte zero stores. */
SYM_FUNC_START(clear_page_orig)
	xorl %eax, %eax
	movl $4096/64, %ecx
	.p2align 4
.Lloop:
	decl %ecx
	movq %rax, (%rdi)
	movq %rax, 8(%rdi)
	movq %rax, 16(%rdi)
	movq %rax, 24(%rdi)
	movq %rax, 32(%rdi)
	movq %rax, 40(%rdi)
	movq %rax, 48(%rdi)
	movq %rax, 56(%rdi)
	leaq 64(%rdi), %rdi
	jnz .Lloop
	ret
SYM_FUNC_END(clear_page_orig)

SYM_FUNC_START(clear_page_rep)
	movl $4096/8, %ecx
	xorl %eax, %eax
	rep stosq
	ret
SYM_FUNC_END(clear_page_rep)

SYM_FUNC_START(clear_page_erms)
	movl $4096, %ecx
	xorl %eax, %eax
	rep stosb
	ret
SYM_FUNC_END(clear_page_erms)

/* void copy_page(void *to, void *from) */
SYM_FUNC_START(copy_page)
	ALTERNATIVE "jmp copy_page_regs", "", X86_FEATURE_REP_GOOD
	movl $4096/8, %ecx
	rep movsq
	ret
SYM_FUNC_END(copy_page)

/*
 * Eight words at a time through registers; the source is prefetched five
 * lines ahead for all but the last five rounds, so no prefetch leaves the
 * source page.
 */
SYM_FUNC_START(copy_page_regs)
	subq $2*8, %rsp
	movq %rbx, (%rsp)
	movq %r12, 1*8(%rsp)

	movl $(4096/64) - 5, %ecx
	.p2align 4
.Loop64:
	dec %rcx
	movq 0x8*0(%rsi), %rax
	movq 0x8*1(%rsi), %rbx
	movq 0x8*2(%rsi), %rdx
	movq 0x8*3(%rsi), %r8
	movq 0x8*4(%rsi), %r9
	movq 0x8*5(%rsi), %r10
	movq 0x8*6(%rsi), %r11
	movq 0x8*7(%rsi), %r12

	prefetcht0 5*64(%rsi)

	movq %rax, 0x8*0(%rdi)
	movq %rbx, 0x8*1(%rdi)
	movq %rdx, 0x8*2(%rdi)
	movq %r8, 0x8*3(%rdi)
	movq %r9, 0x8*4(%rdi)
	movq %r10, 0x8*5(%rdi)
	movq %r11, 0x8*6(%rdi)
	movq %r12, 0x8*7(%rdi)

	leaq 64(%rsi), %rsi
	leaq 64(%rdi), %rdi

	jnz .Loop64

	movl $5, %ecx
	.p2align 4
.Loop2:
	decl %ecx

	movq 0x8*0(%rsi), %rax
	movq 0x8*1(%rsi), %rbx
	movq 0x8*2(%rsi), %rdx
	movq 0x8*3(%rsi), %r8
	movq 0x8*4(%rsi), %r9
	movq 0x8*5(%rsi), %r10
	movq 0x8*6(%rsi), %r11
	movq 0x8*7(%rsi), %r12

	movq %rax, 0x8*0(%rdi)
	movq %rbx, 0x8*1(%rdi)
	movq %rdx, 0x8*2(%rdi)
	movq %r8, 0x8*3(%rdi)
	movq %r9, 0x8*4(%rdi)
	movq %r10, 0x8*5(%rdi)
	movq %r11, 0x8*6(%rdi)
	movq %r12, 0x8*7(%rdi)

	leaq 64(%rdi), %rdi
	leaq 64(%rsi), %rsi
	jnz .Loop2

	movq (%rsp), %rbx
	movq 1*8(%rsp), %r12
	addq $2*8, %rsp
	ret
SYM_FUNC_END(copy_page_regs)
