/* What library code asks of the kernel symbol tables. */
#ifndef _VATOK_KALLSYMS_H
#define _VATOK_KALLSYMS_H

/* Whether addr lies in the image's or a module's text. */
int kernel_text_address(unsigned long addr);
/* The size of the symbol containing addr and addr's offset in it; false when unknown. */
bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);

#endif
