/*
 * The firmware memory map as start-up left it on the machine at hand: the
 * firmware table is the zero page's map, sanitised; the boot memory
 * allocator holds exactly the usable RAM in whole pages, with the image,
 * the first 64 KiB and the BIOS area reserved; the resource tree carries
 * the map and the ROMs.
 */
#include <asm/e820.h>
#include <asm/page_types.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <vatok/ioport.h>
#include <vatok/ktest.h>
#include <vatok/memblock.h>
#include <vatok/string.h>

static struct e820_table expected;

static void firmware_table_is_the_zero_page_map(struct ktest *test)
{
	u32 n = boot_params.e820_entries;

	KTEST_ASSERT_GE(test, n, 2U);
	KTEST_ASSERT_LE(test, n, (u32)E820_MAX_ENTRIES_ZEROPAGE);
	/* A loader that chains extra map records changes the table; QEMU does not. */
	KTEST_ASSERT_EQ(test, boot_params.hdr.setup_data, 0ULL);

	expected.nr_entries = n;
	memcpy(expected.entries, boot_params.e820_table, n * sizeof(struct e820_entry));
	KTEST_ASSERT_EQ(test, e820__update_table(&expected), 0);

	KTEST_ASSERT_EQ(test, e820_table_firmware->nr_entries, expected.nr_entries);
	for (u32 i = 0; i < expected.nr_entries; i++) {
		KTEST_EXPECT_EQ(test, e820_table_firmware->entries[i].addr, expected.entries[i].addr);
		KTEST_EXPECT_EQ(test, e820_table_firmware->entries[i].size, expected.entries[i].size);
		KTEST_EXPECT_EQ(test, (u32)e820_table_firmware->entries[i].type, (u32)expected.entries[i].type);
	}
}

/* Every memblock memory region is whole pages of RAM, and all such RAM is there. */
static void memblock_holds_the_usable_ram(struct ktest *test)
{
	phys_addr_t ram = 0;

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		u64 start = ALIGN(e->addr, PAGE_SIZE), end = (e->addr + e->size) & PAGE_MASK;

		if (e->type != E820_TYPE_RAM && e->type != E820_TYPE_RESERVED_KERN)
			continue;
		if (start < end) {
			ram += end - start;
			KTEST_EXPECT_TRUE(test, memblock_is_region_memory(start, end - start));
		}
	}
	KTEST_EXPECT_EQ(test, memblock_phys_mem_size(), ram);

	struct memblock_region *r;
	for_each_mem_region(r) {
		KTEST_EXPECT_EQ(test, r->base & ~PAGE_MASK, 0ULL);
		KTEST_EXPECT_EQ(test, r->size & ~PAGE_MASK, 0ULL);
		KTEST_EXPECT_TRUE(test, e820__mapped_all(r->base, r->base + r->size, E820_TYPE_RAM) ||
						e820__mapped_any(r->base, r->base + r->size, E820_TYPE_RESERVED_KERN));
	}
	KTEST_EXPECT_EQ(test, memblock_end_of_DRAM(), (phys_addr_t)max_pfn << PAGE_SHIFT);
}

static void start_up_reservations_hold(struct ktest *test)
{
	u64 image = __pa_symbol(_text);

	KTEST_EXPECT_TRUE(test, memblock_is_reserved(image));
	KTEST_EXPECT_TRUE(test, memblock_is_reserved(__pa_symbol(__bss_stop) - 1));
	KTEST_EXPECT_TRUE(test, memblock_is_reserved(0));
	KTEST_EXPECT_TRUE(test, memblock_is_reserved(0xffff));
	/* The BIOS data area and what lies above it up to 1 MiB. */
	KTEST_EXPECT_TRUE(test, memblock_is_reserved(0x9f000));
	KTEST_EXPECT_TRUE(test, memblock_is_reserved(0xfffff));

	/* An allocation lands in free RAM and is reserved afterwards. */
	void *p = memblock_alloc(4096, 4096);
	KTEST_ASSERT_NOT_NULL(test, p);
	phys_addr_t pa = __pa_direct(p);
	KTEST_EXPECT_TRUE(test, memblock_is_memory(pa));
	KTEST_EXPECT_TRUE(test, memblock_is_reserved(pa));
	KTEST_EXPECT_GE(test, pa, (phys_addr_t)PAGE_SIZE);
	memblock_free(p, 4096);
	KTEST_EXPECT_FALSE(test, memblock_is_reserved(pa));
}

static const struct resource *find_child(const struct resource *parent, const char *name, u64 addr)
{
	for (const struct resource *r = parent->child; r; r = r->sibling)
		if (r->start <= addr && addr <= r->end && !strcmp(r->name, name))
			return r;
	return nullptr;
}

static void resource_tree_carries_the_map(struct ktest *test)
{
	const struct resource *ram = find_child(&iomem_resource, "System RAM", __pa_symbol(_text));

	KTEST_ASSERT_NOT_NULL(test, ram);
	KTEST_EXPECT_EQ(test, ram->flags & (IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY),
			(unsigned long)(IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY));
	KTEST_EXPECT_NOT_NULL(test, find_child(ram, "Kernel code", __pa_symbol(_text)));
	/* The first page is kept from the allocators as reserved; RAM resumes after it. */
	KTEST_EXPECT_NOT_NULL(test, find_child(&iomem_resource, "Reserved", 0));
	KTEST_EXPECT_NOT_NULL(test, find_child(&iomem_resource, "System RAM", 0x1000));
	KTEST_EXPECT_TRUE(test, page_is_ram(__pa_symbol(_text) >> PAGE_SHIFT));
	KTEST_EXPECT_FALSE(test, page_is_ram(0xf0000 >> PAGE_SHIFT));

	/* The system BIOS: as a ROM of its own, inside the map's reserved range when there is one. */
	const struct resource *bios = find_child(&iomem_resource, "Reserved", 0xf0000);
	KTEST_EXPECT_NOT_NULL(test, find_child(bios ? bios : &iomem_resource, "System ROM", 0xf0000));

	/* A video BIOS is found wherever its signature is. */
	if (*(volatile const u16 *)__va(0xc0000) == 0xaa55)
		KTEST_EXPECT_NOT_NULL(test, find_child(&iomem_resource, "Video ROM", 0xc0000));
}

static const struct ktest_case e820_cases[] = {
	KTEST_CASE(firmware_table_is_the_zero_page_map),
	KTEST_CASE(memblock_holds_the_usable_ram),
	KTEST_CASE(start_up_reservations_hold),
	KTEST_CASE(resource_tree_carries_the_map),
	{},
};
KTEST_SUITE(e820, e820_cases);
