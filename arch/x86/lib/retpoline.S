/*
 * The indirect-branch thunks, the return thunks and the sequences that
 * untrain the return predictor. Where each instruction sits matters: the
 * untraining sequences overlap the thunks they train, and the two halves
 * of the alias pair must differ in exactly bits 2, 8, 14 and 20 of their
 * addresses. The link checks the layout (see the linker script).
 */
#include <asm/alternative.h>
#include <asm/cpufeatures.h>
#include <asm/linkage.h>
#include <asm/nospec-features.h>

	.code64

/* A 5-byte relative jump, never shortened by the assembler. */
.macro JMP32 target
	.byte 0xe9
	.long \target - (. + 4)
.endm

.macro RETPOLINE_BODY reg
	call 1f
2:	pause
	lfence
	jmp 2b
1:	mov %\reg, (%rsp)
	JMP32 __x86_return_thunk
.endm

/*
 * One 32-byte slot per register. Unpatched it is the retpoline: the call
 * pushes the address of a speculation trap, which the store then replaces
 * with the real target before returning to it.
 */
.macro THUNK reg
	.align 32
SYM_CODE_START(__x86_indirect_thunk_\reg)
	ALTERNATIVE_2 "RETPOLINE_BODY \reg", \
		      "lfence; jmp *%\reg; int3", X86_FEATURE_RETPOLINE_LFENCE, \
		      "jmp *%\reg", ALT_NOT(X86_FEATURE_RETPOLINE)
	.align 32, 0xcc
SYM_CODE_END(__x86_indirect_thunk_\reg)
.endm



	.section .text..__x86.indirect_thunk, "ax"
	.align 32
SYM_CODE_START_NOALIGN(__x86_indirect_thunk_array)
	THUNK rax
	THUNK rcx
	THUNK rdx
	THUNK rbx
	THUNK rsp
	THUNK rbp
	THUNK rsi
	THUNK rdi
	THUNK r8
	THUNK r9
	THUNK r10
	THUNK r11
	THUNK r12
	THUNK r13
	THUNK r14
	THUNK r15
SYM_CODE_END(__x86_indirect_thunk_array)

	.section .text..__x86.return_thunk, "ax"

/*
 * Read from retbleed_untrain_ret the bytes are "test $0xcc, %bl; lfence;
 * jmp retbleed_return_thunk": the thunk's ret executes once inside the
 * test instruction and once as a return.
 */
	.align 64
	.skip 63, 0xcc
SYM_CODE_START_NOALIGN(retbleed_untrain_ret)
	.byte 0xf6
SYM_CODE_START_NOALIGN(retbleed_return_thunk)
.Lretbleed_return_thunk:
	ret
	int3
	lfence
	/* A local label: a jump to a global symbol would not be the 2-byte form. */
	jmp .Lretbleed_return_thunk
	int3
SYM_CODE_END(retbleed_return_thunk)
SYM_CODE_END(retbleed_untrain_ret)

/*
 * srso_untrain_ret is a move of a 64-bit immediate whose immediate bytes
 * are srso_safe_ret itself.
 */
	.align 64
	.skip 62, 0xcc
SYM_CODE_START_NOALIGN(srso_untrain_ret)
	.byte 0x48, 0xb8
SYM_CODE_START_NOALIGN(srso_safe_ret)
	lea 8(%rsp), %rsp
	ret
	int3
	int3
	lfence
	call srso_safe_ret
	ud2
SYM_CODE_END(srso_safe_ret)
SYM_CODE_END(srso_untrain_ret)

/* The call's return address is dropped by srso_safe_ret, whose ret goes back to our caller. */
SYM_CODE_START(srso_return_thunk)
	call srso_safe_ret
	ud2
SYM_CODE_END(srso_return_thunk)

/* The jump on kernel entry to the untraining sequence the selection chose. */
SYM_CODE_START(entry_untrain_ret)
	ALTERNATIVE_2 "JMP32 retbleed_untrain_ret", \
		      "JMP32 srso_untrain_ret", X86_FEATURE_SRSO, \
		      "JMP32 srso_alias_untrain_ret", X86_FEATURE_SRSO_ALIAS
SYM_CODE_END(entry_untrain_ret)

/* Last in the thunk area: the default return thunk. */
	.align 64
SYM_CODE_START_NOALIGN(__x86_return_thunk)
	ret
	int3
SYM_CODE_END(__x86_return_thunk)

/* The alias pair: the linker script places these two sections. */
	.section .rethunk_alias_untrain, "ax"
SYM_CODE_START_NOALIGN(srso_alias_untrain_ret)
	.byte 0x66, 0x90
	lfence
	JMP32 srso_alias_return_thunk
SYM_CODE_END(srso_alias_untrain_ret)

	.section .rethunk_alias_safe, "ax"
SYM_CODE_START_NOALIGN(srso_alias_safe_ret)
	lea 8(%rsp), %rsp
	ret
	int3
SYM_CODE_END(srso_alias_safe_ret)

SYM_CODE_START(srso_alias_return_thunk)
	call srso_alias_safe_ret
	ud2
SYM_CODE_END(srso_alias_return_thunk)
