/*
 * Permanent fixed-address slots: slot i is the page at FIXADDR_TOP - i * 4096,
 * below the vsyscall page; its mapping lives in the kernel page tables from
 * start-up on.
 */
#ifndef _ASM_X86_FIXMAP_H
#define _ASM_X86_FIXMAP_H

#include <asm/pgtable_types.h>

#define FIXADDR_TOP _AC(0xffffffffff7ff000, UL)
/* The highest slot index that may be written. */
#define FIXMAP_LAST_INDEX 1536

static inline unsigned long __fix_to_virt(unsigned int idx)
{
	return FIXADDR_TOP - ((unsigned long)idx << PAGE_SHIFT);
}

static inline unsigned int __virt_to_fix(unsigned long vaddr)
{
	return (unsigned int)((FIXADDR_TOP - (vaddr & PAGE_MASK)) >> PAGE_SHIFT);
}

extern int fixmaps_set;

void __native_set_fixmap(unsigned int idx, pte_t pte);
void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags);

#endif
