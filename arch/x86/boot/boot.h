/*
 * Constants shared by the real-mode setup code, the protected-mode entry
 * code and the image builder: zero-page offsets for assembly (the host test
 * checks each one against struct boot_params), segment selectors, and the
 * layout of the protected-mode part.
 */
#ifndef _X86_BOOT_BOOT_H
#define _X86_BOOT_BOOT_H

/* Zero-page offsets the assembly code writes or reads. */
#define BP_orig_x		0x000
#define BP_orig_y		0x001
#define BP_ext_mem_k		0x002
#define BP_orig_video_page	0x004
#define BP_orig_video_mode	0x006
#define BP_orig_video_cols	0x007
#define BP_orig_video_ega_bx	0x00a
#define BP_orig_video_lines	0x00e
#define BP_orig_video_isVGA	0x00f
#define BP_orig_video_points	0x010
#define BP_alt_mem_k		0x1e0
#define BP_scratch		0x1e4
#define BP_e820_entries		0x1e8
#define BP_hdr			0x1f1
#define BP_e820_table		0x2d0
#define BP_SIZE			0x1000

/* Setup-header offsets: the same in the image file and in the zero page. */
#define HDR_loadflags		0x211
#define HDR_code32_start	0x214
#define HDR_heap_end_ptr	0x224
#define HDR_END			0x26c	/* first byte after the 2.15 header */
#define HDR_LEN			(HDR_END - BP_hdr)

#define E820_ENTRY_SIZE		20
#define E820_TYPE_RAM		1

/*
 * Builder-filled words just before the setup signature, the last word of
 * the setup sectors: what the setup code needs to know of the protected-mode
 * part to check that the kernel's run address range is RAM.
 */
#define SETUP_RUN_INFO_SIZE	8	/* payload_offset, payload_memsz */
#define SMAP			0x534d4150	/* "SMAP", the E820 signature */
#define SETUP_SIGNATURE		0x53746156	/* "VatS", last word of the setup sectors */

/* Selectors of the flat segments every boot stage runs on. */
#define __BOOT_CS		0x10	/* 32-bit code */
#define __BOOT64_CS		0x10	/* 64-bit code in the long-mode GDT */
#define __BOOT_DS		0x18

/*
 * The protected-mode part: 32-bit entry at offset 0, 64-bit entry at 0x200,
 * and at BOOT_INFO_OFFSET the record the image builder fills in.
 */
#define STARTUP64_OFFSET	0x200
#define BOOT_INFO_OFFSET	0x1c0
#define BOOT_INFO_MAGIC		0x6f6c6552	/* "Relo" */
#define BOOT_INFO_payload_offset	4	/* linker: payload file offset */
#define BOOT_INFO_payload_size		8	/* builder: payload bytes in the file */
#define BOOT_INFO_payload_memsz		12	/* builder: _end - _text of the kernel */
#define BOOT_INFO_kernel_info		16	/* linker: offset of kernel_info */
#define BOOT_INFO_SIZE			20

#define BOOT_PGT_PAGES		24	/* identity-map page-table pool */
#define BOOT_PGT_LOW_PAGES	6	/* top level, one upper, four middle: 0..4 GiB */
#define BOOT_STACK_SIZE		0x2000

#endif /* _X86_BOOT_BOOT_H */
