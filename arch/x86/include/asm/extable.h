/* Exception-table fix-ups of kernel-mode faults. */
#ifndef _ASM_X86_EXTABLE_H
#define _ASM_X86_EXTABLE_H

#include <asm/extable_fixup_types.h>
#include <vatok/extable.h>
#include <vatok/compiler.h>
#include <vatok/types.h>

struct pt_regs;

/* Non-zero when the faulting instruction had an entry and its fix-up was applied. */
int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr);
/* The fix-up type of the entry for ip, 0 when there is none. */
int ex_get_fixup_type(unsigned long ip);
void early_fixup_exception(struct pt_regs *regs, int trapnr);

/* The entry for addr in the image's (or a module's) table, or NULL. */
const struct exception_table_entry *search_exception_tables(unsigned long addr);
void sort_main_extable(void);

/* Reads one byte that may fault: 0, or the trap number of the fault (*val is then 0). */
static inline int read_byte_nofault(const u8 *src, u8 *val)
{
	int err = 0;
	u8 v = 0;

	asm volatile("1:	movb (%2), %1\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
		     : "+a"(err), "+q"(v)
		     : "r"(src)
		     : "memory");
	*val = v;
	return err;
}

#endif
