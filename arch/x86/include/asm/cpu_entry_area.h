/*
 * The stacks a processor switches to on its own: the exception stacks the
 * task-state segment's interrupt-stack table names (each 8 KiB with a
 * 4 KiB guard page below) and the small entry stack that user-mode entries
 * land on. Until the fixed-address CPU entry area is mapped they live in
 * the image, one set for the boot processor.
 */
#ifndef _ASM_X86_CPU_ENTRY_AREA_H
#define _ASM_X86_CPU_ENTRY_AREA_H

#include <asm/page_types.h>

#define EXCEPTION_STKSZ 8192
#define ESTACKS_PAGES 19

/* IST slots (1-based in the hardware; the gate's ist field holds these). */
#define IST_INDEX_DF 0
#define IST_INDEX_NMI 1
#define IST_INDEX_DB 2
#define IST_INDEX_MCE 3
#define IST_INDEX_VC 4

#ifndef __ASSEMBLER__
#include <vatok/percpu.h>
#include <vatok/types.h>

/* Guard page, stack, guard page, stack, ... in the order of the stack types. */
struct cea_exception_stacks {
	char DF_stack_guard[PAGE_SIZE];
	char DF_stack[EXCEPTION_STKSZ];
	char NMI_stack_guard[PAGE_SIZE];
	char NMI_stack[EXCEPTION_STKSZ];
	char DB_stack_guard[PAGE_SIZE];
	char DB_stack[EXCEPTION_STKSZ];
	char MCE_stack_guard[PAGE_SIZE];
	char MCE_stack[EXCEPTION_STKSZ];
	char VC_stack_guard[PAGE_SIZE];
	char VC_stack[EXCEPTION_STKSZ];
	char VC2_stack_guard[PAGE_SIZE];
	char VC2_stack[EXCEPTION_STKSZ];
	char IST_top_guard[PAGE_SIZE];
};
static_assert(sizeof(struct cea_exception_stacks) == ESTACKS_PAGES * PAGE_SIZE, "exception stack block");

struct entry_stack {
	char stack[PAGE_SIZE];
};

/* This processor's exception-stack block and entry stack. */
DECLARE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks);
DECLARE_PER_CPU(struct entry_stack *, cpu_entry_stack);

#define __this_cpu_ist_top_va(name) \
	((unsigned long)this_cpu_read(cea_exception_stacks)->name##_stack + EXCEPTION_STKSZ)
#endif

#endif
