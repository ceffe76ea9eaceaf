/*
 * Identity page tables with 2 MiB pages, built from a fixed pool of
 * page-table pages, and the choice of the kernel's run address. Pure
 * functions over memory the caller owns: the boot code runs them on physical
 * memory (where a table's address is its pointer value), the host tests on
 * ordinary arrays.
 */
#ifndef _X86_BOOT_ENTRY_IDENT_MAP_H
#define _X86_BOOT_ENTRY_IDENT_MAP_H

namespace boot {

using u64 = __UINT64_TYPE__;
using uptr = __UINTPTR_TYPE__;

constexpr u64 IDENT_PTRS_PER_TABLE = 512;
constexpr u64 IDENT_PMD_SIZE = 0x200000;		/* one middle-table entry: 2 MiB */
constexpr u64 IDENT_PUD_SIZE = 1ull << 30;		/* one upper-table entry: 1 GiB */
constexpr u64 IDENT_PTE_PRESENT = 0x1;
constexpr u64 IDENT_PTE_TABLE = 0x63;			/* present, writable, accessed, dirty */
constexpr u64 IDENT_PTE_LARGE = 0xe3;		/* the same plus the 2 MiB page bit */
constexpr u64 IDENT_PTE_ADDR_MASK = 0x000ffffffffff000ull;
/* The kernel's start-up code handles physical addresses below 2^46 only. */
constexpr u64 PHYS_LIMIT = 1ull << 46;
/* The kernel's link-time physical address, where it prefers to run. */
constexpr u64 KERNEL_PREFERRED_ADDR = 0x1000000;

struct pgt_pool {
	u64 (*pages)[IDENT_PTRS_PER_TABLE];	/* page-aligned; pages[0] is the top level */
	unsigned int nr;
	unsigned int used;
};

constexpr u64 align_down(u64 x, u64 a) { return x & ~(a - 1); }
constexpr u64 align_up(u64 x, u64 a) { return (x + a - 1) & ~(a - 1); }

/*
 * Where the kernel runs: 16 MiB when that lies wholly above this boot code,
 * otherwise the first 2 MiB boundary above it. It is never below the load
 * address, because a loader only vouches for the memory from there on (a
 * crash kernel must stay inside its reservation). The kernel image may
 * overlap its own source copy; the move copies in the safe direction.
 */
constexpr u64 choose_destination(u64 load_addr, u64 stub_size)
{
	u64 above_stub = align_up(load_addr + stub_size, IDENT_PMD_SIZE);
	return above_stub > KERNEL_PREFERRED_ADDR ? above_stub : KERNEL_PREFERRED_ADDR;
}

inline u64 *table_of(u64 entry)
{
	return reinterpret_cast<u64 *>(static_cast<uptr>(entry & IDENT_PTE_ADDR_MASK));
}

inline unsigned int p4d_index(u64 a) { return (a >> 39) & (IDENT_PTRS_PER_TABLE - 1); }
inline unsigned int pud_index(u64 a) { return (a >> 30) & (IDENT_PTRS_PER_TABLE - 1); }
inline unsigned int pmd_index(u64 a) { return (a >> 21) & (IDENT_PTRS_PER_TABLE - 1); }

/* Pages that mapping the 2 MiB-aligned [start, end) would take from the pool. */
inline unsigned int ident_map_pages_needed(const pgt_pool &pool, u64 start, u64 end)
{
	const u64 *top = pool.pages[0];
	unsigned int needed = 0;
	unsigned int counted_p4d = IDENT_PTRS_PER_TABLE;	/* upper table counted but not built */

	for (u64 a = align_down(start, IDENT_PUD_SIZE); a < end; a += IDENT_PUD_SIZE) {
		u64 e = top[p4d_index(a)];
		if (!(e & IDENT_PTE_PRESENT)) {
			if (counted_p4d != p4d_index(a)) {
				counted_p4d = p4d_index(a);
				needed++;
			}
			needed++;
		} else if (!(table_of(e)[pud_index(a)] & IDENT_PTE_PRESENT)) {
			needed++;
		}
	}
	return needed;
}

inline u64 *ident_map_next_table(pgt_pool &pool, u64 *table, unsigned int index)
{
	if (table[index] & IDENT_PTE_PRESENT)
		return table_of(table[index]);
	u64 *page = pool.pages[pool.used++];
	for (u64 i = 0; i < IDENT_PTRS_PER_TABLE; i++)
		page[i] = 0;
	table[index] = static_cast<u64>(reinterpret_cast<uptr>(page)) | IDENT_PTE_TABLE;
	return page;
}

/*
 * Identity-map [start, end), widened to 2 MiB boundaries; pages already
 * mapped stay as they are. Either the whole range gets mapped or, when the
 * range is invalid or the pool is too small, nothing changes and the result
 * is false.
 */
inline bool ident_map(pgt_pool &pool, u64 start, u64 end)
{
	if (start >= end)
		return start == end;
	if (end > PHYS_LIMIT)
		return false;
	start = align_down(start, IDENT_PMD_SIZE);
	end = align_up(end, IDENT_PMD_SIZE);
	if (ident_map_pages_needed(pool, start, end) > pool.nr - pool.used)
		return false;

	for (u64 a = start; a < end; a += IDENT_PMD_SIZE) {
		u64 *upper = ident_map_next_table(pool, pool.pages[0], p4d_index(a));
		u64 *middle = ident_map_next_table(pool, upper, pud_index(a));
		if (!(middle[pmd_index(a)] & IDENT_PTE_PRESENT))
			middle[pmd_index(a)] = a | IDENT_PTE_LARGE;
	}
	return true;
}

} // namespace boot

#endif /* _X86_BOOT_ENTRY_IDENT_MAP_H */
