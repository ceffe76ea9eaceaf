/*
 * The kernel's own address space: the reference top-level table that
 * every other address space copies its kernel half from. Kernel threads
 * and idle run on it, and CPUs return to it when they stop borrowing a
 * user address space. It has no user mappings, so its VMA tree stays empty.
 */
#include <asm/pgtable.h>
#include <vatok/mm_types.h>

struct mm_struct init_mm = {
	.mm_mt = MTREE_INIT(init_mm.mm_mt, MM_MT_FLAGS),
	.pgd = init_top_pgt,
	.mm_users = ATOMIC_INIT(2),
	.mm_count = ATOMIC_INIT(1),
	.pgtables_bytes = ATOMIC64_INIT(0),
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.mmap_lock = __RWSEM_INITIALIZER(init_mm.mmap_lock),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.arg_lock = __SPIN_LOCK_UNLOCKED(init_mm.arg_lock),
	.context = { .ctx_id = 1, .tlb_gen = ATOMIC64_INIT(0), .perf_rdpmc_allowed = ATOMIC_INIT(0) },
	.user_ns = nullptr,
	.cpu_bitmap = {},
};
