/*
 * Attribute changes of kernel mappings on the running kernel: one page
 * inside a large direct-map page splits it and changes only that page,
 * a change through a vmalloc address reaches the direct-map alias, memory
 * types land in the entry bits, kernel text never turns no-execute, page
 * arrays undo their reservations on failure, and a vmalloc area freed
 * with AREA_RESET_PERMS gives its pages back with the default direct map.
 */
#include <asm/memtype.h>
#include <asm/pgtable.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/vmalloc.h>

static pteval_t entry_of(unsigned long addr, unsigned int *level)
{
	pte_t *pte = lookup_address(addr, level);

	return pte ? pte_val(*pte) : 0;
}

/* The memory type of a 4 KiB entry. */
static enum page_cache_mode mode_of(unsigned long addr)
{
	unsigned int level;
	pteval_t v = entry_of(addr, &level);

	if (level != PG_LEVEL_4K)
		v = pgprot_val(pgprot_large_2_4k(__pgprot(v)));
	return pgprot2cachemode(v);
}

static void one_page_splits_its_large_page(struct ktest *test)
{
	/* A 2 MiB block: its direct map starts as one (or part of a 1 GiB) large page. */
	struct page *block = alloc_pages(GFP_KERNEL, 9);
	unsigned int level;

	KTEST_ASSERT_NOT_NULL(test, block);
	unsigned long base = (unsigned long)page_address(block);
	unsigned long mid = base + 17 * PAGE_SIZE;

	/* Nothing to set or clear: nothing walked, nothing split. */
	KTEST_EXPECT_EQ(test, change_page_attr_set_clr(&mid, 1, __pgprot(0), __pgprot(0), 0, 0, nullptr), 0);

	KTEST_ASSERT_EQ(test, set_memory_ro(mid, 1), 0);
	pteval_t v = entry_of(mid, &level);
	KTEST_EXPECT_EQ(test, level, (unsigned int)PG_LEVEL_4K);
	KTEST_EXPECT_TRUE(test, v & _PAGE_PRESENT);
	KTEST_EXPECT_FALSE(test, v & _PAGE_RW);
	/* The neighbours keep their protection and their frames. */
	v = entry_of(mid + PAGE_SIZE, &level);
	KTEST_EXPECT_TRUE(test, v & _PAGE_RW);
	KTEST_EXPECT_EQ(test, pte_pfn(__pte(v)), page_to_pfn(block) + 18);
	KTEST_EXPECT_EQ(test, slow_virt_to_phys((void *)(mid + 5)), (phys_addr_t)(page_to_pfn(block) + 17) * PAGE_SIZE + 5);
	/* Setting what the page already has writes nothing. */
	KTEST_EXPECT_EQ(test, set_memory_ro(mid, 1), 0);

	KTEST_ASSERT_EQ(test, set_memory_rw(mid, 1), 0);
	v = entry_of(mid, &level);
	KTEST_EXPECT_TRUE(test, v & _PAGE_RW);
	*(volatile unsigned long *)mid = 0x5a5a;
	KTEST_EXPECT_EQ(test, *(volatile unsigned long *)mid, 0x5a5aUL);

	/* Memory types: the bits land in the entry, and back. */
	KTEST_ASSERT_EQ(test, _set_memory_wc(mid, 2), 0);
	KTEST_EXPECT_EQ(test, (int)mode_of(mid), (int)_PAGE_CACHE_MODE_WC);
	KTEST_EXPECT_EQ(test, (int)mode_of(mid + PAGE_SIZE), (int)_PAGE_CACHE_MODE_WC);
	KTEST_ASSERT_EQ(test, _set_memory_wb(mid, 2), 0);
	KTEST_EXPECT_EQ(test, (int)mode_of(mid), (int)_PAGE_CACHE_MODE_WB);
	__free_pages(block, 9);
}

static void vmalloc_changes_reach_the_direct_map(struct ktest *test)
{
	char *p = (char *)vmalloc(PAGE_SIZE);
	unsigned int level;

	KTEST_ASSERT_NOT_NULL(test, p);
	unsigned long alias = (unsigned long)page_address(vmalloc_to_page(p));

	KTEST_ASSERT_EQ(test, set_memory_ro((unsigned long)p, 1), 0);
	KTEST_EXPECT_FALSE(test, entry_of((unsigned long)p, &level) & _PAGE_RW);
	KTEST_EXPECT_FALSE(test, entry_of(alias, &level) & _PAGE_RW);
	KTEST_ASSERT_EQ(test, set_memory_rw((unsigned long)p, 1), 0);
	KTEST_EXPECT_TRUE(test, entry_of(alias, &level) & _PAGE_RW);

	/* No-execute alone leaves the alias alone. */
	KTEST_ASSERT_EQ(test, set_memory_x((unsigned long)p, 1), 0);
	KTEST_EXPECT_FALSE(test, entry_of((unsigned long)p, &level) & _PAGE_NX);
	KTEST_EXPECT_TRUE(test, entry_of(alias, &level) & _PAGE_NX);
	KTEST_ASSERT_EQ(test, set_memory_nx((unsigned long)p, 1), 0);
	vfree(p);
}

static void kernel_text_stays_executable(struct ktest *test)
{
	unsigned long text = (unsigned long)_text;
	unsigned int level;

	KTEST_EXPECT_EQ(test, set_memory_nx(text, 1), 0);
	KTEST_EXPECT_FALSE(test, entry_of(text, &level) & _PAGE_NX);
}

static void reset_perms_restores_the_direct_map(struct ktest *test)
{
	char *p = (char *)__vmalloc_node_range(2 * PAGE_SIZE, 1, VMALLOC_LOW, VMALLOC_HIGH, GFP_KERNEL, PAGE_KERNEL,
					       AREA_RESET_PERMS, -1, __builtin_return_address(0));
	unsigned int level;

	KTEST_ASSERT_NOT_NULL(test, p);
	struct page *pages[2] = { vmalloc_to_page(p), vmalloc_to_page(p + PAGE_SIZE) };

	KTEST_ASSERT_EQ(test, set_memory_ro((unsigned long)p, 2), 0);
	KTEST_EXPECT_FALSE(test, entry_of((unsigned long)page_address(pages[1]), &level) & _PAGE_RW);
	vfree(p);
	/* The pages went back to the allocator writable and present. */
	for (struct page *page : pages) {
		pteval_t v = entry_of((unsigned long)page_address(page), &level);

		KTEST_EXPECT_TRUE(test, v & _PAGE_PRESENT);
		KTEST_EXPECT_TRUE(test, v & _PAGE_RW);
		KTEST_EXPECT_TRUE(test, kernel_page_present(page));
	}
}

static void page_arrays_undo_their_reservations(struct ktest *test)
{
	/* Above the first megabyte, which the registry does not count as RAM. */
	struct page *block = alloc_pages(GFP_KERNEL, pageblock_order);

	KTEST_ASSERT_NOT_NULL(test, block);
	struct page *pages[4] = { block, block + 1, block + 2, block + 3 };
	u64 pa2 = (u64)page_to_pfn(pages[2]) << PAGE_SHIFT;

	/* The third page already has a type: the array fails there and frees the first two. */
	KTEST_ASSERT_EQ(test, memtype_reserve(pa2, pa2 + PAGE_SIZE, _PAGE_CACHE_MODE_UC_MINUS, nullptr), 0);
	KTEST_EXPECT_EQ(test, set_pages_array_wc(pages, 4), -EINVAL);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype((u64)page_to_pfn(pages[0]) << PAGE_SHIFT), (int)_PAGE_CACHE_MODE_WB);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype((u64)page_to_pfn(pages[1]) << PAGE_SHIFT), (int)_PAGE_CACHE_MODE_WB);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(pa2), (int)_PAGE_CACHE_MODE_UC_MINUS);
	KTEST_EXPECT_EQ(test, memtype_free(pa2, pa2 + PAGE_SIZE), 0);

	/* Whole: WC in the registry and in the direct map, then back. */
	KTEST_ASSERT_EQ(test, set_pages_array_wc(pages, 4), 0);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(pa2), (int)_PAGE_CACHE_MODE_WC);
	KTEST_EXPECT_EQ(test, (int)mode_of((unsigned long)page_address(pages[3])), (int)_PAGE_CACHE_MODE_WC);
	KTEST_EXPECT_EQ(test, set_pages_array_wb(pages, 4), 0);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype(pa2), (int)_PAGE_CACHE_MODE_WB);
	KTEST_EXPECT_EQ(test, (int)mode_of((unsigned long)page_address(pages[3])), (int)_PAGE_CACHE_MODE_WB);

	/* set_memory_uc reserves; a second WC over it is refused and changes nothing. */
	unsigned long va = (unsigned long)page_address(block);

	KTEST_ASSERT_EQ(test, set_memory_uc(va, 1), 0);
	KTEST_EXPECT_EQ(test, (int)mode_of(va), (int)_PAGE_CACHE_MODE_UC_MINUS);
	KTEST_EXPECT_EQ(test, set_memory_wc(va, 1), -EBUSY);
	KTEST_EXPECT_EQ(test, (int)mode_of(va), (int)_PAGE_CACHE_MODE_UC_MINUS);
	KTEST_EXPECT_EQ(test, set_memory_wb(va, 1), 0);
	KTEST_EXPECT_EQ(test, (int)lookup_memtype((u64)page_to_pfn(block) << PAGE_SHIFT), (int)_PAGE_CACHE_MODE_WB);
	__free_pages(block, pageblock_order);
}

static struct ktest_case set_memory_cases[] = {
	KTEST_CASE(one_page_splits_its_large_page),
	KTEST_CASE(vmalloc_changes_reach_the_direct_map),
	KTEST_CASE(kernel_text_stays_executable),
	KTEST_CASE(reset_perms_restores_the_direct_map),
	KTEST_CASE(page_arrays_undo_their_reservations),
	{},
};

KTEST_SUITE(set_memory, set_memory_cases);
