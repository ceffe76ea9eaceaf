/*
 * The Page Attribute Table as start-up left it: the kernel's layout in the
 * MSR, and both translation tables consistent with it.
 */
#include <asm/memtype.h>
#include <asm/msr.h>
#include <vatok/cpumask.h>
#include <vatok/ktest.h>
#include <vatok/smp.h>

static void layout_is_programmed(struct ktest *test)
{
	u64 pat = 0;

	KTEST_ASSERT_TRUE(test, pat_enabled());
	KTEST_ASSERT_EQ(test, rdmsrl_safe(MSR_IA32_CR_PAT, &pat), 0);
	KTEST_EXPECT_EQ(test, pat, 0x0407050600070106ULL);

	/* Switching PAT off once it is set up is refused. */
	pat_disable("ktest");
	KTEST_EXPECT_TRUE(test, pat_enabled());
}

static void modes_and_entry_bits_agree(struct ktest *test)
{
	static const struct {
		enum page_cache_mode mode;
		unsigned long bits;	/* the lowest PAT entry holding the mode */
	} modes[] = {
		{ _PAGE_CACHE_MODE_WB, 0 },
		{ _PAGE_CACHE_MODE_WC, _PAGE_PWT },
		{ _PAGE_CACHE_MODE_UC_MINUS, _PAGE_PCD },
		{ _PAGE_CACHE_MODE_UC, _PAGE_PCD | _PAGE_PWT },
		{ _PAGE_CACHE_MODE_WP, _PAGE_PAT | _PAGE_PWT },
		{ _PAGE_CACHE_MODE_WT, _PAGE_PAT | _PAGE_PCD | _PAGE_PWT },
	};
	for (const auto &m : modes) {
		KTEST_EXPECT_EQ(test, cachemode2protval(m.mode), m.bits);
		KTEST_EXPECT_EQ(test, (int)pgprot2cachemode(m.bits), (int)m.mode);
	}
	/* The upper entries that repeat a mode still decode to it. */
	KTEST_EXPECT_EQ(test, (int)pgprot2cachemode(_PAGE_PAT), (int)_PAGE_CACHE_MODE_WB);
	KTEST_EXPECT_EQ(test, (int)pgprot2cachemode(_PAGE_PAT | _PAGE_PCD), (int)_PAGE_CACHE_MODE_UC_MINUS);
	/* Other bits of an entry do not matter. */
	KTEST_EXPECT_EQ(test, (int)pgprot2cachemode(0x63 | _PAGE_PWT), (int)_PAGE_CACHE_MODE_WC);
	KTEST_EXPECT_STREQ(test, cattr_name(_PAGE_CACHE_MODE_UC_MINUS), "uncached-minus");
	KTEST_EXPECT_STREQ(test, cattr_name((enum page_cache_mode)6), "broken");
}

static void read_pat(void *info)
{
	if (rdmsrl_safe(MSR_IA32_CR_PAT, (u64 *)info))
		*(u64 *)info = 0;
}

/* A CPU with another layout would read a write-combining mapping as something else. */
static void every_cpu_has_the_layout(struct ktest *test)
{
	int cpu;

	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "one CPU");
	for_each_online_cpu(cpu) {
		u64 pat = 0;

		KTEST_EXPECT_EQ(test, smp_call_function_single(cpu, read_pat, &pat, 1), 0);
		KTEST_EXPECT_EQ(test, pat, 0x0407050600070106ULL);
	}
}

static struct ktest_case pat_cases[] = {
	KTEST_CASE(layout_is_programmed),
	KTEST_CASE(every_cpu_has_the_layout),
	KTEST_CASE(modes_and_entry_bits_agree),
	{},
};

KTEST_SUITE(pat, pat_cases);
