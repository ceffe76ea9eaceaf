/*
 * First sectors of the image: a boot sector that only tells a user who
 * boots the file straight from a disk to use a boot loader, and the setup
 * header through which a loader learns how to load the image and passes its
 * own values (command line, initrd, heap end). A loader enters the real-mode
 * code through the jump at offset 0x200 with CS = setup segment + 0x20 and
 * DS = ES = SS = the setup segment.
 *
 * Fields marked "builder" are filled in by tools/mkbzimage.py.
 */
#include <asm/bootparam.h>
#include "boot.h"

	.code16
	.section ".bstext", "ax"

	.globl	bootsect_start
bootsect_start:
	/* The BIOS gives either 0000:7c00 or 07c0:0000; make it the latter. */
	ljmpw	$0x07c0, $1f
1:	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss
	xorw	%sp, %sp
	sti
	cld
	movw	$bootsect_msg, %si
2:	lodsb
	andb	%al, %al
	jz	3f
	movb	$0x0e, %ah
	movw	$0x0007, %bx
	int	$0x10
	jmp	2b
3:	xorw	%ax, %ax		/* wait for a key, then let the BIOS */
	int	$0x16			/* try the next boot device */
	int	$0x19
	ljmpw	$0xf000, $0xfff0

bootsect_msg:
	.ascii	"Use a boot loader.\r\n\n"
	.asciz	"Remove the disk and press any key to reboot...\r\n"

	/*
	 * The zero page has no setup header fields here, so a loader that
	 * copies these bytes along with the header instead of clearing them
	 * is recognised by the non-zero sentinel and its stale fields dropped.
	 */
	.section ".header", "a"
	.globl	sentinel
sentinel:	.byte	0xff, 0xff

	.globl	hdr
hdr:
setup_sects:	.byte	0			/* builder */
root_flags:	.word	1			/* mount the root read-only */
syssize:	.long	0			/* builder: 16-byte units */
ram_size:	.word	0
vid_mode:	.word	0xffff			/* keep the firmware's mode */
root_dev:	.word	0
boot_flag:	.word	0xaa55

	/* offset 0x200: real-mode entry; the jump also gives the header size */
	.globl	_start
_start:
	.byte	0xeb
	.byte	start_of_setup - 1f
1:
		.ascii	"HdrS"
version:	.word	0x020f			/* boot protocol 2.15 */
realmode_swtch:	.long	0
start_sys_seg:	.word	0x1000			/* obsolete, kept for old loaders */
kernel_version:	.word	0
type_of_loader:	.byte	0
loadflags:	.byte	LOADED_HIGH
setup_move_size: .word	0x8000
code32_start:	.long	0x100000		/* the loader may move it */
ramdisk_image:	.long	0
ramdisk_size:	.long	0
bootsect_kludge: .long	0
heap_end_ptr:	.word	setup_stack_end - 0x200	/* loaders with CAN_USE_HEAP set their own */
ext_loader_ver:	.byte	0
ext_loader_type: .byte	0
cmd_line_ptr:	.long	0
initrd_addr_max: .long	0x7fffffff
kernel_alignment: .long	0x200000
relocatable_kernel: .byte 1
min_alignment:	.byte	21			/* log2 of 2 MiB */
xloadflags:	.word	XLF_KERNEL_64 | XLF_CAN_BE_LOADED_ABOVE_4G
cmdline_size:	.long	2047
hardware_subarch: .long	0
hardware_subarch_data: .quad 0
payload_offset:	.long	0
payload_length:	.long	0
setup_data:	.quad	0
pref_address:	.quad	0x1000000
init_size:	.long	0			/* builder */
handover_offset: .long	0
kernel_info_offset: .long 0			/* builder */

	/* HDR_END: the jump at 0x200 lands here */
	.globl	start_of_setup
start_of_setup:
	/* Run with CS = DS so that every offset is one from the image start. */
	pushw	%ds
	pushw	$setup_main
	lretw
