/*
 * The kernel's own address space: the reference top-level table that
 * every other address space copies its kernel half from. Kernel threads
 * and idle run on it, and CPUs return to it when they stop borrowing a
 * user address space.
 */
#include <asm/pgtable.h>
#include <vatok/mm_types.h>

struct mm_struct init_mm = {
	.pgd = init_top_pgt,
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.mm_users = ATOMIC_INIT(2),
	.mm_count = ATOMIC_INIT(1),
	.pgtables_bytes = ATOMIC64_INIT(0),
	.context = { .ctx_id = 1, .tlb_gen = ATOMIC64_INIT(0), .perf_rdpmc_allowed = ATOMIC_INIT(0) },
	.cpu_bitmap = {},
};
