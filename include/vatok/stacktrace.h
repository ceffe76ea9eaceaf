/*
 * Saved call stacks as other code uses them: arrays of return addresses,
 * printed one symbolised address per line. The unwinder and the entry-code
 * sections belong to the architecture and the trap code.
 */
#ifndef _VATOK_STACKTRACE_H
#define _VATOK_STACKTRACE_H

#include <vatok/types.h>

struct task_struct;
struct pt_regs;

/* Captures: the number of entries stored, never more than size. */
unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr);
unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
				  unsigned int skipnr);
unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
				   unsigned int skipnr);
int stack_trace_save_tsk_reliable(struct task_struct *tsk, unsigned long *store, unsigned int size);
unsigned int stack_trace_save_user(unsigned long *store, unsigned int size);

/* Index + 1 of the first entry in the interrupt or softirq entry code, or nr_entries when none is. */
unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries);
/* Print each entry at the default level, indented by spaces + 1 blanks. */
void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces);
/* Write each entry as "%*c%pS\n" while buf has room; the characters generated. */
int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries, int spaces);

#endif /* _VATOK_STACKTRACE_H */
