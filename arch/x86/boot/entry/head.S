/*
 * Entry points of the protected-mode part of the image, which runs from
 * wherever the loader put it (no absolute address is ever used: 32-bit code
 * works relative to the load address in EBP, 64-bit code RIP-relative):
 *
 *   offset 0       startup_32: entered in 32-bit protected mode, paging off,
 *                  CS = __BOOT_CS, DS = ES = SS = __BOOT_DS, ESI = zero page.
 *                  Builds an identity map of 0..4 GiB and switches to long
 *                  mode.
 *   offset 0x200   startup_64: entered in long mode by a 64-bit loader, on
 *                  the loader's page tables (which map this part, its
 *                  init_size, the zero page and the command line), RSI =
 *                  zero page. Builds its own tables before touching any
 *                  other memory.
 *
 * Both continue in boot_relocate(), which maps what the kernel needs, moves
 * the kernel image appended to this part to its run address and returns it;
 * the kernel is entered there with RSI = the zero page, interrupts off.
 */
#include "boot.h"

#define X86_CR0_PE		(1 << 0)
#define X86_CR0_PG		(1 << 31)
#define X86_CR4_PAE		(1 << 5)
#define MSR_EFER		0xc0000080
#define EFER_LME		(1 << 8)
#define PTE_TABLE		0x63	/* present, writable, accessed, dirty */
#define PTE_LARGE_PAGE		0xe3	/* the same plus 2 MiB page */

	.section ".head.text32", "ax"
	.code32
	.globl	startup_32
startup_32:
	cld
	cli
	/*
	 * Learn the load address. No stack is promised here: the zero page's
	 * scratch word is there to serve as one for this call.
	 */
	leal	(BP_scratch + 4)(%esi), %esp
	call	1f
1:	popl	%ebp
	subl	$1b, %ebp

	testl	$0xfff, %ebp		/* the page tables must be page-aligned */
	jnz	hang32

	leal	boot_stack_end(%ebp), %esp

	leal	boot_gdt(%ebp), %eax
	movl	%eax, (boot_gdt_desc + 2)(%ebp)
	lgdt	boot_gdt_desc(%ebp)
	movl	$__BOOT_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%eax, %ss

	/*
	 * Pool pages 0..5: top level, one upper table, four middle tables of
	 * 2 MiB pages covering 0..4 GiB. boot_relocate() adds the rest.
	 */
	leal	boot_pgt(%ebp), %edi
	xorl	%eax, %eax
	movl	$(BOOT_PGT_PAGES * 4096 / 4), %ecx
	rep stosl
	leal	boot_pgt(%ebp), %edi

	leal	(0x1000 + PTE_TABLE)(%edi), %eax
	movl	%eax, (%edi)
	leal	(0x2000 + PTE_TABLE)(%edi), %eax
	xorl	%ecx, %ecx
2:	movl	%eax, 0x1000(%edi, %ecx, 8)
	addl	$0x1000, %eax
	incl	%ecx
	cmpl	$4, %ecx
	jb	2b
	movl	$PTE_LARGE_PAGE, %eax
	xorl	%ecx, %ecx
3:	movl	%eax, 0x2000(%edi, %ecx, 8)
	addl	$0x200000, %eax
	incl	%ecx
	cmpl	$(4 * 512), %ecx
	jb	3b

	movl	%cr4, %eax
	orl	$X86_CR4_PAE, %eax
	movl	%eax, %cr4
	movl	%edi, %cr3
	movl	$MSR_EFER, %ecx
	rdmsr
	orl	$EFER_LME, %eax
	wrmsr

	/* Paging on activates long mode; the far return enters 64-bit code. */
	leal	startup_64_from_32(%ebp), %eax
	pushl	$__BOOT64_CS
	pushl	%eax
	movl	%cr0, %eax
	orl	$(X86_CR0_PG | X86_CR0_PE), %eax
	movl	%eax, %cr0
	lret

/* Nothing can be reported this early: stop. */
hang32:
	cli
	hlt
	jmp	hang32

	/* Filled in by the linker and the image builder (tools/mkbzimage.py). */
	.section ".head.info", "a"
	.globl	boot_info
boot_info:
	.long	BOOT_INFO_MAGIC
	.long	_payload		/* payload_offset */
	.long	0			/* payload_size */
	.long	0			/* payload_memsz */
	.long	kernel_info

	.section ".head.text64", "ax"
	.code64
	.globl	startup_64
startup_64:
	cld
	cli
	leaq	boot_stack_end(%rip), %rsp
	/* The loader's descriptor tables may be anywhere: use our own. */
	leaq	boot_gdt(%rip), %rax
	movq	%rax, (boot_gdt_desc + 2)(%rip)
	lgdt	boot_gdt_desc(%rip)
	leaq	1f(%rip), %rax
	pushq	$__BOOT64_CS
	pushq	%rax
	lretq
1:	movl	$__BOOT_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%eax, %ss
	xorl	%edx, %edx		/* no page-table page built yet */
	jmp	relocate_and_enter

	.text
	.code64
startup_64_from_32:
	movl	%esi, %esi		/* zero page, zero-extended */
	movl	$BOOT_PGT_LOW_PAGES, %edx

/* RSI = zero page, EDX = page-table pool pages already in use. */
relocate_and_enter:
	movq	%rsi, %rbx
	movq	%rsi, %rdi
	movl	%edx, %esi
	call	boot_relocate
	movq	%rbx, %rsi
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%edi, %edi
	cli
	jmp	*%rax

	/* Version 2.15 kernel_info: read by loaders, not by this code. */
	.section ".rodata", "a"
	.balign	4
	.globl	kernel_info
kernel_info:
	.ascii	"LToP"
	.long	kernel_info_end - kernel_info	/* size */
	.long	kernel_info_end - kernel_info	/* size_total */
	.long	0x80000009	/* setup_type_max: RNG seed (9), indirect bit */
kernel_info_end:

	.data
	.balign	16
boot_gdt:
	.quad	0
	.quad	0
	.quad	0x00af9a000000ffff	/* __BOOT64_CS: 64-bit code */
	.quad	0x00cf92000000ffff	/* __BOOT_DS: flat data */
boot_gdt_end:
	.balign	8
boot_gdt_desc:
	.word	boot_gdt_end - boot_gdt - 1
	.quad	0			/* base, set at run time */

	.bss
	.balign	4096
	.globl	boot_pgt
boot_pgt:
	.skip	BOOT_PGT_PAGES * 4096
	.balign	16
boot_stack:
	.skip	BOOT_STACK_SIZE
boot_stack_end:
