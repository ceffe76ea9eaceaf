/*
 * The initcall tables as linked: every entry leads to kernel text, the
 * level boundaries are in order, and one initcall run through the wrapper
 * gives back its own result.
 */
#include <asm/sections.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/ktest.h>

extern "C" {
extern initcall_entry_t __initcall_start[], __initcall0_start[], __initcall4_start[], __initcall_end[];
extern initcall_entry_t __con_initcall_start[], __con_initcall_end[];
}

static void every_entry_leads_to_text(struct ktest *test)
{
	unsigned int n = 0;

	KTEST_EXPECT_LE(test, __initcall_start, __initcall0_start);
	KTEST_EXPECT_LE(test, __initcall0_start, __initcall4_start);
	KTEST_EXPECT_LE(test, __initcall4_start, __initcall_end);
	KTEST_EXPECT_LE(test, __initcall_end, __con_initcall_start);

	for (initcall_entry_t *e = __initcall_start; e < __con_initcall_end; e++, n++) {
		unsigned long fn = (unsigned long)initcall_from_entry(e);

		if (fn < (unsigned long)_stext || fn >= (unsigned long)_etext)
			ktest_fail(test, __FILE__, __LINE__, "entry %u leads to %#lx, outside the kernel text", n, fn);
	}
	/* At least the pointer-hashing key set-up is registered. */
	KTEST_EXPECT_GT(test, n, 0U);
}

static int returns_einval(void)
{
	return -EINVAL;
}

static void wrapper_returns_the_result(struct ktest *test)
{
	KTEST_EXPECT_FALSE(test, initcall_blacklisted(returns_einval));
	KTEST_EXPECT_EQ(test, do_one_initcall(returns_einval), -EINVAL);
}

static const struct ktest_case initcall_cases[] = {
	KTEST_CASE(every_entry_leads_to_text),
	KTEST_CASE(wrapper_returns_the_result),
	{},
};
KTEST_SUITE(initcall, initcall_cases);
