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

/* Permanent device register pages: the local APIC, then one per I/O APIC. */
#define FIX_APIC_BASE 1
#define FIX_IO_APIC_BASE_0 2
#define FIX_IO_APIC_BASE_END (FIX_IO_APIC_BASE_0 + 128 - 1)
/* Boot-time temporary mappings: one 2 MiB table's worth of slots. */
#define FIX_BTMAP_END 1024
#define FIX_BTMAP_BEGIN 1535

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
void __early_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags);

/* Device registers: uncached, never executable. */
#define set_fixmap_nocache(idx, phys) \
	native_set_fixmap(idx, phys, __pgprot(__PAGE_KERNEL | _PAGE_PCD | _PAGE_PWT))

#endif
