/*
 * Real-mode setup: runs in the setup segment the loader chose, gathers what
 * only the BIOS can tell (memory map, screen state) into the zero page,
 * takes the machine out of real mode and enters the protected-mode part at
 * code32_start with ESI = the zero page's physical address, CS = __BOOT_CS,
 * DS = ES = SS = __BOOT_DS, interrupts off and EBX = EBP = EDI = 0.
 *
 * The zero page is this code's own boot_params block; it starts out zero
 * (so its sentinel byte is 0) and receives the header as the loader left it.
 */
#include <asm/bootparam.h>
#include "boot.h"

	.code16
	.text

	.globl	setup_main
setup_main:
	cld
	movw	%ds, %ax
	movw	%ax, %es

	/*
	 * Stack: when the loader granted a heap, everything up to
	 * heap_end_ptr + 0x200 is ours and the stack goes at its top;
	 * otherwise, or when that area would not even reach past this code,
	 * use the small stack at the end of our own memory.
	 */
	movw	$setup_stack_end, %dx
	testb	$CAN_USE_HEAP, HDR_loadflags
	jz	1f
	movzwl	HDR_heap_end_ptr, %ecx
	addl	$0x200, %ecx
	cmpl	$0xfffc, %ecx		/* a 64 KiB segment ends there */
	jbe	2f
	movl	$0xfffc, %ecx
2:	andw	$~3, %cx
	cmpw	%dx, %cx
	jb	1f
	movw	%cx, %dx
1:	cli
	movw	%ax, %ss
	movzwl	%dx, %esp
	sti

	/* A loader that read fewer sectors than setup_sects says is fatal. */
	cmpl	$SETUP_SIGNATURE, setup_sig
	jne	setup_truncated

	movw	$__bss_start, %di
	movw	$_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb

	movw	$BP_hdr, %si
	movw	$(boot_params + BP_hdr), %di
	movw	$HDR_LEN, %cx
	rep movsb

	call	check_long_mode
	call	detect_memory
	call	query_video
	call	enable_a20
	jmp	go_to_protected_mode

setup_truncated:
	movw	$truncated_msg, %si
	jmp	setup_die

/*
 * Stop with a message on the screen: nothing later can run. Interrupts stay
 * on so that the BIOS keeps the machine alive until the user resets it.
 */
	.globl	setup_die
setup_die:
	call	puts
1:	hlt
	jmp	1b

/* Print the NUL-terminated string at DS:SI through the BIOS. */
	.globl	puts
puts:
	pushal
1:	lodsb
	andb	%al, %al
	jz	2f
	movb	$0x0e, %ah
	movw	$0x0007, %bx
	int	$0x10
	jmp	1b
2:	popal
	ret

/* The protected-mode part only runs in long mode: refuse other processors. */
check_long_mode:
	pushal
	/* CPUID exists when the ID flag (EFLAGS bit 21) can be toggled. */
	pushfl
	popl	%eax
	movl	%eax, %ecx
	xorl	$(1 << 21), %eax
	pushl	%eax
	popfl
	pushfl
	popl	%eax
	pushl	%ecx
	popfl
	xorl	%ecx, %eax
	testl	$(1 << 21), %eax
	jz	1f
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	1f
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx		/* long mode */
	jnc	1f
	popal
	ret
1:	movw	$no_long_mode_msg, %si
	jmp	setup_die

/*
 * Leave real mode: no more BIOS calls from here. The PIC lines are masked
 * because nothing will handle them until the kernel sets up its own tables,
 * and the empty IDT turns a stray interrupt into a reset instead of a jump
 * through the real-mode vector table.
 */
go_to_protected_mode:
	cli
	movb	$0xff, %al
	outb	%al, $0xa1
	outb	%al, $0x80		/* I/O delay */
	outb	%al, $0x21
	outb	%al, $0x80

	movw	%ds, %ax
	movzwl	%ax, %ebx
	shll	$4, %ebx		/* linear base of the setup segment */

	leal	boot_gdt(%ebx), %eax
	movl	%eax, boot_gdt_desc + 2
	lgdtl	boot_gdt_desc
	lidtl	null_idt_desc

	leal	boot_params(%ebx), %esi
	movl	boot_params + HDR_code32_start, %eax
	movzwl	%sp, %edx
	addl	%ebx, %edx		/* linear stack pointer */

	movl	%cr0, %ecx
	orb	$1, %cl			/* protection enable */
	movl	%ecx, %cr0

	movw	$__BOOT_DS, %cx
	movw	%cx, %ds
	movw	%cx, %es
	movw	%cx, %fs
	movw	%cx, %gs
	movw	%cx, %ss
	movl	%edx, %esp

	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%edi, %edi
	pushl	$__BOOT_CS
	pushl	%eax
	lretl

	.section ".rodata", "a"
truncated_msg:
	.asciz	"The setup code was not loaded completely: check the boot loader.\r\n"
no_long_mode_msg:
	.asciz	"This kernel needs a 64-bit (x86-64) processor.\r\n"

	.data
	.balign	16
boot_gdt:
	.quad	0
	.quad	0
	.quad	0x00cf9a000000ffff	/* __BOOT_CS: flat 32-bit code */
	.quad	0x00cf92000000ffff	/* __BOOT_DS: flat data */
boot_gdt_end:
	.balign	4
boot_gdt_desc:
	.word	boot_gdt_end - boot_gdt - 1
	.long	0			/* linear base, set at run time */
null_idt_desc:
	.word	0
	.long	0

	/* Last bytes of the setup sectors: proves they were all loaded. */
	.section ".signature", "a"
setup_sig:
	.long	SETUP_SIGNATURE

	.bss
	.balign	4096
	.globl	boot_params
boot_params:
	.skip	BP_SIZE
	.balign	16
setup_stack:
	.skip	0x800
	.globl	setup_stack_end
setup_stack_end:
