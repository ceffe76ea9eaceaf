/*
 * Kernel-range TLB flushes: a direct-map entry is pointed at another 2 MiB
 * frame and the new target must be what the address reads after the
 * flush, for a short range (entry by entry), a long one (everything) and a
 * full flush.
 */
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <vatok/ktest.h>
#include <vatok/gfp.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>

extern "C" pgd_t early_top_pgt[];

/* The direct-map entry of a 2 MiB leaf, through the early tables in the image. */
static pmdval_t *direct_map_pmd(unsigned long va)
{
	pgdval_t pgd = early_top_pgt[pgd_index(va)].pgd;

	if (!(pgd & _PAGE_PRESENT))
		return nullptr;
	pudval_t *pud_p = (pudval_t *)((pgd & PHYSICAL_PAGE_MASK_EARLY) + __START_KERNEL_map - phys_base);
	pudval_t pud = pud_p[pud_index(va)];

	if (!(pud & _PAGE_PRESENT) || (pud & _PAGE_PSE))
		return nullptr;
	pmdval_t *pmd_p = (pmdval_t *)((pud & PHYSICAL_PAGE_MASK_EARLY) + __START_KERNEL_map - phys_base);
	pmdval_t *pmd = &pmd_p[pmd_index(va)];

	return (*pmd & _PAGE_PRESENT) && (*pmd & _PAGE_PSE) ? pmd : nullptr;
}

/*
 * A 2 MiB frame of our own: from the page allocator once another suite of
 * this boot has handed it the free memory, else from boot memory.
 */
static phys_addr_t own_2m_frame(void)
{
	if (NODE_DATA(0)) {
		struct page *page = alloc_pages(GFP_KERNEL | __GFP_NOWARN, PMD_SHIFT - PAGE_SHIFT);

		return page ? __pa_direct(page_address(page)) : 0;
	}
	return memblock_phys_alloc(PMD_SIZE, PMD_SIZE);
}

/* Frames from the page allocator go back, so later suites of the boot find all memory free. */
static void release_2m_frame(phys_addr_t frame)
{
	if (NODE_DATA(0))
		__free_pages(virt_to_page(__va(frame)), PMD_SHIFT - PAGE_SHIFT);
}

static void retargeted_entry_is_seen_after_each_flush(struct ktest *test)
{
	phys_addr_t a = own_2m_frame();
	phys_addr_t b = own_2m_frame();

	KTEST_ASSERT_NE(test, a, (phys_addr_t)0);
	KTEST_ASSERT_NE(test, b, (phys_addr_t)0);
	volatile unsigned long *va = (volatile unsigned long *)__va(a);
	*(volatile unsigned long *)__va(b) = 0xbbbb;
	*va = 0xaaaa;

	pmdval_t *pmd = direct_map_pmd((unsigned long)va);
	KTEST_ASSERT_NOT_NULL(test, pmd);
	pmdval_t old = *pmd;
	pmdval_t moved = (old & ~PHYSICAL_PAGE_MASK_EARLY) | (b & PHYSICAL_PAGE_MASK_EARLY);
	struct {
		const char *how;
		void (*flush)(unsigned long va);
	} cases[] = {
		{ "one page", [](unsigned long v) { flush_tlb_kernel_range(v, v + PAGE_SIZE); } },
		{ "beyond the ceiling",
		  [](unsigned long v) { flush_tlb_kernel_range(v, v + ((tlb_single_page_flush_ceiling + 1) << PAGE_SHIFT)); } },
		{ "everything", [](unsigned long v) { flush_tlb_all(); } },
	};
	for (auto &c : cases) {
		*pmd = moved;
		c.flush((unsigned long)va);
		unsigned long seen_moved = *va;
		*pmd = old;
		c.flush((unsigned long)va);
		unsigned long seen_back = *va;

		KTEST_EXPECT_EQ(test, seen_moved, 0xbbbbUL);
		KTEST_EXPECT_EQ(test, seen_back, 0xaaaaUL);
	}
	release_2m_frame(a);
	release_2m_frame(b);
}

static struct ktest_case tlb_cases[] = {
	KTEST_CASE(retargeted_entry_is_seen_after_each_flush),
	{},
};

KTEST_SUITE(tlb, tlb_cases);
