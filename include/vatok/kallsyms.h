/* Kernel symbol lookup and text queries. */
#ifndef _VATOK_KALLSYMS_H
#define _VATOK_KALLSYMS_H

/* Longest text of a symbol with offset, size and module. */
#define KSYM_NAME_LEN 512
#define KSYM_SYMBOL_LEN 666

/* Whether addr lies in the image's or a module's text. */
int kernel_text_address(unsigned long addr);
/* Whether addr lies in the image's own text. */
int core_kernel_text(unsigned long addr);
/* The size of the symbol containing addr and addr's offset in it; false when unknown. */
bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);
/* The address of a text symbol by name, 0 when there is none. */
unsigned long kallsyms_lookup_name(const char *name);

int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_build_id(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
int sprint_backtrace(char *buffer, unsigned long address);
int sprint_backtrace_build_id(char *buffer, unsigned long address);

#endif
