/*
 * Which kernel addresses may be read by the fault-tolerant copies: user
 * addresses, the vsyscall page and non-canonical addresses never are.
 */
#include <asm/processor.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/uaccess.h>

static void nofault_reads_allowed_only_for_kernel_addresses(struct ktest *test)
{
	static const int here = 1;
	struct {
		unsigned long addr;
		bool allowed;
	} cases[] = {
		{ 0x7fffffffffffUL, false },		/* the last user address */
		{ 0x1000UL, false },
		{ 0xffffffffff600000UL, false },	/* the vsyscall page */
		{ 0xffffffffff600ff8UL, false },
		{ 0xffffffffff601000UL, true },		/* the page after it */
		{ (unsigned long)&here, true },		/* the image */
		{ (unsigned long)__va(0x100000), true },	/* the direct map */
	};
	for (auto &c : cases)
		KTEST_EXPECT_EQ(test, copy_from_kernel_nofault_allowed((const void *)c.addr, 1), c.allowed);

	/* Canonical for the processor's width only. */
	if (boot_cpu_data.x86_virt_bits == 48) {
		KTEST_EXPECT_FALSE(test, copy_from_kernel_nofault_allowed((const void *)0xff00000000000000UL, 1));
		KTEST_EXPECT_FALSE(test, copy_from_kernel_nofault_allowed((const void *)0x800000000000UL, 1));
	}
}

static void linear_map_addresses(struct ktest *test)
{
	extern char _text[];

	KTEST_EXPECT_TRUE(test, virt_addr_valid(_text));
	KTEST_EXPECT_FALSE(test, virt_addr_valid(__START_KERNEL_map + (1UL << 30)));
	KTEST_EXPECT_FALSE(test, virt_addr_valid(page_offset_base - 1));
	/* Past what the processor can address. */
	KTEST_EXPECT_FALSE(test, virt_addr_valid(page_offset_base + (1UL << boot_cpu_data.x86_phys_bits)));
}

static struct ktest_case maccess_cases[] = {
	KTEST_CASE(nofault_reads_allowed_only_for_kernel_addresses),
	KTEST_CASE(linear_map_addresses),
	{},
};

KTEST_SUITE(maccess, maccess_cases);
