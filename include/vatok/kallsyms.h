/* What library code asks of the kernel symbol tables. */
#ifndef _VATOK_KALLSYMS_H
#define _VATOK_KALLSYMS_H

/* Whether addr lies in the image's or a module's text. */
int kernel_text_address(unsigned long addr);
/* The size of the symbol containing addr and addr's offset in it; false when unknown. */
bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);

/*
 * Whether a function pointer points into the image's or a module's text.
 * Function pointers are plain code addresses on this machine; host test
 * programs keep an answer of their own.
 */
#ifdef VATOK_HOST
bool func_ptr_is_kernel_text(void *ptr);
#else
static inline bool func_ptr_is_kernel_text(void *ptr)
{
	return kernel_text_address((unsigned long)ptr);
}
#endif

#endif
