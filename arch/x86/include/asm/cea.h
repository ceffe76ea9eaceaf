/* The CPU entry area's region and per-processor slots. */
#ifndef _ASM_X86_CEA_H
#define _ASM_X86_CEA_H

#include <vatok/percpu.h>

#define CPU_ENTRY_AREA_BASE 0xfffffe0000000000UL
#define CPU_ENTRY_AREA_END 0xfffffe8000000000UL
/* The first page holds the read-only IDT alias; slots follow. */
#define CPU_ENTRY_AREA_PER_CPU (CPU_ENTRY_AREA_BASE + 0x1000UL)
/* GDT, entry stack, TSS (5), exception stacks (19), debug store (1), debug buffers (32). */
#define CEA_SLOT_SIZE 0x3b000UL
#define CEA_NR_SLOTS ((unsigned int)((CPU_ENTRY_AREA_END - CPU_ENTRY_AREA_PER_CPU) / CEA_SLOT_SIZE))

DECLARE_PER_CPU(unsigned int, _cea_offset);

/* The slot address of a processor. */
unsigned long get_cpu_entry_area(unsigned int cpu);
/* Chooses every possible processor's slot index. */
void init_cea_offsets(bool randomize);

#endif
