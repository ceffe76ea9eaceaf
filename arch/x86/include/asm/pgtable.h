/*
 * Page-table entry operations the memory-management code shares: reading
 * and writing entries of every level, walking from one level to the next
 * through the direct map, and the kernel leaf and table operations of
 * arch/x86/mm/pgtable.cpp.
 */
#ifndef _ASM_X86_PGTABLE_H
#define _ASM_X86_PGTABLE_H

#include <asm/mem_encrypt.h>
#include <asm/pgtable_types.h>
#include <vatok/compiler.h>

struct mm_struct;
struct page;
struct vm_area_struct;

static inline pgdval_t pgd_val(pgd_t pgd) { return pgd.pgd; }
static inline pudval_t pud_val(pud_t pud) { return pud.pud; }
static inline pmdval_t pmd_val(pmd_t pmd) { return pmd.pmd; }
static inline pteval_t pte_val(pte_t pte) { return pte.pte; }
static inline pgd_t __pgd(pgdval_t v) { return pgd_t{ v }; }
static inline pud_t __pud(pudval_t v) { return pud_t{ v }; }
static inline pmd_t __pmd(pmdval_t v) { return pmd_t{ v }; }
static inline pte_t __pte(pteval_t v) { return pte_t{ v }; }

/* Empty: nothing but the accessed and dirty bits, which the hardware may set on its own. */
static inline bool pgd_none(pgd_t pgd) { return !(pgd_val(pgd) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline bool pud_none(pud_t pud) { return !(pud_val(pud) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline bool pmd_none(pmd_t pmd) { return !(pmd_val(pmd) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline bool pte_none(pte_t pte) { return !(pte_val(pte) & ~_PAGE_KNL_ERRATUM_MASK); }

static inline bool pgd_present(pgd_t pgd) { return pgd_val(pgd) & _PAGE_PRESENT; }
static inline bool pud_present(pud_t pud) { return pud_val(pud) & _PAGE_PRESENT; }
/* A 2 MiB entry made non-present by an invalidation keeps its page-size bit. */
static inline bool pmd_present(pmd_t pmd) { return pmd_val(pmd) & (_PAGE_PRESENT | _PAGE_GLOBAL | _PAGE_PSE); }
static inline bool pte_present(pte_t pte) { return pte_val(pte) & (_PAGE_PRESENT | _PAGE_GLOBAL); }

/* Leaf entries of the upper levels: the page-size bit. */
static inline bool pud_leaf(pud_t pud) { return (pud_val(pud) & (_PAGE_PSE | _PAGE_PRESENT)) == (_PAGE_PSE | _PAGE_PRESENT); }
static inline bool pmd_leaf(pmd_t pmd) { return pmd_val(pmd) & _PAGE_PSE; }
#define pud_large pud_leaf
#define pmd_large pmd_leaf

/* Not empty and not a present table: a leaf, or a non-present entry. */
static inline bool pmd_huge(pmd_t pmd)
{
	return !pmd_none(pmd) && (pmd_val(pmd) & (_PAGE_PRESENT | _PAGE_PSE)) != _PAGE_PRESENT;
}

static inline bool pud_huge(pud_t pud)
{
	return !pud_none(pud) && (pud_val(pud) & (_PAGE_PRESENT | _PAGE_PSE)) != _PAGE_PRESENT;
}

/*
 * Frames: a non-present entry that is not empty stores its frame inverted,
 * so that it never names real memory to a speculating processor.
 */
static inline bool __pte_needs_invert(u64 val) { return val && !(val & _PAGE_PRESENT); }
static inline u64 protnone_mask(u64 val) { return __pte_needs_invert(val) ? ~0ULL : 0; }
static inline u64 flip_protnone_guard(u64 oldval, u64 val, u64 mask)
{
	if (__pte_needs_invert(oldval) != __pte_needs_invert(val))
		val = (val & ~mask) | (~val & mask);
	return val;
}

static inline unsigned long pte_pfn(pte_t pte)
{
	return ((pte_val(pte) ^ protnone_mask(pte_val(pte))) & PTE_PFN_MASK) >> PAGE_SHIFT;
}
/* Frame bits of a large leaf stop at its size: bit 12 there is the memory-type bit. */
static inline u64 pmd_pfn_mask(pmd_t pmd)
{
	return (pmd_val(pmd) & _PAGE_PSE) ? (PTE_PFN_MASK & PMD_MASK) : PTE_PFN_MASK;
}
static inline u64 pud_pfn_mask(pud_t pud)
{
	return (pud_val(pud) & _PAGE_PSE) ? (PTE_PFN_MASK & PUD_MASK) : PTE_PFN_MASK;
}
static inline unsigned long pmd_pfn(pmd_t pmd)
{
	return ((pmd_val(pmd) ^ protnone_mask(pmd_val(pmd))) & pmd_pfn_mask(pmd)) >> PAGE_SHIFT;
}
static inline unsigned long pud_pfn(pud_t pud)
{
	return ((pud_val(pud) ^ protnone_mask(pud_val(pud))) & pud_pfn_mask(pud)) >> PAGE_SHIFT;
}

/* Protection bits limited to what the processor supports, for present entries only. */
static inline pgprotval_t check_pgprot(pgprot_t pgprot)
{
	pgprotval_t v = pgprot_val(pgprot);

	if (v & _PAGE_PRESENT)
		v &= __supported_pte_mask;
	return v;
}

static inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot)
{
	u64 pfn_bits = (u64)pfn << PAGE_SHIFT;
	pgprotval_t p = check_pgprot(prot);

	pfn_bits ^= protnone_mask(p);
	return __pte((pfn_bits & PTE_PFN_MASK) | p);
}

static inline pmd_t pfn_pmd(unsigned long pfn, pgprot_t prot)
{
	u64 pfn_bits = (u64)pfn << PAGE_SHIFT;
	pgprotval_t p = check_pgprot(prot);

	pfn_bits ^= protnone_mask(p);
	return __pmd((pfn_bits & PTE_PFN_MASK) | p);
}

static inline pud_t pfn_pud(unsigned long pfn, pgprot_t prot)
{
	u64 pfn_bits = (u64)pfn << PAGE_SHIFT;
	pgprotval_t p = check_pgprot(prot);

	pfn_bits ^= protnone_mask(p);
	return __pud((pfn_bits & PTE_PFN_MASK) | p);
}

/* The memory-type bit moves between bit 7 (4 KiB entries) and bit 12 (large entries). */
static inline pgprot_t pgprot_4k_2_large(pgprot_t pgprot)
{
	pgprotval_t v = pgprot_val(pgprot);

	return __pgprot((v & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((v & _PAGE_PAT) << 5));
}

static inline pgprot_t pgprot_large_2_4k(pgprot_t pgprot)
{
	pgprotval_t v = pgprot_val(pgprot);

	return __pgprot((v & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((v & _PAGE_PAT_LARGE) >> 5));
}

/* Entry writes: one store, so the hardware never sees half an entry. */
/* Under page-table isolation: the user copy is written too; the value for the kernel table. */
pgd_t pti_pgd_for_write(pgd_t *pgdp, pgd_t pgd);
static inline void set_pgd(pgd_t *pgdp, pgd_t pgd) { WRITE_ONCE(pgdp->pgd, pgd_val(pti_pgd_for_write(pgdp, pgd))); }
static inline void set_p4d(p4d_t *p4dp, p4d_t p4d) { set_pgd(p4dp, p4d); }
static inline void set_pud(pud_t *pudp, pud_t pud) { WRITE_ONCE(pudp->pud, pud_val(pud)); }
static inline void set_pmd(pmd_t *pmdp, pmd_t pmd) { WRITE_ONCE(pmdp->pmd, pmd_val(pmd)); }
static inline void set_pte(pte_t *ptep, pte_t pte) { WRITE_ONCE(ptep->pte, pte_val(pte)); }
static inline void pgd_clear(pgd_t *pgd) { set_pgd(pgd, __pgd(0)); }
static inline void pud_clear(pud_t *pud) { set_pud(pud, __pud(0)); }
static inline void pmd_clear(pmd_t *pmd) { set_pmd(pmd, __pmd(0)); }
static inline void pte_clear(pte_t *pte) { set_pte(pte, __pte(0)); }

/* Walking down: a table entry's child, through the direct map. */
static inline unsigned long pgd_page_vaddr(pgd_t pgd) { return (unsigned long)__va(pgd_val(pgd) & PTE_PFN_MASK); }
static inline unsigned long pud_page_vaddr(pud_t pud) { return (unsigned long)__va(pud_val(pud) & PTE_PFN_MASK); }
static inline unsigned long pmd_page_vaddr(pmd_t pmd) { return (unsigned long)__va(pmd_val(pmd) & PTE_PFN_MASK); }

static inline pgd_t *pgd_offset_pgd(pgd_t *pgd, unsigned long address) { return pgd + pgd_index(address); }
static inline p4d_t *p4d_offset(pgd_t *pgd, unsigned long address) { return pgd; }
static inline pud_t *pud_offset(p4d_t *p4d, unsigned long address)
{
	return (pud_t *)pgd_page_vaddr(*p4d) + pud_index(address);
}
static inline pmd_t *pmd_offset(pud_t *pud, unsigned long address)
{
	return (pmd_t *)pud_page_vaddr(*pud) + pmd_index(address);
}
static inline pte_t *pte_offset_kernel(pmd_t *pmd, unsigned long address)
{
	return (pte_t *)pmd_page_vaddr(*pmd) + pte_index(address);
}

/*
 * Walk steps: the end of the table entry's span holding addr, or end when
 * that comes first (end 0 stands for the top of the address space).
 */
static inline unsigned long __addr_end(unsigned long addr, unsigned long end, unsigned long size)
{
	unsigned long boundary = (addr + size) & ~(size - 1);

	return boundary - 1 < end - 1 ? boundary : end;
}
static inline unsigned long pgd_addr_end(unsigned long addr, unsigned long end)
{
	return __addr_end(addr, end, 1UL << PGDIR_SHIFT);
}
static inline unsigned long pud_addr_end(unsigned long addr, unsigned long end)
{
	return __addr_end(addr, end, PUD_SIZE);
}
static inline unsigned long pmd_addr_end(unsigned long addr, unsigned long end)
{
	return __addr_end(addr, end, PMD_SIZE);
}

/* The kernel's reference top-level table: every address space copies its kernel half. */
extern "C" pgd_t init_top_pgt[PTRS_PER_PGD];
#define swapper_pg_dir init_top_pgt
static inline pgd_t *pgd_offset_k(unsigned long address) { return pgd_offset_pgd(init_top_pgt, address); }

/* Table entries: the child's physical address, the encryption mask and the table bits. */
#define _KERNPG_TABLE (_KERNPG_TABLE_NOENC | sme_me_mask)
#define _PAGE_TABLE (_PAGE_TABLE_NOENC | sme_me_mask)

static inline void pgd_populate(struct mm_struct *mm, pgd_t *pgd, pud_t *pud)
{
	set_pgd(pgd, __pgd(_PAGE_TABLE | __pa(pud)));
}
static inline void p4d_populate(struct mm_struct *mm, p4d_t *p4d, pud_t *pud) { pgd_populate(mm, p4d, pud); }
static inline void pud_populate(struct mm_struct *mm, pud_t *pud, pmd_t *pmd)
{
	set_pud(pud, __pud(_PAGE_TABLE | __pa(pmd)));
}
static inline void pmd_populate_kernel(struct mm_struct *mm, pmd_t *pmd, pte_t *pte)
{
	set_pmd(pmd, __pmd(_PAGE_TABLE | __pa(pte)));
}

/* Kernel data mapping bits the processor and configuration allow. */
static inline pgprot_t PAGE_KERNEL_prot(void)
{
	return __pgprot((__PAGE_KERNEL | sme_me_mask) & __default_kernel_pte_mask);
}
#define PAGE_KERNEL PAGE_KERNEL_prot()
#define PAGE_KERNEL_LARGE __pgprot((__PAGE_KERNEL_LARGE | sme_me_mask) & __default_kernel_pte_mask)

/* Clears a 2 MiB leaf (PS set); 1 when one was cleared. */
static inline int pmd_clear_huge(pmd_t *pmd)
{
	if (pmd_val(*pmd) & _PAGE_PSE) {
		pmd_clear(pmd);
		return 1;
	}
	return 0;
}

/* Clears a present 1 GiB leaf; 1 when one was cleared. */
static inline int pud_clear_huge(pud_t *pud)
{
	if (pud_leaf(*pud)) {
		pud_clear(pud);
		return 1;
	}
	return 0;
}

/* Clears the accessed bit when it is set; the hardware may set it at any time. */
static inline bool __test_and_clear_young(u64 *entry)
{
	if (!(__atomic_load_n(entry, __ATOMIC_RELAXED) & _PAGE_ACCESSED))
		return false;
	return __atomic_fetch_and(entry, ~_PAGE_ACCESSED, __ATOMIC_SEQ_CST) & _PAGE_ACCESSED;
}

static inline bool ptep_test_and_clear_young(pte_t *ptep) { return __test_and_clear_young(&ptep->pte); }

/* The operations of arch/x86/mm/pgtable.cpp. */
int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry, int dirty);
int pmdp_set_access_flags(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp, pmd_t entry, int dirty);
int pudp_set_access_flags(struct vm_area_struct *vma, unsigned long address, pud_t *pudp, pud_t entry, int dirty);
int ptep_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep);
int pmdp_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmdp);
int pudp_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pud_t *pudp);
int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
int pmdp_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
pmd_t pmdp_invalidate_ad(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot);
int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot);
int pud_free_pmd_page(pud_t *pud, unsigned long addr);
int pmd_free_pte_page(pmd_t *pmd, unsigned long addr);
struct mm_struct *pgd_page_get_mm(struct page *page);

/* Writes a kernel 4 KiB mapping at a fixed address, creating the tables on the way. */
void set_pte_vaddr(unsigned long vaddr, pte_t pte);

/* Page-table levels, and the page size of each leaf. */
enum pg_level {
	PG_LEVEL_NONE,
	PG_LEVEL_4K,
	PG_LEVEL_2M,
	PG_LEVEL_1G,
	PG_LEVEL_512G,
	PG_LEVEL_NUM
};

static inline unsigned long page_level_shift(enum pg_level level)
{
	return (PAGE_SHIFT - 9) + level * 9;
}

static inline unsigned long page_level_size(enum pg_level level)
{
	return 1UL << page_level_shift(level);
}

/*
 * The entry that maps address in the kernel page table (or below one
 * top-level entry), and its level: a leaf of any size, a non-present
 * entry, or null where a table on the way is empty.
 */
pte_t *lookup_address(unsigned long address, unsigned int *level);
pte_t *lookup_address_in_pgd(pgd_t *pgd, unsigned long address, unsigned int *level);
/* The second-level entry for address, or null above a missing table or a 1 GiB page. */
pmd_t *lookup_pmd_address(unsigned long address);
/* The physical address a mapped kernel address points at, by a table walk. */
phys_addr_t slow_virt_to_phys(void *address);


/*
 * User page-table entries: the flag tests and changes the fault, unmap
 * and fork paths build entries with. Non-present entries other than
 * protnone do not occur yet (no swap or migration entries).
 */
#define _PAGE_PROTNONE _PAGE_GLOBAL
#define _PAGE_DEVMAP (_AC(1, UL) << 58)

static inline bool pte_write(pte_t pte) { return pte_val(pte) & _PAGE_RW; }
static inline bool pte_dirty(pte_t pte) { return pte_val(pte) & _PAGE_DIRTY; }
static inline bool pte_young(pte_t pte) { return pte_val(pte) & _PAGE_ACCESSED; }
static inline bool pte_special(pte_t pte) { return pte_val(pte) & _PAGE_SPECIAL; }
static inline bool pte_devmap(pte_t pte) { return pte_val(pte) & _PAGE_DEVMAP; }
static inline bool pte_protnone(pte_t pte)
{
	return (pte_val(pte) & (_PAGE_PROTNONE | _PAGE_PRESENT)) == _PAGE_PROTNONE;
}
static inline pte_t pte_set_flags(pte_t pte, pteval_t set) { return __pte(pte_val(pte) | set); }
static inline pte_t pte_clear_flags(pte_t pte, pteval_t clear) { return __pte(pte_val(pte) & ~clear); }
static inline pte_t pte_mkwrite(pte_t pte) { return pte_set_flags(pte, _PAGE_RW); }
static inline pte_t pte_wrprotect(pte_t pte) { return pte_clear_flags(pte, _PAGE_RW); }
static inline pte_t pte_mkdirty(pte_t pte) { return pte_set_flags(pte, _PAGE_DIRTY); }
static inline pte_t pte_mkclean(pte_t pte) { return pte_clear_flags(pte, _PAGE_DIRTY); }
static inline pte_t pte_mkyoung(pte_t pte) { return pte_set_flags(pte, _PAGE_ACCESSED); }
static inline pte_t pte_mkold(pte_t pte) { return pte_clear_flags(pte, _PAGE_ACCESSED); }
static inline pte_t pte_mkspecial(pte_t pte) { return pte_set_flags(pte, _PAGE_SPECIAL); }
static inline bool pte_same(pte_t a, pte_t b) { return pte_val(a) == pte_val(b); }

/* Bad upper entries: flag bits beyond those a table entry may carry. */
static inline bool pmd_bad(pmd_t pmd)
{
	return (pmd_val(pmd) & ~(PTE_PFN_MASK | _PAGE_USER | _PAGE_ACCESSED)) !=
	       ((_KERNPG_TABLE_NOENC & ~_PAGE_ACCESSED) | sme_me_mask);
}
static inline bool pud_bad(pud_t pud)
{
	return (pud_val(pud) & ~(PTE_PFN_MASK | _KERNPG_TABLE_NOENC | _PAGE_USER | sme_me_mask)) != 0;
}
static inline bool pgd_bad(pgd_t pgd)
{
	return (pgd_val(pgd) & ~(PTE_PFN_MASK | _KERNPG_TABLE_NOENC | _PAGE_USER | sme_me_mask | _PAGE_NX)) != 0;
}
static inline bool pmd_devmap(pmd_t pmd) { return pmd_val(pmd) & _PAGE_DEVMAP; }
static inline bool pmd_trans_huge(pmd_t pmd) { return (pmd_val(pmd) & (_PAGE_PSE | _PAGE_DEVMAP)) == _PAGE_PSE; }
static inline bool pud_trans_huge(pud_t pud) { return (pud_val(pud) & (_PAGE_PSE | _PAGE_DEVMAP)) == _PAGE_PSE; }
static inline bool pud_devmap(pud_t pud) { return pud_val(pud) & _PAGE_DEVMAP; }

/* Atomic exchanges, so that accessed and dirty bits set by the hardware are never lost. */
static inline pte_t ptep_get_and_clear(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	return __pte(__atomic_exchange_n(&ptep->pte, 0, __ATOMIC_SEQ_CST));
}
static inline pte_t ptep_get_and_clear_full(struct mm_struct *mm, unsigned long addr, pte_t *ptep, int full)
{
	if (full) {
		pte_t pte = *ptep;

		pte_clear(ptep);
		return pte;
	}
	return ptep_get_and_clear(mm, addr, ptep);
}
static inline void ptep_set_wrprotect(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	__atomic_fetch_and(&ptep->pte, ~_PAGE_RW, __ATOMIC_SEQ_CST);
}
static inline pmd_t pmdp_huge_get_and_clear(struct mm_struct *mm, unsigned long addr, pmd_t *pmdp)
{
	return __pmd(__atomic_exchange_n(&pmdp->pmd, 0, __ATOMIC_SEQ_CST));
}
static inline pud_t pudp_huge_get_and_clear(struct mm_struct *mm, unsigned long addr, pud_t *pudp)
{
	return __pud(__atomic_exchange_n(&pudp->pud, 0, __ATOMIC_SEQ_CST));
}
static inline pte_t ptep_get(pte_t *ptep) { return __pte(READ_ONCE(ptep->pte)); }
static inline pmd_t pmdp_get(pmd_t *pmdp) { return __pmd(READ_ONCE(pmdp->pmd)); }
static inline void set_pte_at(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte) { set_pte(ptep, pte); }

/* The protection of a user mapping from its access flags (arch/x86/mm/pgprot.cpp). */
pgprot_t vm_get_page_prot(unsigned long vm_flags);
extern pgprot_t protection_map[16];

#endif /* _ASM_X86_PGTABLE_H */
