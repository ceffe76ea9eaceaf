/*
 * memmove: forward when the destination lies below the source or the two
 * do not overlap, backward otherwise. Copies of 680 bytes and more whose
 * source and destination share the lowest address byte use the 8-byte
 * string move; with fast byte moves, forward copies use the byte string
 * move (every size when short moves are fast too).
 */
#include <asm/alternative.h>
#include <asm/cpufeatures.h>
#include <asm/linkage.h>

	.text
	.code64

/* void *memmove(void *dest, const void *src, size_t n) */
SYM_FUNC_START(__memmove)
	mov %rdi, %rax

	/* Decide forward or backward. */
	cmp %rdi, %rsi
	jge .Lmemmove_begin_forward
	mov %rsi, %r8
	add %rdx, %r8
	cmp %rdi, %r8
	jg 2f

.Lmemmove_begin_forward:
	ALTERNATIVE "cmp $0x20, %rdx; jb 1f", "", X86_FEATURE_FSRM
	ALTERNATIVE "", "jmp .Lmemmove_erms", X86_FEATURE_ERMS

	/*
	 * Without fast byte moves the block loop must not see a short copy,
	 * even where short moves were reported fast on their own.
	 */
	cmp $0x20, %rdx
	jb 1f

	/* The 8-byte string move only for large copies sharing the low address byte. */
	cmp $680, %rdx
	jb 3f
	cmpb %dil, %sil
	je .Lmemmove_movsq

3:
	sub $0x20, %rdx
5:
	sub $0x20, %rdx
	movq 0*8(%rsi), %r11
	movq 1*8(%rsi), %r10
	movq 2*8(%rsi), %r9
	movq 3*8(%rsi), %r8
	leaq 4*8(%rsi), %rsi

	movq %r11, 0*8(%rdi)
	movq %r10, 1*8(%rdi)
	movq %r9, 2*8(%rdi)
	movq %r8, 3*8(%rdi)
	leaq 4*8(%rdi), %rdi
	jae 5b
	addq $0x20, %rdx
	jmp 1f

.Lmemmove_movsq:
	/* The last 8 source bytes first: the string move leaves the tail to them. */
	movq %rdx, %rcx
	movq -8(%rsi, %rdx), %r11
	lea -8(%rdi, %rdx), %r10
	shrq $3, %rcx
	rep movsq
	movq %r11, (%r10)
	jmp 13f
.Lmemmove_erms:
	movq %rdx, %rcx
	rep movsb
	jmp 13f

	/* Backward. */
2:
	cmp $0x20, %rdx
	jb 1f
	cmp $680, %rdx
	jb 6f
	cmp %dil, %sil
	je 7f
6:
	addq %rdx, %rsi
	addq %rdx, %rdi
	subq $0x20, %rdx
8:
	subq $0x20, %rdx
	movq -1*8(%rsi), %r11
	movq -2*8(%rsi), %r10
	movq -3*8(%rsi), %r9
	movq -4*8(%rsi), %r8
	leaq -4*8(%rsi), %rsi

	movq %r11, -1*8(%rdi)
	movq %r10, -2*8(%rdi)
	movq %r9, -3*8(%rdi)
	movq %r8, -4*8(%rdi)
	leaq -4*8(%rdi), %rdi
	jae 8b
	addq $0x20, %rdx
	subq %rdx, %rsi
	subq %rdx, %rdi

	/* 0 to 31 bytes, all loads before the stores, so overlap is safe. */
1:
	cmpq $16, %rdx
	jb 9f
	movq 0*8(%rsi), %r11
	movq 1*8(%rsi), %r10
	movq -2*8(%rsi, %rdx), %r9
	movq -1*8(%rsi, %rdx), %r8
	movq %r11, 0*8(%rdi)
	movq %r10, 1*8(%rdi)
	movq %r9, -2*8(%rdi, %rdx)
	movq %r8, -1*8(%rdi, %rdx)
	jmp 13f
9:
	cmpq $8, %rdx
	jb 10f
	movq 0*8(%rsi), %r11
	movq -1*8(%rsi, %rdx), %r10
	movq %r11, 0*8(%rdi)
	movq %r10, -1*8(%rdi, %rdx)
	jmp 13f
10:
	cmpq $4, %rdx
	jb 11f
	movl (%rsi), %r11d
	movl -4(%rsi, %rdx), %r10d
	movl %r11d, (%rdi)
	movl %r10d, -4(%rdi, %rdx)
	jmp 13f
11:
	cmp $2, %rdx
	jb 12f
	movw (%rsi), %r11w
	movw -2(%rsi, %rdx), %r10w
	movw %r11w, (%rdi)
	movw %r10w, -2(%rdi, %rdx)
	jmp 13f
12:
	cmp $1, %rdx
	jb 13f
	movb (%rsi), %r11b
	movb %r11b, (%rdi)
13:
	ret

	/* Backward 8-byte string move: the first 8 source bytes are saved first. */
7:
	movq %rdx, %rcx
	movq (%rsi), %r11
	movq %rdi, %r10
	leaq -8(%rsi, %rdx), %rsi
	leaq -8(%rdi, %rdx), %rdi
	shrq $3, %rcx
	std
	rep movsq
	cld
	movq %r11, (%r10)
	jmp 13b
SYM_FUNC_END(__memmove)

	.globl memmove
	.type memmove, @function
	.set memmove, __memmove
