/*
 * Conversions between kernel addresses in the direct map, page frame
 * numbers and page descriptors. The descriptor of frame pfn lies at
 * vmemmap_base + 64 * pfn, the frame's memory at page_offset_base +
 * 4096 * pfn; both bases are set by the address-space layout. The
 * conversions are arithmetic only: no descriptor is read.
 */
#ifndef _VATOK_MM_H
#define _VATOK_MM_H

#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <vatok/atomic.h>
#include <vatok/kernel.h>
#include <vatok/mm_types.h>
#include <vatok/page-flags.h>

#define PAGE_ALIGN(addr) ALIGN(addr, PAGE_SIZE)
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)

extern unsigned long vmemmap_base;

#ifdef VATOK_HOST
/*
 * Host tests have no memory map: by default descriptors are addresses never
 * dereferenced (both bases 0), and the "direct map" is the whole host
 * address space, so any host buffer has a page and back. Tests that
 * simulate physical memory point both bases at their own arrays and put
 * them back to 0 afterwards.
 */
extern unsigned long vatok_host_direct_base;
static inline unsigned long __mm_vmemmap_base(void) { return vmemmap_base; }
static inline unsigned long __mm_direct_base(void) { return vatok_host_direct_base; }
#else
static inline unsigned long __mm_vmemmap_base(void) { return vmemmap_base; }
static inline unsigned long __mm_direct_base(void) { return page_offset_base; }
#endif

static inline struct page *pfn_to_page(unsigned long pfn)
{
	return (struct page *)(__mm_vmemmap_base() + pfn * sizeof(struct page));
}

static inline unsigned long page_to_pfn(const struct page *page)
{
	return ((unsigned long)page - __mm_vmemmap_base()) / sizeof(struct page);
}

static inline void *page_address(const struct page *page)
{
	return (void *)(__mm_direct_base() + (page_to_pfn(page) << PAGE_SHIFT));
}

static inline struct page *virt_to_page(const void *addr)
{
	return pfn_to_page(((unsigned long)addr - __mm_direct_base()) >> PAGE_SHIFT);
}

static inline struct page *nth_page(struct page *page, unsigned long n)
{
	return pfn_to_page(page_to_pfn(page) + n);
}

static inline bool virt_addr_in_direct_map(const void *addr)
{
	return (unsigned long)addr >= __mm_direct_base();
}

/* A short-lived mapping of a page; every page is in the direct map here. */
static inline void *kmap_local_page(struct page *page)
{
	return page_address(page);
}

static inline void kunmap_local(const void *addr)
{
}

/* Reference counts of pages. */
static inline int page_ref_count(const struct page *page)
{
	return atomic_read(&page->_refcount);
}

static inline void set_page_count(struct page *page, int v)
{
	atomic_set(&page->_refcount, v);
}

static inline void set_page_refcounted(struct page *page)
{
	set_page_count(page, 1);
}

static inline void get_page(struct page *page)
{
	atomic_inc(&page->_refcount);
}

/* Drops a reference; true when it was the last. */
static inline bool put_page_testzero(struct page *page)
{
	return atomic_dec_and_test(&page->_refcount);
}

static inline void page_mapcount_reset(struct page *page)
{
	atomic_set(&page->_mapcount, -1);
}

static inline unsigned long buddy_order(const struct page *page)
{
	return page->private_;
}

#include <vatok/mmzone.h>

static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
}

static inline struct pglist_data *page_pgdat(const struct page *page)
{
	return NODE_DATA(page_to_nid(page));
}

/*
 * Sizes node 0's zones (max_zone_pfn[i]: the frame where zone i ends) and
 * initialises their page descriptors; 0 or -ENOMEM.
 */
int free_area_init(const unsigned long *max_zone_pfn);

/*
 * Start-up of memory management: the architecture's paging set-up (zones
 * and the memory map) during architecture set-up, then the hand-over of
 * free boot memory to the page allocator and its report.
 */
void paging_init(void);
void mem_init(void);
void mm_core_init(void);
/* Hands every free frame of boot memory to the page allocator; the pages handed over. */
unsigned long page_alloc_init_from_memblock(void);
void mem_init_print_info(void);

/*
 * The virtual memory map: only the parts of the descriptor array that
 * describe existing memory are backed. Sections have theirs populated at
 * boot (and when memory is added) from boot memory, the page allocator or
 * a device's own reservation (altmap), and mapped by the kernel page
 * tables, with 2 MiB pages where the architecture can.
 */
struct vmem_altmap;
struct dev_pagemap;

/* Descriptors of [pfn, pfn + nr_pages) on node nid; both whole subsections. Null on failure. */
struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid,
				       struct vmem_altmap *altmap, struct dev_pagemap *pgmap);
[[nodiscard]] int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);
void vmemmap_populate_print_last(void);
[[nodiscard]] int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node,
					     struct vmem_altmap *altmap);
pte_t *vmemmap_populate_address(unsigned long addr, int node, struct vmem_altmap *altmap, struct page *reuse);
pgd_t *vmemmap_pgd_populate(unsigned long addr, int node);
p4d_t *vmemmap_p4d_populate(pgd_t *pgd, unsigned long addr, int node);
pud_t *vmemmap_pud_populate(p4d_t *p4d, unsigned long addr, int node);
pmd_t *vmemmap_pmd_populate(pud_t *pud, unsigned long addr, int node);
pte_t *vmemmap_pte_populate(pmd_t *pmd, unsigned long addr, int node, struct vmem_altmap *altmap,
			    struct page *reuse);
void *vmemmap_alloc_block(unsigned long size, int node);
void *vmemmap_alloc_block_buf(unsigned long size, int node, struct vmem_altmap *altmap);
void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end);

/*
 * Boot-memory page info: pages that hold boot-time node records, section
 * usage data, memory maps and their page tables are marked with a type
 * and owner, so that removing memory can give them back.
 */
enum {
	SECTION_INFO = 12,
	MIX_SECTION_INFO,
	NODE_INFO,
	MEMORY_HOTPLUG_MIN_BOOTMEM_TYPE = SECTION_INFO,
	MEMORY_HOTPLUG_MAX_BOOTMEM_TYPE = NODE_INFO,
};
void get_page_bootmem(unsigned long info, struct page *page, unsigned long type);
void put_page_bootmem(struct page *page);
struct pglist_data;
void register_page_bootmem_info_node(struct pglist_data *pgdat);
/* The architecture marks the memory map and page-table pages of a section. */
void register_page_bootmem_memmap(unsigned long section_nr, struct page *start_page, unsigned long nr_pages);

/* The end of the direct map of low memory: one past its last byte. */
extern unsigned long max_low_pfn;
#define high_memory ((void *)__va(max_low_pfn << PAGE_SHIFT))

/* Whether a frame has a page descriptor. */
bool pfn_valid(unsigned long pfn);

/* Whether a kernel address maps a RAM page through a linear mapping. */
bool __virt_addr_valid(unsigned long addr);
#define virt_addr_valid(kaddr) __virt_addr_valid((unsigned long)(kaddr))

/*
 * Kernel page tables: install a zeroed table under an entry that is still
 * empty; 0 or -ENOMEM. The wrappers return the entry of addr one level
 * down, or NULL when the table could not be had.
 */
struct mm_struct;
int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address);
int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
int __pte_alloc_kernel(pmd_t *pmd);
pud_t *pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address);
pmd_t *pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
pte_t *pte_alloc_kernel(pmd_t *pmd, unsigned long address);

/* Calls fn on every last-level entry of [addr, addr + size), creating tables; 0 or fn's first error. */
typedef int (*pte_fn_t)(pte_t *pte, unsigned long addr, void *data);
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data);

/* A stack top lowered by up to 16 GiB of whole pages when the task randomises its layout. */
unsigned long randomize_stack_top(unsigned long stack_top);
/* A random page in [start, start + range), start rounded up to a page; start when none fits. */
unsigned long randomize_page(unsigned long start, unsigned long range);
/* Whether vma holds the current task's user stack pointer. */
bool vma_is_stack_for_current(struct vm_area_struct *vma);
/* Around changes of pages' offline state (write), and for readers that must not see one (read). */
void page_offline_begin(void);
void page_offline_end(void);
void page_offline_freeze(void);
void page_offline_thaw(void);


/* ---- Address spaces: mappings, faults, unmapping ---------------------- */

#include <asm/mem_encrypt.h>
#include <asm/pgtable.h>
#include <vatok/spinlock.h>

struct pt_regs;
struct ma_state;

/* Flags of one fault. */
enum fault_flag {
	FAULT_FLAG_WRITE = 1 << 0,
	FAULT_FLAG_MKWRITE = 1 << 1,
	FAULT_FLAG_ALLOW_RETRY = 1 << 2,
	FAULT_FLAG_RETRY_NOWAIT = 1 << 3,
	FAULT_FLAG_KILLABLE = 1 << 4,
	FAULT_FLAG_TRIED = 1 << 5,
	FAULT_FLAG_USER = 1 << 6,
	FAULT_FLAG_REMOTE = 1 << 7,
	FAULT_FLAG_INSTRUCTION = 1 << 8,
	FAULT_FLAG_INTERRUPTIBLE = 1 << 9,
	FAULT_FLAG_UNSHARE = 1 << 10,
	FAULT_FLAG_ORIG_PTE_VALID = 1 << 11,
};
#define FAULT_FLAG_DEFAULT (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_INTERRUPTIBLE)

/* Results of a fault: a bit set. */
enum vm_fault_reason {
	VM_FAULT_OOM = 0x000001,
	VM_FAULT_SIGBUS = 0x000002,
	VM_FAULT_MAJOR = 0x000004,
	VM_FAULT_WRITE = 0x000008,
	VM_FAULT_HWPOISON = 0x000010,
	VM_FAULT_HWPOISON_LARGE = 0x000020,
	VM_FAULT_SIGSEGV = 0x000040,
	VM_FAULT_NOPAGE = 0x000100,
	VM_FAULT_LOCKED = 0x000200,
	VM_FAULT_RETRY = 0x000400,
	VM_FAULT_FALLBACK = 0x000800,
	VM_FAULT_DONE_COW = 0x001000,
	VM_FAULT_NEEDDSYNC = 0x002000,
	VM_FAULT_COMPLETED = 0x004000,
	VM_FAULT_HINDEX_MASK = 0x0f0000,
};
#define VM_FAULT_ERROR \
	(VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV | VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE | VM_FAULT_FALLBACK)
static_assert(VM_FAULT_ERROR == 0x873, "the error set of fault results");

enum page_entry_size { PE_SIZE_PTE = 0, PE_SIZE_PMD, PE_SIZE_PUD };

/* The record of one fault, on the stack of the fault walk. */
struct vm_fault {
	struct vm_area_struct *vma;
	gfp_t gfp_mask;
	unsigned long pgoff;
	unsigned long address;
	unsigned long real_address;
	unsigned int flags;
	pmd_t *pmd;
	pud_t *pud;
	union {
		pte_t orig_pte;
		pmd_t orig_pmd;
	};
	struct page *cow_page;
	struct page *page;
	pte_t *pte;
	spinlock_t *ptl;
	struct page *prealloc_pte;
};

/* The page tables' own page descriptors, and their split locks. */
static inline struct page *pmd_pgtable_page(pmd_t *pmd)
{
	return virt_to_page((void *)((unsigned long)pmd & PAGE_MASK));
}
static inline spinlock_t *pmd_lockptr(struct mm_struct *mm, pmd_t *pmd)
{
	return &pmd_pgtable_page(pmd)->ptl;
}
static inline spinlock_t *pmd_lock(struct mm_struct *mm, pmd_t *pmd)
{
	spinlock_t *ptl = pmd_lockptr(mm, pmd);

	spin_lock(ptl);
	return ptl;
}
static inline struct page *pmd_page(pmd_t pmd)
{
	return pfn_to_page((pmd_val(pmd) & PTE_PFN_MASK & ~sme_me_mask) >> PAGE_SHIFT);
}
static inline spinlock_t *pte_lockptr(struct mm_struct *mm, pmd_t *pmd)
{
	return &pmd_page(*pmd)->ptl;
}
static inline pte_t *pte_offset_map(pmd_t *pmd, unsigned long address)
{
	return pte_offset_kernel(pmd, address);
}
static inline void pte_unmap(pte_t *pte)
{
}
static inline pte_t *pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long address, spinlock_t **ptlp)
{
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	pte_t *pte = pte_offset_map(pmd, address);

	*ptlp = ptl;
	spin_lock(ptl);
	return pte;
}
static inline void pte_unmap_unlock(pte_t *pte, spinlock_t *ptl)
{
	spin_unlock(ptl);
	pte_unmap(pte);
}
static inline pte_t mk_pte(struct page *page, pgprot_t prot)
{
	return pfn_pte(page_to_pfn(page), prot);
}

/* Counting page-table bytes, mapped pages and resident pages. */
static inline void mm_inc_nr_ptes(struct mm_struct *mm) { atomic_long_add(PAGE_SIZE, &mm->pgtables_bytes); }
static inline void mm_dec_nr_ptes(struct mm_struct *mm) { atomic_long_sub(PAGE_SIZE, &mm->pgtables_bytes); }
#define mm_inc_nr_pmds mm_inc_nr_ptes
#define mm_dec_nr_pmds mm_dec_nr_ptes
#define mm_inc_nr_puds mm_inc_nr_ptes
#define mm_dec_nr_puds mm_dec_nr_ptes
static inline unsigned long mm_pgtables_bytes(struct mm_struct *mm)
{
	return atomic_long_read(&mm->pgtables_bytes);
}

static inline unsigned long get_mm_counter(struct mm_struct *mm, int member)
{
	long v = atomic_long_read(&mm->rss_stat.count[member]);

	return v < 0 ? 0 : v;
}
static inline void add_mm_counter(struct mm_struct *mm, int member, long value)
{
	atomic_long_add(value, &mm->rss_stat.count[member]);
}
static inline void inc_mm_counter(struct mm_struct *mm, int member) { add_mm_counter(mm, member, 1); }
static inline void dec_mm_counter(struct mm_struct *mm, int member) { add_mm_counter(mm, member, -1); }
void add_mm_counter_fast(struct mm_struct *mm, int member, int val);
static inline unsigned long get_mm_rss(struct mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
	       get_mm_counter(mm, MM_SHMEMPAGES);
}
static inline void update_hiwater_rss(struct mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);

	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}
static inline void update_hiwater_vm(struct mm_struct *mm)
{
	if (mm->hiwater_vm < mm->total_vm)
		mm->hiwater_vm = mm->total_vm;
}

/* Mapping counts of pages; -1 stored means unmapped. */
static inline int page_mapcount(const struct page *page)
{
	return atomic_read(&page->_mapcount) + 1;
}
static inline bool page_mapped(const struct page *page)
{
	return atomic_read(&page->_mapcount) >= 0;
}
#define PAGE_MAPPING_ANON 0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_KSM (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
#define PAGE_MAPPING_FLAGS (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
static inline bool PageAnon(const struct page *page)
{
	return (unsigned long)compound_head(page)->mapping & PAGE_MAPPING_ANON;
}
static inline bool PageKsm(const struct page *page)
{
	return ((unsigned long)compound_head(page)->mapping & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_KSM;
}
/* The base page is mapped by one process only and may be written without copying. */
#define PG_anon_exclusive PG_mappedtodisk
static inline bool PageAnonExclusive(const struct page *page) { return PageFlag(page, PG_anon_exclusive); }
static inline void SetPageAnonExclusive(struct page *page)
{
	__atomic_fetch_or(&page->flags, 1UL << PG_anon_exclusive, __ATOMIC_RELAXED);
}
static inline void ClearPageAnonExclusive(struct page *page)
{
	__atomic_fetch_and(&page->flags, ~(1UL << PG_anon_exclusive), __ATOMIC_RELAXED);
}
static inline void __SetPageSwapBacked(struct page *page) { page->flags |= 1UL << PG_swapbacked; }
static inline bool PageSwapBacked(const struct page *page) { return PageFlag(page, PG_swapbacked); }
static inline void __SetPageUptodate(struct page *page) { page->flags |= 1UL << PG_uptodate; }
/* No swap yet: no page is ever in the swap cache. */
static inline bool PageSwapCache(const struct page *page) { return false; }

/* Drops a reference to an order-0 page, freeing it with the last one. */
void put_page(struct page *page);
static inline int mm_counter(const struct page *page)
{
	if (PageAnon(page))
		return MM_ANONPAGES;
	return PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES;
}

/* The zero page shared by every read of untouched anonymous memory. */
extern unsigned long zero_pfn;
extern unsigned long highest_memmap_pfn;
static inline bool is_zero_pfn(unsigned long pfn) { return pfn == zero_pfn; }

/* The limit of mappings per address space ("vm.max_map_count"). */
extern int sysctl_max_map_count;
#define DEFAULT_MAX_MAP_COUNT 65530

static inline bool vma_is_anonymous(const struct vm_area_struct *vma) { return !vma->vm_ops; }
static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}
static inline bool is_cow_mapping(unsigned long flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
}
static inline unsigned long linear_page_index(const struct vm_area_struct *vma, unsigned long address)
{
	return ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

/* Records of mappings and address spaces. */
struct vm_area_struct *vm_area_alloc(struct mm_struct *mm);
struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig);
void vm_area_free(struct vm_area_struct *vma);
extern const struct vm_operations_struct vma_dummy_vm_ops;
static inline void vma_init(struct vm_area_struct *vma, struct mm_struct *mm)
{
	__builtin_memset(vma, 0, sizeof(*vma));
	vma->vm_mm = mm;
	vma->vm_ops = &vma_dummy_vm_ops;
	INIT_LIST_HEAD(&vma->anon_vma_chain);
}
static inline void vma_set_anonymous(struct vm_area_struct *vma) { vma->vm_ops = nullptr; }

struct mm_struct *mm_alloc(void);
void mmput(struct mm_struct *mm);
void __mmdrop(struct mm_struct *mm);
static inline void mmgrab(struct mm_struct *mm) { atomic_inc(&mm->mm_count); }
static inline void mmget(struct mm_struct *mm) { atomic_inc(&mm->mm_users); }
static inline void mmdrop(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_count))
		__mmdrop(mm);
}
[[nodiscard]] int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm);
struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm);

/* The VMA tree (the mmap lock held at least for reading). */
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev);
struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr, unsigned long end_addr);
/* The VMA that contains addr, or null. */
static inline struct vm_area_struct *vma_lookup(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr);

	return vma && vma->vm_start <= addr ? vma : nullptr;
}
void vma_mas_store(struct vm_area_struct *vma, struct ma_state *mas);
void vma_mas_remove(struct vm_area_struct *vma, struct ma_state *mas);
[[nodiscard]] int vma_link(struct mm_struct *mm, struct vm_area_struct *vma);
void remove_vma(struct vm_area_struct *vma);
void unlink_file_vma(struct vm_area_struct *vma);
void vma_set_page_prot(struct vm_area_struct *vma);
[[nodiscard]] int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
[[nodiscard]] int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf);
[[nodiscard]] int do_mas_munmap(struct ma_state *mas, struct mm_struct *mm, unsigned long start, size_t len,
				struct list_head *uf, bool downgrade);
[[nodiscard]] int vm_munmap(unsigned long start, size_t len);
void exit_mmap(struct mm_struct *mm);

/* Page tables of user address spaces. */
[[nodiscard]] int __pte_alloc(struct mm_struct *mm, pmd_t *pmd);
void pmd_install(struct mm_struct *mm, pmd_t *pmd, struct page **pte);
static inline bool pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	return pmd_none(*pmd) && __pte_alloc(mm, pmd);
}
struct mmu_gather;
void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);
void free_pgtables(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling);
void pgd_clear_bad(pgd_t *pgd);
void pud_clear_bad(pud_t *pud);
void pmd_clear_bad(pmd_t *pmd);
pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
pmd_t pmdp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
pud_t pudp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pud_t *pudp);
pmd_t pmdp_collapse_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
pmd_t pmdp_invalidate(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
void pgtable_trans_huge_deposit(struct mm_struct *mm, pmd_t *pmdp, struct page *pgtable);
struct page *pgtable_trans_huge_withdraw(struct mm_struct *mm, pmd_t *pmdp);
struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
struct page *vm_normal_page_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t pmd);
void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page);

/* Faults. */
vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			   struct pt_regs *regs);
struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long addr, struct pt_regs *regs);

/* Unmapping. */
struct zap_details {
	struct page *single_folio;
	bool even_cows;
	unsigned int zap_flags;
};
void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr, unsigned long end,
		      struct zap_details *details);
void unmap_vmas(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr);
void zap_page_range(struct vm_area_struct *vma, unsigned long address, unsigned long size);
void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   struct zap_details *details);
void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size);

/* Fork. */
[[nodiscard]] int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma);

/* The layout of user address spaces. */
extern unsigned long stack_guard_gap;
extern int mmap_rnd_bits;
unsigned long arch_mmap_rnd(void);
unsigned long mmap_base_for(unsigned long rnd, unsigned long task_size, unsigned long stack_limit, bool randomize);
void arch_pick_mmap_layout(struct mm_struct *mm, unsigned long stack_limit);
unsigned long get_mmap_base(int is_legacy);
const char *arch_vma_name(struct vm_area_struct *vma);
bool mmap_address_hint_valid(unsigned long addr, unsigned long len);
int valid_phys_addr_range(phys_addr_t addr, size_t count);
int valid_mmap_phys_addr_range(unsigned long pfn, size_t size);
bool arch_hugetlb_valid_size(unsigned long size);

/* Kernel threads borrowing a user address space. */
void kthread_use_mm(struct mm_struct *mm);
void kthread_unuse_mm(struct mm_struct *mm);

#endif
