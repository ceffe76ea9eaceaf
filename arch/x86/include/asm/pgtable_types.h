/* Page-table entry bits used by the start-up code. */
#ifndef _ASM_X86_PGTABLE_TYPES_H
#define _ASM_X86_PGTABLE_TYPES_H

#include <asm/page_types.h>

#define _PAGE_PRESENT	_AC(0x001, UL)
#define _PAGE_RW	_AC(0x002, UL)
#define _PAGE_USER	_AC(0x004, UL)
#define _PAGE_ACCESSED	_AC(0x020, UL)
#define _PAGE_DIRTY	_AC(0x040, UL)
#define _PAGE_PSE	_AC(0x080, UL)
#define _PAGE_GLOBAL	_AC(0x100, UL)
#define _PAGE_NX	(_AC(1, UL) << 63)

/* table entry: present, writable, accessed, dirty */
#define _KERNPG_TABLE_NOENC	_AC(0x063, UL)
/* the kernel's top-level entry: the same plus user */
#define _PAGE_TABLE_NOENC	_AC(0x067, UL)
/* 2 MiB page: present, writable, accessed, dirty, large */
#define __PAGE_KERNEL_LARGE_EXEC _AC(0x0e3, UL)

#define PHYSICAL_PAGE_MASK_EARLY _AC(0x3ffffffff000, UL)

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
static_assert(sizeof(pgd_t) == 8, "page-table entry");

extern pteval_t __supported_pte_mask;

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
#endif

#endif
