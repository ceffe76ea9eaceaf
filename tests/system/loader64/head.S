/*
 * A small test loader that enters a bzImage the way a 64-bit loader (kexec)
 * does: at offset 0x200 of the protected-mode part, in long mode, on the
 * loader's own page tables, with RSI = the zero page.
 *
 * QEMU starts it as a multiboot kernel (-kernel loader64.elf, the bzImage
 * as the first module): 32-bit protected mode, paging off, EAX = the
 * multiboot magic, EBX = the multiboot information. loader.cpp does the
 * work; this file holds the entry and the switch to long mode.
 */
#define MULTIBOOT_MAGIC		0x1badb002
#define MULTIBOOT_FLAGS		0x00000003	/* page-aligned modules, memory map */
#define MULTIBOOT_LOADER_MAGIC	0x2badb002

#define CR0_PG			(1 << 31)
#define CR4_PAE			(1 << 5)
#define MSR_EFER		0xc0000080
#define EFER_LME		(1 << 8)

	.section ".multiboot", "a"
	.balign	4
	.long	MULTIBOOT_MAGIC
	.long	MULTIBOOT_FLAGS
	.long	-(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

	.text
	.code32
	.globl	_start
_start:
	cli
	cld
	movl	$stack_end, %esp
	cmpl	$MULTIBOOT_LOADER_MAGIC, %eax
	jne	1f
	pushl	%ebx
	call	prepare_kernel		/* 0 on failure, after saying why */
	addl	$4, %esp
	testl	%eax, %eax
	jz	1f

	lgdt	gdt_desc
	movl	$0x10, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss

	movl	%cr4, %eax
	orl	$CR4_PAE, %eax
	movl	%eax, %cr4
	movl	$pml4, %eax
	movl	%eax, %cr3
	movl	$MSR_EFER, %ecx
	rdmsr
	orl	$EFER_LME, %eax
	wrmsr
	movl	%cr0, %eax
	orl	$CR0_PG, %eax
	movl	%eax, %cr0

	movl	$handoff, %ebx
	ljmp	$0x08, $long_mode

1:	hlt
	jmp	1b

	/*
	 * Long mode: copy the protected-mode part into place (it may go above
	 * 4 GiB, out of 32-bit reach) and enter it at its 64-bit entry.
	 * Only register-relative addressing here: this object is 32-bit.
	 */
	.code64
long_mode:
	movl	%ebx, %ebx
	movq	0(%rbx), %rdi		/* destination */
	movq	8(%rbx), %rsi		/* source */
	movq	16(%rbx), %rcx		/* length */
	rep movsb
	movq	32(%rbx), %rsi		/* the zero page */
	movq	24(%rbx), %rax		/* the 64-bit entry */
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%edi, %edi
	jmp	*%rax
	.code32

	.data
	.balign	8
gdt:
	.quad	0
	.quad	0x00af9a000000ffff	/* 0x08: 64-bit code */
	.quad	0x00cf92000000ffff	/* 0x10: flat data */
gdt_end:
gdt_desc:
	.word	gdt_end - gdt - 1
	.long	gdt

	.bss
	.balign	16
stack:
	.skip	16384
stack_end:
