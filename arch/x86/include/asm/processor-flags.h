/* Control-register, flags-register and model-specific register numbers. */
#ifndef _ASM_X86_PROCESSOR_FLAGS_H
#define _ASM_X86_PROCESSOR_FLAGS_H

#define X86_CR0_PE	0x00000001
#define X86_CR0_MP	0x00000002
#define X86_CR0_ET	0x00000010
#define X86_CR0_NE	0x00000020
#define X86_CR0_WP	0x00010000
#define X86_CR0_AM	0x00040000
#define X86_CR0_PG	0x80000000
#define CR0_STATE	0x80050033

#define X86_CR4_PAE	0x00000020
#define X86_CR4_MCE	0x00000040
#define X86_CR4_PGE	0x00000080

#define MSR_EFER		0xc0000080
#define MSR_GS_BASE		0xc0000101
#define MSR_IA32_MISC_ENABLE	0x000001a0
#define MSR_K7_HWCR		0xc0010015
#define EFER_SCE		0	/* bit numbers */
#define EFER_LME		8
#define EFER_NX			11
#define MISC_ENABLE_XD_DISABLE_BIT 34

#endif
