/*
 * Machine-check-safe copies: %rdi destination, %rsi source, %edx count;
 * %rax comes back as the number of bytes not copied (0: complete).
 *
 * copy_mc_fragile reads the source, the side that may hold poison, only in
 * whole aligned words (single bytes at the unaligned head and the tail), so
 * a poisoned word is never read twice. Its loads have exception entries of
 * the machine-check-safe type and its stores ordinary ones; each
 * continuation rebuilds the exact count still to copy. A faulting store in
 * the word loop means the destination, not the source, is bad: the
 * remaining bytes are retried one at a time so that the count is exact.
 */
#include <asm/linkage.h>
#include <asm/extable_fixup_types.h>
#include <asm/smap.h>

	.text

SYM_FUNC_START(copy_mc_fragile)
	cmpl	$8, %edx
	jb	.L_no_whole_words

	/* Align the source to 8 bytes. */
	movl	%esi, %ecx
	andl	$7, %ecx
	jz	.L_8byte_aligned
	subl	$8, %ecx
	negl	%ecx
	subl	%ecx, %edx
.L_read_leading_bytes:
	movb	(%rsi), %al
.L_write_leading_bytes:
	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	.L_read_leading_bytes

.L_8byte_aligned:
	movl	%edx, %ecx
	andl	$7, %edx
	shrl	$3, %ecx
	jz	.L_no_whole_words
.L_read_words:
	movq	(%rsi), %r8
.L_write_words:
	movq	%r8, (%rdi)
	addq	$8, %rsi
	addq	$8, %rdi
	decl	%ecx
	jnz	.L_read_words

.L_no_whole_words:
	andl	%edx, %edx
	jz	.L_done_copy
	movl	%edx, %ecx
.L_read_trailing_bytes:
	movb	(%rsi), %al
.L_write_trailing_bytes:
	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	.L_read_trailing_bytes

.L_done_copy:
	xorl	%eax, %eax
.L_done:
	ret

	/* %ecx: words left; %edx: the tail bytes. */
.E_read_words:
	shll	$3, %ecx
	/* %ecx: head bytes (or word bytes) left; %edx: the rest. */
.E_leading_bytes:
	addl	%edx, %ecx
	/* %ecx: bytes left. */
.E_trailing_bytes:
	movl	%ecx, %eax
	jmp	.L_done

	/* The destination faulted in the word loop: retry byte by byte. */
.E_write_words:
	shll	$3, %ecx
	addl	%ecx, %edx
	jmp	copy_mc_fragile_handle_tail

	_ASM_EXTABLE_TYPE_S .L_read_leading_bytes, .E_leading_bytes, EX_TYPE_DEFAULT_MCE_SAFE
	_ASM_EXTABLE_TYPE_S .L_write_leading_bytes, .E_leading_bytes, EX_TYPE_DEFAULT
	_ASM_EXTABLE_TYPE_S .L_read_words, .E_read_words, EX_TYPE_DEFAULT_MCE_SAFE
	_ASM_EXTABLE_TYPE_S .L_write_words, .E_write_words, EX_TYPE_DEFAULT
	_ASM_EXTABLE_TYPE_S .L_read_trailing_bytes, .E_trailing_bytes, EX_TYPE_DEFAULT_MCE_SAFE
	_ASM_EXTABLE_TYPE_S .L_write_trailing_bytes, .E_trailing_bytes, EX_TYPE_DEFAULT
SYM_FUNC_END(copy_mc_fragile)

/*
 * One REP MOVSB; a poisoned read or a faulting write stops it and the
 * count left in %rcx is the result.
 */
SYM_FUNC_START(copy_mc_enhanced_fast_string)
	movq	%rdx, %rcx
.L_copy:
	rep movsb
	xorl	%eax, %eax
	ret

.E_copy:
	movq	%rcx, %rax
	ret

	_ASM_EXTABLE_TYPE_S .L_copy, .E_copy, EX_TYPE_DEFAULT_MCE_SAFE
SYM_FUNC_END(copy_mc_enhanced_fast_string)
