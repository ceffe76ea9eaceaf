/*
 * Bulk copies between user and kernel memory and user-memory clears.
 *
 * Copies: %rdi destination, %rsi source, %edx count; %eax comes back as
 * the number of bytes not copied (0: complete). %rcx and %r8-%r11 are
 * scratch. Which copy runs is patched into each inline call site at boot
 * (unrolled by default, the string forms where the processor's string
 * moves are fast).
 *
 * Every user load and store has a copy-type exception entry, which puts
 * the trap number in %eax. Each continuation rebuilds the exact count
 * still to copy in %edx and enters the common tail, which retries byte by
 * byte with REP MOVSB until the first byte that faults, so the result is
 * exact even when a word straddled the fault. A machine check returns at
 * once without touching the poisoned memory again.
 *
 * Clears: %rdi address, %rcx count, %rax zero; %rcx comes back as the
 * bytes not cleared; %rdx is scratch. The caller opens the window.
 */
#include <asm/linkage.h>
#include <asm/cpufeatures.h>
#include <asm/extable_fixup_types.h>
#include <asm/smap.h>

/* Trap number of a machine check. */
#define TRAP_MC 18

/* Copies single bytes until the destination is 8-aligned. */
.macro ALIGN_DESTINATION
	movl	%edi, %ecx
	andl	$7, %ecx
	jz	102f
	subl	$8, %ecx
	negl	%ecx
	subl	%ecx, %edx
100:	movb	(%rsi), %al
101:	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	100b
	jmp	102f
103:	addl	%ecx, %edx
	jmp	.Lcopy_user_handle_tail
	_ASM_EXTABLE_TYPE_S 100b, 103b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 101b, 103b, EX_TYPE_COPY
102:
.endm

	.text

SYM_FUNC_START(copy_user_generic_unrolled)
	ASM_STAC
	cmpl	$8, %edx
	jb	.Lcopy_user_short_string_bytes
	ALIGN_DESTINATION
	movl	%edx, %ecx
	andl	$63, %edx
	shrl	$6, %ecx
	jz	copy_user_short_string
1:	movq	(%rsi), %r8
2:	movq	1*8(%rsi), %r9
3:	movq	2*8(%rsi), %r10
4:	movq	3*8(%rsi), %r11
5:	movq	%r8, (%rdi)
6:	movq	%r9, 1*8(%rdi)
7:	movq	%r10, 2*8(%rdi)
8:	movq	%r11, 3*8(%rdi)
9:	movq	4*8(%rsi), %r8
10:	movq	5*8(%rsi), %r9
11:	movq	6*8(%rsi), %r10
12:	movq	7*8(%rsi), %r11
13:	movq	%r8, 4*8(%rdi)
14:	movq	%r9, 5*8(%rdi)
15:	movq	%r10, 6*8(%rdi)
16:	movq	%r11, 7*8(%rdi)
	leaq	64(%rsi), %rsi
	leaq	64(%rdi), %rdi
	decl	%ecx
	jnz	1b
	jmp	copy_user_short_string

	/* The block in progress has not advanced %rsi/%rdi: redo it from its start. */
30:	shll	$6, %ecx
	addl	%ecx, %edx
	jmp	.Lcopy_user_handle_tail

	_ASM_EXTABLE_TYPE_S 1b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 2b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 3b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 4b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 5b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 6b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 7b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 8b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 9b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 10b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 11b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 12b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 13b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 14b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 15b, 30b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 16b, 30b, EX_TYPE_COPY
SYM_FUNC_END(copy_user_generic_unrolled)

SYM_FUNC_START(copy_user_generic_string)
	ASM_STAC
	cmpl	$8, %edx
	jb	2f
	ALIGN_DESTINATION
	movl	%edx, %ecx
	shrl	$3, %ecx
	andl	$7, %edx
1:	rep movsq
2:	movl	%edx, %ecx
3:	rep movsb
	xorl	%eax, %eax
	ASM_CLAC
	ret

11:	leal	(%rdx,%rcx,8), %ecx
12:	movl	%ecx, %edx
	jmp	.Lcopy_user_handle_tail

	_ASM_EXTABLE_TYPE_S 1b, 11b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 3b, 12b, EX_TYPE_COPY
SYM_FUNC_END(copy_user_generic_string)

SYM_FUNC_START(copy_user_enhanced_fast_string)
	ASM_STAC
	/* Short copies are cheaper by words, unless short string moves are fast too. */
	ALTERNATIVE "cmpl $64, %edx; jb copy_user_short_string", "", X86_FEATURE_FSRM
	movl	%edx, %ecx
1:	rep movsb
	xorl	%eax, %eax
	ASM_CLAC
	ret

12:	movl	%ecx, %edx
	jmp	.Lcopy_user_handle_tail

	_ASM_EXTABLE_TYPE_S 1b, 12b, EX_TYPE_COPY
SYM_FUNC_END(copy_user_enhanced_fast_string)

/* Below 64 bytes: 8-byte words, then single bytes. The window is open. */
SYM_CODE_START_LOCAL(copy_user_short_string)
	movl	%edx, %ecx
	andl	$7, %edx
	shrl	$3, %ecx
	jz	.Lcopy_user_short_string_bytes
18:	movq	(%rsi), %r8
19:	movq	%r8, (%rdi)
	addq	$8, %rsi
	addq	$8, %rdi
	decl	%ecx
	jnz	18b
.Lcopy_user_short_string_bytes:
	andl	%edx, %edx
	jz	23f
	movl	%edx, %ecx
21:	movb	(%rsi), %al
22:	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	21b
23:	xorl	%eax, %eax
	ASM_CLAC
	ret

40:	leal	(%rdx,%rcx,8), %edx
	jmp	.Lcopy_user_handle_tail
50:	movl	%ecx, %edx
	jmp	.Lcopy_user_handle_tail

	_ASM_EXTABLE_TYPE_S 18b, 40b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 19b, 40b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 21b, 50b, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 22b, 50b, EX_TYPE_COPY
SYM_CODE_END(copy_user_short_string)

/*
 * %edx bytes are left, %eax holds the trap number. Retry them one byte at a
 * time, stopping at the first that faults; return what is left.
 */
SYM_CODE_START_LOCAL(copy_user_handle_tail)
.Lcopy_user_handle_tail:
	cmpl	$TRAP_MC, %eax
	je	3f
	movl	%edx, %ecx
1:	rep movsb
2:	movl	%ecx, %eax
	ASM_CLAC
	ret
3:	movl	%edx, %eax
	ASM_CLAC
	ret

	_ASM_EXTABLE_TYPE_S 1b, 2b, EX_TYPE_COPY
SYM_CODE_END(copy_user_handle_tail)

/*
 * From user memory, bypassing the cache on the kernel side: non-temporal
 * stores for whole words, ordinary ones for the unaligned head and the
 * last bytes. An SFENCE orders the non-temporal stores on every exit.
 */
SYM_FUNC_START(__copy_user_nocache)
	ASM_STAC
	cmpl	$8, %edx
	jb	.L_4b_nocache_copy_bytes
	ALIGN_DESTINATION
	movl	%edx, %ecx
	andl	$63, %edx
	shrl	$6, %ecx
	jz	.L_8b_nocache_copy_entry
.L_4x8b_nocache_copy_loop:
1:	movq	(%rsi), %r8
2:	movq	1*8(%rsi), %r9
3:	movq	2*8(%rsi), %r10
4:	movq	3*8(%rsi), %r11
5:	movnti	%r8, (%rdi)
6:	movnti	%r9, 1*8(%rdi)
7:	movnti	%r10, 2*8(%rdi)
8:	movnti	%r11, 3*8(%rdi)
9:	movq	4*8(%rsi), %r8
10:	movq	5*8(%rsi), %r9
11:	movq	6*8(%rsi), %r10
12:	movq	7*8(%rsi), %r11
13:	movnti	%r8, 4*8(%rdi)
14:	movnti	%r9, 5*8(%rdi)
15:	movnti	%r10, 6*8(%rdi)
16:	movnti	%r11, 7*8(%rdi)
	leaq	64(%rsi), %rsi
	leaq	64(%rdi), %rdi
	decl	%ecx
	jnz	.L_4x8b_nocache_copy_loop

.L_8b_nocache_copy_entry:
	movl	%edx, %ecx
	andl	$7, %edx
	shrl	$3, %ecx
	jz	.L_4b_nocache_copy_entry
20:	movq	(%rsi), %r8
21:	movnti	%r8, (%rdi)
	leaq	8(%rsi), %rsi
	leaq	8(%rdi), %rdi
	decl	%ecx
	jnz	20b

.L_4b_nocache_copy_entry:
	andl	%edx, %edx
	jz	.L_finish_copy
	/* One 4-byte non-temporal store when the destination allows it. */
	movl	%edi, %ecx
	andl	$3, %ecx
	jnz	.L_4b_nocache_copy_bytes
	cmpl	$4, %edx
	jb	.L_4b_nocache_copy_bytes
30:	movl	(%rsi), %r8d
31:	movnti	%r8d, (%rdi)
	leaq	4(%rsi), %rsi
	leaq	4(%rdi), %rdi
	subl	$4, %edx
	jz	.L_finish_copy

.L_4b_nocache_copy_bytes:
	andl	%edx, %edx
	jz	.L_finish_copy
	movl	%edx, %ecx
40:	movb	(%rsi), %al
41:	movb	%al, (%rdi)
	incq	%rsi
	incq	%rdi
	decl	%ecx
	jnz	40b

.L_finish_copy:
	xorl	%eax, %eax
	ASM_CLAC
	sfence
	ret

.L_fixup_4x8b_copy:
	shll	$6, %ecx
	addl	%ecx, %edx
	jmp	.L_fixup_handle_tail
.L_fixup_8b_copy:
	leal	(%rdx,%rcx,8), %edx
	jmp	.L_fixup_handle_tail
.L_fixup_4b_copy:
	jmp	.L_fixup_handle_tail
.L_fixup_1b_copy:
	movl	%ecx, %edx
.L_fixup_handle_tail:
	sfence
	jmp	.Lcopy_user_handle_tail

	_ASM_EXTABLE_TYPE_S 1b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 2b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 3b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 4b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 5b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 6b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 7b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 8b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 9b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 10b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 11b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 12b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 13b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 14b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 15b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 16b, .L_fixup_4x8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 20b, .L_fixup_8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 21b, .L_fixup_8b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 30b, .L_fixup_4b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 31b, .L_fixup_4b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 40b, .L_fixup_1b_copy, EX_TYPE_COPY
	_ASM_EXTABLE_TYPE_S 41b, .L_fixup_1b_copy, EX_TYPE_COPY
SYM_FUNC_END(__copy_user_nocache)

/* Words, then bytes. */
SYM_FUNC_START(clear_user_original)
	movq	%rcx, %rdx
	andl	$7, %edx
	shrq	$3, %rcx
	jz	.Lclear_bytes
0:	movq	$0, (%rdi)
	leaq	8(%rdi), %rdi
	decq	%rcx
	jnz	0b
.Lclear_bytes:
	movq	%rdx, %rcx
	testq	%rcx, %rcx
	jz	.Lclear_done
1:	movb	$0, (%rdi)
	incq	%rdi
	decq	%rcx
	jnz	1b
.Lclear_done:
	ret

.Lclear_qwords_fault:
	leaq	(%rdx,%rcx,8), %rcx
.Lclear_bytes_fault:
	ret

	_ASM_EXTABLE_TYPE_S 0b, .Lclear_qwords_fault, EX_TYPE_UACCESS
	_ASM_EXTABLE_TYPE_S 1b, .Lclear_bytes_fault, EX_TYPE_UACCESS
SYM_FUNC_END(clear_user_original)

SYM_FUNC_START(clear_user_rep_good)
	cmpq	$64, %rcx
	jb	clear_user_original
	movq	%rcx, %rdx
	andl	$7, %edx
	shrq	$3, %rcx
0:	rep stosq
	movl	%edx, %ecx
1:	rep stosb
2:	ret

3:	leaq	(%rdx,%rcx,8), %rcx
	ret

	_ASM_EXTABLE_TYPE_S 0b, 3b, EX_TYPE_UACCESS
	_ASM_EXTABLE_TYPE_S 1b, 2b, EX_TYPE_UACCESS
SYM_FUNC_END(clear_user_rep_good)

SYM_FUNC_START(clear_user_erms)
	cmpq	$64, %rcx
	jb	clear_user_original
0:	rep stosb
1:	ret

	_ASM_EXTABLE_TYPE_S 0b, 1b, EX_TYPE_UACCESS
SYM_FUNC_END(clear_user_erms)
