// The vmalloc address space: areas carved from the free space must be the
// lowest aligned fit in their window, freed areas merge back, and the free
// tree's structure holds after every step of a long random session
// checked against a plain model of the busy ranges.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/vmalloc.h>

int vmap_free_space_check(void);
extern unsigned long vatok_host_kernel_tlb_flushes;

namespace {

constexpr unsigned long PAGE = 4096;

// Areas registered before the trees exist, as boot code does.
vm_struct early_first, early_fixed, early_second, early_fill;

void init_once()
{
	static bool done;
	if (!done) {
		early_first.size = 3 * PAGE;
		vm_area_register_early(&early_first, 2UL << 20);
		early_second.size = PAGE;
		vm_area_register_early(&early_second, 2UL << 20);
		// At a fixed address inside the first 2 MiB gap.
		early_fixed.addr = (void *)(VMALLOC_LOW + (1UL << 20));
		early_fixed.size = 4 * PAGE;
		vm_area_add_early(&early_fixed);
		// The first gap of 1 MiB at page alignment: after the fixed area.
		early_fill.size = 1UL << 20;
		vm_area_register_early(&early_fill, PAGE);
		vmalloc_init();
		done = true;
	}
}

unsigned long align_up(unsigned long x, unsigned long a)
{
	return (x + a - 1) & ~(a - 1);
}

// The lowest aligned start in [vstart, vend) that avoids every busy range, or 0.
unsigned long model_fit(const std::map<unsigned long, unsigned long> &busy, unsigned long size, unsigned long align,
			unsigned long vstart, unsigned long vend)
{
	unsigned long gap_start = vstart;
	auto check = [&](unsigned long gap_end) -> unsigned long {
		unsigned long a = align_up(std::max(gap_start, vstart), align);
		if (a >= gap_start && a + size <= gap_end && a + size <= vend && a + size > a)
			return a;
		return 0;
	};
	for (auto [start, end] : busy) {
		if (end <= vstart)
			continue;
		if (start >= vend)
			break;
		if (start > gap_start)
			if (unsigned long a = check(start))
				return a;
		gap_start = std::max(gap_start, end);
	}
	return check(vend);
}

// The size of the whole free block (the gap between busy ranges) holding a.
unsigned long free_block_size(const std::map<unsigned long, unsigned long> &busy, unsigned long a)
{
	auto next = busy.upper_bound(a);
	unsigned long hi = next == busy.end() ? ~0UL : next->first;
	unsigned long lo = next == busy.begin() ? 1 : std::prev(next)->second;
	return hi - lo;
}

TEST(vmalloc_area, lowest_fit_and_merging)
{
	init_once();
	const unsigned long base = 0x7000'0000'0000UL, end = base + (64UL << 20);

	struct {
		unsigned long size, align, expect;
	} steps[] = {
		{ PAGE, PAGE, base },
		{ 2 * PAGE, PAGE, base + PAGE },
		{ PAGE, 1UL << 20, base + (1UL << 20) },	// aligned: leaves a hole
		{ PAGE, PAGE, base + 3 * PAGE },		// the hole is used first
	};
	std::vector<vmap_area *> got;
	for (auto &s : steps) {
		vmap_area *va = alloc_vmap_area(s.size, s.align, base, end, -1, GFP_KERNEL);
		ASSERT_FALSE(IS_ERR(va));
		EXPECT_EQ(va->va_start, s.expect);
		EXPECT_EQ(va->va_end, s.expect + s.size);
		EXPECT_EQ(find_vmap_area(s.expect + s.size - 1), va);
		EXPECT_EQ(vmap_free_space_check(), 0);
		got.push_back(va);
	}
	EXPECT_EQ(find_vmap_area(base + 4 * PAGE), nullptr);

	// A window exactly as large as the request: no room is searched for the alignment.
	vmap_area *exact = alloc_vmap_area(PAGE, 1UL << 20, base + (2UL << 20), base + (2UL << 20) + PAGE, -1,
					   GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(exact));
	EXPECT_EQ(exact->va_start, base + (2UL << 20));
	EXPECT_EQ(vmap_free_space_check(), 0);
	free_vmap_area(exact);
	// An unaligned window start is rounded up, out of a window that small.
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(PAGE, 1UL << 20, base + 4 * PAGE, base + 5 * PAGE, -1,
					  GFP_KERNEL | __GFP_NOWARN)),
		  -EBUSY);

	// Nothing left in a full window.
	vmap_area *none = alloc_vmap_area(2 * PAGE, PAGE, base, base + 4 * PAGE, -1, GFP_KERNEL | __GFP_NOWARN);
	EXPECT_EQ(PTR_ERR(none), -EBUSY);

	// Freed in an order that merges on both sides.
	for (int i : { 0, 2, 1, 3 }) {
		free_vmap_area(got[i]);
		EXPECT_EQ(vmap_free_space_check(), 0);
	}
	vmap_area *whole = alloc_vmap_area(end - base, PAGE, base, end, -1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(whole));
	EXPECT_EQ(whole->va_start, base);
	free_vmap_area(whole);
	EXPECT_EQ(vmap_free_space_check(), 0);
}

TEST(vmalloc_area, early_areas_are_placed_and_busy)
{
	init_once();
	struct {
		vm_struct *vm;
		unsigned long addr;
	} expect[] = {
		{ &early_first, VMALLOC_LOW },
		{ &early_second, VMALLOC_LOW + (2UL << 20) },
		{ &early_fixed, VMALLOC_LOW + (1UL << 20) },
		// Neither below the fixed area (1 MiB - 12 KiB) nor after it (1 MiB - 16 KiB) holds 1 MiB.
		{ &early_fill, VMALLOC_LOW + (2UL << 20) + PAGE },
	};
	for (auto &e : expect) {
		EXPECT_EQ((unsigned long)e.vm->addr, e.addr);
		vmap_area *va = find_vmap_area(e.addr + e.vm->size - 1);
		ASSERT_NE(va, nullptr);
		EXPECT_EQ(va->va_start, e.addr);
		EXPECT_EQ(va->va_end, e.addr + e.vm->size);
		EXPECT_EQ(va->vm, e.vm);
	}
	// The free space starts right after the last of them.
	vmap_area *next = alloc_vmap_area(PAGE, PAGE, VMALLOC_LOW, VMALLOC_HIGH, -1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(next));
	EXPECT_EQ(next->va_start, VMALLOC_LOW + 3 * PAGE);
	free_vmap_area(next);
	EXPECT_EQ(vmap_free_space_check(), 0);
	EXPECT_TRUE(is_vmalloc_addr((void *)VMALLOC_LOW));
	EXPECT_TRUE(is_vmalloc_addr((void *)(VMALLOC_HIGH - 1)));
	EXPECT_FALSE(is_vmalloc_addr((void *)VMALLOC_HIGH));
	EXPECT_FALSE(is_vmalloc_addr((void *)(VMALLOC_LOW - 1)));
}

TEST(vmalloc_area, lazily_freed_space_returns_after_one_flush)
{
	init_once();
	const unsigned long base = 0x5000'0000'0000UL, end = base + 4 * PAGE;
	vmap_area *va[4];

	for (auto &v : va) {
		v = alloc_vmap_area(PAGE, PAGE, base, end, -1, GFP_KERNEL);
		ASSERT_FALSE(IS_ERR(v));
	}
	// Two neighbours and a third apart wait for a purge; none is handed out before it.
	unsigned long flushes = vatok_host_kernel_tlb_flushes;
	free_vmap_area_noflush(va[1]);
	free_vmap_area_noflush(va[2]);
	EXPECT_EQ(find_vmap_area(base + PAGE), nullptr);
	EXPECT_EQ(vatok_host_kernel_tlb_flushes, flushes);

	// A request that fits only the lazy space purges once, with one flush.
	vmap_area *two = alloc_vmap_area(2 * PAGE, PAGE, base, end, -1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(two));
	EXPECT_EQ(two->va_start, base + PAGE);
	EXPECT_EQ(vatok_host_kernel_tlb_flushes, flushes + 1);
	EXPECT_EQ(vmap_free_space_check(), 0);

	// Nothing lazy left: a failing request flushes nothing more.
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(PAGE, PAGE, base, end, -1, GFP_KERNEL | __GFP_NOWARN)), -EBUSY);
	EXPECT_EQ(vatok_host_kernel_tlb_flushes, flushes + 1);

	free_vmap_area(two);
	free_vmap_area(va[0]);
	free_vmap_area(va[3]);
	EXPECT_EQ(vmap_free_space_check(), 0);
}

TEST(vmalloc_area, random_session_against_model)
{
	init_once();
	const unsigned long base = 0x6000'0000'0000UL, end = base + (256UL << 20);
	std::mt19937_64 rng(20261217);
	std::map<unsigned long, unsigned long> busy;
	std::map<unsigned long, vmap_area *> areas;

	for (int step = 0; step < 20000; step++) {
		bool do_alloc = areas.empty() || rng() % 100 < 55;
		if (do_alloc) {
			unsigned long size = (1 + rng() % 64) * PAGE;
			unsigned long align = PAGE << (rng() % 9);
			// Sometimes a narrow window inside the region.
			unsigned long vstart = base, vend = end;
			if (rng() % 4 == 0) {
				vstart = base + (rng() % 4096) * PAGE;
				vend = vstart + (rng() % 256 + 1) * PAGE;
			}
			unsigned long expect = model_fit(busy, size, align, vstart, vend);
			vmap_area *va = alloc_vmap_area(size, align, vstart, vend, -1, GFP_KERNEL | __GFP_NOWARN);
			/*
			 * Above page alignment the search skips free blocks smaller
			 * than size + align - 1, even where a lucky alignment would
			 * fit: a lower answer may be passed over only for that.
			 */
			bool may_skip = align > PAGE && vend - vstart != size && expect &&
					free_block_size(busy, expect) < size + align - 1;
			if (IS_ERR(va)) {
				ASSERT_EQ(PTR_ERR(va), -EBUSY) << "step " << step;
				ASSERT_TRUE(!expect || may_skip) << "step " << step;
				continue;
			}
			ASSERT_NE(expect, 0UL) << "step " << step;
			if (va->va_start != expect)
				ASSERT_TRUE(may_skip && va->va_start > expect)
					<< "step " << step << " size " << size << " align " << align;
			ASSERT_EQ(va->va_start % align, 0UL);
			ASSERT_GE(va->va_start, vstart);
			ASSERT_LE(va->va_end, vend);
			auto next = busy.lower_bound(va->va_start);
			ASSERT_TRUE(next == busy.end() || next->first >= va->va_end) << "step " << step;
			ASSERT_TRUE(next == busy.begin() || std::prev(next)->second <= va->va_start) << "step " << step;
			busy[va->va_start] = va->va_end;
			areas[va->va_start] = va;
		} else {
			auto it = areas.begin();
			std::advance(it, rng() % areas.size());
			ASSERT_EQ(find_vmap_area(it->first), it->second);
			free_vmap_area(it->second);
			busy.erase(it->first);
			areas.erase(it);
		}
		ASSERT_EQ(vmap_free_space_check(), 0) << "step " << step;
	}
	for (auto &[start, va] : areas)
		free_vmap_area(va);
	EXPECT_EQ(vmap_free_space_check(), 0);
	vmap_area *whole = alloc_vmap_area(end - base, PAGE, base, end, -1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(whole));
	free_vmap_area(whole);
}

} // namespace
