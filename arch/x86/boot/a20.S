/*
 * The A20 line: the protected-mode part may sit at any address, so address
 * bit 20 must not be masked. Try, in order, what is already set, the BIOS
 * call, the keyboard controller's output port and the "fast" port 0x92,
 * checking after each. A machine on which none works cannot boot.
 */
#include "boot.h"

#define A20_TEST_LOOPS		32	/* rounds the wrap-around test runs */
#define A20_KBC_WAIT		0xffff

	.code16
	.text

	.globl	enable_a20
enable_a20:
	pushal
	call	a20_test
	jnz	9f

	movw	$0x2401, %ax		/* BIOS: enable A20 */
	int	$0x15
	call	a20_test
	jnz	9f

	call	kbc_wait		/* keyboard controller: output port */
	jnz	1f			/* no controller: skip it */
	movb	$0xd1, %al
	outb	%al, $0x64
	call	kbc_wait
	movb	$0xdf, %al		/* A20 on, no reset */
	outb	%al, $0x60
	call	kbc_wait
	movb	$0xff, %al		/* null command, lets some controllers latch */
	outb	%al, $0x64
	call	kbc_wait
	call	a20_test
	jnz	9f

1:	inb	$0x92, %al		/* fast A20: bit 1; never touch bit 0 (reset) */
	orb	$0x02, %al
	andb	$0xfe, %al
	outb	%al, $0x92
	call	a20_test
	jnz	9f

	movw	$a20_msg, %si
	jmp	setup_die
9:	popal
	ret

/*
 * ZF clear when A20 is on: a word at 0000:0200 (an unused interrupt vector)
 * and its alias at ffff:0210 differ after the first changes. The test runs
 * several rounds because some chipsets switch A20 late.
 */
a20_test:
	pushw	%fs
	pushw	%gs
	pushw	%cx
	pushw	%ax
	xorw	%ax, %ax
	movw	%ax, %fs
	notw	%ax
	movw	%ax, %gs
	movw	$A20_TEST_LOOPS, %cx
	movw	%fs:0x200, %ax
	pushw	%ax
1:	incw	%ax
	movw	%ax, %fs:0x200
	outb	%al, $0x80		/* I/O delay */
	cmpw	%gs:0x210, %ax
	loope	1b
	popw	%fs:0x200		/* restore; flags untouched */
	popw	%ax
	popw	%cx
	popw	%gs
	popw	%fs
	ret

/* Wait until the controller's input buffer is empty; ZF clear on time-out. */
kbc_wait:
	pushw	%cx
	movw	$A20_KBC_WAIT, %cx
1:	inb	$0x64, %al
	outb	%al, $0x80
	cmpb	$0xff, %al		/* no controller: the bus floats high */
	je	2f
	testb	$0x02, %al
	jz	3f			/* ZF set: ready */
	loop	1b
2:	orb	$1, %al			/* ZF clear: gave up */
3:	popw	%cx
	ret

	.section ".rodata", "a"
a20_msg:
	.asciz	"The A20 address line cannot be enabled: cannot boot.\r\n"
