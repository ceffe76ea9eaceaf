/*
 * Exception tables: the kernel instructions allowed to fault and where to
 * continue. Each field is a displacement from its own address, so tables
 * stay position-independent; a table is sorted by instruction address.
 */
#ifndef _VATOK_EXTABLE_H
#define _VATOK_EXTABLE_H

#include <vatok/types.h>

struct module;

struct exception_table_entry {
	int insn;	/* the instruction that may fault */
	int fixup;	/* where to continue */
	int data;	/* handler type and register, for the fix-up code */
};
static_assert(sizeof(struct exception_table_entry) == 12, "a 12-byte table format");

static inline unsigned long ex_to_insn(const struct exception_table_entry *x)
{
	return (unsigned long)&x->insn + x->insn;
}

static inline unsigned long ex_to_fixup(const struct exception_table_entry *x)
{
	return (unsigned long)&x->fixup + x->fixup;
}

/* Sorts the entries between the two pointers by instruction address. */
void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);
/*
 * Drops the module's entries for its start-up code from both ends of its
 * table, once that code is freed (the table is sorted, and start-up code is
 * laid out apart from the rest).
 */
void trim_init_extable(struct module *m);
/* The entry whose instruction is at value, or NULL. */
const struct exception_table_entry *search_extable(const struct exception_table_entry *base, size_t num,
						   unsigned long value);

#endif
