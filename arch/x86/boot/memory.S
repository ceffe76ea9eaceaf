/*
 * Memory detection through the BIOS, for the zero page: the E820 map (at
 * most E820_MAX_ENTRIES_ZEROPAGE records into e820_table, count in
 * e820_entries) and the two older size reports the kernel falls back on
 * when the map is unusable: alt_mem_k (int 0x15, AX = 0xe801) and the
 * screen_info's ext_mem_k (int 0x15, AH = 0x88).
 */
#include <asm/bootparam.h>
#include "boot.h"

	.code16
	.text

	.globl	detect_memory
detect_memory:
	pushal
	call	detect_e820
	call	detect_e801
	call	detect_88
	popal
	ret

/*
 * Each call returns one record into a scratch buffer; only a call that
 * succeeded (carry clear, "SMAP" echoed in EAX) is copied into the table,
 * so a failing BIOS leaves no half-written record behind. A zero
 * continuation value in EBX marks the last record; carry set on a later
 * call is how some BIOSes say the same.
 */
detect_e820:
	xorl	%ebx, %ebx
1:	movl	$0xe820, %eax
	movl	$SMAP, %edx
	movl	$E820_ENTRY_SIZE, %ecx
	movw	$e820_buf, %di
	pushl	%ebx
	int	$0x15
	jc	2f
	cmpl	$SMAP, %eax
	jne	2f
	addl	$4, %esp		/* keep the new continuation value */
	movzbw	boot_params + BP_e820_entries, %ax
	movw	$E820_ENTRY_SIZE, %cx
	mulw	%cx			/* AX = byte offset of the next record */
	movw	%ax, %di
	addw	$(boot_params + BP_e820_table), %di
	movw	$e820_buf, %si
	rep movsb
	incb	boot_params + BP_e820_entries
	cmpb	$E820_MAX_ENTRIES_ZEROPAGE, boot_params + BP_e820_entries
	jae	3f
	testl	%ebx, %ebx
	jnz	1b
	jmp	3f
2:	popl	%ebx
3:	ret

/*
 * AX/CX: KiB between 1 MiB and 16 MiB; BX/DX: 64 KiB blocks above 16 MiB.
 * Some BIOSes fill only one of the pairs. A short first figure means a
 * hole below 16 MiB: memory above it is then not contiguous and not counted.
 */
detect_e801:
	xorw	%cx, %cx
	xorw	%dx, %dx
	movw	$0xe801, %ax
	int	$0x15
	jc	2f
	movw	%cx, %si
	orw	%dx, %si
	jz	1f
	movw	%cx, %ax
	movw	%dx, %bx
1:	movzwl	%ax, %eax
	cmpl	$(15 * 1024), %eax
	jne	3f
	movzwl	%bx, %ebx
	shll	$6, %ebx
	addl	%ebx, %eax
3:	movl	%eax, boot_params + BP_alt_mem_k
2:	ret

detect_88:
	movb	$0x88, %ah
	int	$0x15
	jc	1f
	movw	%ax, boot_params + BP_ext_mem_k
1:	ret

	.bss
	.balign	4
e820_buf:
	.skip	E820_ENTRY_SIZE
