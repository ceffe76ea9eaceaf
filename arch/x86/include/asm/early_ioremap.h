/* Temporary mappings of physical memory before the normal ioremap exists. */
#ifndef _ASM_X86_EARLY_IOREMAP_H
#define _ASM_X86_EARLY_IOREMAP_H

#include <vatok/types.h>

/* Hooks the slots' page table into the live tables; before any mapping. */
void early_ioremap_init(void);
void *early_ioremap(resource_size_t phys_addr, unsigned long size);
void early_iounmap(void *addr, unsigned long size);
/* The same for RAM the firmware or loader left data in. */
void *early_memremap(resource_size_t phys_addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);

#endif
