/*
 * The state start-up leaves behind for PID 1, checked where the test
 * image runs its suites (after the initcall levels): the command-line
 * copies, what the early allocator keeps reserved, the closed brk area,
 * the claimed legacy ports, and the start-up state itself.
 */
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <vatok/init.h>
#include <vatok/ioport.h>
#include <vatok/ktest.h>
#include <vatok/memblock.h>
#include <vatok/string.h>

static void command_line_copies(struct ktest *test)
{
	KTEST_ASSERT_NE(test, saved_command_line, nullptr);
	KTEST_EXPECT_STREQ(test, saved_command_line, boot_command_line);
	/* The copy is early-allocator memory that stays reserved. */
	KTEST_EXPECT_TRUE(test, memblock_is_reserved(__pa_direct(saved_command_line)));
	KTEST_EXPECT_TRUE(test, strstr(saved_command_line, "ktest.") != nullptr);
}

static void memory_in_use_stays_reserved(struct ktest *test)
{
	unsigned long image = __pa_symbol(_text);

	KTEST_EXPECT_TRUE(test, memblock_is_region_reserved(image, (unsigned long)_etext - (unsigned long)_text));
	KTEST_EXPECT_TRUE(test, memblock_is_reserved(0));
	KTEST_EXPECT_TRUE(test, memblock_is_reserved(0xffff));
	/* No more early page tables can come from the brk area. */
	KTEST_EXPECT_EQ(test, _brk_start, 0UL);
	KTEST_EXPECT_GT(test, max_pfn, 0UL);
	KTEST_EXPECT_LE(test, max_low_pfn, max_pfn);
}

static void legacy_ports_are_claimed(struct ktest *test)
{
	static const struct {
		resource_size_t start;
		const char *name;
	} ports[] = { { 0x00, "dma1" }, { 0x40, "timer0" }, { 0x60, "keyboard" }, { 0x64, "keyboard" },
		      { 0xf0, "fpu" } };

	for (const auto &p : ports) {
		struct resource *r = lookup_resource(&ioport_resource, p.start);

		if (!r) {
			ktest_fail(test, __FILE__, __LINE__, "no resource at %#llx", (unsigned long long)p.start);
			continue;
		}
		KTEST_EXPECT_STREQ(test, r->name, p.name);
		KTEST_EXPECT_EQ(test, r->flags, 0x80000100UL);
	}
}

static void start_up_state(struct ktest *test)
{
	/* The boot task runs PID 1's work after rest_init; interrupts were enabled during start-up. */
	KTEST_EXPECT_EQ(test, system_state, SYSTEM_SCHEDULING);
	KTEST_EXPECT_FALSE(test, early_boot_irqs_disabled);
	KTEST_EXPECT_FALSE(test, irqs_disabled());
	KTEST_EXPECT_STREQ(test, argv_init[0], "init");
	KTEST_EXPECT_STREQ(test, envp_init[0], "HOME=/");
	KTEST_EXPECT_STREQ(test, envp_init[1], "TERM=vatok");
}

static const struct ktest_case start_up_cases[] = {
	KTEST_CASE(command_line_copies),
	KTEST_CASE(memory_in_use_stays_reserved),
	KTEST_CASE(legacy_ports_are_claimed),
	KTEST_CASE(start_up_state),
	{},
};
KTEST_SUITE(start_up, start_up_cases);
