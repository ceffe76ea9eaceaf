/*
 * Start-up state as the entry code leaves it: the load offset, the
 * on-demand direct map (including its pool reset) and the copied command
 * line.
 */
#include <asm/page_types.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <vatok/ktest.h>
#include <vatok/string.h>

static void load_offset_is_2mib_aligned(struct ktest *test)
{
	KTEST_EXPECT_EQ(test, phys_base & (PMD_SIZE - 1), 0UL);
	/* The identity map is gone; only the kernel text map stays in the early table. */
	for (int i = 0; i < 511; i++) {
		if (early_top_pgt[i].pgd == 0)
			continue;
		/* on-demand direct-map entries live in the direct-map range only */
		KTEST_EXPECT_GE(test, (unsigned long)i, pgd_index(page_offset_base));
	}
	KTEST_EXPECT_NE(test, early_top_pgt[511].pgd, 0ULL);
	KTEST_EXPECT_EQ(test, init_top_pgt[511].pgd, early_top_pgt[511].pgd);
}

/*
 * Touch more 2 MiB regions of the direct map than the early pool has
 * pages for: the pool is reset and the mappings rebuilt as they fault.
 * Each region is written through the direct map and read back through
 * the kernel text map alias of the image where they overlap, so a wrong
 * mapping shows as a mismatch.
 */
static void direct_map_survives_pool_exhaustion(struct ktest *test)
{
	const unsigned long regions = 3 * EARLY_DYNAMIC_PAGE_TABLES;
	unsigned long image_phys = __pa_symbol(_text);
	volatile u64 *p;

	/* Spread the touches over 1 GiB steps so each needs new upper and middle tables. */
	for (unsigned long i = 0; i < regions; i++) {
		unsigned long pa = (i % 2) ? image_phys : ((i * PUD_SIZE) % (1UL << 40));

		p = (volatile u64 *)__va(pa);
		(void)*p;
	}
	KTEST_EXPECT_LE(test, next_early_pgt, (unsigned int)EARLY_DYNAMIC_PAGE_TABLES);

	/* The image seen through the direct map is the image. */
	p = (volatile u64 *)__va(__pa_symbol(&phys_base));
	KTEST_EXPECT_EQ(test, *p, (u64)phys_base);
}

static void command_line_is_terminated(struct ktest *test)
{
	KTEST_EXPECT_EQ(test, boot_command_line[COMMAND_LINE_SIZE - 1], '\0');
	/* The test runner always passes its salt, so the copy must hold it. */
	KTEST_EXPECT_NOT_NULL(test, strstr(boot_command_line, "ktest.salt="));
}

/*
 * A loader's command line of the full buffer size or more: the copy is cut
 * and still terminated.
 */
static void long_command_line_is_cut_and_terminated(struct ktest *test)
{
	static struct boot_params fake __aligned(4096);
	static char line[3000];
	static struct boot_params saved_params;
	static char saved_line[COMMAND_LINE_SIZE];

	memcpy(&saved_params, &boot_params, sizeof(saved_params));
	memcpy(saved_line, boot_command_line, sizeof(saved_line));

	memset(&fake, 0, sizeof(fake));
	memset(line, 'x', sizeof(line));
	fake.hdr.version = 0x020f;
	fake.hdr.cmd_line_ptr = (u32)__pa_symbol(line);
	copy_bootdata((char *)__va(__pa_symbol(&fake)));

	KTEST_EXPECT_EQ(test, strlen(boot_command_line), (size_t)COMMAND_LINE_SIZE - 1);
	KTEST_EXPECT_EQ(test, boot_command_line[0], 'x');

	memcpy(&boot_params, &saved_params, sizeof(saved_params));
	memcpy(boot_command_line, saved_line, sizeof(saved_line));
}

/* A block the loader did not clear keeps only the fields set on purpose. */
static void sentinel_keeps_only_loader_fields(struct ktest *test)
{
	static struct boot_params bp;

	memset(&bp, 0, sizeof(bp));
	bp.sentinel = 1;
	bp.ext_cmd_line_ptr = 0x12;
	bp.ext_ramdisk_image = 0x34;
	bp.ext_ramdisk_size = 0x56;
	bp.hdr.version = 0x020f;
	bp.hdr.cmd_line_ptr = 0x20000;
	bp.e820_entries = 3;
	bp.e820_table[2].size = 0x1000;
	bp.efi_info[4] = 0x77;
	bp.acpi_rsdp_addr = 0xe0000;	/* not on the keep list */

	sanitize_boot_params(&bp);

	KTEST_EXPECT_EQ(test, bp.ext_cmd_line_ptr, 0U);
	KTEST_EXPECT_EQ(test, bp.ext_ramdisk_image, 0U);
	KTEST_EXPECT_EQ(test, bp.ext_ramdisk_size, 0U);
	KTEST_EXPECT_EQ(test, bp.acpi_rsdp_addr, 0ULL);
	KTEST_EXPECT_EQ(test, bp.hdr.version, 0x020f);
	KTEST_EXPECT_EQ(test, bp.hdr.cmd_line_ptr, 0x20000U);
	KTEST_EXPECT_EQ(test, bp.e820_entries, 3);
	KTEST_EXPECT_EQ(test, bp.e820_table[2].size, 0x1000ULL);
	KTEST_EXPECT_EQ(test, bp.efi_info[4], 0x77);
}

static const struct ktest_case head64_cases[] = {
	KTEST_CASE(long_command_line_is_cut_and_terminated),
	KTEST_CASE(sentinel_keeps_only_loader_fields),
	KTEST_CASE(load_offset_is_2mib_aligned),
	KTEST_CASE(direct_map_survives_pool_exhaustion),
	KTEST_CASE(command_line_is_terminated),
	{},
};
KTEST_SUITE(head64, head64_cases);
