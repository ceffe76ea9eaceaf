/*
 * The kernel's 64-bit entry. Entered by the loader in long mode with the
 * image identity-mapped at a 2 MiB-aligned physical address and the zero
 * page's physical address in %rsi. Everything up to the jump to the kernel
 * virtual address runs at the load address, so memory is reached only
 * %rip-relative.
 */
#include <asm/linkage.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor-flags.h>
#include <asm/traps.h>

	.section .head.text, "ax"
	.code64

SYM_CODE_START_NOALIGN(startup_64)
	/* The counter at entry, for start-up timing (in .data: .bss is cleared later). */
	rdtsc
	movl	%eax, boot_tsc_entry(%rip)
	movl	%edx, (boot_tsc_entry + 4)(%rip)

	/* Stack: the top of the initial task's stack, minus one register frame. */
	leaq	(__end_init_task - PTREGS_SIZE)(%rip), %rsp

	/* GS base: the boot processor's per-CPU area, at its physical address. */
	movl	$MSR_GS_BASE, %ecx
	leaq	__per_cpu_load(%rip), %rdx
	movl	%edx, %eax
	shrq	$32, %rdx
	wrmsr

	pushq	%rsi
	leaq	_text(%rip), %rdi
	call	startup_64_setup_env
	popq	%rsi

	/* Reload %cs with the 64-bit kernel code segment of startup_gdt. */
	pushq	$__KERNEL_CS
	leaq	.Lon_kernel_cs(%rip), %rax
	pushq	%rax
	lretq

.Lon_kernel_cs:
	pushq	%rsi
	movq	%rsi, %rdi
	call	sme_enable
	popq	%rsi

	call	verify_cpu

	leaq	_text(%rip), %rdi
	pushq	%rsi
	call	__startup_64
	popq	%rsi

	/* %rax holds the encryption mask to put into the top-level table address. */
	addq	$(early_top_pgt - __START_KERNEL_map), %rax
	jmp	1f
SYM_CODE_END(startup_64)

SYM_CODE_START(secondary_startup_64)
	call	verify_cpu
SYM_CODE_START(secondary_startup_64_no_verify)
	movq	sme_me_mask(%rip), %rax
	addq	$(init_top_pgt - __START_KERNEL_map), %rax
1:
	/* Keep only machine-check enable; add PAE and global pages. */
	movq	%cr4, %rcx
	andl	$X86_CR4_MCE, %ecx
	orl	$(X86_CR4_PAE | X86_CR4_PGE), %ecx
	movq	%rcx, %cr4

	addq	phys_base(%rip), %rax

	pushq	%rsi
	movq	%rax, %rdi
	call	sev_verify_cbit
	popq	%rsi

	movq	%rax, %cr3

	/* Flush global translations by turning global pages off and on. */
	movq	%cr4, %rcx
	movq	%rcx, %rax
	xorq	$X86_CR4_PGE, %rcx
	movq	%rcx, %cr4
	movq	%rax, %cr4

	/* From here on the image runs at its link address. */
	movq	$1f, %rax
	jmp	*%rax
1:
	/* The zero page survives the calls below in a callee-saved register. */
	movq	%rsi, %r15

	lgdt	early_gdt_descr(%rip)
	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %ss
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs

	movl	$MSR_GS_BASE, %ecx
	movl	initial_gs(%rip), %eax
	movl	initial_gs+4(%rip), %edx
	wrmsr

	movq	initial_stack(%rip), %rsp

	call	early_setup_idt

	/* Extended features: system calls always, no-execute when present. */
	movl	$0x80000001, %eax
	cpuid
	movl	%edx, %edi

	movl	$MSR_EFER, %ecx
	rdmsr
	movl	%eax, %edx
	btsl	$EFER_SCE, %eax
	btl	$20, %edi
	jnc	1f
	btsl	$EFER_NX, %eax
	btsq	$63, early_pmd_flags(%rip)
1:	cmpl	%edx, %eax
	je	1f
	xorl	%edx, %edx
	wrmsr
1:
	movl	$CR0_STATE, %eax
	movq	%rax, %cr0

	pushq	$0
	popfq

	movq	%r15, %rdi

.Ljump_to_C_code:
	/* A return address for backtraces; initial_code never returns. */
	pushq	$.Lafter_lret
	xorl	%ebp, %ebp
	movq	initial_code(%rip), %rax
	pushq	$__KERNEL_CS
	pushq	%rax
	lretq
.Lafter_lret:
1:	hlt
	jmp	1b
SYM_CODE_END(secondary_startup_64)

/* Restart the boot processor after it was taken offline. */
SYM_CODE_START(start_cpu0)
	movq	initial_stack(%rip), %rsp
	jmp	.Ljump_to_C_code
SYM_CODE_END(start_cpu0)

/*
 * Encrypted-guest communication exception stubs: save a register frame,
 * call the handler with it and the error code, restore, drop the error
 * code and return.
 */
.macro VC_STUB name handler
SYM_CODE_START(\name)
	pushq	%rdi
	pushq	%rsi
	pushq	%rdx
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsp, %rdi
	movq	15*8(%rsp), %rsi
	\handler
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
	addq	$8, %rsp
	iretq
SYM_CODE_END(\name)
.endm

	.text
VC_STUB vc_boot_ghcb, "call *initial_vc_handler(%rip)"
VC_STUB vc_no_ghcb, "call do_vc_no_ghcb"

/*
 * Early exception stubs, 9 bytes each: a zero error code where the
 * processor pushes none, the vector, and a jump to the common tail.
 */
	.p2align 4
SYM_CODE_START(early_idt_handler_array)
	i = 0
	.rept NUM_EXCEPTION_VECTORS
	.if ((0x20027d00 >> i) & 1) == 0
	pushq	$0
	.endif
	pushq	$i
	jmp	early_idt_handler_common
	.fill early_idt_handler_array + (i + 1) * EARLY_IDT_HANDLER_SIZE - ., 1, 0xcc
	i = i + 1
	.endr
SYM_CODE_END(early_idt_handler_array)

SYM_CODE_START_LOCAL(early_idt_handler_common)
	cld
	incl	early_recursion_flag(%rip)

	/* The vector sits where %rdi belongs in the frame. */
	pushq	%rsi
	movq	8(%rsp), %rsi
	movq	%rdi, 8(%rsp)
	pushq	%rdx
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15

	movq	%rsp, %rdi
	call	do_early_exception

	decl	early_recursion_flag(%rip)

	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
	addq	$8, %rsp
	iretq
SYM_CODE_END(early_idt_handler_common)

/* sev_verify_cbit: returns %rdi unchanged unless memory encryption is active. */
SYM_FUNC_START(sev_verify_cbit)
	movq	%rdi, %rax
	movq	sme_me_mask(%rip), %rsi
	testq	%rsi, %rsi
	jz	3f
	movq	sev_status(%rip), %rsi
	testq	%rsi, %rsi
	jz	3f

	/* Global pages off, so the switch below flushes everything. */
	movq	%cr4, %rsi
	movq	%rsi, %rdx
	andq	$~X86_CR4_PGE, %rdx
	movq	%rdx, %cr4

1:	rdrand	%rdx
	jnc	1b
	movq	%rdx, sev_check_data(%rip)

	movq	%cr3, %rcx
	movq	%rdi, %cr3
	cmpq	%rdx, sev_check_data(%rip)
	movq	%rcx, %cr3
	movq	%rsi, %cr4
	je	3f

	/* The new tables map memory with another encryption state: stop. */
	movq	$-4096, %rsp
2:	hlt
	jmp	2b
3:	ret
SYM_FUNC_END(sev_verify_cbit)

	.data
	.p2align 3
SYM_DATA_START(initial_code)
	.quad	x86_64_start_kernel
SYM_DATA_START(initial_gs)
	.quad	__per_cpu_load
SYM_DATA_START(initial_stack)
	.quad	__end_init_task - PTREGS_SIZE
SYM_DATA_START(initial_vc_handler)
	.quad	handle_vc_boot_ghcb
SYM_DATA_START(early_recursion_flag)
	.long	0
	.p2align 3
sev_check_data:
	.quad	0

	.p2align 4
SYM_DATA_START(early_gdt_descr)
	.word	0x7f
	.quad	boot_gdt_page

	/* Per-CPU style descriptor table of the boot processor (16 entries). */
	.p2align 4
SYM_DATA_START(boot_gdt_page)
	.quad	0
	.quad	0x00cf9b000000ffff	/* 0x08: 32-bit kernel code */
	.quad	0x00af9b000000ffff	/* 0x10: 64-bit kernel code */
	.quad	0x00cf93000000ffff	/* 0x18: kernel data */
	.fill	12, 8, 0

/*
 * Page tables. They live in initialised data: the entry code uses them
 * before the block-started-by-symbol area is cleared.
 */
	.section .data..page_aligned, "aw"
	.p2align 12
SYM_DATA_START(early_top_pgt)
	.fill	512, 8, 0
/* Under page-table isolation the user table follows, so the pair is 8 KiB aligned. */
	.p2align 13
SYM_DATA_START(init_top_pgt)
	.fill	512, 8, 0
SYM_DATA_START(init_top_pgt_user)
	.fill	512, 8, 0
SYM_DATA_START(level3_kernel_pgt)
	.fill	510, 8, 0
	.quad	level2_kernel_pgt - __START_KERNEL_map + _KERNPG_TABLE_NOENC
	.quad	level2_fixmap_pgt - __START_KERNEL_map + _KERNPG_TABLE_NOENC
SYM_DATA_START(level2_kernel_pgt)
	/* 2 MiB pages over the first KERNEL_IMAGE_SIZE of the link-time physical range. */
	i = 0
	.rept	(KERNEL_IMAGE_SIZE / PMD_SIZE)
	.quad	(i << PMD_SHIFT) + __PAGE_KERNEL_LARGE_EXEC
	i = i + 1
	.endr
	.fill	512 - (KERNEL_IMAGE_SIZE / PMD_SIZE), 8, 0
SYM_DATA_START(level2_fixmap_pgt)
	.fill	506, 8, 0
	.quad	level1_fixmap_pgt - __START_KERNEL_map + _KERNPG_TABLE_NOENC
	.quad	level1_fixmap_pgt + 4096 - __START_KERNEL_map + _KERNPG_TABLE_NOENC
	.fill	4, 8, 0
SYM_DATA_START(level1_fixmap_pgt)
	.fill	1024, 8, 0
SYM_DATA_START(early_dynamic_pgts)
	.fill	64 * 512, 8, 0

	/* The initial task's stack. */
	.section .data..init_task, "aw"
	.p2align 14
SYM_DATA_START(init_stack)
	.fill	THREAD_SIZE, 1, 0
SYM_DATA_START(__end_init_task)
