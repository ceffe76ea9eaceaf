/*
 * Attribute changes of kernel mappings, a range of whole pages from a
 * kernel virtual address: 0 or a negative error. The underscored forms
 * switch the direct map's memory type without touching the memory-type
 * registry.
 */
#ifndef _ASM_X86_SET_MEMORY_H
#define _ASM_X86_SET_MEMORY_H

int _set_memory_uc(unsigned long addr, int numpages);
int _set_memory_wc(unsigned long addr, int numpages);
int _set_memory_wt(unsigned long addr, int numpages);
int _set_memory_wb(unsigned long addr, int numpages);

#endif /* _ASM_X86_SET_MEMORY_H */
