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
#include <vatok/spinlock_types.h>
#include <vatok/types.h>

struct address_space;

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
			unsigned long _pt_pad_1[3];	/* lru (the list of top-level tables), mapping */
			struct mm_struct *pt_mm;	/* owner of a top-level table */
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

/*
 * An address space, as far as the page tables and TLB need it: its
 * top-level table, the lock over its page tables, the CPUs that may hold
 * its translations and the architecture context.
 */
struct mm_struct {
	pgd_t *pgd;
	spinlock_t page_table_lock;
	atomic_t mm_users;
	atomic_t mm_count;
	atomic_long_t pgtables_bytes;
	mm_context_t context;
	struct cpumask cpu_bitmap;
};

static inline struct cpumask *mm_cpumask(struct mm_struct *mm)
{
	return &mm->cpu_bitmap;
}

/* The kernel's own address space, with the reference top-level table. */
extern struct mm_struct init_mm;

/* A mapped region of an address space, as far as the page-table code needs it. */
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct mm_struct *vm_mm;
	unsigned long vm_flags;
};

/* Regions of the huge-page file system. */
#define VM_HUGETLB 0x00400000UL

#endif
