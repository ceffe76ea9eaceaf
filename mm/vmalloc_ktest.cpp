/*
 * vmalloc over the machine's memory and the kernel page tables: areas
 * larger than any free block of pages, gathered page by page and mapped
 * contiguously, given back by vfree; the size and alignment rules of
 * areas; caller pages mapped with vmap; 2 MiB leaves for large requests.
 */
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <vatok/limits.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/vmalloc.h>

#include "internal.h"

/* Frees sitting in the per-CPU lists count as free. */
static unsigned long free_pages_now(void)
{
	drain_local_pages(nullptr);
	return global_zone_page_state(NR_FREE_PAGES);
}

/* Every page of [p, p + size) reads back its own pattern, and is a distinct page. */
static bool pattern_holds(struct ktest *test, unsigned long *p, unsigned long size)
{
	unsigned long words = size / sizeof(unsigned long);
	bool ok = true;

	for (unsigned long i = 0; i < words; i += 512)
		p[i] = i ^ 0x5a5a5a5a5a5aUL;
	p[words - 1] = ~0UL;
	for (unsigned long i = 0; i < words; i += 512)
		if (p[i] != (i ^ 0x5a5a5a5a5a5aUL))
			ok = false;
	return ok && p[words - 1] == ~0UL;
}

static void larger_than_any_free_block(struct ktest *test)
{
	/* Twice the largest buddy block, plus a few pages. */
	const unsigned long size = (2UL << (MAX_ORDER + PAGE_SHIFT)) + 3 * PAGE_SIZE;
	const unsigned long nr = size >> PAGE_SHIFT;
	unsigned long free_before = free_pages_now();
	unsigned long vmalloc_before = vmalloc_nr_pages();

	unsigned long *p = (unsigned long *)vmalloc(size);
	KTEST_ASSERT_NOT_NULL(test, p);
	KTEST_EXPECT_TRUE(test, is_vmalloc_addr(p));
	/*
	 * The area's pages and those of its page array, itself vmalloc memory;
	 * kernel threads started meanwhile (a work-queue worker, say) add their
	 * stacks, a few pages each.
	 */
	const unsigned long own = nr + DIV_ROUND_UP(nr * sizeof(void *), PAGE_SIZE);
	unsigned long vmalloc_after = vmalloc_nr_pages();
	KTEST_EXPECT_GE(test, vmalloc_after - vmalloc_before, own);
	KTEST_EXPECT_LE(test, vmalloc_after - vmalloc_before, own + 64);
	KTEST_EXPECT_LE(test, free_pages_now() + nr, free_before);

	struct vm_struct *area = find_vm_area(p);
	KTEST_ASSERT_NOT_NULL(test, area);
	KTEST_EXPECT_EQ(test, area->nr_pages, (unsigned int)nr);
	KTEST_EXPECT_EQ(test, get_vm_area_size(area), size);
	KTEST_EXPECT_TRUE(test, area->flags & AREA_VMALLOC);
	KTEST_EXPECT_FALSE(test, area->flags & AREA_UNFINISHED);

	/* Every address translates to the page of the array at its index. */
	bool pages_match = true;
	for (unsigned long i = 0; i < nr; i++)
		if (vmalloc_to_page((char *)p + i * PAGE_SIZE + 17) != area->pages[i])
			pages_match = false;
	KTEST_EXPECT_TRUE(test, pages_match);
	KTEST_EXPECT_TRUE(test, is_vmalloc_addr(area->pages));
	KTEST_EXPECT_TRUE(test, pattern_holds(test, p, size));
	/* The guard page after the area is not mapped. */
	KTEST_EXPECT_NULL(test, vmalloc_to_page((char *)p + size));

	vfree(p);
	KTEST_EXPECT_LE(test, vmalloc_nr_pages() + own, vmalloc_after + 64);
	KTEST_EXPECT_NULL(test, vmalloc_to_page(p));
	KTEST_EXPECT_NULL(test, find_vm_area(p));
	/* The pages and the page array came back (slab caches may keep a little). */
	KTEST_EXPECT_GE(test, free_pages_now() + 16, free_before);
}

static void many_areas_come_and_go(struct ktest *test)
{
	static void *areas[64];
	unsigned long vmalloc_before = vmalloc_nr_pages();
	bool ok = true;

	for (int round = 0; round < 4; round++) {
		for (unsigned int i = 0; i < ARRAY_SIZE(areas); i++) {
			unsigned long size = (i % 7 + 1) * PAGE_SIZE - (i % 3) * 100;

			areas[i] = vzalloc(size);
			if (!areas[i] || *(unsigned long *)areas[i] != 0 || offset_in_page(areas[i]))
				ok = false;
			if (areas[i])
				memset(areas[i], 0xa5, size);
		}
		for (unsigned int i = 0; i < ARRAY_SIZE(areas); i += 2)
			vfree(areas[i]);
		for (unsigned int i = 1; i < ARRAY_SIZE(areas); i += 2)
			vfree(areas[i]);
	}
	/* Lazily freed ranges come back to the free space when purged. */
	purge_vmap_area_lazy();
	KTEST_EXPECT_TRUE(test, ok);
	/* Nothing of the ~1,000 pages is kept; a kernel thread started meanwhile may hold its stack. */
	KTEST_EXPECT_LE(test, vmalloc_nr_pages(), vmalloc_before + 64);
}

static char not_an_area[PAGE_SIZE] __aligned(PAGE_SIZE);

static void refuses_bad_sizes_and_addresses(struct ktest *test)
{
	unsigned long too_big = ((unsigned long)atomic_long_read(&_totalram_pages) + 1) << PAGE_SHIFT;

	KTEST_EXPECT_NULL(test, vmalloc(0));
	KTEST_EXPECT_NULL(test, vmalloc(too_big));
	KTEST_EXPECT_NULL(test, __vmalloc(too_big, GFP_KERNEL | __GFP_NOWARN));
	/* Sizes whose rounding or guard page would wrap past the top. */
	static const unsigned long near_top[] = { ULONG_MAX, ULONG_MAX - PAGE_SIZE + 1, ULONG_MAX - PAGE_SIZE,
						  ULONG_MAX - 2 * PAGE_SIZE + 1 };
	for (unsigned long size : near_top)
		KTEST_EXPECT_NULL(test, get_vm_area(size, AREA_VMALLOC));

	/* Bad and unknown addresses only warn. */
	vfree(nullptr);
	char *p = (char *)vmalloc(PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, p);
	vfree(p + 1);
	KTEST_EXPECT_NOT_NULL(test, find_vm_area(p));
	/*
	 * An aligned address of no area. Not one near p: the next area there
	 * may be another thread's stack, and vfree would free it.
	 */
	vfree(not_an_area);
	vfree(p);
	KTEST_EXPECT_NULL(test, find_vm_area(p));
}

/* Size, guard page and alignment of reserved areas. */
static void area_sizes_and_alignment(struct ktest *test)
{
	static const struct {
		unsigned long size, flags, expect_size, expect_align;
	} cases[] = {
		{ 1, 0, 2 * PAGE_SIZE, PAGE_SIZE },
		{ 5 * 1024, AREA_IOREMAP, 3 * PAGE_SIZE, 8 * 1024 },
		{ 3 * PAGE_SIZE, AREA_NO_GUARD, 3 * PAGE_SIZE, PAGE_SIZE },
		{ 3UL << 30, AREA_IOREMAP, (3UL << 30) + PAGE_SIZE, 1UL << 30 },
		{ 64 * 1024 + 1, AREA_IOREMAP, 68 * 1024 + PAGE_SIZE, 128 * 1024 },
	};

	for (const auto &c : cases) {
		struct vm_struct *area = get_vm_area(c.size, c.flags);

		KTEST_ASSERT_NOT_NULL(test, area);
		KTEST_EXPECT_EQ(test, area->size, c.expect_size);
		KTEST_EXPECT_EQ(test, (unsigned long)area->addr & (c.expect_align - 1), 0UL);
		KTEST_EXPECT_TRUE(test, is_vmalloc_addr(area->addr));
		KTEST_EXPECT_EQ(test, find_vm_area((char *)area->addr + c.expect_size - 1), area);
		free_vm_area(area);
	}
	KTEST_EXPECT_NULL(test, get_vm_area(0, 0));
}

static void vmap_maps_caller_pages(struct ktest *test)
{
	struct page *pages[3];

	for (auto &page : pages) {
		page = alloc_page(GFP_KERNEL | __GFP_ZERO);
		KTEST_ASSERT_NOT_NULL(test, page);
	}
	/* A guard page is kept even when the caller asks for none. */
	char *p = (char *)vmap(pages, 3, AREA_VMAP | AREA_NO_GUARD, PAGE_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, p);
	KTEST_EXPECT_EQ(test, find_vm_area(p)->size, 4 * PAGE_SIZE);
	for (int i = 0; i < 3; i++) {
		p[i * PAGE_SIZE + 7] = (char)(i + 1);
		KTEST_EXPECT_EQ(test, ((char *)page_address(pages[i]))[7], (char)(i + 1));
		KTEST_EXPECT_EQ(test, vmalloc_to_page(p + i * PAGE_SIZE), pages[i]);
	}
	vunmap(p);
	KTEST_EXPECT_NULL(test, vmalloc_to_page(p));
	/* The pages stay the caller's. */
	for (auto page : pages) {
		KTEST_EXPECT_EQ(test, ((char *)page_address(page))[7] != 0, true);
		__free_page(page);
	}
}

static void huge_request_uses_2mib_leaves(struct ktest *test)
{
	const unsigned long size = 4UL << 20;
	unsigned long *p = (unsigned long *)vmalloc_huge(size, GFP_KERNEL | __GFP_NOWARN);

	KTEST_ASSERT_NOT_NULL(test, p);
	struct vm_struct *area = find_vm_area(p);
	KTEST_ASSERT_NOT_NULL(test, area);
	if (area->page_order == PMD_SHIFT - PAGE_SHIFT) {
		KTEST_EXPECT_EQ(test, (unsigned long)p & (PMD_SIZE - 1), 0UL);
		pmd_t *pmd = pmd_offset(pud_offset(pgd_offset_k((unsigned long)p), (unsigned long)p), (unsigned long)p);
		KTEST_EXPECT_TRUE(test, pmd_leaf(*pmd));
		/* An address inside the leaf finds its own small page. */
		KTEST_EXPECT_EQ(test, vmalloc_to_page((char *)p + 5 * PAGE_SIZE + 9), area->pages[5]);
		KTEST_EXPECT_EQ(test, page_to_pfn(area->pages[5]), page_to_pfn(area->pages[0]) + 5);
	} else {
		/* No 2 MiB page free: small pages instead. */
		KTEST_EXPECT_EQ(test, area->page_order, 0U);
	}
	KTEST_EXPECT_TRUE(test, pattern_holds(test, p, size));
	vfree(p);
	KTEST_EXPECT_NULL(test, vmalloc_to_page(p));
}

static struct ktest_case vmalloc_cases[] = {
	KTEST_CASE(larger_than_any_free_block),
	KTEST_CASE(many_areas_come_and_go),
	KTEST_CASE(refuses_bad_sizes_and_addresses),
	KTEST_CASE(area_sizes_and_alignment),
	KTEST_CASE(vmap_maps_caller_pages),
	KTEST_CASE(huge_request_uses_2mib_leaves),
	{},
};

KTEST_SUITE(vmalloc, vmalloc_cases);
