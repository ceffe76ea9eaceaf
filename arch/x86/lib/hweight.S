/*
 * Population count without POPCNT, for call sites that the boot patching
 * turns into a POPCNT instruction: the argument in di, the count in ax,
 * every other register kept.
 */
#include <asm/linkage.h>

	.text
	.code64

/* unsigned int __sw_hweight32(unsigned int w) */
SYM_FUNC_START(__sw_hweight32)
	movl %edi, %eax
	pushq %rdx
	movl %eax, %edx
	shrl %edx
	andl $0x55555555, %edx
	subl %edx, %eax
	movl %eax, %edx
	shrl $2, %eax
	andl $0x33333333, %edx
	andl $0x33333333, %eax
	addl %edx, %eax
	movl %eax, %edx
	shrl $4, %eax
	addl %edx, %eax
	andl $0x0f0f0f0f, %eax
	imull $0x01010101, %eax, %eax
	shrl $24, %eax
	popq %rdx
	ret
SYM_FUNC_END(__sw_hweight32)

/* unsigned long __sw_hweight64(__u64 w) */
SYM_FUNC_START(__sw_hweight64)
	pushq %rdi
	pushq %rdx

	movq %rdi, %rdx
	movabsq $0x5555555555555555, %rax
	shrq %rdx
	andq %rdx, %rax
	movabsq $0x3333333333333333, %rdx
	subq %rax, %rdi
	movq %rdi, %rax
	shrq $2, %rdi
	andq %rdx, %rax
	andq %rdx, %rdi
	addq %rdi, %rax
	movq %rax, %rdx
	shrq $4, %rdx
	addq %rdx, %rax
	movabsq $0x0f0f0f0f0f0f0f0f, %rdx
	andq %rdx, %rax
	movabsq $0x0101010101010101, %rdx
	imulq %rdx, %rax
	shrq $56, %rax

	popq %rdx
	popq %rdi
	ret
SYM_FUNC_END(__sw_hweight64)
