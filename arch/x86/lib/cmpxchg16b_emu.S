/*
 * The per-CPU 16-byte compare-and-exchange on processors without
 * CMPXCHG16B: si is the per-CPU offset of a 16-byte aligned slot, dx:ax
 * the expected value, cx:bx the new one; al = 1 when exchanged. Only the
 * executing processor touches its slot, so interrupts off make it atomic.
 */
#include <asm/linkage.h>

	.text
	.code64

SYM_FUNC_START(this_cpu_cmpxchg16b_emu)
	pushfq
	cli

	/* Both halves must match; the expected registers are not reloaded on failure. */
	cmpq %gs:(%rsi), %rax
	jne .Lnot_same
	cmpq %gs:8(%rsi), %rdx
	jne .Lnot_same

	movq %rbx, %gs:(%rsi)
	movq %rcx, %gs:8(%rsi)

	popfq
	mov $1, %al
	ret

.Lnot_same:
	popfq
	xor %al, %al
	ret
SYM_FUNC_END(this_cpu_cmpxchg16b_emu)
