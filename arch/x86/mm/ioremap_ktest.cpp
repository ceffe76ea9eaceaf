/*
 * ioremap on the emulated machine: the HPET and the I/O APIC answer
 * through their mappings, RAM in use is refused however small the
 * request, the memory type is registered while mapped and released by
 * iounmap, and bad addresses change nothing; memremap hands out RAM
 * through the direct map and maps everything else.
 */
#include <asm/io.h>
#include <asm/memtype.h>
#include <asm/processor.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/io.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/vmalloc.h>

#define HPET_PHYS 0xfed00000UL
#define IO_APIC_PHYS 0xfec00000UL
/* In the PCI hole, claimed by no device. */
#define DEV_PHYS 0xfd000000UL

static void hpet_and_io_apic_answer(struct ktest *test)
{
	void __iomem *hpet = ioremap(HPET_PHYS, 1024);

	KTEST_ASSERT_NOT_NULL(test, hpet);
	KTEST_EXPECT_TRUE(test, is_vmalloc_addr((const void *)hpet));
	/* General capabilities: a revision, and the vendor in the high half. */
	u32 caps = readl(hpet);
	KTEST_EXPECT_NE(test, caps & 0xff, 0U);
	KTEST_EXPECT_NE(test, caps >> 16, 0U);
	KTEST_EXPECT_NE(test, caps >> 16, 0xffffU);
	KTEST_EXPECT_EQ(test, lookup_memtype(HPET_PHYS), _PAGE_CACHE_MODE_UC_MINUS);
	iounmap(hpet);
	KTEST_EXPECT_NULL(test, find_vm_area((const void *)hpet));

	/* Index register at 0, data window at 0x10: register 1 is the version. */
	void __iomem *ioapic = ioremap(IO_APIC_PHYS, 0x20);
	KTEST_ASSERT_NOT_NULL(test, ioapic);
	writel(1, ioapic);
	u32 version = readl((char __iomem *)ioapic + 0x10);
	KTEST_EXPECT_GE(test, version & 0xff, 0x11U);
	KTEST_EXPECT_GE(test, (version >> 16) & 0xff, 23U);
	iounmap(ioapic);
}

static void ram_in_use_is_refused(struct ktest *test)
{
	struct page *page = alloc_page(GFP_KERNEL);

	KTEST_ASSERT_NOT_NULL(test, page);
	u64 phys = (u64)page_to_pfn(page) << PAGE_SHIFT;

	KTEST_EXPECT_NULL(test, ioremap(phys, PAGE_SIZE));
	/* A few bytes would still map the whole page. */
	KTEST_EXPECT_NULL(test, ioremap(phys + 100, 16));
	KTEST_EXPECT_NULL(test, ioremap_cache(phys, 1));
	__free_page(page);
}

static char not_an_area[PAGE_SIZE] __aligned(PAGE_SIZE);

static void page_crossing_and_bad_requests(struct ktest *test)
{
	/* Two bytes across a page boundary: two pages, the offset kept. */
	char __iomem *p = (char __iomem *)ioremap(HPET_PHYS + PAGE_SIZE - 1, 2);

	KTEST_ASSERT_NOT_NULL(test, p);
	KTEST_EXPECT_EQ(test, (unsigned long)p & ~PAGE_MASK, PAGE_SIZE - 1);
	struct vm_struct *area = find_vm_area((const void *)p);
	KTEST_ASSERT_NOT_NULL(test, area);
	KTEST_EXPECT_EQ(test, get_vm_area_size(area), 2 * PAGE_SIZE);
	KTEST_EXPECT_EQ(test, area->phys_addr, (phys_addr_t)HPET_PHYS);
	KTEST_EXPECT_TRUE(test, area->flags & AREA_IOREMAP);
	iounmap(p);

	KTEST_EXPECT_NULL(test, ioremap(HPET_PHYS, 0));
	KTEST_EXPECT_NULL(test, ioremap(~0UL - 10, 100));
	KTEST_EXPECT_NULL(test, ioremap(1ULL << boot_cpu_data.x86_phys_bits, PAGE_SIZE));
	/* Straddling the end of the physical address width. */
	KTEST_EXPECT_NULL(test, ioremap((1ULL << boot_cpu_data.x86_phys_bits) - PAGE_SIZE, 2 * PAGE_SIZE));

	/* Direct-map and unknown addresses: nothing happens. */
	struct page *page = alloc_page(GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, page);
	iounmap((void __iomem *)page_address(page));
	__free_page(page);
	/* Not an address near live areas: it could be the start of one, and would be unmapped. */
	iounmap((void __iomem *)not_an_area);
}

static void memory_types_agree(struct ktest *test)
{
	void __iomem *uc = ioremap(HPET_PHYS, PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, uc);

	/* A write-combining request over UC- goes on with UC-. */
	void __iomem *wc = ioremap_wc(HPET_PHYS, PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, wc);
	KTEST_EXPECT_EQ(test, readl(wc), readl(uc));
	iounmap(wc);
	iounmap(uc);
	/* Released: the range has no type of its own any more. */
	KTEST_EXPECT_NE(test, lookup_memtype(HPET_PHYS), _PAGE_CACHE_MODE_WC);

	/* Write-back where the range registers say uncached: granted UC-, which will do. */
	void __iomem *cached = ioremap_cache(HPET_PHYS, PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, cached);
	KTEST_EXPECT_EQ(test, lookup_memtype(HPET_PHYS), _PAGE_CACHE_MODE_UC_MINUS);
	iounmap(cached);

	/* A device range of its own: registered WC while mapped, free again after. */
	void __iomem *fb = ioremap_wc(DEV_PHYS, 4 * PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, fb);
	KTEST_EXPECT_EQ(test, lookup_memtype(DEV_PHYS + 3 * PAGE_SIZE), _PAGE_CACHE_MODE_WC);
	/* Write-through cannot go on with the write-combining it would be granted. */
	KTEST_EXPECT_NULL(test, ioremap_wt(DEV_PHYS, PAGE_SIZE));
	iounmap(fb);
	KTEST_EXPECT_EQ(test, memtype_free(DEV_PHYS, DEV_PHYS + 4 * PAGE_SIZE), -EINVAL);
	void __iomem *strong = ioremap_uc(DEV_PHYS, PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, strong);
	KTEST_EXPECT_EQ(test, lookup_memtype(DEV_PHYS), _PAGE_CACHE_MODE_UC);
	iounmap(strong);
}

static void memremap_reuses_the_direct_map_for_ram(struct ktest *test)
{
	struct page *page = alloc_page(GFP_KERNEL);

	KTEST_ASSERT_NOT_NULL(test, page);
	u64 phys = (u64)page_to_pfn(page) << PAGE_SHIFT;

	KTEST_EXPECT_EQ(test, memremap(phys, PAGE_SIZE, MEMREMAP_WB), page_address(page));
	/* RAM is write-back only. */
	KTEST_EXPECT_NULL(test, memremap(phys, PAGE_SIZE, MEMREMAP_WC));
	KTEST_EXPECT_NULL(test, memremap(phys, PAGE_SIZE, 0));
	KTEST_EXPECT_EQ(test, xlate_dev_mem_ptr(phys + 0x123), (void *)((char *)page_address(page) + 0x123));
	unxlate_dev_mem_ptr(phys + 0x123, (char *)page_address(page) + 0x123);
	__free_page(page);

	/* A device range: its own write-combining mapping, released by memunmap. */
	void *wc = memremap(DEV_PHYS, PAGE_SIZE, MEMREMAP_WC);
	KTEST_ASSERT_NOT_NULL(test, wc);
	KTEST_EXPECT_TRUE(test, is_vmalloc_addr(wc));
	KTEST_EXPECT_EQ(test, lookup_memtype(DEV_PHYS), _PAGE_CACHE_MODE_WC);
	memunmap(wc);
	KTEST_EXPECT_EQ(test, lookup_memtype(DEV_PHYS), _PAGE_CACHE_MODE_UC_MINUS);

	/* The HPET page through the /dev/mem helper: mapped, readable, unmapped. */
	u32 *caps = (u32 *)xlate_dev_mem_ptr(HPET_PHYS + 4);
	KTEST_ASSERT_NOT_NULL(test, caps);
	KTEST_EXPECT_TRUE(test, is_vmalloc_addr(caps));
	KTEST_EXPECT_EQ(test, (unsigned long)caps & ~PAGE_MASK, 4UL);
	KTEST_EXPECT_NE(test, *(volatile u32 *)caps, 0U);
	unxlate_dev_mem_ptr(HPET_PHYS + 4, caps);
	KTEST_EXPECT_NULL(test, find_vm_area((const void *)((unsigned long)caps & PAGE_MASK)));
}

static struct ktest_case ioremap_cases[] = {
	KTEST_CASE(hpet_and_io_apic_answer),
	KTEST_CASE(ram_in_use_is_refused),
	KTEST_CASE(page_crossing_and_bad_requests),
	KTEST_CASE(memory_types_agree),
	KTEST_CASE(memremap_reuses_the_direct_map_for_ram),
	{},
};

KTEST_SUITE(ioremap, ioremap_cases);
