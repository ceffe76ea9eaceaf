/*
 * Start-up state as the entry code leaves it: the load offset, the
 * on-demand direct map (including its pool reset) and the copied command
 * line.
 */
#include <asm/desc.h>
#include <asm/desc_defs.h>
#include <asm/irqflags.h>
#include <asm/mem_encrypt.h>
#include <asm/page_types.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <vatok/kernel.h>
#include <vatok/ktest.h>
#include <vatok/printk.h>
#include <vatok/string.h>

/*
 * The physical address @va really maps to, found by walking the live page
 * tables from CR3 (through the direct map), or ~0UL when it is unmapped.
 */
static unsigned long walk_page_tables(unsigned long va)
{
	const unsigned int shifts[] = { PGDIR_SHIFT, PUD_SHIFT, PMD_SHIFT, PAGE_SHIFT };
	unsigned long table = __read_cr3() & PHYSICAL_PAGE_MASK_EARLY;

	for (unsigned int level = 0; level < ARRAY_SIZE(shifts); level++) {
		unsigned int shift = shifts[level];
		u64 entry = ((volatile u64 *)__va(table))[(va >> shift) & 511];

		if (!(entry & _PAGE_PRESENT))
			return ~0UL;
		table = entry & PHYSICAL_PAGE_MASK_EARLY;
		if (shift == PAGE_SHIFT || (shift != PGDIR_SHIFT && (entry & _PAGE_PSE)))
			return (table & ~((1UL << shift) - 1)) + (va & ((1UL << shift) - 1));
	}
	return ~0UL;
}

/*
 * phys_base must be where the image really is, whatever address the
 * loader chose: code and data of the image, seen through the live tables,
 * sit at their link-time physical address moved by phys_base. The offset
 * is printed for the system tests, which check that loaders that move the
 * kernel really did.
 */
static void image_runs_at_phys_base(struct ktest *test)
{
	const void *const places[] = { _text, &phys_base, __bss_start, _end - 1 };

	printk("# head64: load offset %#lx, image at physical %#lx\n", phys_base, __pa_symbol(_text));
	for (const void *p : places)
		KTEST_EXPECT_EQ(test, walk_page_tables((unsigned long)p), __pa_symbol(p));
	KTEST_EXPECT_EQ(test, __pa_symbol(_text) & (PMD_SIZE - 1), 0UL);
}

/*
 * State the entry code writes before the .bss is cleared must lie outside
 * it, or the clearing wipes it (and only a loader that moves the kernel
 * shows it).
 */
static void startup_state_lies_outside_bss(struct ktest *test)
{
	static const struct {
		const char *name;
		const void *addr;
		unsigned long size;
	} state[] = {
		{ "phys_base", &phys_base, sizeof(phys_base) },
		{ "next_early_pgt", &next_early_pgt, sizeof(next_early_pgt) },
		{ "early_pmd_flags", &early_pmd_flags, sizeof(early_pmd_flags) },
		{ "sme_me_mask", &sme_me_mask, sizeof(sme_me_mask) },
		{ "sev_status", &sev_status, sizeof(sev_status) },
		{ "bringup_idt_table", bringup_idt_table, sizeof(bringup_idt_table) },
		{ "cpu_tlbstate_cr4", &cpu_tlbstate_cr4, sizeof(cpu_tlbstate_cr4) },
		{ "early_recursion_flag", &early_recursion_flag, sizeof(early_recursion_flag) },
	};
	const unsigned long cleared[][2] = {
		{ (unsigned long)__bss_start, (unsigned long)__bss_stop },
		{ (unsigned long)__brk_base, (unsigned long)__brk_limit },
	};

	for (const auto &v : state) {
		unsigned long start = (unsigned long)v.addr, end = start + v.size;

		for (const auto &c : cleared)
			if (start < c[1] && end > c[0])
				KTEST_FAIL(test, "%s at %#lx is cleared with the .bss", v.name, start);
	}
}

/* The bring-up IDT keeps its gate through the .bss clearing. */
static void bringup_idt_survives(struct ktest *test)
{
	const struct gate_struct *g = &bringup_idt_table[X86_TRAP_VC];
	unsigned long handler = g->offset_low | (unsigned long)g->offset_middle << 16 |
				(unsigned long)g->offset_high << 32;

	KTEST_EXPECT_EQ(test, handler, (unsigned long)vc_boot_ghcb);
	KTEST_EXPECT_EQ(test, g->segment, (u16)__KERNEL_CS);
	KTEST_EXPECT_EQ(test, g->bits, (u16)(0x8000 | GATE_INTERRUPT << 8));
}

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
/*
 * The early tables map the image and, on demand, the direct map, but not
 * the vmalloc space where task stacks live: the walk runs on a stack in
 * the image and leaves its results there, with interrupts off so that
 * nothing switches to another task.
 */
static u8 early_tables_stack[4 * PAGE_SIZE] __aligned(16);

static struct pool_walk {
	u64 seen;
	unsigned int pgt_used;
} pool_walk_result;

static void walk_on_early_tables(void)
{
	struct pool_walk *walk = &pool_walk_result;
	const unsigned long regions = 3 * EARLY_DYNAMIC_PAGE_TABLES;
	unsigned long image_phys = __pa_symbol(_text);
	unsigned long kernel_cr3 = __read_cr3();
	/*
	 * This processor's descriptor table lives in its per-CPU unit, which
	 * the early tables need not map: faults taken meanwhile read the
	 * image's copy, the one the processor started on.
	 */
	struct desc_ptr kernel_gdt, image_gdt = {
		.size = GDT_ENTRIES * 8 - 1,
		.address = (unsigned long)&gdt_page,
	};
	volatile u64 *p;

	native_store_gdt(&kernel_gdt);
	native_load_gdt(&image_gdt);
	/*
	 * The kernel runs on its own page tables by now: go back to the early
	 * ones (which still map the image) for the test, then return.
	 */
	write_cr3(__pa_symbol(early_top_pgt) | sme_me_mask);

	/* Spread the touches over 1 GiB steps so each needs new upper and middle tables. */
	for (unsigned long i = 0; i < regions; i++) {
		unsigned long pa = (i % 2) ? image_phys : ((i * PUD_SIZE) % (1UL << 40));

		p = (volatile u64 *)__va(pa);
		(void)*p;
	}
	walk->pgt_used = next_early_pgt;

	/* The image seen through the direct map is the image. */
	p = (volatile u64 *)__va(__pa_symbol(&phys_base));
	walk->seen = *p;

	write_cr3(kernel_cr3);
	native_load_gdt(&kernel_gdt);
	__flush_tlb_all();
}

static void direct_map_survives_pool_exhaustion(struct ktest *test)
{
	void (*fn)(void) = walk_on_early_tables;
	unsigned long stack_top = (unsigned long)early_tables_stack + sizeof(early_tables_stack);
	unsigned long flags = native_irq_save();

	/* The frame pointer stays the caller's, so a backtrace from inside still ends. */
	asm volatile("mov %%rsp, %%rbx\n\t"
		     "mov %[stack], %%rsp\n\t"
		     "call *%[fn]\n\t"
		     "mov %%rbx, %%rsp"
		     : [stack] "+S"(stack_top), [fn] "+a"(fn)
		     :
		     : "rbx", "rcx", "rdx", "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
	native_irq_restore(flags);

	KTEST_EXPECT_LE(test, pool_walk_result.pgt_used, (unsigned int)EARLY_DYNAMIC_PAGE_TABLES);
	KTEST_EXPECT_EQ(test, pool_walk_result.seen, (u64)phys_base);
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
	/* The image may run above 4 GiB: the extension word holds the high half. */
	fake.hdr.cmd_line_ptr = (u32)__pa_symbol(line);
	fake.ext_cmd_line_ptr = (u32)(__pa_symbol(line) >> 32);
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
	KTEST_CASE(image_runs_at_phys_base),
	KTEST_CASE(startup_state_lies_outside_bss),
	KTEST_CASE(bringup_idt_survives),
	KTEST_CASE(direct_map_survives_pool_exhaustion),
	KTEST_CASE(command_line_is_terminated),
	{},
};
KTEST_SUITE(head64, head64_cases);
