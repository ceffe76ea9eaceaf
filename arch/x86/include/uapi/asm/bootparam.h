/*
 * The boot loader's parameter block ("zero page") and its setup header.
 * Both sides of the boot protocol use this layout: the real-mode setup code
 * fills it from the firmware, the loader patches the header, and the kernel
 * copies the whole page at start-up. Compiles as C and C++.
 */
#ifndef _ASM_X86_BOOTPARAM_H
#define _ASM_X86_BOOTPARAM_H

/* Flag and size constants are shared with the assembly setup code. */
/* loadflags */
#define LOADED_HIGH	(1 << 0)
#define KASLR_FLAG	(1 << 1)
#define QUIET_FLAG	(1 << 5)
#define KEEP_SEGMENTS	(1 << 6)
#define CAN_USE_HEAP	(1 << 7)

/* xloadflags */
#define XLF_KERNEL_64			(1 << 0)
#define XLF_CAN_BE_LOADED_ABOVE_4G	(1 << 1)
#define XLF_EFI_HANDOVER_32		(1 << 2)
#define XLF_EFI_HANDOVER_64		(1 << 3)
#define XLF_EFI_KEXEC			(1 << 4)

#define E820_MAX_ENTRIES_ZEROPAGE 128

#ifndef __ASSEMBLER__

typedef unsigned char __bp_u8;
typedef unsigned short __bp_u16;
typedef unsigned int __bp_u32;
typedef unsigned long long __bp_u64;

struct screen_info {
	__bp_u8  orig_x;		/* 0x00 */
	__bp_u8  orig_y;		/* 0x01 */
	__bp_u16 ext_mem_k;		/* 0x02 */
	__bp_u16 orig_video_page;	/* 0x04 */
	__bp_u8  orig_video_mode;	/* 0x06 */
	__bp_u8  orig_video_cols;	/* 0x07 */
	__bp_u8  flags;			/* 0x08 */
	__bp_u8  unused2;		/* 0x09 */
	__bp_u16 orig_video_ega_bx;	/* 0x0a */
	__bp_u16 unused3;		/* 0x0c */
	__bp_u8  orig_video_lines;	/* 0x0e */
	__bp_u8  orig_video_isVGA;	/* 0x0f */
	__bp_u16 orig_video_points;	/* 0x10 */
	__bp_u16 lfb_width;		/* 0x12 */
	__bp_u16 lfb_height;		/* 0x14 */
	__bp_u16 lfb_depth;		/* 0x16 */
	__bp_u32 lfb_base;		/* 0x18 */
	__bp_u32 lfb_size;		/* 0x1c */
	__bp_u16 cl_magic, cl_offset;	/* 0x20 */
	__bp_u16 lfb_linelength;	/* 0x24 */
	__bp_u8  red_size;		/* 0x26 */
	__bp_u8  red_pos;
	__bp_u8  green_size;
	__bp_u8  green_pos;
	__bp_u8  blue_size;
	__bp_u8  blue_pos;
	__bp_u8  rsvd_size;
	__bp_u8  rsvd_pos;
	__bp_u16 vesapm_seg;		/* 0x2e */
	__bp_u16 vesapm_off;		/* 0x30 */
	__bp_u16 pages;			/* 0x32 */
	__bp_u16 vesa_attributes;	/* 0x34 */
	__bp_u32 capabilities;		/* 0x36 */
	__bp_u32 ext_lfb_base;		/* 0x3a */
	__bp_u8  _reserved[2];		/* 0x3e */
} __attribute__((packed));

/* orig_video_isVGA values */
#define VIDEO_TYPE_VGAC 0x22

struct setup_header {
	__bp_u8  setup_sects;		/* 0x1f1 */
	__bp_u16 root_flags;
	__bp_u32 syssize;
	__bp_u16 ram_size;
	__bp_u16 vid_mode;
	__bp_u16 root_dev;		/* 0x1fc */
	__bp_u16 boot_flag;		/* 0x1fe */
	__bp_u16 jump;			/* 0x200 */
	__bp_u32 header;		/* 0x202 "HdrS" */
	__bp_u16 version;		/* 0x206 */
	__bp_u32 realmode_swtch;
	__bp_u16 start_sys_seg;
	__bp_u16 kernel_version;
	__bp_u8  type_of_loader;	/* 0x210 */
	__bp_u8  loadflags;		/* 0x211 */
	__bp_u16 setup_move_size;
	__bp_u32 code32_start;		/* 0x214 */
	__bp_u32 ramdisk_image;		/* 0x218 */
	__bp_u32 ramdisk_size;		/* 0x21c */
	__bp_u32 bootsect_kludge;
	__bp_u16 heap_end_ptr;		/* 0x224 */
	__bp_u8  ext_loader_ver;
	__bp_u8  ext_loader_type;
	__bp_u32 cmd_line_ptr;		/* 0x228 */
	__bp_u32 initrd_addr_max;	/* 0x22c */
	__bp_u32 kernel_alignment;	/* 0x230 */
	__bp_u8  relocatable_kernel;	/* 0x234 */
	__bp_u8  min_alignment;		/* 0x235 */
	__bp_u16 xloadflags;		/* 0x236 */
	__bp_u32 cmdline_size;		/* 0x238 */
	__bp_u32 hardware_subarch;	/* 0x23c */
	__bp_u64 hardware_subarch_data;	/* 0x240 */
	__bp_u32 payload_offset;	/* 0x248 */
	__bp_u32 payload_length;	/* 0x24c */
	__bp_u64 setup_data;		/* 0x250 */
	__bp_u64 pref_address;		/* 0x258 */
	__bp_u32 init_size;		/* 0x260 */
	__bp_u32 handover_offset;	/* 0x264 */
	__bp_u32 kernel_info_offset;	/* 0x268 */
} __attribute__((packed));

struct boot_e820_entry {
	__bp_u64 addr;
	__bp_u64 size;
	__bp_u32 type;
} __attribute__((packed));

/* Set-up data kinds the kernel looks into. */
#define SETUP_E820_EXT	1
#define SETUP_EFI	4
#define SETUP_IMA	8
#define SETUP_RNG_SEED	9
#define SETUP_INDIRECT	(1U << 31)

struct setup_data {
	__bp_u64 next;
	__bp_u32 type;
	__bp_u32 len;
	__bp_u8  data[];
};

/* Payload of a SETUP_INDIRECT record: where the real data lies. */
struct setup_indirect {
	__bp_u32 type;
	__bp_u32 reserved;
	__bp_u64 len;
	__bp_u64 addr;
};

struct boot_params {
	struct screen_info screen_info;		/* 0x000 */
	__bp_u8  apm_bios_info[0x14];		/* 0x040 */
	__bp_u8  _pad2[4];			/* 0x054 */
	__bp_u64 tboot_addr;			/* 0x058 */
	__bp_u8  ist_info[0x10];		/* 0x060 */
	__bp_u64 acpi_rsdp_addr;		/* 0x070 */
	__bp_u8  _pad3[8];			/* 0x078 */
	__bp_u8  hd0_info[16];			/* 0x080 */
	__bp_u8  hd1_info[16];			/* 0x090 */
	__bp_u8  sys_desc_table[0x10];		/* 0x0a0 */
	__bp_u8  olpc_ofw_header[0x10];		/* 0x0b0 */
	__bp_u32 ext_ramdisk_image;		/* 0x0c0 */
	__bp_u32 ext_ramdisk_size;		/* 0x0c4 */
	__bp_u32 ext_cmd_line_ptr;		/* 0x0c8 */
	__bp_u8  _pad4[112];			/* 0x0cc */
	__bp_u32 cc_blob_address;		/* 0x13c */
	__bp_u8  edid_info[0x80];		/* 0x140 */
	__bp_u8  efi_info[0x20];		/* 0x1c0 */
	__bp_u32 alt_mem_k;			/* 0x1e0 */
	__bp_u32 scratch;			/* 0x1e4 */
	__bp_u8  e820_entries;			/* 0x1e8 */
	__bp_u8  eddbuf_entries;		/* 0x1e9 */
	__bp_u8  edd_mbr_sig_buf_entries;	/* 0x1ea */
	__bp_u8  kbd_status;			/* 0x1eb */
	__bp_u8  secure_boot;			/* 0x1ec */
	__bp_u8  _pad5[2];			/* 0x1ed */
	__bp_u8  sentinel;			/* 0x1ef */
	__bp_u8  _pad6[1];			/* 0x1f0 */
	struct setup_header hdr;		/* 0x1f1 */
	__bp_u8  _pad7[0x290 - 0x1f1 - sizeof(struct setup_header)];
	__bp_u32 edd_mbr_sig_buffer[16];	/* 0x290 */
	struct boot_e820_entry e820_table[E820_MAX_ENTRIES_ZEROPAGE]; /* 0x2d0 */
	__bp_u8  _pad8[48];			/* 0xcd0 */
	__bp_u8  eddbuf[492];			/* 0xd00 */
	__bp_u8  _pad9[276];			/* 0xeec */
} __attribute__((packed));

#ifdef __cplusplus
static_assert(sizeof(struct screen_info) == 0x40, "screen_info size");
static_assert(sizeof(struct setup_header) == 0x7b, "setup_header size");
static_assert(sizeof(struct boot_params) == 4096, "boot_params size");
static_assert(__builtin_offsetof(struct boot_params, hdr) == 0x1f1, "hdr offset");
static_assert(__builtin_offsetof(struct boot_params, e820_table) == 0x2d0, "e820 offset");
static_assert(__builtin_offsetof(struct boot_params, sentinel) == 0x1ef, "sentinel offset");
static_assert(sizeof(struct setup_data) == 16, "setup_data header size");
static_assert(sizeof(struct setup_indirect) == 24, "setup_indirect size");
#else
_Static_assert(sizeof(struct boot_params) == 4096, "boot_params size");
#endif

#endif /* __ASSEMBLER__ */
#endif /* _ASM_X86_BOOTPARAM_H */
