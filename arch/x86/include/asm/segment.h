/*
 * The global descriptor table's layout, identical on every processor: 16
 * eight-byte slots, the task-state segment taking two of them.
 */
#ifndef _ASM_X86_SEGMENT_H
#define _ASM_X86_SEGMENT_H

#define GDT_ENTRY_KERNEL32_CS 1
#define GDT_ENTRY_KERNEL_CS 2
#define GDT_ENTRY_KERNEL_DS 3
#define GDT_ENTRY_DEFAULT_USER32_CS 4
#define GDT_ENTRY_DEFAULT_USER_DS 5
#define GDT_ENTRY_DEFAULT_USER_CS 6
#define GDT_ENTRY_TSS 8		/* two slots */
#define GDT_ENTRY_LDT 10	/* two slots */
#define GDT_ENTRY_TLS_MIN 12
#define GDT_ENTRY_TLS_MAX 14
#define GDT_ENTRY_CPUNODE 15
#define GDT_ENTRIES 16

#define __USER32_CS (GDT_ENTRY_DEFAULT_USER32_CS * 8 + 3)	/* 0x23 */
#define __USER_DS (GDT_ENTRY_DEFAULT_USER_DS * 8 + 3)		/* 0x2b */
#define __USER_CS (GDT_ENTRY_DEFAULT_USER_CS * 8 + 3)		/* 0x33 */
#define GDT_ENTRY_TSS_SEL (GDT_ENTRY_TSS * 8)			/* 0x40 */
#define __CPUNODE_SEG (GDT_ENTRY_CPUNODE * 8 + 3)		/* 0x7b */

/* The low 12 bits of the CPU-number segment's limit are the CPU, the rest the node. */
#define VDSO_CPUNODE_BITS 12
#define VDSO_CPUNODE_MASK 0xfff

#endif
