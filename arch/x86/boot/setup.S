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
	call	check_run_memory
	call	query_video
	call	enable_a20
	jmp	go_to_protected_mode

setup_truncated:
	movw	$truncated_msg, %si
	jmp	setup_die

/*
 * Stop with a message on the screen and the first serial port: nothing
 * later can run. Interrupts stay on so that the BIOS keeps the machine
 * alive until the user resets it.
 */
	.globl	setup_die
setup_die:
	call	puts
	call	serial_puts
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

#define COM1		0x3f8
/* verify_cpu's required leaf-1 features without SSE and SSE2: FPU PSE MSR PAE CX8 CMOV FXSR. */
#define BASELINE_MASK	0x01008169
#define UART_LSR_THRE	0x20	/* transmitter holding register empty */

/*
 * Print the NUL-terminated string at DS:SI on the first serial port, with
 * CR before each LF. A port that is not there reads 0xff and is skipped.
 * The speed the firmware programmed is kept; an unprogrammed UART (divisor
 * 0) is set to 115200 baud, 8 data bits, no parity, 1 stop bit.
 */
serial_puts:
	pushal
	movw	$(COM1 + 5), %dx
	inb	%dx, %al
	cmpb	$0xff, %al
	je	5f
	movw	$(COM1 + 3), %dx
	inb	%dx, %al
	movb	%al, %ah
	orb	$0x80, %al		/* divisor latch access */
	outb	%al, %dx
	movw	$COM1, %dx
	inb	%dx, %al
	movb	%al, %bl
	incw	%dx
	inb	%dx, %al
	orb	%al, %bl		/* BL = 0: no divisor programmed */
	movw	$(COM1 + 3), %dx
	movb	%ah, %al
	andb	$0x7f, %al
	outb	%al, %dx
	testb	%bl, %bl
	jnz	1f
	movb	$0x83, %al		/* 8n1, divisor latch access */
	outb	%al, %dx
	movw	$COM1, %dx
	movb	$1, %al			/* 115200 baud */
	outb	%al, %dx
	incw	%dx
	xorb	%al, %al
	outb	%al, %dx
	movw	$(COM1 + 3), %dx
	movb	$0x03, %al
	outb	%al, %dx
1:	lodsb
	andb	%al, %al
	jz	5f
	cmpb	$0x0d, %al		/* the screen's CR: sent with each LF */
	je	1b
	cmpb	$0x0a, %al
	jne	2f
	movb	$0x0d, %al
	call	serial_putc
	movb	$0x0a, %al
2:	call	serial_putc
	jmp	1b
5:	popal
	ret

/* Send AL to the first serial port, waiting a bounded time for room. */
serial_putc:
	pushw	%cx
	pushw	%dx
	movb	%al, %ah
	movw	$(COM1 + 5), %dx
	movw	$0xffff, %cx
1:	inb	%dx, %al
	testb	$UART_LSR_THRE, %al
	jnz	2f
	pause
	loop	1b
2:	movw	$COM1, %dx
	movb	%ah, %al
	outb	%al, %dx
	popw	%dx
	popw	%cx
	ret

/*
 * The protected-mode part moves the kernel to 16 MiB, or to the first
 * 2 MiB boundary after the part's own memory when the loader put it
 * higher, and the kernel needs its whole span there. Refuse, while a
 * message can still be shown, when the memory map has no RAM for that
 * range: the kernel would otherwise run off the end of memory and hang
 * without a word. With no E820 map the 0xe801 size is used; with neither
 * the boot goes ahead.
 */
check_run_memory:
	pushal
	movl	boot_params + HDR_code32_start, %eax
	addl	run_payload_offset, %eax
	jc	9f
	addl	$(0x200000 - 1), %eax
	jc	9f
	andl	$~(0x200000 - 1), %eax
	cmpl	$0x1000000, %eax
	jae	4f
	movl	$0x1000000, %eax
4:	movl	%eax, %edx
	addl	run_payload_memsz, %edx	/* EAX..EDX: where the kernel runs */
	jc	9f
	/*
	 * EAX is the cursor: RAM is known to reach up to it. Each pass over
	 * the map moves it past every RAM record that holds it, so adjacent
	 * records in any order count as one range; as many passes as records
	 * are enough.
	 */
	movzbw	boot_params + BP_e820_entries, %bp
	testw	%bp, %bp
	jz	6f
1:	movzbw	boot_params + BP_e820_entries, %cx
	movw	$(boot_params + BP_e820_table), %si
2:	cmpl	$E820_TYPE_RAM, 16(%si)
	jne	3f
	cmpl	$0, 4(%si)		/* starts at 4 GiB or above */
	jne	3f
	cmpl	%eax, (%si)		/* starts after the cursor */
	ja	3f
	movl	(%si), %ebx
	movl	12(%si), %edi
	addl	8(%si), %ebx
	adcl	$0, %edi
	jnz	8f			/* reaches 4 GiB: holds the rest */
	cmpl	%eax, %ebx		/* ends at or before the cursor */
	jbe	3f
	movl	%ebx, %eax
	cmpl	%edx, %eax
	jae	8f
3:	addw	$E820_ENTRY_SIZE, %si
	loop	2b
	decw	%bp
	jnz	1b
	jmp	9f
6:	movl	boot_params + BP_alt_mem_k, %ebx
	testl	%ebx, %ebx
	jz	8f			/* no size known at all */
	cmpl	$(0xffffffff >> 10), %ebx
	jae	8f
	shll	$10, %ebx
	addl	$0x100000, %ebx		/* the count starts at 1 MiB */
	jc	8f
	cmpl	%edx, %ebx
	jb	9f
8:	popal
	ret
9:	movw	$no_memory_msg, %si
	jmp	setup_die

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
	/*
	 * The baseline the kernel runs on without looking (FPU, PSE, MSR, PAE,
	 * CX8, CMOV, FXSR): a processor without it would only fault later,
	 * silently. SSE and SSE2 are left to verify_cpu, which can turn them
	 * back on where firmware hid them.
	 */
	movl	$1, %eax
	cpuid
	andl	$BASELINE_MASK, %edx
	cmpl	$BASELINE_MASK, %edx
	jne	2f
	popal
	ret
1:	movw	$no_long_mode_msg, %si
	jmp	setup_die
2:	movw	$no_baseline_msg, %si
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
no_baseline_msg:
	.asciz	"This kernel needs a processor with FPU, PSE, MSR, PAE, CX8, CMOV and FXSR.\r\n"
no_memory_msg:
	.asciz	"Not enough memory: there is no RAM where the kernel must run (from 16 MiB up).\r\n"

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

	/*
	 * Last bytes of the setup sectors: the builder's record of the
	 * protected-mode part, then the signature that proves that every
	 * sector was loaded.
	 */
	.section ".signature", "a"
run_payload_offset:
	.long	0			/* builder: kernel image offset in the part */
run_payload_memsz:
	.long	0			/* builder: its memory, .bss included */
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
