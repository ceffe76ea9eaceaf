/*
 * The descriptor of one 4 KiB page frame. Every frame has one, in the
 * virtually contiguous memory map; the page allocator owns the fields.
 */
#ifndef _VATOK_MM_TYPES_H
#define _VATOK_MM_TYPES_H

#include <asm/pgtable_types.h>
#include <vatok/atomic.h>
#include <vatok/cpumask.h>
#include <vatok/list.h>
#include <vatok/maple_tree.h>
#include <vatok/rbtree.h>
#include <vatok/rwsem.h>
#include <vatok/seqlock.h>
#include <vatok/spinlock_types.h>
#include <vatok/types.h>

struct address_space;
struct file;
struct mempolicy;
struct mmu_notifier_subscriptions;
struct task_struct;
struct user_namespace;

struct page {
	unsigned long flags;	/* page flags, zone and node */
	union {
		struct {	/* page cache, anonymous, LRU and allocator use */
			union {
				struct list_head lru;
				struct list_head buddy_list;
				struct list_head pcp_list;
			};
			struct address_space *mapping;
			unsigned long index;
			unsigned long private_;
		};
		struct {	/* tail pages of a compound page */
			unsigned long compound_head;	/* head page address, bit 0 set */
			unsigned char compound_dtor;
			unsigned char compound_order;
			atomic_t compound_mapcount;
			atomic_t compound_pincount;
			unsigned int compound_nr;
		};
		struct {	/* page-table pages */
			unsigned long _pt_pad_1;	/* lru.next (the list of top-level tables) */
			struct page *pmd_huge_pte;	/* lru.prev: deposited tables of a PMD table */
			unsigned long _pt_pad_2;	/* mapping */
			struct mm_struct *pt_mm;	/* owner of a top-level table */
			spinlock_t ptl;			/* the split lock of a PMD or PTE table */
		};
		struct callback_head callback_head;
	};
	union {
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};
static_assert(sizeof(struct page) == 64, "the memory map holds 64-byte descriptors");

/*
 * What the architecture keeps per address space: a unique context number
 * (never reused) and the generation of flush requests, which every CPU
 * compares with the generation it has reached.
 */
typedef struct {
	u64 ctx_id;
	atomic64_t tlb_gen;
	atomic_t perf_rdpmc_allowed;
} mm_context_t;

/* The resident-set counters of an address space, indexed by kind of page. */
enum {
	MM_FILEPAGES,
	MM_ANONPAGES,
	MM_SWAPENTS,
	MM_SHMEMPAGES,
	NR_MM_COUNTERS
};

struct mm_rss_stat {
	atomic_long_t count[NR_MM_COUNTERS];
};

/*
 * An address space: its mappings (the VMA tree over the mmap lock), its
 * page tables and their lock, the counters of what it maps, and the CPUs
 * that may hold its translations.
 */
struct mm_struct {
	struct maple_tree mm_mt;
	unsigned long mmap_base;
	unsigned long mmap_legacy_base;
	pgd_t *pgd;
	atomic_t mm_users;
	atomic_t mm_count;
	atomic_long_t pgtables_bytes;
	int map_count;
	spinlock_t page_table_lock;
	struct rw_semaphore mmap_lock;
	struct list_head mmlist;
	unsigned long hiwater_rss;
	unsigned long hiwater_vm;
	unsigned long total_vm;
	unsigned long locked_vm;
	atomic64_t pinned_vm;
	unsigned long data_vm;
	unsigned long exec_vm;
	unsigned long stack_vm;
	unsigned long def_flags;
	seqcount_t write_protect_seq;
	spinlock_t arg_lock;
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	struct mm_rss_stat rss_stat;
	mm_context_t context;
	unsigned long flags;
	struct task_struct *owner;
	struct user_namespace *user_ns;
	struct file *exe_file;
	struct mmu_notifier_subscriptions *notifier_subscriptions;
	atomic_t tlb_flush_pending;
	atomic_long_t hugetlb_usage;
	unsigned long hux_flags;
	struct cpumask cpu_bitmap;
};

/* The VMA tree: ranges, lock-free readers, the mmap lock outside the tree. */
#define MM_MT_FLAGS (MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU | MT_FLAGS_LOCK_EXTERN)

/* Bits of mm->flags. */
#define MMF_OOM_SKIP 21
#define MMF_UNSTABLE 22
#define MMF_HAS_PINNED 27

static inline struct cpumask *mm_cpumask(struct mm_struct *mm)
{
	return &mm->cpu_bitmap;
}

/* The kernel's own address space, with the reference top-level table. */
extern struct mm_struct init_mm;

struct anon_vma;
struct vm_fault;
typedef unsigned int vm_fault_t;

/* What a mapped object does for its mappings; a null table is anonymous memory. */
struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
	int (*may_split)(struct vm_area_struct *area, unsigned long addr);
	int (*mremap)(struct vm_area_struct *area);
	int (*mprotect)(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long newflags);
	vm_fault_t (*fault)(struct vm_fault *vmf);
	vm_fault_t (*huge_fault)(struct vm_fault *vmf, int pe_size);
	vm_fault_t (*map_pages)(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
	unsigned long (*pagesize)(struct vm_area_struct *area);
	vm_fault_t (*page_mkwrite)(struct vm_fault *vmf);
	vm_fault_t (*pfn_mkwrite)(struct vm_fault *vmf);
	int (*access)(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
	const char *(*name)(struct vm_area_struct *vma);
	int (*set_policy)(struct vm_area_struct *vma, struct mempolicy *new_);
	struct mempolicy *(*get_policy)(struct vm_area_struct *vma, unsigned long addr);
	struct page *(*find_special_page)(struct vm_area_struct *vma, unsigned long addr);
};

struct vm_userfaultfd_ctx {};

/* One mapping of an address space: [vm_start, vm_end) with its rights and backing. */
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct mm_struct *vm_mm;
	pgprot_t vm_page_prot;
	unsigned long vm_flags;
	struct {
		struct rb_node rb;
		unsigned long rb_subtree_last;
	} shared;
	struct list_head anon_vma_chain;
	struct anon_vma *anon_vma;
	const struct vm_operations_struct *vm_ops;
	unsigned long vm_pgoff;
	struct file *vm_file;
	void *vm_private_data;
	atomic_long_t swap_readahead_info;
	struct mempolicy *vm_policy;
	struct vm_userfaultfd_ctx vm_userfaultfd_ctx;
};

/*
 * The reverse-map object of anonymous memory: the interval tree of every
 * mapping that may hold its pages. A family forked from one root shares
 * the root's lock.
 */
struct anon_vma {
	struct anon_vma *root;
	struct rw_semaphore rwsem;
	atomic_t refcount;
	unsigned long num_children;
	unsigned long num_active_vmas;
	struct anon_vma *parent;
	struct rb_root_cached rb_root;
};

/* One link between a mapping and an anon_vma. */
struct anon_vma_chain {
	struct vm_area_struct *vma;
	struct anon_vma *anon_vma;
	struct list_head same_vma;
	struct rb_node rb;
	unsigned long rb_subtree_last;
} __attribute__((aligned(8)));

/* Flags of a mapping (vm_flags). */
#define VM_NONE		0x00000000UL
#define VM_READ		0x00000001UL
#define VM_WRITE	0x00000002UL
#define VM_EXEC		0x00000004UL
#define VM_SHARED	0x00000008UL
#define VM_MAYREAD	0x00000010UL
#define VM_MAYWRITE	0x00000020UL
#define VM_MAYEXEC	0x00000040UL
#define VM_MAYSHARE	0x00000080UL
#define VM_GROWSDOWN	0x00000100UL
#define VM_UFFD_MISSING	0x00000200UL
#define VM_PFNMAP	0x00000400UL
#define VM_UFFD_WP	0x00001000UL
#define VM_LOCKED	0x00002000UL
#define VM_IO		0x00004000UL
#define VM_SEQREAD	0x00008000UL
#define VM_RANDREAD	0x00010000UL
#define VM_DONTCOPY	0x00020000UL
#define VM_DONTEXPAND	0x00040000UL
#define VM_LOCKONFAULT	0x00080000UL
#define VM_ACCOUNT	0x00100000UL
#define VM_NORESERVE	0x00200000UL
#define VM_HUGETLB	0x00400000UL
#define VM_SYNC		0x00800000UL
#define VM_PAT		0x01000000UL
#define VM_WIPEONFORK	0x02000000UL
#define VM_DONTDUMP	0x04000000UL
#define VM_SOFTDIRTY	0UL
#define VM_MIXEDMAP	0x10000000UL
#define VM_HUGEPAGE	0x20000000UL
#define VM_NOHUGEPAGE	0x40000000UL
#define VM_MERGEABLE	0x80000000UL
#define VM_PKEY_BIT0	0x100000000UL
#define VM_PKEY_BIT1	0x200000000UL
#define VM_PKEY_BIT2	0x400000000UL
#define VM_PKEY_BIT3	0x800000000UL
#define VM_PKEY_MASK	0xf00000000UL
#define VM_PKEY_SHIFT	32

#define VM_ACCESS_FLAGS (VM_READ | VM_WRITE | VM_EXEC)
#define VM_SPECIAL (VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP)
#define VM_LOCKED_CLEAR_MASK (~(VM_LOCKED | VM_LOCKONFAULT))
static_assert(VM_SPECIAL == 0x10044400UL, "the special-mapping set");

#endif
