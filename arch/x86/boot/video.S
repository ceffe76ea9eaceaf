/*
 * The screen as the firmware left it, for the zero page's screen_info:
 * cursor position, mode, page and columns, the EGA/VGA adapter answers, and
 * the line count and character height the video BIOS keeps in its data
 * area. The mode is not changed.
 */
#include "boot.h"

/* BIOS data area fields of EGA and later adapters, at segment 0. */
#define BDA_ROWS_MINUS_1	0x484
#define BDA_CHAR_HEIGHT		0x485

	.code16
	.text

	.globl	query_video
query_video:
	pushal
	pushw	%fs

	movb	$0x03, %ah		/* cursor position of page 0 */
	xorb	%bh, %bh
	int	$0x10
	movb	%dl, boot_params + BP_orig_x
	movb	%dh, boot_params + BP_orig_y

	movb	$0x0f, %ah		/* mode, columns, active page */
	int	$0x10
	andb	$0x7f, %al		/* bit 7 is "memory not cleared" */
	movb	%al, boot_params + BP_orig_video_mode
	movb	%ah, boot_params + BP_orig_video_cols
	movzbw	%bh, %bx
	movw	%bx, boot_params + BP_orig_video_page

	/* EGA information: BL stays 0x10 when there is no EGA or better. */
	movb	$0x12, %ah
	movw	$0x0010, %bx
	int	$0x10
	movw	%bx, boot_params + BP_orig_video_ega_bx

	xorw	%ax, %ax
	movw	%ax, %fs
	movb	$25, %al		/* MDA and CGA: fixed 25 lines of 8 pixels */
	movb	$8, %cl
	cmpb	$0x10, %bl
	je	1f
	movb	%fs:BDA_ROWS_MINUS_1, %al
	incb	%al
	movb	%fs:BDA_CHAR_HEIGHT, %cl
1:	movb	%al, boot_params + BP_orig_video_lines
	movzbw	%cl, %cx
	movw	%cx, boot_params + BP_orig_video_points

	/* Display combination code: AL = 0x1a only on VGA-compatible BIOSes. */
	movw	$0x1a00, %ax
	int	$0x10
	cmpb	$0x1a, %al
	jne	2f
	movb	$1, boot_params + BP_orig_video_isVGA
2:
	popw	%fs
	popal
	ret
