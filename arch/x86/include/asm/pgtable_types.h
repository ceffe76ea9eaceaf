/*
 * Page-table entry bits and the protections built from them: four levels
 * of 64-bit entries over 4 KiB pages, with 2 MiB and 1 GiB leaves.
 */
#ifndef _ASM_X86_PGTABLE_TYPES_H
#define _ASM_X86_PGTABLE_TYPES_H

#include <asm/page_types.h>

#define _PAGE_PRESENT	_AC(0x001, UL)
#define _PAGE_RW	_AC(0x002, UL)
#define _PAGE_USER	_AC(0x004, UL)
#define _PAGE_PWT	_AC(0x008, UL)
#define _PAGE_PCD	_AC(0x010, UL)
#define _PAGE_ACCESSED	_AC(0x020, UL)
#define _PAGE_DIRTY	_AC(0x040, UL)
#define _PAGE_PSE	_AC(0x080, UL)
#define _PAGE_GLOBAL	_AC(0x100, UL)
#define _PAGE_SPECIAL	_AC(0x200, UL)	/* software bit: a frame without page descriptor */
#define _PAGE_NX	(_AC(1, UL) << 63)
/* The memory-type bit: bit 7 in 4 KiB entries, bit 12 in large ones. */
#define _PAGE_PAT	_AC(0x080, UL)
#define _PAGE_PAT_LARGE	_AC(0x1000, UL)
/* Hardware may set these at any time; an entry of only these counts as empty. */
#define _PAGE_KNL_ERRATUM_MASK (_PAGE_DIRTY | _PAGE_ACCESSED)
#define _PAGE_CACHE_MASK (_PAGE_PWT | _PAGE_PCD | _PAGE_PAT)

/* table entry: present, writable, accessed, dirty */
#define _KERNPG_TABLE_NOENC	_AC(0x063, UL)
/* the kernel's top-level entry: the same plus user */
#define _PAGE_TABLE_NOENC	_AC(0x067, UL)
/* 2 MiB page: present, writable, accessed, dirty, large */
#define __PAGE_KERNEL_LARGE_EXEC _AC(0x0e3, UL)

#define PHYSICAL_PAGE_MASK_EARLY _AC(0x3ffffffff000, UL)

/* The frame bits of an entry (52 physical bits in the format). */
#define PTE_PFN_MASK	_AC(0x000ffffffffff000, UL)
#define PTE_FLAGS_MASK	(~PTE_PFN_MASK)

/* Kernel data: present, writable, accessed, dirty, global, not executable. */
#define __PAGE_KERNEL	(_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_GLOBAL | _PAGE_NX)
#define __PAGE_KERNEL_EXEC (__PAGE_KERNEL & ~_PAGE_NX)
#define __PAGE_KERNEL_LARGE (__PAGE_KERNEL | _PAGE_PSE)

#ifndef __ASSEMBLER__
#include <vatok/types.h>
typedef u64 pgdval_t;
typedef u64 pudval_t;
typedef u64 pmdval_t;
typedef u64 pteval_t;
typedef struct { pgdval_t pgd; } pgd_t;
typedef struct { pudval_t pud; } pud_t;
typedef struct { pmdval_t pmd; } pmd_t;
typedef struct { pteval_t pte; } pte_t;
typedef u64 pgprotval_t;
typedef struct { pgprotval_t pgprot; } pgprot_t;
static_assert(sizeof(pgd_t) == 8, "page-table entry");
static_assert(sizeof(pte_t) == 8 && sizeof(pmd_t) == 8 && sizeof(pud_t) == 8, "page-table entry");

/* Four-level paging: the fifth level is folded into the top level. */
typedef pgd_t p4d_t;

static inline pgprot_t __pgprot(pgprotval_t v) { return pgprot_t{ v }; }
static inline pgprotval_t pgprot_val(pgprot_t p) { return p.pgprot; }

/* Bits the processor supports; kernel mappings may use the second set. */
extern pteval_t __supported_pte_mask;
extern pteval_t __default_kernel_pte_mask;

#define EARLY_DYNAMIC_PAGE_TABLES 64

static inline unsigned long pgd_index(unsigned long address)
{
	return (address >> PGDIR_SHIFT) & (PTRS_PER_PGD - 1);
}
static inline unsigned long pud_index(unsigned long address)
{
	return (address >> PUD_SHIFT) & (PTRS_PER_PUD - 1);
}
static inline unsigned long pmd_index(unsigned long address)
{
	return (address >> PMD_SHIFT) & (PTRS_PER_PMD - 1);
}
static inline unsigned long pte_index(unsigned long address)
{
	return (address >> PAGE_SHIFT) & (PTRS_PER_PTE - 1);
}
#endif

#endif
