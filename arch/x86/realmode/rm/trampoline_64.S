/*
 * The start-up code of secondary processors, as one blob that is copied
 * below 1 MiB and relocated there (arch/x86/realmode/trampoline.cpp). A
 * processor woken by a STARTUP message begins at trampoline_start in
 * 16-bit real mode with CS = the page's address / 16; it switches to
 * protected mode, turns on long mode with the trampoline's own page table
 * (low memory mapped one-to-one, every kernel mapping above) and jumps to
 * the 64-bit entry named in the trampoline header.
 *
 * Layout, from the blob's start (a page boundary once copied):
 *   page 0: the real-mode header, the trampoline header, a small GDT, the
 *           far pointers and a stack for the few calls before the kernel
 *           stack is loaded;
 *   page 1: the code, entered by the STARTUP vector (page-aligned);
 *   page 2: the trampoline's top-level page table;
 *   pages 3-5: its own one-to-one map of the first 2 MiB in 4 KiB pages,
 *           executable only in the code page (the kernel sets no-execute on the
 *           rest at start-up; its direct map of that memory is not executable).
 * Everything is addressed relative to the blob's start: real-mode data
 * through DS = blob base / 16, protected-mode data through %esi = blob
 * base. Only the fields named in real_mode_relocs need the base added.
 */
#include <asm/processor-flags.h>
#include <asm/segment.h>

#define TR_CS32 (GDT_ENTRY_KERNEL32_CS * 8)
#define TR_CS64 (GDT_ENTRY_KERNEL_CS * 8)
#define TR_DS (GDT_ENTRY_KERNEL_DS * 8)

	.section .rodata.realmode, "a"
	.balign 4096
	.globl	real_mode_blob
real_mode_blob:
	/* struct real_mode_header */
.Lhdr_text_start:		.long	.Ltext - real_mode_blob
.Lhdr_ro_end:			.long	.Lro_end - real_mode_blob
.Lhdr_trampoline_start:		.long	.Ltext - real_mode_blob
.Lhdr_trampoline_header:	.long	.Ltr_header - real_mode_blob
				.long	0	/* sev_es_trampoline_start */
				.long	0	/* trampoline_start64 */
.Lhdr_trampoline_pgd:		.long	.Ltr_pgd - real_mode_blob
				.long	0	/* wakeup_start */
				.long	0	/* wakeup_header */
				.long	0	/* machine_real_restart_asm */
				.long	0	/* machine_real_restart_seg */

	/* struct trampoline_header, filled by the kernel before each use. */
	.balign 16
.Ltr_header:
.Ltr_start:	.quad	0
.Ltr_efer:	.quad	0
.Ltr_cr4:	.long	0
.Ltr_flags:	.long	0

	.balign 16
.Ltr_gdt:
	.word	.Ltr_gdt_end - .Ltr_gdt - 1
.Ltr_gdt_base:
	.long	.Ltr_gdt - real_mode_blob
	.word	0
	/* Slots 1-3 match the kernel's own table: 32-bit code, 64-bit code, data. */
	.quad	0x00cf9b000000ffff
	.quad	0x00af9b000000ffff
	.quad	0x00cf93000000ffff
.Ltr_gdt_end:

	.balign 8
.Ltr_idt:
	.word	0
	.long	0
	.word	0

.Ltr_pm_ptr:
	.long	.Lstartup_32 - real_mode_blob
	.word	TR_CS32
.Ltr_lm_ptr:
	.long	.Lstartup_64 - real_mode_blob
	.word	TR_CS64

	/* Used by the calls of the 64-bit entry before it loads the kernel stack. */
	.balign 16
	.skip	512
.Ltr_stack_end:

	.org	real_mode_blob + 0x1000
	.code16
.Ltext:
	cli
	wbinvd

	/* CS is the code page / 16; the blob starts one page lower. */
	movw	%cs, %ax
	subw	$0x100, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss
	movzwl	%ax, %esi
	shll	$4, %esi

	lidtl	.Ltr_idt - real_mode_blob
	lgdtl	.Ltr_gdt - real_mode_blob

	movl	$X86_CR0_PE, %eax
	movl	%eax, %cr0
	ljmpl	*(.Ltr_pm_ptr - real_mode_blob)

	.code32
.Lstartup_32:
	movl	$TR_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	movl	%eax, %fs
	movl	%eax, %gs
	leal	(.Ltr_stack_end - real_mode_blob)(%esi), %esp

	/* Process-context identifiers cannot be on before long mode is. */
	movl	(.Ltr_cr4 - real_mode_blob)(%esi), %eax
	andl	$~X86_CR4_PCIDE, %eax
	orl	$X86_CR4_PAE, %eax
	movl	%eax, %cr4

	leal	(.Ltr_pgd - real_mode_blob)(%esi), %eax
	movl	%eax, %cr3

	movl	(.Ltr_efer - real_mode_blob)(%esi), %eax
	movl	(.Ltr_efer + 4 - real_mode_blob)(%esi), %edx
	movl	$MSR_EFER, %ecx
	wrmsr

	movl	$CR0_STATE, %eax
	movl	%eax, %cr0
	ljmpl	*(.Ltr_lm_ptr - real_mode_blob)(%esi)

	.code64
.Lstartup_64:
	movl	%esi, %esi
	movq	(.Ltr_start - real_mode_blob)(%rsi), %rax
	xorl	%esi, %esi
	jmpq	*%rax
.Lro_end:

	.org	real_mode_blob + 0x2000
.Ltr_pgd:
.Ltr_pgd_low:
	.long	.Ltr_pud - real_mode_blob + 0x63
	.long	0
	.fill	511, 8, 0

	.org	real_mode_blob + 0x3000
.Ltr_pud:
.Ltr_pud_low:
	.long	.Ltr_pmd - real_mode_blob + 0x63
	.long	0
	.fill	511, 8, 0

	.org	real_mode_blob + 0x4000
.Ltr_pmd:
.Ltr_pmd_low:
	.long	.Ltr_pte - real_mode_blob + 0x63
	.long	0
	.fill	511, 8, 0

	/* Present, writable, accessed, dirty: 0x63. */
	.org	real_mode_blob + 0x5000
.Ltr_pte:
	.set	.Lpa, 0
	.rept	512
	.quad	.Lpa + 0x63
	.set	.Lpa, .Lpa + 0x1000
	.endr
	.globl	real_mode_blob_end
real_mode_blob_end:

	/*
	 * Relocations: the 16-bit segment fields (none: the code derives its
	 * segments from CS), then the 32-bit fields that hold offsets from the
	 * blob's start and must hold physical addresses.
	 */
	.section .rodata, "a"
	.balign 4
	.globl	real_mode_relocs
real_mode_relocs:
	.long	0
	.long	11
	.long	.Lhdr_text_start - real_mode_blob
	.long	.Lhdr_ro_end - real_mode_blob
	.long	.Lhdr_trampoline_start - real_mode_blob
	.long	.Lhdr_trampoline_header - real_mode_blob
	.long	.Lhdr_trampoline_pgd - real_mode_blob
	.long	.Ltr_gdt_base - real_mode_blob
	.long	.Ltr_pm_ptr - real_mode_blob
	.long	.Ltr_lm_ptr - real_mode_blob
	.long	.Ltr_pgd_low - real_mode_blob
	.long	.Ltr_pud_low - real_mode_blob
	.long	.Ltr_pmd_low - real_mode_blob
